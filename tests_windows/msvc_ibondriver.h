// The host interface as the Windows hosts' own header declares it, for the
// test programs built for the MSVC ABI (clang, -nostdinc), which see no
// system header. The copying GetTsStream is declared first; MSVC's layout
// puts the overloads in reverse, the pointer form at position 7.
#pragma once

typedef int BOOL;
typedef unsigned long DWORD;
typedef unsigned char BYTE;
typedef wchar_t WCHAR;

class IBonDriver {
 public:
  virtual const BOOL OpenTuner(void) = 0;
  virtual void CloseTuner(void) = 0;
  virtual const BOOL SetChannel(const BYTE bCh) = 0;
  virtual const float GetSignalLevel(void) = 0;
  virtual const DWORD WaitTsStream(const DWORD dwTimeOut = 0) = 0;
  virtual const DWORD GetReadyCount(void) = 0;
  virtual const BOOL GetTsStream(BYTE* pDst, DWORD* pdwSize, DWORD* pdwRemain) = 0;
  virtual const BOOL GetTsStream(BYTE** ppDst, DWORD* pdwSize, DWORD* pdwRemain) = 0;
  virtual void PurgeTsStream(void) = 0;
  virtual void Release(void) = 0;
};

class IBonDriver2 : public IBonDriver {
 public:
  virtual const WCHAR* GetTunerName(void) = 0;
  virtual const BOOL IsTunerOpening(void) = 0;
  virtual const WCHAR* EnumTuningSpace(const DWORD dwSpace) = 0;
  virtual const WCHAR* EnumChannelName(const DWORD dwSpace, const DWORD dwChannel) = 0;
  virtual const BOOL SetChannel(const DWORD dwSpace, const DWORD dwChannel) = 0;
  virtual const DWORD GetCurSpace(void) = 0;
  virtual const DWORD GetCurChannel(void) = 0;
};
