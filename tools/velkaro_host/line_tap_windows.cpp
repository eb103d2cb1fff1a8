#include "stderr_tap.h"

namespace host {

// The Windows build of the driver writes its lines to the debugger output,
// not to standard error, so there is nothing here to listen to.
std::unique_ptr<StderrTap> StderrTap::Start(std::string* error) {
  *error = "the driver's lines go to the debugger output on Windows";
  return nullptr;
}

// Never constructed on Windows; defined for the callers that hold a null tap.
StderrTap::~StderrTap() = default;
ReconnectTally StderrTap::Tally() { return log_.tally(); }
void StderrTap::Stop() {}

}  // namespace host
