// What CreateBonDriver hands to the hosts of the platform.
#pragma once

#include "bon_driver/IBonDriver.h"

namespace bon_driver {
class BonDriver;
}  // namespace bon_driver

// The object the platform's C++ hosts call for driver; it owns driver, so
// Release through it destroys both. Null on memory exhaustion, with driver
// released.
IBonDriver* ObjectForHosts(bon_driver::BonDriver* driver);
