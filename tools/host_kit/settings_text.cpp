/*
 * Joins the values into YAML lines without quoting or escaping, and puts extra last, unchanged.
 */
#include "host_kit/settings_text.h"

namespace host_kit {

std::string SettingsFor(const std::string& base_url, const std::string& version,
                        const std::string& extra) {
  return "baseURL: " + base_url + "\nversion: " + version + "\nmpegTsStreamingMode: 2\n" + extra;
}

}  // namespace host_kit
