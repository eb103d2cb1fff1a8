// A driver whose stream call never returns once it has handed out its first
// packets, as a driver waiting on a dead server would: the host tool must still
// end with a summary instead of hanging with it.
#include <chrono>
#include <thread>

#include "bon_driver/IBonDriver.h"

namespace {

constexpr char16_t kName[] = u"Hanging";
constexpr char16_t kSpace[] = u"X";
constexpr char16_t kChannel[] = u"Forever";

class HangingDriver final : public IBonDriver2 {
 public:
  HangingDriver() {
    // Null packets with valid headers, so the partial check has something to show.
    for (int i = 0; i < kPackets; ++i) {
      BYTE* packet = packets_ + i * 188;
      packet[0] = 0x47;
      packet[1] = 0x1F;
      packet[2] = 0xFF;
      packet[3] = 0x10;
    }
  }
  const BOOL OpenTuner() override { return TRUE; }
  void CloseTuner() override {}
  const BOOL SetChannel(const BYTE) override { return FALSE; }
  const float GetSignalLevel() override { return 0; }
  const DWORD WaitTsStream(const DWORD) override { return 0x102; }
  const DWORD GetReadyCount() override { return 0; }
  const BOOL GetTsStream(BYTE*, DWORD*, DWORD*) override { return FALSE; }
  const BOOL GetTsStream(BYTE** data, DWORD* size, DWORD* remaining) override {
    if (!delivered_) {
      delivered_ = true;
      *data = packets_;
      *size = sizeof packets_;
      *remaining = 0;
      return TRUE;
    }
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  void PurgeTsStream() override {}
  void Release() override { delete this; }
  const BonDriverChar* GetTunerName() override { return kName; }
  const BOOL IsTunerOpening() override { return delivered_; }
  const BonDriverChar* EnumTuningSpace(const DWORD space) override {
    return space == 0 ? kSpace : nullptr;
  }
  const BonDriverChar* EnumChannelName(const DWORD space, const DWORD channel) override {
    return space == 0 && channel == 0 ? kChannel : nullptr;
  }
  const BOOL SetChannel(const DWORD space, const DWORD channel) override {
    return space == 0 && channel == 0;
  }
  const DWORD GetCurSpace() override { return 0; }
  const DWORD GetCurChannel() override { return 0; }

 private:
  static constexpr int kPackets = 10;
  BYTE packets_[kPackets * 188] = {};
  bool delivered_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IBonDriver* CreateBonDriver() {
  return new HangingDriver();
}
