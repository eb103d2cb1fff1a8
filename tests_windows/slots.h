// The driver's table as the test hosts built with mingw call it, by position,
// and its export looked up by name.
#pragma once

#include <windows.h>

#include <cstdint>

namespace wintest {

// How an MSVC caller passes the object and a BYTE or DWORD argument: on x64
// the object first and each argument in a full 64-bit register, on x86
// __thiscall (object in ECX, each argument in a 32-bit stack slot). The upper
// bits next to a narrow value are whatever the caller left there.
using Register = std::uintptr_t;
// MSVC's run-time type records refer to each other by 32-bit fields: on x64
// offsets from the image base (locator signature 1), on x86 absolute
// addresses (signature 0).
#if defined(__x86_64__)
#define WINTEST_MSVC_MEMBER
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr std::uint32_t kLocatorSignature = 1;
inline std::uintptr_t RecordAt(HMODULE module, std::uint32_t ref) {
  return reinterpret_cast<std::uintptr_t>(module) + ref;
}
#elif defined(__i386__)
#define WINTEST_MSVC_MEMBER __attribute__((thiscall))
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr std::uint32_t kLocatorSignature = 0;
inline std::uintptr_t RecordAt(HMODULE, std::uint32_t ref) { return ref; }
#endif

// The host side of the table: position n (1-based) called as MSVC calls it.
class Slots {
 public:
  explicit Slots(void* object) : object_(object) {}
  void* object() const { return object_; }

  BOOL OpenTuner() { return Call<BOOL>(1); }
  void CloseTuner() { Call<void>(2); }
  BOOL SetChannelByte(Register reg) { return Call<BOOL, Register>(3, reg); }
  float GetSignalLevel() { return Call<float>(4); }
  DWORD WaitTsStream(Register reg) { return Call<DWORD, Register>(5, reg); }
  DWORD GetReadyCount() { return Call<DWORD>(6); }
  BOOL GetTsStreamPointer(BYTE** data, DWORD* size, DWORD* remain) {
    return Call<BOOL, BYTE**, DWORD*, DWORD*>(7, data, size, remain);
  }
  BOOL GetTsStreamCopy(BYTE* data, DWORD* size, DWORD* remain) {
    return Call<BOOL, BYTE*, DWORD*, DWORD*>(8, data, size, remain);
  }
  void PurgeTsStream() { Call<void>(9); }
  void Release() { Call<void>(10); }
  const wchar_t* GetTunerName() { return Call<const wchar_t*>(11); }
  BOOL IsTunerOpening() { return Call<BOOL>(12); }
  const wchar_t* EnumTuningSpace(Register space) {
    return Call<const wchar_t*, Register>(13, space);
  }
  const wchar_t* EnumChannelName(Register space, Register channel) {
    return Call<const wchar_t*, Register, Register>(14, space, channel);
  }
  BOOL SetChannel(Register space, Register channel) {
    return Call<BOOL, Register, Register>(15, space, channel);
  }
  DWORD GetCurSpace() { return Call<DWORD>(16); }
  DWORD GetCurChannel() { return Call<DWORD>(17); }

 private:
  template <typename Result, typename... Args>
  Result Call(int position, Args... args) {
    void* const* vftable = *static_cast<void* const* const*>(object_);
    // -Wpedantic notes that thiscall is meant for members: this pointer calls
    // one, on the object passed first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
    using Function = Result(WINTEST_MSVC_MEMBER*)(void*, Args...);
#pragma GCC diagnostic pop
    auto* function = reinterpret_cast<Function>(vftable[position - 1]);
    return function(object_, args...);
  }
  void* object_;
};

template <typename Function>
Function Proc(HMODULE module, const char* name) {
  // Through void(*)(): the one function pointer type every other converts from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

using CreateBonDriverFn = void* (*)();

// A new channel's first packets are deliverable as soon as they are queued,
// so a host that wants whole blocks from its first take waits until `bytes`
// are queued; false if they were not within limit_ms.
inline bool WaitForQueuedBytes(Slots& d, DWORD bytes, DWORD limit_ms = 10000) {
  for (DWORD waited = 0; d.GetReadyCount() < bytes; ++waited) {
    if (waited >= limit_ms) return false;
    ::Sleep(1);
  }
  return true;
}

}  // namespace wintest
