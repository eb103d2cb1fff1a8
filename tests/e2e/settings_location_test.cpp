// Which settings file a driver loaded by a relative name reads, when the host
// changes its working directory between loading it and creating the object.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "build_paths.h"
#include "e2e/sim_fixture.h"
#include "host_kit/temp_dir.h"
#include "support/case_name.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// The test's working directory, given back however the test ends.
class SavedWorkingDirectory {
 public:
  SavedWorkingDirectory() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~SavedWorkingDirectory() {
    if (fd_ < 0) return;
    if (::fchdir(fd_) != 0) ADD_FAILURE() << "cannot return to the working directory";
    ::close(fd_);
  }
  SavedWorkingDirectory(const SavedWorkingDirectory&) = delete;
  SavedWorkingDirectory& operator=(const SavedWorkingDirectory&) = delete;

 private:
  int fd_;
};

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct LocationCase {
  const char* name;
  const char* load_name;  // what the host hands to dlopen, relative to the library's folder
  const char* settings;   // the settings file that load must read
};

class RelativeLoadTest : public ::testing::TestWithParam<LocationCase> {};

// The library's folder has no settings when it is loaded; the host then moves
// into a folder whose settings of the same name point at a refusing port, and
// only then are the library's own settings written. The factory's retry must
// read them beside the library: its server is the one that gets the requests.
TEST_P(RelativeLoadTest, TheFactoryRetryReadsTheSettingsBesideTheLibrary) {
  const LocationCase& c = GetParam();
  velkaro_sim::Server sim({});
  ASSERT_TRUE(sim.Start());
  host_kit::TempDir library_dir("velkaro-location"), other_dir("velkaro-location");
  ASSERT_FALSE(library_dir.path().empty());
  ASSERT_FALSE(other_dir.path().empty());
  fs::copy_file(VELKARO_DRIVER_PATH, library_dir.path() / "BonDriver_Velkaro.so");
  if (fs::path(c.load_name).filename() != "BonDriver_Velkaro.so") {
    // A link under another name reads its own settings, not its target's.
    fs::create_symlink("BonDriver_Velkaro.so", library_dir.path() / fs::path(c.load_name));
    Write(library_dir.path() / "BonDriver_Velkaro.yml",
          test::SettingsFor("http://127.0.0.1:" + std::to_string(test::RefusingPort())));
  }
  Write(other_dir.path() / c.settings,
        test::SettingsFor("http://127.0.0.1:" + std::to_string(test::RefusingPort())));

  test::LogCapture log;
  const SavedWorkingDirectory saved;
  ASSERT_EQ(::chdir(library_dir.path().c_str()), 0);
  void* handle = ::dlopen(c.load_name, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto create = reinterpret_cast<IBonDriver* (*)()>(::dlsym(handle, "CreateBonDriver"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(), nullptr) << "settings were found at load: " << log.Text();

  ASSERT_EQ(::chdir(other_dir.path().c_str()), 0);
  Write(library_dir.path() / c.settings, test::SettingsFor(sim.base_url()));
  IBonDriver* driver = create();
  ASSERT_NE(driver, nullptr) << log.Text();
  auto* driver2 = dynamic_cast<IBonDriver2*>(driver);
  ASSERT_NE(driver2, nullptr);
  EXPECT_EQ(driver2->OpenTuner(), TRUE) << log.Text();
  EXPECT_NE(driver2->EnumChannelName(0, 0), nullptr);
  driver2->Release();
  ::dlclose(handle);

  EXPECT_FALSE(sim.Requests().empty()) << "the driver asked another server: " << log.Text();
  const std::string settings_line =
      "Yaml FilePath: " + (fs::canonical(library_dir.path()) / "." / c.settings).string();
  EXPECT_TRUE(log.Contains(test::InfoLine(settings_line))) << log.Text();
  EXPECT_FALSE(log.Contains(other_dir.path().string())) << log.Text();
}

const LocationCase kLoads[] = {
    {.name = "DotSlash",
     .load_name = "./BonDriver_Velkaro.so",
     .settings = "BonDriver_Velkaro.yml"},
    {.name = "SymbolicLink", .load_name = "./BonDriver_Link.so", .settings = "BonDriver_Link.yml"},
};
INSTANTIATE_TEST_SUITE_P(Loads, RelativeLoadTest, ::testing::ValuesIn(kLoads), test::CaseName());

}  // namespace
