#pragma once

#include "config/config.h"
#include "platform/platform.h"

// The one settings record of the loaded library and the library's own module.
extern Config module_config;
extern platform::ModuleHandle module_handle;

// Loads the settings file that lies beside the library and bears its base name
// with the extension ".yml" into module_config.
bool LoadConfigYamlFile();
