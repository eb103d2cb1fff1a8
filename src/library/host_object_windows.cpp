// Windows hosts are mostly built with MSVC, whose object layout differs from
// g++'s: they get the object laid out for them.
#include "library/host_object.h"
#include "library/msvc_abi_table.h"

IBonDriver* ObjectForHosts(bon_driver::BonDriver* driver) { return WrapForMsvcHosts(driver); }
