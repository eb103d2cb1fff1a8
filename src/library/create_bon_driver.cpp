#include "library/IBonDriver.h"
