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

// The same operations as plain functions that take the object first, for hosts
// that call no C++ object (CreateBonStruct). Pointer-sized members in this
// order; pEnd points one past the last filled member, so a host tells this
// full form from a shorter one by its size. Note that the copying form of
// GetTsStream comes before the pointer form here on every platform.
struct STRUCT_IBONDRIVER {
  void* pCtx;
  const void* pEnd;
  BOOL (*OpenTuner)(void* context);
  void (*CloseTuner)(void* context);
  BOOL (*SetChannelByte)(void* context, BYTE channel);
  float (*GetSignalLevel)(void* context);
  DWORD (*WaitTsStream)(void* context, DWORD timeout_ms);
  DWORD (*GetReadyCount)(void* context);
  BOOL (*GetTsStreamCopy)(void* context, BYTE* destination, DWORD* size, DWORD* remain);
  BOOL (*GetTsStreamPointer)(void* context, BYTE** data, DWORD* size, DWORD* remain);
  void (*PurgeTsStream)(void* context);
  void (*Release)(void* context);
  const BonDriverChar* (*GetTunerName)(void* context);
  BOOL (*IsTunerOpening)(void* context);
  const BonDriverChar* (*EnumTuningSpace)(void* context, DWORD space);
  const BonDriverChar* (*EnumChannelName)(void* context, DWORD space, DWORD channel);
  BOOL (*SetChannel)(void* context, DWORD space, DWORD channel);
  DWORD (*GetCurSpace)(void* context);
  DWORD (*GetCurChannel)(void* context);
};

static_assert(sizeof(BonDriverChar) == 2, "texts are UTF-16 code units on every platform");
static_assert(sizeof(STRUCT_IBONDRIVER) == 19 * sizeof(void*), "pointer-sized members only");
