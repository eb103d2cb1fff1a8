#include "config/ca_file_reader.h"

#include "config/pem_certificates.h"
#include "config/settings_file.h"
#include "config/yaml_values.h"
#include "platform/platform.h"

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
  const std::filesystem::path path = named.is_absolute() ? named : settings_dir / named;
  // The bound of a settings file suits: a full public bundle is a fifth of it.
  auto pem = ReadSettingsFile(path);
  if (!pem) {
    LogIncorrectValue("caFile", Quote(node), "must name a readable PEM file; " + pem.error());
    return std::nullopt;
  }
  const auto certificates = CountPemCertificates(*pem);
  if (!certificates) {
    LogIncorrectValue("caFile", Quote(node),
                      platform::DisplayPath(path) + " " + certificates.error());
    return std::nullopt;
  }
  return std::move(*pem);
}

}  // namespace config::yaml
