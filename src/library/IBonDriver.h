// The host's tuner interface. Hosts call these operations by their position in
// the table of virtual operations, so the declaration order is the contract.
#pragma once

#if defined(_WIN32)
#include <windows.h>
using BonDriverChar = WCHAR;
#define BONDRIVER_TEXT(literal) L##literal
#else
typedef int BOOL;
typedef unsigned int DWORD;
typedef unsigned char BYTE;
using BonDriverChar = char16_t;  // UTF-16 code units, as Linux hosts expect
#define BONDRIVER_TEXT(literal) u##literal
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

class IBonDriver {
 public:
  virtual const BOOL OpenTuner(void) = 0;                           // 1
  virtual void CloseTuner(void) = 0;                                // 2
  virtual const BOOL SetChannel(const BYTE bCh) = 0;                // 3
  virtual const float GetSignalLevel(void) = 0;                     // 4
  virtual const DWORD WaitTsStream(const DWORD dwTimeOut = 0) = 0;  // 5
  virtual const DWORD GetReadyCount(void) = 0;                      // 6
  // Hosts built with g++ declare the copying form first, which puts it at
  // position 7 and the pointer form at 8. Windows hosts never see this table:
  // they get the MSVC layout of src/library/msvc_abi_table.cpp.
  virtual const BOOL GetTsStream(BYTE* pDst, DWORD* pdwSize, DWORD* pdwRemain) = 0;    // 7
  virtual const BOOL GetTsStream(BYTE** ppDst, DWORD* pdwSize, DWORD* pdwRemain) = 0;  // 8
  virtual void PurgeTsStream(void) = 0;                                                // 9
  virtual void Release(void) = 0;                                                      // 10
};

class IBonDriver2 : public IBonDriver {
 public:
  virtual const BonDriverChar* GetTunerName(void) = 0;                    // 11
  virtual const BOOL IsTunerOpening(void) = 0;                            // 12
  virtual const BonDriverChar* EnumTuningSpace(const DWORD dwSpace) = 0;  // 13
  virtual const BonDriverChar* EnumChannelName(const DWORD dwSpace,
                                               const DWORD dwChannel) = 0;        // 14
  virtual const BOOL SetChannel(const DWORD dwSpace, const DWORD dwChannel) = 0;  // 15
  virtual const DWORD GetCurSpace(void) = 0;                                      // 16
  virtual const DWORD GetCurChannel(void) = 0;                                    // 17
};

// The library's one export. Hosts look it up by this undecorated name.
extern "C" IBonDriver* CreateBonDriver();
