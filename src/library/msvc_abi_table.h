// Windows only: the object that CreateBonDriver hands to hosts built with MSVC.
#pragma once

#include "bon_driver/IBonDriver.h"

namespace bon_driver {
class BonDriver;
}  // namespace bon_driver

// Wraps driver in an object whose table of virtual operations and run-time
// type record are laid out as MSVC lays out BonDriver : IBonDriver2 :
// IBonDriver for the DLL's architecture (x64 or x86), so MSVC hosts can
// dynamic_cast it and call it by position. The result owns driver: Release
// through the table destroys both. The result is only for the host; the
// library itself must not call through it. On memory exhaustion the driver is
// released and null returned.
IBonDriver* WrapForMsvcHosts(bon_driver::BonDriver* driver);
