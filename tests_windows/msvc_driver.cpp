// A driver DLL as the MSVC compiler builds one (clang for the MSVC ABI, x64 or
// x86, linked by lld-link): its table, its calling convention (__thiscall on
// x86) and its run-time type records are the compiler's own, not the
// project's hand-made ones. The host kit must cast and call it as MSVC hosts
// do. No MSVC runtime is available: one static object, no entry point.
#include "msvc_ibondriver.h"
#include "msvc_runtime_stand_ins.h"

namespace {

BYTE packets[2 * 188];

// Answers that show whether each argument arrived where the callee looks.
class MsvcDriver : public IBonDriver2 {
 public:
  constexpr MsvcDriver() = default;
  const BOOL OpenTuner() override { return opened_ = 1; }
  void CloseTuner() override { opened_ = 0; }
  const BOOL SetChannel(const BYTE) override { return 0; }
  const float GetSignalLevel() override { return 12.5f; }
  const DWORD WaitTsStream(const DWORD) override { return 0x102; }
  const DWORD GetReadyCount() override { return 0; }
  const BOOL GetTsStream(BYTE*, DWORD*, DWORD*) override { return 0; }
  const BOOL GetTsStream(BYTE** data, DWORD* size, DWORD* remain) override {
    packets[0] = packets[188] = 0x47;
    *data = packets;
    *size = sizeof packets;
    *remain = 7;
    return 1;
  }
  void PurgeTsStream() override {}
  void Release() override { ++releases_; }
  const WCHAR* GetTunerName() override { return L"MSVC fixture"; }
  const BOOL IsTunerOpening() override { return opened_; }
  const WCHAR* EnumTuningSpace(const DWORD space) override {
    return space == 0 ? L"地上" : space == 1 ? L"BS" : nullptr;
  }
  const WCHAR* EnumChannelName(const DWORD space, const DWORD channel) override {
    if (space == 0 && channel == 0) return L"ＮＨＫ総合";
    if (space == 1 && channel < 2) return channel == 0 ? L"BS one" : L"BS two";
    return nullptr;
  }
  const BOOL SetChannel(const DWORD space, const DWORD channel) override {
    return opened_ && space == 1 && channel == 1;
  }
  const DWORD GetCurSpace() override { return 0; }
  const DWORD GetCurChannel() override { return 0; }

  int releases() const { return releases_; }

 private:
  BOOL opened_ = 0;
  int releases_ = 0;
};

constinit MsvcDriver driver;

}  // namespace

extern "C" __declspec(dllexport) IBonDriver* CreateBonDriver() { return &driver; }
// How often Release was called, for the host to check.
extern "C" __declspec(dllexport) int FixtureReleases() { return driver.releases(); }
