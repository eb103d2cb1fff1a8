// A host built for the MSVC ABI of x64 or x86 (clang
// --target=x86_64-pc-windows-msvc or i686-pc-windows-msvc, linked by
// lld-link), as the Windows TV hosts are built: it declares the
// interface the way their header does, casts with a real dynamic_cast and calls
// through its own virtual calls. No MSVC runtime headers or libraries are
// available here, so the few system functions are declared by hand and the
// program has its own entry point.
//
// Environment: VELKARO_TEST_DLL, the DLL path; a settings file beside it names
// a simulator serving tests_windows/channels.json.
#include "msvc_ibondriver.h"
#include "msvc_runtime_stand_ins.h"
#include "stream_loader/block_size.h"

typedef decltype(sizeof 0) Size;

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) DWORD
    __stdcall GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
__declspec(dllimport) void* __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL
    __stdcall WriteFile(void* file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) void __stdcall Sleep(DWORD milliseconds);
__declspec(dllimport) int __cdecl _snprintf(char* buffer, Size size, const char* format, ...);
__declspec(dllimport) int __cdecl wcscmp(const WCHAR* a, const WCHAR* b);
}

namespace {

constexpr DWORD kStdOutput = static_cast<DWORD>(-11);
int failures = 0;
BYTE copy_buffer[kBlockSize];  // static: the MSVC ABI would probe a stack this large

void Print(const char* text) {
  DWORD length = 0;
  while (text[length] != 0) ++length;
  DWORD written = 0;
  WriteFile(GetStdHandle(kStdOutput), text, length, &written, nullptr);
}

void Check(bool ok, int line, const char* what) {
  if (ok) return;
  ++failures;
  char buffer[256];
  _snprintf(buffer, sizeof buffer, "msvc_host.cpp:%d: FAILED: %s\n", line, what);
  Print(buffer);
}
#define CHECK(condition) Check(static_cast<bool>(condition), __LINE__, #condition)

bool Same(const WCHAR* text, const WCHAR* expected) {
  return text != nullptr && wcscmp(text, expected) == 0;
}

// Packet n of the simulator's stream: a PAT at n % 100 == 0, a PMT at 1,
// otherwise PID 0x100 carrying n in its first eight payload bytes.
bool PacketsFollow(const BYTE* data, DWORD size, unsigned long long* next) {
  if (size % 188 != 0) return false;
  for (DWORD offset = 0; offset < size; offset += 188, ++*next) {
    const BYTE* p = data + offset;
    if (p[0] != 0x47) return false;
    const unsigned pid = ((p[1] & 0x1Fu) << 8) | p[2];
    // 32-bit division: on x86 a 64-bit one calls a helper of the static MSVC
    // runtime, which is not linked here; the host reads a few thousand packets.
    const unsigned phase = static_cast<unsigned>(*next) % 100u;
    if (phase == 0 || phase == 1) {
      if (pid != (phase == 0 ? 0u : 0x1000u)) return false;
      continue;
    }
    unsigned long long n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | p[4 + i];
    if (pid != 0x100 || n != *next) return false;
  }
  return true;
}

void Run() {
  char path[260] = {};
  CHECK(GetEnvironmentVariableA("VELKARO_TEST_DLL", path, sizeof path) > 0);
  void* module = LoadLibraryA(path);
  CHECK(module != nullptr);
  if (module == nullptr) return;
  using CreateFn = IBonDriver* (*)();
  auto create = reinterpret_cast<CreateFn>(GetProcAddress(module, "CreateBonDriver"));
  CHECK(create != nullptr);
  if (create == nullptr) return;

  IBonDriver* driver = create();
  CHECK(driver != nullptr);
  if (driver == nullptr) return;
  IBonDriver2* driver2 = dynamic_cast<IBonDriver2*>(driver);
  CHECK(driver2 != nullptr);
  if (driver2 == nullptr) {
    driver->Release();
    return;
  }
  CHECK(static_cast<IBonDriver*>(driver2) == driver);

  CHECK(driver2->IsTunerOpening() == 0);
  CHECK(driver2->WaitTsStream(10) == 0x80);
  CHECK(driver2->GetSignalLevel() == 0.0f);
  CHECK(driver2->OpenTuner() == 1);
  CHECK(Same(driver2->GetTunerName(), L"BonDriver_Velkaro"));
  CHECK(Same(driver2->EnumTuningSpace(0), L"GR"));
  CHECK(Same(driver2->EnumTuningSpace(2), L"SKY"));
  CHECK(driver2->EnumTuningSpace(3) == nullptr);
  CHECK(Same(driver2->EnumChannelName(0, 0), L"ＮＨＫ総合１・東京"));
  CHECK(Same(driver2->EnumChannelName(1, 0), L"ＮＨＫ　ＢＳ"));
  CHECK(driver2->EnumChannelName(1, 2) == nullptr);

  // The one-byte form, called through IBonDriver as hosts of that interface do.
  CHECK(driver->SetChannel(static_cast<BYTE>(12)) == 0);
  CHECK(driver->SetChannel(static_cast<BYTE>(14)) == 1);  // space 0, channel 1
  CHECK(driver2->GetCurSpace() == 0 && driver2->GetCurChannel() == 1);
  CHECK(driver2->SetChannel(2u, 0u) == 1);
  CHECK(driver2->GetCurSpace() == 2 && driver2->GetCurChannel() == 0);
  CHECK(driver2->IsTunerOpening() == 1);
  CHECK(driver2->WaitTsStream(10000) == 0);
  // A new channel's first packets are deliverable at once; with three blocks
  // queued the first take is one whole block.
  CHECK(driver2->GetReadyCount() >= 188);
  for (int waited = 0; waited < 10000 && driver2->GetReadyCount() < 3 * kBlockSize; ++waited) {
    ::Sleep(1);
  }
  CHECK(driver2->GetReadyCount() >= 3 * kBlockSize);

  // The host's own overload resolution picks each form; the slots behind them
  // must be the matching operations, or the data would not follow on.
  unsigned long long next = 0;
  BYTE* data = nullptr;
  DWORD size = 0, remain = 0;
  CHECK(driver2->GetTsStream(&data, &size, &remain) == 1);
  CHECK(data != nullptr && size == kBlockSize);
  if (data != nullptr) CHECK(PacketsFollow(data, size, &next));
  size = 0;
  // Reads never wait: the wait says when the next block is deliverable.
  CHECK(driver2->WaitTsStream(10000) == 0);
  CHECK(driver2->GetTsStream(copy_buffer, &size, &remain) == 1);
  CHECK(size == kBlockSize);
  CHECK(PacketsFollow(copy_buffer, size, &next));

  driver2->PurgeTsStream();
  driver2->CloseTuner();
  CHECK(driver2->IsTunerOpening() == 0);
  CHECK(driver2->GetTsStream(copy_buffer, &size, &remain) == 0);
  driver2->Release();
}

}  // namespace

extern "C" void HostMain() {
  Run();
  char line[96];
  _snprintf(line, sizeof line, "msvc_host: %s (%d failure(s))\n", failures == 0 ? "PASS" : "FAIL",
            failures);
  Print(line);
  ExitProcess(failures == 0 ? 0 : 1);
}
