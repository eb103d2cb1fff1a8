/*
 * Implements DriverCalls and DriverLibrary with dlopen and ordinary C++ virtual calls. Load yields
 * the library, its create function yields an object, and AsIBonDriver2 checks that object and
 * wraps it in a DriverCalls, whose methods forward to it. The DriverLibrary must outlive such
 * objects, since dlclose may unmap the code they run.
 */
#include <dlfcn.h>

#include "host_kit/driver_library.h"

namespace host_kit {
namespace {

// The pointer must have been stored as an IBonDriver2*, as AsIBonDriver2 does: a cast from void*
// adjusts no address.
IBonDriver2* Driver(void* object) { return static_cast<IBonDriver2*>(object); }

}  // namespace

BOOL DriverCalls::OpenTuner() { return Driver(object_)->OpenTuner(); }
void DriverCalls::CloseTuner() { Driver(object_)->CloseTuner(); }
float DriverCalls::GetSignalLevel() { return Driver(object_)->GetSignalLevel(); }
BOOL DriverCalls::GetTsStream(BYTE** data, DWORD* size, DWORD* remaining) {
  return Driver(object_)->GetTsStream(data, size, remaining);
}
void DriverCalls::Release() { Driver(object_)->Release(); }
const char16_t* DriverCalls::GetTunerName() { return Driver(object_)->GetTunerName(); }
const char16_t* DriverCalls::EnumTuningSpace(DWORD space) {
  return Driver(object_)->EnumTuningSpace(space);
}
const char16_t* DriverCalls::EnumChannelName(DWORD space, DWORD channel) {
  return Driver(object_)->EnumChannelName(space, channel);
}
BOOL DriverCalls::SetChannel(DWORD space, DWORD channel) {
  return Driver(object_)->SetChannel(space, channel);
}

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::filesystem::path& path,
                                                   std::string* error) {
  // dlopen searches the library path for a bare name; a host passes a path.
  const std::filesystem::path file = path.has_parent_path() ? path : "." / path;
  // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
  // this library's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown dlopen error";
    return nullptr;
  }
  // A missing export leaves create null but does not fail Load.
  auto create = reinterpret_cast<CreateFunction>(dlsym(handle, "CreateBonDriver"));
  return std::unique_ptr<DriverLibrary>(new DriverLibrary(handle, create));
}

void* DriverLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

DriverLibrary::~DriverLibrary() { dlclose(handle_); }

std::optional<DriverCalls> DriverLibrary::AsIBonDriver2(IBonDriver* object,
                                                        std::string* why) const {
  auto* driver = dynamic_cast<IBonDriver2*>(object);
  if (driver == nullptr) {
    *why = "dynamic_cast<IBonDriver2*> gives null";
    // The rejected object is gone after this; the caller must not touch it when the result is
    // empty.
    object->Release();
    return std::nullopt;
  }
  return DriverCalls(driver);
}

std::filesystem::path PathFromUtf8(const std::string& text) { return text; }

}  // namespace host_kit
