// A Windows host built with mingw: it loads the DLL, checks its export table,
// the MSVC run-time type record the object carries, and calls all seventeen
// positions against the server simulator, reading the driver's diagnostic
// lines through the debug-output protocol. Each test loads a copy of its own
// from C:\TV\<test>\, beside its settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug_output.h"
#include "slots.h"
#include "stream_loader/block_size.h"
#include "ts_check.h"
#include "velkaro_sim/stream_pattern.h"
#include "win_test.h"

using wintest::CreateBonDriverFn;
using wintest::Proc;
using wintest::Slots;

namespace {

constexpr DWORD kWaitAbandoned = 0x80;
constexpr DWORD kWaitTimeout = 0x102;
const std::string kInfo = "[BonDriver_Velkaro] INFO: ";

// Bits an MSVC caller may leave next to a BYTE or DWORD (on x86 a DWORD fills
// its stack slot, so only the BYTE has neighbours there).
constexpr auto kJunk = static_cast<wintest::Register>(0xDEADBEEF'00000000ull);
constexpr auto kByteJunk = static_cast<wintest::Register>(0xDEADBEEF'CAFE0000ull);

// The record MSVC's dynamic_cast reads through the slot before position 1.
struct TypeDescriptorHead {
  const void* vftable;
  void* spare;
  char name[32];
};

class MingwHost : public testing::Test {
 protected:
  // One reader of the debug output for the whole program.
  static void SetUpTestSuite() { log_ = std::make_unique<wintest::DebugOutput>(); }
  static void TearDownTestSuite() { log_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(log().ready());
    url_ = wintest::SimUrl("VELKARO_SIM_URL");
    ASSERT_FALSE(url_.empty());
    folder_ = std::wstring(L"C:\\TV\\") +
              wintest::Wide(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    for (HMODULE module : modules_) ::FreeLibrary(module);
    if (HasFailure()) std::fprintf(stderr, "debug output:\n%s", log().Dump().c_str());
  }

  static wintest::DebugOutput& log() { return *log_; }

  // Loads a copy of the driver named dll_name from this test's folder, with
  // settings beside it, and checks the lines of its load.
  HMODULE Load(const std::string& settings,
               const std::wstring& dll_name = L"BonDriver_Velkaro.dll") {
    const std::filesystem::path dll = wintest::DriverFolder(folder_, settings, dll_name);
    if (dll.empty()) return nullptr;
    std::filesystem::path yml = dll;
    yml.replace_extension(L".yml");
    if (settings.empty()) std::filesystem::remove(yml);
    const std::size_t mark = log().size();
    HMODULE module = ::LoadLibraryW(dll.c_str());
    EXPECT_NE(module, nullptr);
    if (module == nullptr) return nullptr;
    modules_.push_back(module);
    EXPECT_GE(log().Find(kInfo + "DLL_PROCESS_ATTACH\n", mark), 0);
    EXPECT_GE(log().Find(kInfo + "Yaml FilePath: " + wintest::Utf8(yml.native()) + "\n", mark), 0);
    return module;
  }
  HMODULE LoadForSim() { return Load(wintest::SettingsFor(url_)); }
  // An object of a copy loaded against the simulator; null, the failure
  // recorded, if either step failed.
  void* CreateForSim() {
    HMODULE module = LoadForSim();
    return module != nullptr ? Create(module) : nullptr;
  }

  void* Create(HMODULE module) {
    auto create = Proc<CreateBonDriverFn>(module, "CreateBonDriver");
    EXPECT_NE(create, nullptr);
    return create != nullptr ? create() : nullptr;
  }

  std::string url_;
  std::filesystem::path folder_;
  std::vector<HMODULE> modules_;

 private:
  static inline std::unique_ptr<wintest::DebugOutput> log_;
};

TEST_F(MingwHost, LoadsBesideItsSettingsAndDetaches) {
  const std::size_t mark = log().size();
  HMODULE module = LoadForSim();
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(log().Matching("module_entry.cpp:", mark).empty());
  EXPECT_FALSE(log().Matching(":LoadConfigYamlFile()\n", mark).empty());
  const std::size_t loaded = log().size();
  modules_.clear();
  ::FreeLibrary(module);
  EXPECT_GE(log().Find(kInfo + "DLL_PROCESS_DETACH\n", loaded), 0);
}

// The export directory of the loaded image: exactly the two factories, whose
// names the directory keeps sorted.
TEST_F(MingwHost, ExportsExactlyTheTwoFactories) {
  HMODULE module = LoadForSim();
  ASSERT_NE(module, nullptr);
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, wintest::kMachine);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  EXPECT_EQ(exports->NumberOfFunctions, 2u);
  ASSERT_EQ(exports->NumberOfNames, 2u);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "CreateBonDriver");
  EXPECT_STREQ(reinterpret_cast<const char*>(base + names[1]), "CreateBonStruct");
}

// The C runtime's own dynamic_cast, as MSVC-built hosts call it, with type
// descriptors of the host's side: names compare, addresses differ.
void CheckRuntimeCast(const char* runtime, void* object) {
  SCOPED_TRACE(runtime);
  HMODULE crt = ::LoadLibraryA(runtime);
  ASSERT_NE(crt, nullptr);
  using CastFn = void* (*)(void*, long, void*, void*, int);
  auto cast = Proc<CastFn>(crt, "__RTDynamicCast");
  EXPECT_NE(cast, nullptr);
  if (cast != nullptr) {
    TypeDescriptorHead source{nullptr, nullptr, ".?AVIBonDriver@@"};
    TypeDescriptorHead target{nullptr, nullptr, ".?AVIBonDriver2@@"};
    TypeDescriptorHead complete{nullptr, nullptr, ".?AVBonDriver@@"};
    TypeDescriptorHead as_struct{nullptr, nullptr, ".?AUIBonDriver2@@"};
    TypeDescriptorHead unrelated{nullptr, nullptr, ".?AVTuner@@"};
    EXPECT_EQ(cast(object, 0, &source, &target, 0), object);
    EXPECT_EQ(cast(object, 0, &source, &complete, 0), object);
    EXPECT_EQ(cast(object, 0, &source, &as_struct, 0), nullptr);
    EXPECT_EQ(cast(object, 0, &source, &unrelated, 0), nullptr);
  }
  ::FreeLibrary(crt);
}

TEST_F(MingwHost, CarriesTheMsvcTypeRecord) {
  using wintest::RecordAt;
  HMODULE module = LoadForSim();
  ASSERT_NE(module, nullptr);
  void* object = Create(module);
  ASSERT_NE(object, nullptr);
  void* const* vftable = *static_cast<void* const* const*>(object);
  const auto* locator = static_cast<const std::uint32_t*>(vftable[-1]);
  EXPECT_EQ(locator[0], wintest::kLocatorSignature);
  EXPECT_TRUE(locator[1] == 0 && locator[2] == 0);
  if (wintest::kLocatorSignature == 1) {  // the offset of itself
    EXPECT_EQ(RecordAt(module, locator[5]), reinterpret_cast<std::uintptr_t>(locator));
  }
  const auto* type = reinterpret_cast<const TypeDescriptorHead*>(RecordAt(module, locator[3]));
  EXPECT_STREQ(type->name, ".?AVBonDriver@@");
  const auto* hierarchy = reinterpret_cast<const std::uint32_t*>(RecordAt(module, locator[4]));
  EXPECT_TRUE(hierarchy[1] == 0 && hierarchy[2] == 3);
  const auto* bases = reinterpret_cast<const std::uint32_t*>(RecordAt(module, hierarchy[3]));
  const char* expected[] = {".?AVBonDriver@@", ".?AVIBonDriver2@@", ".?AVIBonDriver@@"};
  for (int i = 0; i < 3; ++i) {
    const auto* descriptor = reinterpret_cast<const std::uint32_t*>(RecordAt(module, bases[i]));
    const auto* base_type =
        reinterpret_cast<const TypeDescriptorHead*>(RecordAt(module, descriptor[0]));
    EXPECT_STREQ(base_type->name, expected[i]);
    EXPECT_EQ(descriptor[1], static_cast<std::uint32_t>(2 - i));  // bases below it
  }
  CheckRuntimeCast("msvcrt.dll", object);
  CheckRuntimeCast("ucrtbase.dll", object);
  Slots(object).Release();
}

TEST_F(MingwHost, SettingsAreReadAtLoad) {
  HMODULE module = LoadForSim();
  ASSERT_NE(module, nullptr);
  // Removing the file after the load changes nothing.
  ASSERT_TRUE(std::filesystem::remove(folder_ / L"BonDriver_Velkaro.yml"));
  const std::size_t mark = log().size();
  void* first = Create(module);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(log().Matching(kInfo + "create_bon_driver.cpp:", mark).empty());
  void* second = Create(module);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  Slots b(second);
  EXPECT_EQ(b.OpenTuner(), TRUE);
  Slots(first).Release();
  b.Release();
}

TEST_F(MingwHost, ListsAndRefusesBeforeSelection) {
  void* object = CreateForSim();
  ASSERT_NE(object, nullptr);
  Slots d(object);
  const std::size_t mark = log().size();
  EXPECT_EQ(d.IsTunerOpening(), FALSE);
  EXPECT_EQ(d.WaitTsStream(kJunk | 10), kWaitAbandoned);
  EXPECT_EQ(d.GetReadyCount(), 0u);
  EXPECT_EQ(d.GetSignalLevel(), 0.0f);
  BYTE buffer[16];
  BYTE* data = nullptr;
  DWORD size = 7, remain = 7;
  EXPECT_EQ(d.GetTsStreamCopy(buffer, &size, &remain), FALSE);
  EXPECT_EQ(d.GetTsStreamPointer(&data, &size, &remain), FALSE);
  EXPECT_TRUE(size == 7 && remain == 7);

  EXPECT_EQ(d.OpenTuner(), TRUE);
  EXPECT_GE(log().Find(kInfo + "BonDriver::OpenTuner()\n", mark), 0);
  const wchar_t* name = d.GetTunerName();
  EXPECT_TRUE(wintest::SameText(name, L"BonDriver_Velkaro"));
  EXPECT_EQ(d.GetTunerName(), name);

  EXPECT_TRUE(wintest::SameText(d.EnumTuningSpace(kJunk | 0), L"GR"));
  EXPECT_TRUE(wintest::SameText(d.EnumTuningSpace(kJunk | 1), L"BS"));
  EXPECT_TRUE(wintest::SameText(d.EnumTuningSpace(kJunk | 2), L"SKY"));
  EXPECT_EQ(d.EnumTuningSpace(kJunk | 3), nullptr);
  // UTF-16 from UTF-8: full-width characters, and one outside the BMP as a
  // surrogate pair.
  EXPECT_TRUE(wintest::SameText(d.EnumChannelName(kJunk | 0, kJunk | 0), L"ＮＨＫ総合１・東京"));
  EXPECT_TRUE(
      wintest::SameText(d.EnumChannelName(kJunk | 0, kJunk | 1), L"音楽\xD834\xDD1Eチャンネル"));
  EXPECT_EQ(d.EnumChannelName(kJunk | 0, kJunk | 2), nullptr);
  EXPECT_TRUE(wintest::SameText(d.EnumChannelName(kJunk | 1, kJunk | 1), L"ＢＳ日テレ"));
  EXPECT_TRUE(
      wintest::SameText(d.EnumChannelName(kJunk | 2, kJunk | 0), L"スカイ・チャンネル１１０"));
  EXPECT_EQ(d.EnumChannelName(kJunk | 2, kJunk | 1), nullptr);

  // Byte 12 is channel 4294967295 of space 0: rejected, whatever the upper bits.
  EXPECT_EQ(d.SetChannelByte(kByteJunk | 12), FALSE);
  EXPECT_GE(
      log().Find(kInfo + "BonDriver::SetChannel(): dwSpace = 0, dwChannel = 4294967295\n", mark),
      0);
  EXPECT_EQ(d.SetChannel(kJunk | 5, kJunk | 0), FALSE);
  EXPECT_EQ(d.IsTunerOpening(), FALSE);
  d.Release();
}

TEST_F(MingwHost, StreamsByPositionAndPurges) {
  void* object = CreateForSim();
  ASSERT_NE(object, nullptr);
  Slots d(object);
  const std::size_t mark = log().size();
  ASSERT_EQ(d.OpenTuner(), TRUE);
  // Byte 14 is channel 1 of space 0.
  EXPECT_EQ(d.SetChannelByte(kByteJunk | 14), TRUE);
  EXPECT_GE(log().Find(kInfo + "BonDriver::SetChannel(): dwSpace = 0, dwChannel = 1\n", mark), 0);
  EXPECT_TRUE(d.GetCurSpace() == 0 && d.GetCurChannel() == 1);

  EXPECT_EQ(d.SetChannel(kJunk | 2, kJunk | 0), TRUE);
  EXPECT_GE(log().Find(kInfo + "BonDriver::CloseTuner()\n", mark), 0);  // the previous stream
  EXPECT_TRUE(d.GetCurSpace() == 2 && d.GetCurChannel() == 0);
  EXPECT_EQ(d.IsTunerOpening(), TRUE);
  ASSERT_EQ(d.WaitTsStream(kJunk | 10000), WAIT_OBJECT_0);
  // A new channel's first packets are deliverable at once; with three blocks
  // queued the first take is one whole block.
  EXPECT_GE(d.GetReadyCount(), 188u);
  ASSERT_TRUE(wintest::WaitForQueuedBytes(d, 3 * kBlockSize));

  // Every byte as the simulator sent it (channel 2/0 is service 110), from
  // the first packet on; after the purge a well-formed continuation.
  velkaro_sim::StreamVerifier verifier(110);
  ts_check::TsChecker checker;
  auto feed = [&](const BYTE* bytes, DWORD count) {
    verifier.Feed(bytes, count);
    checker.Feed(bytes, count);
  };
  BYTE* data = nullptr;
  DWORD size = 0, remain = 0;
  ASSERT_EQ(d.GetTsStreamPointer(&data, &size, &remain), TRUE);
  ASSERT_TRUE(data != nullptr && size == kBlockSize);
  feed(data, size);
  static BYTE copy[kBlockSize];
  for (int i = 0; i < 4; ++i) {
    size = 0;
    // Reads never wait: the wait says when the next block is deliverable.
    ASSERT_EQ(d.WaitTsStream(kJunk | 10000), WAIT_OBJECT_0);
    ASSERT_EQ(d.GetTsStreamCopy(copy, &size, &remain), TRUE);
    ASSERT_EQ(size, kBlockSize);
    feed(copy, size);
  }
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.bytes(), 5u * kBlockSize);
  const float level = d.GetSignalLevel();
  EXPECT_TRUE(std::isfinite(level) && level >= 0.0f);

  // Purge drops what is queued: the next bytes continue later in the stream,
  // on a packet boundary.
  d.PurgeTsStream();
  checker.MarkSeam(5u * kBlockSize);
  ASSERT_EQ(d.WaitTsStream(kJunk | 10000), WAIT_OBJECT_0);
  ASSERT_EQ(d.GetTsStreamPointer(&data, &size, &remain), TRUE);
  ASSERT_TRUE(data != nullptr && size > 0);
  checker.Feed(data, size);
  const ts_check::Report report = checker.report();
  EXPECT_TRUE(report.ok()) << ts_check::FormatReport(report);
  EXPECT_EQ(report.trailing_bytes, 0u);

  d.CloseTuner();
  EXPECT_EQ(d.IsTunerOpening(), FALSE);
  EXPECT_EQ(d.GetTsStreamCopy(copy, &size, &remain), FALSE);
  EXPECT_EQ(d.WaitTsStream(kJunk | 10), kWaitAbandoned);
  d.Release();
}

// The simulator answers this channel's stream with 500: SetChannel says so,
// and no selection stays behind.
TEST_F(MingwHost, RefusedStreamLeavesNoSelection) {
  void* object = CreateForSim();
  ASSERT_NE(object, nullptr);
  Slots d(object);
  const std::size_t mark = log().size();
  ASSERT_EQ(d.OpenTuner(), TRUE);
  EXPECT_EQ(d.SetChannel(kJunk | 1, kJunk | 1), FALSE);
  EXPECT_TRUE(log().WaitFor("Invalid status code: 500", mark));
  EXPECT_TRUE(d.GetCurSpace() == 0 && d.GetCurChannel() == 0);
  EXPECT_EQ(d.IsTunerOpening(), FALSE);
  EXPECT_EQ(d.WaitTsStream(kJunk | 10), kWaitAbandoned);
  d.Release();
}

// Release with a loader: its lines in this order, and the other object of
// the same library stays usable.
TEST_F(MingwHost, ReleaseEndsItsStreamAndSparesTheOtherObject) {
  HMODULE module = LoadForSim();
  ASSERT_NE(module, nullptr);
  void* first = Create(module);
  void* second = Create(module);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  Slots a(first), b(second);
  ASSERT_EQ(a.OpenTuner(), TRUE);
  EXPECT_EQ(a.SetChannel(kJunk | 0, kJunk | 0), TRUE);
  const std::size_t mark = log().size();
  a.Release();
  const long release = log().Find(kInfo + "BonDriver::Release()\n", mark);
  const long destructor = log().Find(kInfo + "BonDriver::~BonDriver()\n", mark);
  const long close = log().Find(kInfo + "BonDriver::CloseTuner()\n", mark);
  EXPECT_TRUE(release >= 0 && release < destructor && destructor < close)
      << release << " " << destructor << " " << close;
  EXPECT_EQ(b.OpenTuner(), TRUE);
  EXPECT_TRUE(wintest::SameText(b.EnumTuningSpace(0), L"GR"));
  EXPECT_EQ(b.SetChannel(0, 0), TRUE);
  EXPECT_EQ(b.WaitTsStream(10000), WAIT_OBJECT_0);
  b.Release();
}

// A copy under another name with a dot in it reads its own settings; their
// server sends the stream's headers and then nothing, so the wait ends at its
// time-out, read from the low 32 bits alone.
TEST_F(MingwHost, WaitTsStreamEndsAtItsTimeOut) {
  const std::string stalled_url = wintest::SimUrl("VELKARO_STALLED_SIM_URL");
  ASSERT_FALSE(stalled_url.empty());
  HMODULE module = Load(wintest::SettingsFor(stalled_url), L"Velkaro.slow.dll");
  ASSERT_NE(module, nullptr);
  void* object = Create(module);
  ASSERT_NE(object, nullptr);
  Slots d(object);
  const std::size_t mark = log().size();
  ASSERT_EQ(d.OpenTuner(), TRUE);
  EXPECT_EQ(d.SetChannel(0, 0), TRUE);
  EXPECT_EQ(d.WaitTsStream(kJunk | 200), kWaitTimeout);
  EXPECT_TRUE(log().WaitFor("WaitForData() waiting timeout for 200 ms", mark));
  d.Release();
}

// No settings file at load: the factory answers null until one appears.
TEST_F(MingwHost, NoSettingsUntilTheFileAppears) {
  HMODULE module = Load("", L"late.dll");
  ASSERT_NE(module, nullptr);
  auto create = Proc<CreateBonDriverFn>(module, "CreateBonDriver");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(), nullptr);
  ASSERT_TRUE(wintest::WriteText(folder_ / L"late.yml", wintest::SettingsFor(url_)));
  void* object = create();
  ASSERT_NE(object, nullptr);
  Slots(object).Release();
}

}  // namespace
