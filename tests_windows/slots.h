// The driver's table as the test hosts built with mingw call it, by position,
// and its export looked up by name.
#pragma once

#include <windows.h>

#include <cstdint>

namespace wintest {

// The host side of the table: position n (1-based) as a plain function whose
// first argument is the object, narrow arguments passed as full registers.
class Slots {
 public:
  explicit Slots(void* object) : object_(object) {}
  void* object() const { return object_; }

  BOOL OpenTuner() { return Call<BOOL>(1); }
  void CloseTuner() { Call<void>(2); }
  BOOL SetChannelByte(std::uint64_t reg) { return Call<BOOL, std::uint64_t>(3, reg); }
  float GetSignalLevel() { return Call<float>(4); }
  DWORD WaitTsStream(std::uint64_t reg) { return Call<DWORD, std::uint64_t>(5, reg); }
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
  const wchar_t* EnumTuningSpace(std::uint64_t space) {
    return Call<const wchar_t*, std::uint64_t>(13, space);
  }
  const wchar_t* EnumChannelName(std::uint64_t space, std::uint64_t channel) {
    return Call<const wchar_t*, std::uint64_t, std::uint64_t>(14, space, channel);
  }
  BOOL SetChannel(std::uint64_t space, std::uint64_t channel) {
    return Call<BOOL, std::uint64_t, std::uint64_t>(15, space, channel);
  }
  DWORD GetCurSpace() { return Call<DWORD>(16); }
  DWORD GetCurChannel() { return Call<DWORD>(17); }

 private:
  template <typename Result, typename... Args>
  Result Call(int position, Args... args) {
    void* const* vftable = *static_cast<void* const* const*>(object_);
    auto* function = reinterpret_cast<Result (*)(void*, Args...)>(vftable[position - 1]);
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

}  // namespace wintest
