#pragma once

#include <string>

namespace host_kit {

// The settings file for a server, as a user writes it; extra holds further lines.
std::string SettingsFor(const std::string& base_url, const std::string& version = "v2",
                        const std::string& extra = "");

}  // namespace host_kit
