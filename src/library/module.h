#pragma once

#include <filesystem>
#include <string>

#include "config/config.h"
#include "platform/platform.h"

// The one settings record of the loaded library and the library's own module.
extern config::Config module_config;
extern platform::ModuleHandle module_handle;

// Loads the settings file that lies beside the library and bears its base name
// with the extension ".yml" into module_config.
bool LoadConfigYamlFile();

// The library's own base name ("BonDriver_Velkaro_BS" for a renamed copy), for
// the lines that must tell copies in one host apart; empty when unknown.
std::string ModuleBaseName();

// The channel cache's file beside the settings file; empty when the library's
// own file is unknown (then no settings load either).
std::filesystem::path ModuleChannelCachePath();
