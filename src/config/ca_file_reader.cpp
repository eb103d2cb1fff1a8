#include "config/ca_file_reader.h"

#include "config/pem_certificates.h"
#include "config/settings_file.h"
#include "config/yaml_values.h"
#include "platform/platform.h"

namespace config {

Expected<std::string> ReadCaCertificates(const std::filesystem::path& path) {
  // The bound of a settings file suits: a full public bundle is a fifth of it.
  auto pem = yaml::ReadSettingsFile(path);
  if (!pem) return pem;
  const auto certificates = CountPemCertificates(*pem);
  if (!certificates) return Unexpected(platform::DisplayPath(path) + " " + certificates.error());
  return pem;
}

}  // namespace config

namespace config::yaml {

std::optional<std::string> ReadCaFile(const YAML::Node& node,
                                      const std::filesystem::path& settings_dir) {
  if (!node.IsScalar() || node.Scalar().empty()) {
    LogIncorrectValue("caFile", Quote(node), "must name a PEM file of CA certificates");
    return std::nullopt;
  }
  // The settings are UTF-8 whatever the system's code page.
  const std::string& text = node.Scalar();
  const std::filesystem::path named(std::u8string(text.begin(), text.end()));
  auto pem = ReadCaCertificates(named.is_absolute() ? named : settings_dir / named);
  if (!pem) {
    LogIncorrectValue("caFile", Quote(node), pem.error());
    return std::nullopt;
  }
  return std::move(*pem);
}

}  // namespace config::yaml
