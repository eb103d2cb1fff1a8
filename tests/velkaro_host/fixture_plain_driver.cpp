// A driver of the first interface generation only: CreateBonDriver answers an
// IBonDriver that has no tuning spaces, which a channel-listing host cannot use.
#include "bon_driver/IBonDriver.h"

namespace {

class PlainDriver final : public IBonDriver {
 public:
  const BOOL OpenTuner() override { return TRUE; }
  void CloseTuner() override {}
  const BOOL SetChannel(const BYTE) override { return FALSE; }
  const float GetSignalLevel() override { return 0; }
  const DWORD WaitTsStream(const DWORD) override { return 0x102; }
  const DWORD GetReadyCount() override { return 0; }
  const BOOL GetTsStream(BYTE*, DWORD*, DWORD*) override { return FALSE; }
  const BOOL GetTsStream(BYTE**, DWORD*, DWORD*) override { return FALSE; }
  void PurgeTsStream() override {}
  void Release() override { delete this; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IBonDriver* CreateBonDriver() {
  return new PlainDriver();
}
