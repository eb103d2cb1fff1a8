// The caFile key: a PEM file of CA certificates, found beside the settings
// unless its path is absolute, read and checked while the settings load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/test_certificate.h"
#include "host_kit/temp_dir.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using test::ErrorLine;

constexpr char kRequired[] =
    "baseURL: https://127.0.0.1:40772\nversion: v2\nmpegTsStreamingMode: 2\n";

using test::kCertificate;

std::string Without(std::string text, const std::string& part) {
  return text.erase(text.find(part), part.size());
}

std::string Replaced(std::string text, const std::string& part, const std::string& by) {
  return text.replace(text.find(part), part.size(), by);
}

class CaFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.created()); }

  fs::path Write(const fs::path& relative, const std::string& text) const {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Loads the settings, written into their own folder below the directory.
  bool Load(config::Config& config, const std::string& ca_file_line,
            std::vector<std::string>& lines) const {
    const fs::path settings = Write("settings/BonDriver_Velkaro.yml", kRequired + ca_file_line);
    test::LogCapture log;
    const bool result = config.Load(settings);
    lines = log.Lines();
    return result;
  }

  host_kit::TempDir dir_;
};

// A relative path is taken from the settings' folder, never from the
// working directory, which a host sets to anything.
TEST_F(CaFileTest, LoadsTheFileFromWhereThePathLeads) {
  const std::string bundle = "# The home CA and its predecessor\n" + kCertificate + kCertificate;
  const std::string absolute = Write("elsewhere/ca.pem", bundle).string();
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"Absolute", "caFile: " + absolute + "\n"},
      {"BesideTheSettings", "caFile: ca.pem\n"},
      {"BelowTheSettings", "caFile: certs/ca.pem\n"},
      {"UpFromTheSettings", "caFile: ../elsewhere/ca.pem\n"},
  };
  Write("settings/ca.pem", bundle);
  Write("settings/certs/ca.pem", bundle);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config;
    std::vector<std::string> lines;
    EXPECT_TRUE(Load(config, c.line, lines));
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(config.GetCaCertificates(), bundle);
  }
  config::Config without;
  std::vector<std::string> lines;
  ASSERT_TRUE(Load(without, "", lines));
  EXPECT_FALSE(without.GetCaCertificates());
}

TEST_F(CaFileTest, AFileThatCannotServeFailsTheLoadWithALineNamingTheKey) {
  const fs::path settings_dir = dir_.path() / "settings";
  const std::string missing = (settings_dir / "missing.pem").string();
  const std::string body = "MIIBlzCCAT2gAwIBAgIUR+ZwOhBgVO62Ca7mifyw/8s4ZVMwCgYIKoZIzj0EAwIw\n";
  struct Case {
    const char* name;
    std::string value;     // as written after "caFile: "
    std::string contents;  // of the file, written beside the settings as ca.pem
    std::string error;
  };
  const std::string path = (settings_dir / "ca.pem").string();
  const std::vector<Case> cases = {
      {"NoValue", "", "", "Incorrect caFile value: null (must name a PEM file of CA certificates)"},
      {"EmptyText", "''", "",
       "Incorrect caFile value: '' (must name a PEM file of CA certificates)"},
      {"AList", "[ca.pem]", kCertificate,
       "Incorrect caFile value: [ca.pem] (must name a PEM file of CA certificates)"},
      {"Missing", "missing.pem", "",
       "Incorrect caFile value: missing.pem (bad file: " + missing + ")"},
      {"ADirectory", ".", "",
       "Incorrect caFile value: . (bad file: " + (settings_dir / ".").string() + ")"},
      {"LargerThanOneMebibyte", "ca.pem", kCertificate + std::string(1 << 20, '#'),
       "Incorrect caFile value: ca.pem (" + path + " is larger than 1048576 bytes)"},
      {"Empty", "ca.pem", "",
       "Incorrect caFile value: ca.pem (" + path + " holds no PEM certificate)"},
      {"APrivateKeyOnly", "ca.pem",
       "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----\n",
       "Incorrect caFile value: ca.pem (" + path + " holds no PEM certificate)"},
      {"DerInsteadOfPem", "ca.pem", std::string("\x30\x82\x01\x97\x30\x82\x01\x3d", 8),
       "Incorrect caFile value: ca.pem (" + path + " holds no PEM certificate)"},
      {"ALineLost", "ca.pem", kCertificate + Without(kCertificate, body),
       "Incorrect caFile value: ca.pem (" + path + " has a damaged certificate at line 12)"},
      {"CutShort", "ca.pem", Without(kCertificate, "3ZEVHiOIwlSeIg+OV0SkQlrm8X32HebB+lSg\n"),
       "Incorrect caFile value: ca.pem (" + path + " has a damaged certificate at line 1)"},
      {"NotBase64", "ca.pem", Replaced(kCertificate, "R+Zw", "R*Zw"),
       "Incorrect caFile value: ca.pem (" + path + " has a damaged certificate at line 1)"},
      {"NoEndLine", "ca.pem", Without(kCertificate, "-----END CERTIFICATE-----\n"),
       "Incorrect caFile value: ca.pem (" + path +
           " has a certificate without its END line at line 1)"},
      {"NextBeginBeforeTheEnd", "ca.pem",
       Without(kCertificate, "-----END CERTIFICATE-----\n") + kCertificate,
       "Incorrect caFile value: ca.pem (" + path +
           " has a certificate without its END line at line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("settings/ca.pem", c.contents);
    config::Config config;
    std::vector<std::string> lines;
    EXPECT_FALSE(Load(config, "caFile: " + c.value + "\n", lines));
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(lines, std::vector<std::string>{ErrorLine(c.error)});
    EXPECT_FALSE(config.GetCaCertificates());
  }
}

}  // namespace
