// POSIX stand-in for the Windows loader's DllMain notifications: the shared
// object's load and unload hooks run the same attach and detach steps.
#include "platform/platform.h"

namespace {

// Any address inside this shared object identifies it, as HINSTANCE does.
void* OwnModule() { return reinterpret_cast<void*>(&OwnModule); }

__attribute__((constructor)) void OnLoad() {
  DllMain(OwnModule(), platform::kProcessAttach, nullptr);
}

__attribute__((destructor)) void OnUnload() {
  DllMain(OwnModule(), platform::kProcessDetach, nullptr);
}

}  // namespace
