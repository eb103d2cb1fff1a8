// POSIX hosts are built with g++, whose object layout the driver shares.
#include "bon_driver/bon_driver.h"
#include "library/host_object.h"

IBonDriver* ObjectForHosts(bon_driver::BonDriver* driver) { return driver; }
