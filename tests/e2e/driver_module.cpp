#include "e2e/driver_module.h"

#include "host_kit/utf16.h"

namespace test {

std::string SettingsFor(const std::string& base_url, const std::string& version,
                        const std::string& extra) {
  return "baseURL: " + base_url + "\nversion: " + version + "\nmpegTsStreamingMode: 2\n" + extra;
}

std::string ToUtf8(const BonDriverChar* text) {
  return text == nullptr ? "<null>" : host_kit::Utf16ToUtf8(text);
}

}  // namespace test
