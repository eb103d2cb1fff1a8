#include <windows.h>

#include <cstdint>
#include <fstream>

#include "host_kit/driver_library.h"
#include "host_kit/msvc_rtti.h"

namespace host_kit {
namespace {

// MSVC hosts call the table's entries as member functions: on x64 the object
// goes first like any argument; 32-bit MSVC uses __thiscall (the object in
// ECX, the callee pops the rest), which g++ spells as an attribute.
#if defined(__i386__)
#define VELKARO_MSVC_MEMBER __attribute__((thiscall))
#else
#define VELKARO_MSVC_MEMBER
#endif

// Positions in the table as MSVC lays out IBonDriver2 (1-based; the pointer
// form of GetTsStream before the copying form).
enum Slot : int {
  kOpenTuner = 1,
  kCloseTuner = 2,
  kGetSignalLevel = 4,
  kGetTsStreamPointer = 7,
  kRelease = 10,
  kGetTunerName = 11,
  kEnumTuningSpace = 13,
  kEnumChannelName = 14,
  kSetChannel = 15,
};

// g++ warns that thiscall is meant for member functions, yet applies it to the
// pointer type as asked, which is the point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template <typename Result, typename... Args>
Result Call(void* object, Slot slot, Args... args) {
  using Entry = Result(VELKARO_MSVC_MEMBER*)(void*, Args...);
  void* const* vftable = *static_cast<void* const* const*>(object);
  return reinterpret_cast<Entry>(vftable[slot - 1])(object, args...);
}
#pragma GCC diagnostic pop

const char16_t* Text(const WCHAR* text) { return reinterpret_cast<const char16_t*>(text); }

std::string Utf8(const wchar_t* text, int length) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? Utf8(text, static_cast<int>(length)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

// The machine field of a PE file's header (IMAGE_FILE_MACHINE_*), read from
// the file itself; nothing when it is no PE file.
std::optional<std::uint16_t> PeMachine(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char dos[0x40] = {};
  if (!file.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    return std::nullopt;
  }
  const std::uint32_t pe_offset =
      dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | static_cast<std::uint32_t>(dos[0x3F]) << 24;
  unsigned char header[6] = {};
  if (!file.seekg(pe_offset) || !file.read(reinterpret_cast<char*>(header), sizeof header) ||
      header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(header[4] | header[5] << 8);
}

// Why a DLL is "not a valid Win32 application" for this process: almost
// always one of the other architecture, given to the wrong tool or host.
std::string ArchitectureHint(const std::filesystem::path& path) {
  const auto machine = PeMachine(path);
  if (!machine) return "";
  constexpr bool kThis64 = sizeof(void*) == 8;
  switch (*machine) {
    case IMAGE_FILE_MACHINE_I386:
      return kThis64 ? "this is a 32-bit DLL; a 64-bit host needs the x64 one (the x86 "
                       "velkaro_host.exe checks this one)"
                     : "";
    case IMAGE_FILE_MACHINE_AMD64:
      return kThis64 ? ""
                     : "this is a 64-bit DLL; a 32-bit host needs the x86 one (the x64 "
                       "velkaro_host.exe checks this one)";
    case IMAGE_FILE_MACHINE_ARM64:
      return "this is a DLL for ARM64; this tool takes the DLL of its own kind (" +
             std::string(kThis64 ? "x64" : "x86") + ")";
    default:
      return "";
  }
}

// The module's image as the loader mapped it: its base and SizeOfImage.
ImageView ImageOf(HMODULE module) {
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return {base, nt->OptionalHeader.SizeOfImage, reinterpret_cast<const std::uint8_t*>(base)};
}

}  // namespace

BOOL DriverCalls::OpenTuner() { return Call<BOOL>(object_, kOpenTuner); }
void DriverCalls::CloseTuner() { Call<void>(object_, kCloseTuner); }
float DriverCalls::GetSignalLevel() { return Call<float>(object_, kGetSignalLevel); }
BOOL DriverCalls::GetTsStream(BYTE** data, DWORD* size, DWORD* remaining) {
  return Call<BOOL>(object_, kGetTsStreamPointer, data, size, remaining);
}
void DriverCalls::Release() { Call<void>(object_, kRelease); }
const char16_t* DriverCalls::GetTunerName() {
  return Text(Call<const WCHAR*>(object_, kGetTunerName));
}
const char16_t* DriverCalls::EnumTuningSpace(DWORD space) {
  return Text(Call<const WCHAR*>(object_, kEnumTuningSpace, space));
}
const char16_t* DriverCalls::EnumChannelName(DWORD space, DWORD channel) {
  return Text(Call<const WCHAR*>(object_, kEnumChannelName, space, channel));
}
BOOL DriverCalls::SetChannel(DWORD space, DWORD channel) {
  return Call<BOOL>(object_, kSetChannel, space, channel);
}

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::filesystem::path& path,
                                                   std::string* error) {
  // The path as given, like hosts pass it; the DLL's own folder is searched
  // for what it imports, as for a host's BonDriver folder.
  HMODULE module =
      ::LoadLibraryExW(std::filesystem::absolute(path).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    const DWORD code = ::GetLastError();
    *error = SystemMessage(code);
    // The system's text stands for the file by an insert it was not given.
    if (const auto insert = error->find("%1"); insert != std::string::npos) {
      error->replace(insert, 2, "this file");
    }
    if (code == ERROR_BAD_EXE_FORMAT) {
      if (const std::string hint = ArchitectureHint(path); !hint.empty()) *error += ": " + hint;
    }
    return nullptr;
  }
  // Through void(*)(): the one function pointer type every other converts from.
  auto create = reinterpret_cast<CreateFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "CreateBonDriver")));
  return std::unique_ptr<DriverLibrary>(new DriverLibrary(module, create));
}

void* DriverLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(
      reinterpret_cast<void (*)()>(::GetProcAddress(static_cast<HMODULE>(handle_), name)));
}

DriverLibrary::~DriverLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

std::optional<DriverCalls> DriverLibrary::AsIBonDriver2(IBonDriver* object,
                                                        std::string* why) const {
  // A mingw program has no dynamic_cast for an MSVC object; the record that
  // MSVC's cast reads sits in the library's image, so it is read from there.
  const auto address = reinterpret_cast<std::uintptr_t>(object);
  const auto vftable = *reinterpret_cast<const std::uintptr_t*>(object);
  const auto target = MsvcDynamicCast(ImageOf(static_cast<HMODULE>(handle_)), address, vftable,
                                      sizeof(void*), ".?AVIBonDriver@@", ".?AVIBonDriver2@@", why);
  if (!target) {
    // Release keeps its position in every layout a BonDriver has.
    Call<void>(object, kRelease);
    return std::nullopt;
  }
  return DriverCalls(reinterpret_cast<void*>(*target));
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace host_kit
