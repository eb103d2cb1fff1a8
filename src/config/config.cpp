#include "config/config.h"

bool Config::Load(const std::string&) { return false; }
