// A Windows host built with mingw: it loads the DLL, checks its export table,
// the MSVC run-time type record the object carries, and calls all seventeen
// positions against the server simulator, reading the driver's diagnostic
// lines through the debug-output protocol.
//
// Usage: mingw_host DLL SIM_URL SLOW_SIM_URL
//   SIM_URL serves tests_windows/channels.json and fails the stream of
//   channel 400141; SLOW_SIM_URL delays every response by more than 1 s.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "debug_output.h"
#include "slots.h"
#include "stream_loader/block_size.h"
#include "ts_check.h"

using namespace std::chrono_literals;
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

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string Settings(const std::string& url) {
  return "baseURL: " + url + "\nversion: v2\nmpegTsStreamingMode: 0\n";
}

bool SameText(const wchar_t* text, const wchar_t* expected) {
  return text != nullptr && std::wcscmp(text, expected) == 0;
}

// The export directory of the loaded image: exactly the two factories, whose
// names the directory keeps sorted.
void CheckExports(HMODULE module) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  CHECK(nt->FileHeader.Machine == wintest::kMachine);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  CHECK(entry.VirtualAddress != 0);
  if (entry.VirtualAddress == 0) return;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  CHECK(exports->NumberOfFunctions == 2);
  CHECK(exports->NumberOfNames == 2);
  if (exports->NumberOfNames < 2) return;
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  CHECK(std::strcmp(reinterpret_cast<const char*>(base + names[0]), "CreateBonDriver") == 0);
  CHECK(std::strcmp(reinterpret_cast<const char*>(base + names[1]), "CreateBonStruct") == 0);
}

// The record MSVC's dynamic_cast reads through the slot before position 1.
struct TypeDescriptorHead {
  const void* vftable;
  void* spare;
  char name[32];
};

void CheckTypeRecord(HMODULE module, void* object) {
  using wintest::RecordAt;
  void* const* vftable = *static_cast<void* const* const*>(object);
  const auto* locator = static_cast<const std::uint32_t*>(vftable[-1]);
  CHECK(locator[0] == wintest::kLocatorSignature);
  CHECK(locator[1] == 0 && locator[2] == 0);
  if (wintest::kLocatorSignature == 1) {  // the offset of itself
    CHECK(RecordAt(module, locator[5]) == reinterpret_cast<std::uintptr_t>(locator));
  }
  const auto* type = reinterpret_cast<const TypeDescriptorHead*>(RecordAt(module, locator[3]));
  CHECK(std::strcmp(type->name, ".?AVBonDriver@@") == 0);
  const auto* hierarchy = reinterpret_cast<const std::uint32_t*>(RecordAt(module, locator[4]));
  CHECK(hierarchy[1] == 0 && hierarchy[2] == 3);
  const auto* bases = reinterpret_cast<const std::uint32_t*>(RecordAt(module, hierarchy[3]));
  const char* expected[] = {".?AVBonDriver@@", ".?AVIBonDriver2@@", ".?AVIBonDriver@@"};
  for (int i = 0; i < 3; ++i) {
    const auto* descriptor = reinterpret_cast<const std::uint32_t*>(RecordAt(module, bases[i]));
    const auto* base_type =
        reinterpret_cast<const TypeDescriptorHead*>(RecordAt(module, descriptor[0]));
    CHECK(std::strcmp(base_type->name, expected[i]) == 0);
    CHECK(descriptor[1] == static_cast<std::uint32_t>(2 - i));  // bases below it
  }
}

// The C runtime's own dynamic_cast, as MSVC-built hosts call it, with type
// descriptors of the host's side: names compare, addresses differ.
void CheckRuntimeCast(const char* runtime, void* object) {
  HMODULE crt = ::LoadLibraryA(runtime);
  CHECK(crt != nullptr);
  if (crt == nullptr) return;
  using CastFn = void* (*)(void*, long, void*, void*, int);
  auto cast = Proc<CastFn>(crt, "__RTDynamicCast");
  CHECK(cast != nullptr);
  if (cast != nullptr) {
    TypeDescriptorHead source{nullptr, nullptr, ".?AVIBonDriver@@"};
    TypeDescriptorHead target{nullptr, nullptr, ".?AVIBonDriver2@@"};
    TypeDescriptorHead complete{nullptr, nullptr, ".?AVBonDriver@@"};
    TypeDescriptorHead as_struct{nullptr, nullptr, ".?AUIBonDriver2@@"};
    TypeDescriptorHead unrelated{nullptr, nullptr, ".?AVTuner@@"};
    CHECK(cast(object, 0, &source, &target, 0) == object);
    CHECK(cast(object, 0, &source, &complete, 0) == object);
    CHECK(cast(object, 0, &source, &as_struct, 0) == nullptr);
    CHECK(cast(object, 0, &source, &unrelated, 0) == nullptr);
  }
  ::FreeLibrary(crt);
}

void CheckBeforeSelection(Slots& d, wintest::DebugOutput& log) {
  CHECK(d.IsTunerOpening() == FALSE);
  CHECK(d.WaitTsStream(kJunk | 10) == kWaitAbandoned);
  CHECK(d.GetReadyCount() == 0);
  CHECK(d.GetSignalLevel() == 0.0f);
  BYTE buffer[16];
  BYTE* data = nullptr;
  DWORD size = 7, remain = 7;
  CHECK(d.GetTsStreamCopy(buffer, &size, &remain) == FALSE);
  CHECK(d.GetTsStreamPointer(&data, &size, &remain) == FALSE);
  CHECK(size == 7 && remain == 7);

  CHECK(d.OpenTuner() == TRUE);
  CHECK(log.Find(kInfo + "BonDriver::OpenTuner()\n") >= 0);
  const wchar_t* name = d.GetTunerName();
  CHECK(SameText(name, L"BonDriver_Velkaro"));
  CHECK(d.GetTunerName() == name);

  CHECK(SameText(d.EnumTuningSpace(kJunk | 0), L"GR"));
  CHECK(SameText(d.EnumTuningSpace(kJunk | 1), L"BS"));
  CHECK(SameText(d.EnumTuningSpace(kJunk | 2), L"SKY"));
  CHECK(d.EnumTuningSpace(kJunk | 3) == nullptr);
  // UTF-16 from UTF-8: full-width characters, and one outside the BMP as a
  // surrogate pair.
  CHECK(SameText(d.EnumChannelName(kJunk | 0, kJunk | 0), L"ＮＨＫ総合１・東京"));
  CHECK(SameText(d.EnumChannelName(kJunk | 0, kJunk | 1), L"音楽\xD834\xDD1Eチャンネル"));
  CHECK(d.EnumChannelName(kJunk | 0, kJunk | 2) == nullptr);
  CHECK(SameText(d.EnumChannelName(kJunk | 1, kJunk | 1), L"ＢＳ日テレ"));
  CHECK(SameText(d.EnumChannelName(kJunk | 2, kJunk | 0), L"スカイ・チャンネル１１０"));
  CHECK(d.EnumChannelName(kJunk | 2, kJunk | 1) == nullptr);

  // Byte 12 is channel 4294967295 of space 0: rejected, whatever the upper bits.
  CHECK(d.SetChannelByte(kByteJunk | 12) == FALSE);
  CHECK(log.Find(kInfo + "BonDriver::SetChannel(): dwSpace = 0, dwChannel = 4294967295\n") >= 0);
  CHECK(d.SetChannel(kJunk | 5, kJunk | 0) == FALSE);
  CHECK(d.IsTunerOpening() == FALSE);
}

void CheckStreaming(Slots& d, wintest::DebugOutput& log) {
  // Byte 14 is channel 1 of space 0.
  CHECK(d.SetChannelByte(kByteJunk | 14) == TRUE);
  CHECK(log.Find(kInfo + "BonDriver::SetChannel(): dwSpace = 0, dwChannel = 1\n") >= 0);
  CHECK(d.GetCurSpace() == 0 && d.GetCurChannel() == 1);

  CHECK(d.SetChannel(kJunk | 2, kJunk | 0) == TRUE);
  CHECK(log.Find(kInfo + "BonDriver::CloseTuner()\n") >= 0);  // the previous stream
  CHECK(d.GetCurSpace() == 2 && d.GetCurChannel() == 0);
  CHECK(d.IsTunerOpening() == TRUE);
  CHECK(d.WaitTsStream(kJunk | 10000) == WAIT_OBJECT_0);
  CHECK(d.GetReadyCount() > 2 * kBlockSize);  // three blocks queued, the last filling

  wintest::TsSequence sequence;
  BYTE* data = nullptr;
  DWORD size = 0, remain = 0;
  CHECK(d.GetTsStreamPointer(&data, &size, &remain) == TRUE);
  CHECK(data != nullptr && size == kBlockSize);
  if (data != nullptr) CHECK(sequence.Feed(data, size));
  static BYTE copy[kBlockSize];
  for (int i = 0; i < 4; ++i) {
    size = 0;
    // Reads never wait: the wait says when the next block is deliverable.
    CHECK(d.WaitTsStream(kJunk | 10000) == WAIT_OBJECT_0);
    CHECK(d.GetTsStreamCopy(copy, &size, &remain) == TRUE);
    CHECK(size == kBlockSize);
    CHECK(sequence.Feed(copy, size));
  }
  CHECK(sequence.ok() && sequence.packets() == 5 * 1024);
  const float level = d.GetSignalLevel();
  CHECK(std::isfinite(level) && level >= 0.0f);

  // Purge drops what is queued: the next bytes continue later in the stream.
  d.PurgeTsStream();
  sequence.Skip();
  CHECK(d.WaitTsStream(kJunk | 10000) == WAIT_OBJECT_0);
  CHECK(d.GetTsStreamPointer(&data, &size, &remain) == TRUE);
  if (data != nullptr && size > 0) CHECK(sequence.Feed(data, size));
  CHECK(sequence.ok());

  d.CloseTuner();
  CHECK(d.IsTunerOpening() == FALSE);
  CHECK(d.GetTsStreamCopy(copy, &size, &remain) == FALSE);
  CHECK(d.WaitTsStream(kJunk | 10) == kWaitAbandoned);

  // The simulator fails this channel's stream: SetChannel says so, and the
  // wait reports abandoned.
  CHECK(d.SetChannel(kJunk | 1, kJunk | 1) == FALSE);
  CHECK(d.WaitTsStream(kJunk | 10000) == kWaitAbandoned);
}

HMODULE LoadDriver(const std::string& path, const std::string& yml_path,
                   wintest::DebugOutput& log) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  CHECK(module != nullptr);
  CHECK(log.Find(kInfo + "DLL_PROCESS_ATTACH\n") >= 0);
  CHECK(log.Find(kInfo + "Yaml FilePath: " + yml_path + "\n") >= 0);
  return module;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mingw_host DLL SIM_URL SLOW_SIM_URL\n");
    return 2;
  }
  const std::string source = argv[1], url = argv[2], slow_url = argv[3];
  wintest::DebugOutput log;
  CHECK(log.ready());

  // The settings file lies beside the library and bears its base name.
  ::CreateDirectoryA("C:\\TV", nullptr);
  const std::string dll = "C:\\TV\\BonDriver_Velkaro.dll";
  const std::string yml = "C:\\TV\\BonDriver_Velkaro.yml";
  CHECK(::CopyFileA(source.c_str(), dll.c_str(), FALSE));
  CHECK(WriteFile(yml, Settings(url)));

  HMODULE module = LoadDriver(dll, yml, log);
  if (module == nullptr) return wintest::Finish("mingw_host");
  CHECK(!log.Matching("module_entry.cpp:").empty());
  CHECK(!log.Matching(":LoadConfigYamlFile()\n").empty());
  CheckExports(module);
  auto create = Proc<CreateBonDriverFn>(module, "CreateBonDriver");
  CHECK(create != nullptr);
  if (create == nullptr) return wintest::Finish("mingw_host");

  // The settings were read at load: removing the file changes nothing.
  CHECK(::DeleteFileA(yml.c_str()));
  void* first = create();
  CHECK(first != nullptr);
  CHECK(!log.Matching(kInfo + "create_bon_driver.cpp:").empty());
  void* second = create();
  CHECK(second != nullptr && second != first);
  if (first != nullptr && second != nullptr) {
    CheckTypeRecord(module, first);
    CheckRuntimeCast("msvcrt.dll", first);
    CheckRuntimeCast("ucrtbase.dll", first);

    Slots a(first), b(second);
    CheckBeforeSelection(a, log);
    CheckStreaming(a, log);

    // Release with a loader: its lines in this order, and the other object
    // stays usable.
    CHECK(a.SetChannel(kJunk | 0, kJunk | 0) == TRUE);
    const std::size_t mark = log.size();
    a.Release();
    const long release = log.Find(kInfo + "BonDriver::Release()\n", mark);
    const long destructor = log.Find(kInfo + "BonDriver::~BonDriver()\n", mark);
    const long close = log.Find(kInfo + "BonDriver::CloseTuner()\n", mark);
    CHECK(release >= 0 && release < destructor && destructor < close);
    CHECK(b.OpenTuner() == TRUE);
    CHECK(SameText(b.EnumTuningSpace(0), L"GR"));
    CHECK(b.SetChannel(0, 0) == TRUE);
    CHECK(b.WaitTsStream(10000) == WAIT_OBJECT_0);
    b.Release();
  }

  // A copy under another name with a dot in it reads its own settings; this
  // server answers its streams later than SetChannel waits, and too late for
  // the stream wait.
  const std::string slow_dll = "C:\\TV\\Velkaro.slow.dll";
  const std::string slow_yml = "C:\\TV\\Velkaro.slow.yml";
  CHECK(::CopyFileA(source.c_str(), slow_dll.c_str(), FALSE));
  CHECK(WriteFile(slow_yml, Settings(slow_url)));
  HMODULE slow = LoadDriver(slow_dll, slow_yml, log);
  if (slow != nullptr) {
    auto slow_create = Proc<CreateBonDriverFn>(slow, "CreateBonDriver");
    void* object = slow_create != nullptr ? slow_create() : nullptr;
    CHECK(object != nullptr);
    if (object != nullptr) {
      Slots d(object);
      CHECK(d.OpenTuner() == TRUE);
      CHECK(d.SetChannel(0, 0) == TRUE);
      CHECK(d.WaitTsStream(kJunk | 200) == kWaitTimeout);
      CHECK(log.WaitFor("WaitForResponse() waiting timeout for 200 ms"));
      d.Release();
    }
    ::FreeLibrary(slow);
  }

  // No settings file at load: the factory answers null until one appears.
  const std::string late_dll = "C:\\TV\\late.dll";
  const std::string late_yml = "C:\\TV\\late.yml";
  ::DeleteFileA(late_yml.c_str());
  CHECK(::CopyFileA(source.c_str(), late_dll.c_str(), FALSE));
  HMODULE late = LoadDriver(late_dll, late_yml, log);
  if (late != nullptr) {
    auto late_create = Proc<CreateBonDriverFn>(late, "CreateBonDriver");
    CHECK(late_create != nullptr && late_create() == nullptr);
    CHECK(WriteFile(late_yml, Settings(url)));
    void* object = late_create != nullptr ? late_create() : nullptr;
    CHECK(object != nullptr);
    if (object != nullptr) Slots(object).Release();
    ::FreeLibrary(late);
  }

  const std::size_t mark = log.size();
  ::FreeLibrary(module);
  CHECK(log.Find(kInfo + "DLL_PROCESS_DETACH\n", mark) >= 0);

  if (wintest::failures != 0) std::fprintf(stderr, "debug output:\n%s", log.Dump().c_str());
  return wintest::Finish("mingw_host");
}
