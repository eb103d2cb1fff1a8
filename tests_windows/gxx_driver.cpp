// A driver built the way g++ builds one, without the MSVC layout the real DLL
// hands out: its table has g++'s type information before it, not MSVC's
// record. Hosts built with MSVC cannot cast it; the host tool must say so.
#include <windows.h>

namespace {

class GxxDriver {
 public:
  virtual BOOL OpenTuner() { return TRUE; }
  virtual void CloseTuner() {}
  virtual BOOL SetChannel(BYTE) { return FALSE; }
  virtual float GetSignalLevel() { return 0; }
  virtual DWORD WaitTsStream(DWORD) { return WAIT_TIMEOUT; }
  virtual DWORD GetReadyCount() { return 0; }
  virtual BOOL GetTsStream(BYTE**, DWORD*, DWORD*) { return FALSE; }
  virtual BOOL GetTsStream(BYTE*, DWORD*, DWORD*) { return FALSE; }
  virtual void PurgeTsStream() {}
  virtual void Release() { delete this; }

 protected:
  virtual ~GxxDriver() = default;
};

}  // namespace

extern "C" __declspec(dllexport) void* CreateBonDriver() { return new GxxDriver; }
