#include "driver_session.h"

namespace host {

std::unique_ptr<DriverSession> DriverSession::Load(const std::string& path, Failure* failure) {
  std::string reason;
  auto library = host_kit::DriverLibrary::Load(host_kit::PathFromUtf8(path), &reason);
  if (library == nullptr) {
    *failure = {kExitLibraryLoad, "cannot load " + path + ": " + reason};
    return nullptr;
  }
  if (library->create() == nullptr) {
    *failure = {kExitNotADriver, path + " has no CreateBonDriver export: not a BonDriver"};
    return nullptr;
  }
  IBonDriver* object = library->create()();
  if (object == nullptr) {
    // A BonDriver answers null when it cannot make a tuner of its settings
    // (this one: a settings file missing or refused), not for being none.
    *failure = {kExitSettingsOrServer,
                "the driver refused to start (CreateBonDriver returned no driver object), most "
                "often over its settings file"};
    return nullptr;
  }
  auto driver = library->AsIBonDriver2(object, &reason);
  if (!driver) {
    *failure = {kExitNotADriver,
                "the driver object is not an IBonDriver2 (no tuning spaces or channel names "
                "to offer): " +
                    reason};
    return nullptr;
  }
  return std::unique_ptr<DriverSession>(new DriverSession(std::move(library), *driver));
}

DriverSession::~DriverSession() {
  if (opened_) driver_.CloseTuner();
  // Release runs code inside the library, so it must come before the reset.
  driver_.Release();
  library_.reset();
}

bool DriverSession::Open() {
  // Remembered for the destructor, which skips CloseTuner after a failed open.
  opened_ = driver_.OpenTuner() != FALSE;
  return opened_;
}

}  // namespace host
