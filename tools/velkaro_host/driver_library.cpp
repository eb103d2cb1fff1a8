/*
 * Loads a BonDriver with dlopen and takes it through its export, its object and its interface.
 * Each failed step fills in the failure and undoes the earlier steps in reverse, since the
 * object's code lives in the library.
 */
#include "driver_library.h"

#include <dlfcn.h>

namespace host {
namespace {

using CreateBonDriverFunction = IBonDriver* (*)();

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::string& path, Failure* failure) {
  // dlopen searches the library path for a bare name; a host passes a path.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read at once, because a further dl call may replace the message.
    const char* reason = dlerror();
    *failure = {kExitLibraryLoad,
                "cannot load " + path + ": " + (reason ? reason : "unknown dlopen error")};
    return nullptr;
  }
  auto create = reinterpret_cast<CreateBonDriverFunction>(dlsym(handle, "CreateBonDriver"));
  if (create == nullptr) {
    *failure = {kExitNotADriver, path + " has no CreateBonDriver export: not a BonDriver"};
    dlclose(handle);
    return nullptr;
  }
  IBonDriver* object = create();
  if (object == nullptr) {
    *failure = {kExitNotADriver,
                "CreateBonDriver returned no driver object (the driver's own lines above may "
                "say why, e.g. its settings file)"};
    dlclose(handle);
    return nullptr;
  }
  // The same object seen through the wider interface, not a second one to release.
  auto* driver = dynamic_cast<IBonDriver2*>(object);
  if (driver == nullptr) {
    *failure = {kExitNotADriver,
                "the driver object is not an IBonDriver2: it has no tuning spaces or channel "
                "names to offer"};
    object->Release();
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<DriverLibrary>(new DriverLibrary(handle, object, driver));
}

DriverLibrary::~DriverLibrary() {
  // CloseTuner is called only after a successful Open.
  if (opened_) driver_->CloseTuner();
  object_->Release();
  dlclose(handle_);
}

bool DriverLibrary::Open() {
  opened_ = driver_->OpenTuner() != FALSE;
  return opened_;
}

}  // namespace host
