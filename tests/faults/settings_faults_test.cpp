// Broken settings files beside the driver, and module paths longer than the
// system lets a file be opened by: the factory answers null with the reason
// logged, and nothing crashes.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "build_paths.h"
#include "faults/fault_fixture.h"
#include "host_kit/temp_dir.h"
#include "support/case_name.h"
#include "support/emulator.h"

namespace {

using test::ErrorLine;

const std::string kUnusedServer = "baseURL: http://127.0.0.1:9\nversion: v2\n";
const std::string kParseFailed = "Parse yaml file failed, ";

std::string BinaryText() {
  std::mt19937 random(6);
  std::string text(4096, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

struct SettingsCase {
  const char* name;
  std::string yaml;
  std::string error;  // start of the reason line
};

std::vector<SettingsCase> SettingsCases() {
  const std::string mode = "mpegTsStreamingMode: 2\n";
  return {
      {"Empty", "", "Missing baseURL field in config file"},
      {"Binary", BinaryText(), kParseFailed},
      {"LargerThanOneMebibyte", kUnusedServer + mode + "# " + std::string(1 << 20, 'x') + "\n",
       "Load yaml file failed, "},
      {"FlowNestedHundredThousandLevels",
       "baseURL: " + std::string(100'000, '[') + std::string(100'000, ']') + "\n", kParseFailed},
      {"BlockNestedToTheSizeBound",
       [] {
         std::string yaml = kUnusedServer + "deep:\n";
         for (int depth = 1; yaml.size() < 1'000'000; ++depth) {
           yaml += std::string(static_cast<std::size_t>(depth), ' ') + "- ";
           yaml += "\n";
         }
         return yaml;
       }(),
       kParseFailed},
      {"BaseUrlSequence", "baseURL: [a, b]\nversion: v2\n" + mode, kParseFailed},
      {"VersionMapping", "baseURL: http://x\nversion: {v: 2}\n" + mode, kParseFailed},
      {"VersionNumber", "baseURL: http://x\nversion: 2\n" + mode, "Incorrect Velkaro version: 2"},
      {"BasicAuthText", kUnusedServer + mode + "basicAuth: user:pass\n",
       "Invalid basicAuth parameter in config file"},
      {"BasicAuthUserSequence", kUnusedServer + mode + "basicAuth: {user: [a], password: b}\n",
       kParseFailed},
      {"ModeText", kUnusedServer + "mpegTsStreamingMode: fast\n", kParseFailed},
      {"ModeBeyond32Bits", kUnusedServer + "mpegTsStreamingMode: 4294967296\n", kParseFailed},
      {"ShowInactiveMaybe", kUnusedServer + mode + "showInactiveServices: maybe\n", kParseFailed},
      {"UserAgentMapping", kUnusedServer + mode + "userAgent: {a: b}\n", kParseFailed},
      {"ProxySequence", kUnusedServer + mode + "proxy: [http://p:1]\n", kParseFailed},
      {"HeaderValueSequence", kUnusedServer + mode + "headers: {X-A: [1, 2]}\n", kParseFailed},
      {"TopLevelScalar", "just a line of text\n", kParseFailed},
      {"WakeOnLanMacMalformed",
       kUnusedServer + mode + "wakeOnLan: {macAddress: '00:11:22:33:44'}\n",
       "Incorrect wakeOnLan.macAddress value: 00:11:22:33:44"},
      {"WakeOnLanText", kUnusedServer + mode + "wakeOnLan: on\n",
       "Invalid wakeOnLan parameter in config file"},
      {"ReconnectKeyRepeated",
       kUnusedServer + mode + "reconnect:\n  intervalMs: 100\n  intervalMs: 200\n",
       "Repeated key reconnect.intervalMs in config file (line 6)"},
      {"TopLevelKeyRepeated", kUnusedServer + mode + "version: v1\n",
       "Repeated key version in config file (line 4)"},
      {"ReconnectAttemptsAWord", kUnusedServer + mode + "reconnect: {maxAttempts: ten}\n",
       "Incorrect reconnect.maxAttempts value: ten (must be an integer of at least 0)"},
      {"ReconnectStallBelowItsFloor", kUnusedServer + mode + "reconnect: {stallTimeoutMs: 1}\n",
       "Incorrect reconnect.stallTimeoutMs value: 1 (must be at least 1000)"},
  };
}

class SettingsFileTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFileTest, FactoryAnswersNullWithTheReason) {
  const SettingsCase& c = GetParam();
  test::LogCapture log;
  test::DriverModule module(c.yaml);
  ASSERT_TRUE(module.loaded());
  EXPECT_EQ(module.CreateRaw(), nullptr);
  // Once when the library was loaded, once more in the factory's retry.
  const auto errors = test::ErrorLines(log);
  ASSERT_EQ(errors.size(), 2u) << log.Text();
  for (const auto& line : errors) EXPECT_EQ(line.rfind(ErrorLine(c.error), 0), 0u) << line;
  for (const auto& line : log.Lines()) EXPECT_LT(line.size(), 512u);
}

INSTANTIATE_TEST_SUITE_P(Matrix, SettingsFileTest, ::testing::ValuesIn(SettingsCases()),
                         test::CaseName());

// headers that are no mapping are reported and skipped; the rest still loads.
TEST(SettingsFileTest, HeadersSequenceIsReportedAndTheLoadGoesOn) {
  test::LogCapture log;
  test::DriverModule module("baseURL: http://127.0.0.1:" + std::to_string(test::RefusingPort()) +
                            "\nversion: v2\nmpegTsStreamingMode: 2\nheaders: [a, b]\n");
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  EXPECT_TRUE(log.Contains(ErrorLine("headers field must be a map"))) << log.Text();
}

// A directory tree deeper than the path bound, built and removed by relative
// steps because whole paths of that length are refused by the system.
class DeepDirectory {
 public:
  explicit DeepDirectory(std::size_t length) {
    saved_cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!root_.created() || ::chdir(root_.path().c_str()) != 0) return;
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) return;
    length_ = std::strlen(here);  // the real path, symbolic links resolved
    while (length_ < length) {
      // Components of 200, the last one (at most 255) taking up the rest exactly.
      const std::size_t left = length - length_ - 1;
      const std::string name(left <= 255 ? left : 200, 'd');
      if (::mkdir(name.c_str(), 0700) != 0 || ::chdir(name.c_str()) != 0) return;
      components_.push_back(name);
      length_ += 1 + name.size();
    }
    ok_ = true;
  }
  ~DeepDirectory() {
    for (; !components_.empty(); components_.pop_back()) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
        if (!entry.is_directory()) ::unlink(entry.path().c_str());
      }
      if (::chdir("..") != 0) break;
      ::rmdir(components_.back().c_str());
    }
    if (saved_cwd_ >= 0) {
      if (::fchdir(saved_cwd_) != 0) {
      }
      ::close(saved_cwd_);
    }
  }
  bool ok() const { return ok_; }
  std::size_t length() const { return length_; }  // of the working directory's path

 private:
  // Declared first so it goes last, once the steps inside are undone.
  host_kit::TempDir root_{"velkaro-deep"};
  int saved_cwd_ = -1;
  std::size_t length_ = 0;
  std::vector<std::string> components_;
  bool ok_ = false;
};

struct PathCase {
  const char* name;
  std::size_t module_path_length;  // as the module reports it: directory, "/./", name
  std::string error;               // empty: the settings load
};

class ModulePathTest : public ::testing::TestWithParam<PathCase> {};

// The library sits at the end of a path of exactly the case's length; the
// settings path is one character longer (".so" becomes ".yml"). The driver has
// no bound of its own; the system's is 4096 bytes with the terminating NUL,
// past which the settings file cannot be opened by its path.
TEST_P(ModulePathTest, LongPathsFailCleanlyAtTheBound) {
  const PathCase& c = GetParam();
  if (test::kUnderEmulator && c.module_path_length >= PATH_MAX) {
    GTEST_SKIP() << "qemu-user's getcwd fails past PATH_MAX where the C library's own walk "
                    "succeeds, so the module's path is never formed";
  }
  const std::string file_name = "BonDriver_Velkaro_" + std::string(40, 'n') + ".so";
  DeepDirectory dir(c.module_path_length - 3 - file_name.size());
  ASSERT_TRUE(dir.ok()) << "the file system refuses deep directories";
  std::filesystem::copy_file(VELKARO_DRIVER_PATH, file_name);
  const std::string settings = file_name.substr(0, file_name.size() - 3) + ".yml";
  std::ofstream(settings) << "baseURL: http://127.0.0.1:" << test::RefusingPort()
                          << "\nversion: v2\nmpegTsStreamingMode: 2\n";

  test::LogCapture log;
  // A relative name makes the module's own path the working directory's plus
  // the name, however long.
  void* handle = ::dlopen(("./" + file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto create = reinterpret_cast<IBonDriver* (*)()>(::dlsym(handle, "CreateBonDriver"));
  ASSERT_NE(create, nullptr);
  IBonDriver* driver = create();
  if (c.error.empty()) {
    ASSERT_NE(driver, nullptr) << log.Text();
    EXPECT_EQ(driver->OpenTuner(), FALSE);  // nothing listens; the settings were read
    driver->Release();
  } else {
    EXPECT_EQ(driver, nullptr);
    EXPECT_TRUE(log.Contains(ErrorLine(c.error))) << log.Text();
  }
  ::dlclose(handle);
  for (const auto& line : log.Lines()) EXPECT_LT(line.size(), 512u);
}

const std::string kBadFile = "Load yaml file failed, bad file: ";
const PathCase kBounds[] = {
    {.name = "SettingsPathFits", .module_path_length = 4094, .error = ""},
    {.name = "SettingsPathOneTooLong", .module_path_length = 4095, .error = kBadFile},
    {.name = "ModulePathTooLong", .module_path_length = 4200, .error = kBadFile},
};
INSTANTIATE_TEST_SUITE_P(Bounds, ModulePathTest, ::testing::ValuesIn(kBounds), test::CaseName());

}  // namespace
