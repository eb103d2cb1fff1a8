#include "config/config.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "config/test_certificate.h"
#include "host_kit/temp_dir.h"
#include "support/log_capture.h"

using config::ApiVersion;
using config::Config;
using config::HeaderMap;
using config::ReconnectSettings;
using config::WakeOnLanSettings;

namespace {

namespace fs = std::filesystem;
using test::ErrorLine;

constexpr char kRequired[] =
    "baseURL: http://127.0.0.1:40772\nversion: v2\nmpegTsStreamingMode: 2\n";

// Each test writes its settings files into a fresh directory of its own.
class ConfigTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write into
  // a directory that was not created.
  void SetUp() override { ASSERT_TRUE(temp_.created()); }

  // Binary mode keeps "\n" as one byte on Windows too, which the exact size check at the
  // 1048576-byte bound depends on. The stream is a temporary, so it is flushed and closed at the
  // end of the statement, before a caller loads the path. Writing the same name again replaces the
  // earlier file.
  std::string Write(const std::string& text, const std::string& name = "settings.yml") {
    const fs::path path = temp_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Loads text and returns the log lines the load wrote.
  std::vector<std::string> LoadText(Config& config, const std::string& text, bool& result) {
    const std::string path = Write(text);
    // The capture starts after the file is written and lasts until the return, so the lines are
    // those of this one load. A second LoadText in the same test gets a new capture and does not
    // see the first one's lines.
    test::LogCapture log;
    result = config.Load(path);
    return log.Lines();
  }

  // Each case, after the required keys, fails the load with its one line and
  // leaves the mapping it breaks unread (read_back absent).
  template <typename Case, typename ReadBack>
  void ExpectEachFailsWithItsLine(const std::vector<Case>& cases, ReadBack read_back) {
    // Case needs name, text and message. read_back returns something that tests as false when the
    // value is absent, such as an empty optional. The text is appended to kRequired, so the
    // required keys are in place and the appended mapping is what fails the load.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Config config;
      bool result = true;
      const auto lines = LoadText(config, std::string(kRequired) + c.text, result);
      EXPECT_FALSE(result);
      EXPECT_FALSE(config.IsLoaded());
      // Comparing the whole vector, not searching it, also fails the case when a second line is
      // logged or when none is.
      EXPECT_EQ(lines, std::vector<std::string>{ErrorLine(c.message)});
      EXPECT_FALSE(read_back(config));
    }
  }

  // Each case, after the required keys, loads without a line and reads back
  // as its expected value.
  template <typename Case, typename ReadBack>
  void ExpectEachLoadsAs(const std::vector<Case>& cases, ReadBack read_back) {
    // Here Case carries expected in place of message, of a type comparable with what read_back
    // returns. With an optional, std::nullopt as the expected value means the mapping must read as
    // absent although the load succeeded.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Config config;
      bool result = false;
      EXPECT_TRUE(LoadText(config, std::string(kRequired) + c.text, result).empty());
      EXPECT_TRUE(result);
      EXPECT_EQ(read_back(config), c.expected);
    }
  }

  // GoogleTest builds a new fixture object for each test, so this member gives one directory per
  // test, not per load. Loads within one test share it and overwrite the same settings.yml.
  host_kit::TempDir temp_{"velkaro-config"};
};

// The strings are std::string because many cases join them from kRequired and common message
// parts. message is the bare text; the checks pass it through ErrorLine to get the full log line.
struct FailureCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST_F(ConfigTest, EachFaultIsReportedByOneErrorLineAndFails) {
  const std::string parse = "Parse yaml file failed, yaml-cpp: error at line ";
  const std::vector<FailureCase> cases = {
      {"empty file", "", "Missing baseURL field in config file"},
      {"only comments", "# nothing set yet\n  # at all\n", "Missing baseURL field in config file"},
      {"top level is a sequence", "- baseURL\n- version\n", "Missing baseURL field in config file"},
      {"top level is a scalar", "baseURL",
       parse + "1, column 1: operator[] call on a scalar (key: \"baseURL\")"},
      {"not well-formed", "baseURL: [http://a\nversion: v1\n",
       parse + "2, column 8: end of sequence flow not found"},
      {"baseURL is a sequence", "baseURL: [a, b]\n", parse + "1, column 10: bad conversion"},
      {"version missing", "baseURL: http://a\nmpegTsStreamingMode: 0\n",
       "Missing version field in config file"},
      {"version capital", "baseURL: http://a\nversion: V2\n", "Incorrect Velkaro version: V2"},
      {"version bare number", "baseURL: http://a\nversion: 2\n", "Incorrect Velkaro version: 2"},
      {"version third generation", "baseURL: http://a\nversion: v3\n",
       "Incorrect Velkaro version: v3"},
      {"version with no value", "baseURL: http://a\nversion:\n", "Incorrect Velkaro version: null"},
      {"basicAuth third entry",
       std::string(kRequired) + "basicAuth: {user: u, password: p, realm: r}\n",
       "Invalid basicAuth parameter in config file"},
      {"basicAuth only user", std::string(kRequired) + "basicAuth:\n  user: u\n",
       "Invalid basicAuth parameter in config file"},
      {"basicAuth is a scalar", std::string(kRequired) + "basicAuth: u:p\n",
       "Invalid basicAuth parameter in config file"},
      {"basicAuth with no value", std::string(kRequired) + "basicAuth:\n",
       "Invalid basicAuth parameter in config file"},
      {"basicAuth pass instead of password",
       std::string(kRequired) + "basicAuth: {user: u, pass: p}\n",
       "Parse yaml file failed, invalid node; first invalid key: \"password\""},
      {"mode missing", "baseURL: http://a\nversion: v1\n",
       "Missing mpegTsStreamingMode field in config file"},
      {"mode not a number", "baseURL: http://a\nversion: v1\nmpegTsStreamingMode: two\n",
       parse + "3, column 22: bad conversion"},
      {"mode with no value", "baseURL: http://a\nversion: v1\nmpegTsStreamingMode:\n",
       parse + "4, column 1: bad conversion"},
      {"mode above 32 bits", "baseURL: http://a\nversion: v1\nmpegTsStreamingMode: 2147483648\n",
       parse + "3, column 22: bad conversion"},
      {"mode below 32 bits", "baseURL: http://a\nversion: v1\nmpegTsStreamingMode: -2147483649\n",
       parse + "3, column 22: bad conversion"},
      {"mode with a fraction", "baseURL: http://a\nversion: v1\nmpegTsStreamingMode: 1.5\n",
       parse + "3, column 22: bad conversion"},
      {"mode octal with digit 8", "baseURL: http://a\nversion: v1\nmpegTsStreamingMode: 08\n",
       parse + "3, column 22: bad conversion"},
      {"showInactiveServices maybe", std::string(kRequired) + "showInactiveServices: maybe\n",
       parse + "4, column 23: bad conversion"},
      {"userAgent is a map", std::string(kRequired) + "userAgent: {a: b}\n",
       parse + "4, column 12: bad conversion"},
      {"proxy is a sequence", std::string(kRequired) + "proxy: [a]\n",
       parse + "4, column 8: bad conversion"},
      {"header value is a sequence", std::string(kRequired) + "headers:\n  X-A: [1, 2]\n",
       parse + "5, column 8: bad conversion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    bool result = true;
    const auto lines = LoadText(config, c.text, result);
    EXPECT_FALSE(result);
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(lines, std::vector<std::string>{ErrorLine(c.message)});
  }
}

TEST_F(ConfigTest, AFileThatCannotBeOpenedIsALoadFailureNamingIt) {
  const std::string missing = (temp_.path() / "absent.yml").string();
  const std::string directory = (temp_.path() / "folder.yml").string();
  // The directory makes the second path one that exists but cannot be read as a file. It has to
  // give the same "bad file" line as the absent path.
  fs::create_directory(directory);
  for (const auto& path : {missing, directory}) {
    SCOPED_TRACE(path);
    Config config;
    // LoadText cannot serve here because it would create the file first, so the capture is set up
    // by hand, anew for each path.
    test::LogCapture log;
    EXPECT_FALSE(config.Load(path));
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{ErrorLine("Load yaml file failed, bad file: " + path)});
  }
}

TEST_F(ConfigTest, AHugeFileIsRefusedWithoutParsingIt) {
  // Well-formed settings followed by a long comment: only the size can fail it.
  std::string text = kRequired;
  // The comment alone is 1048576 x's plus "# " and a newline, so the file is over the limit
  // whatever the length of kRequired.
  text += "# " + std::string(1024 * 1024, 'x') + "\n";
  const std::string path = Write(text);
  Config config;
  test::LogCapture log;
  EXPECT_FALSE(config.Load(path));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{ErrorLine("Load yaml file failed, " + path +
                                                            " is larger than 1048576 bytes")});
  // baseURL comes first in the text and is valid, so its absence shows that the refusal came
  // before any key was read.
  EXPECT_FALSE(config.GetBaseUrl());

  // Right at the bound it is still a settings file.
  text = kRequired;
  text += "#";
  // The resize pads the comment with x up to 1048575 bytes and the newline brings the file to
  // exactly 1048576, so the limit is inclusive. The "#" added before it keeps the padding from
  // being read as YAML content.
  text.resize(1024 * 1024 - 1, 'x');
  text += "\n";
  EXPECT_TRUE(Config().Load(Write(text)));
}

// yaml-cpp ends these two messages with the offending character or code point, which here is part
// of the password. The expected lines stop before that piece but keep the position. The column is
// the one after the escape: in the first case the backslash is at column 16 and q at 17, giving
// 18; the four hex digits of the second end at 21, giving 22. D83D is half of a surrogate pair, so
// it is no valid character by itself.
TEST_F(ConfigTest, AMalformedEscapeIsReportedWithoutThePieceOfTheSecret) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  password: \"pa\\qss\"\n", "column 18: unknown escape character"},
      {"  password: \"pa\\uD83Dss\"\n", "column 22: invalid unicode"},
  };
  for (const auto& [password_line, where] : cases) {
    SCOPED_TRACE(password_line);
    Config config;
    bool result = true;
    const auto lines = LoadText(
        config, std::string(kRequired) + "basicAuth:\n  user: u\n" + password_line, result);
    EXPECT_FALSE(result);
    EXPECT_EQ(lines, std::vector<std::string>{
                         ErrorLine("Parse yaml file failed, yaml-cpp: error at line 6, " + where)});
  }
}

TEST_F(ConfigTest, AMinimalFileLoadsWithTheDefaultUserAgentAndTheOptionalFieldsAbsent) {
  Config config;
  bool result = false;
  const auto lines = LoadText(config, kRequired, result);
  EXPECT_TRUE(result);
  EXPECT_TRUE(config.IsLoaded());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(config.GetBaseUrl(), "http://127.0.0.1:40772");
  EXPECT_EQ(config.GetApiVersion(), ApiVersion::V2);
  EXPECT_EQ(config.GetMpegTsStreamingMode(), 2);
  EXPECT_EQ(config.GetUserAgent(), "BonDriver_Corvane");
  EXPECT_FALSE(config.GetBasicAuth());
  EXPECT_FALSE(config.GetShowInactiveServices());
  EXPECT_FALSE(config.GetProxy());
  EXPECT_FALSE(config.GetHeaders());
}

TEST_F(ConfigTest, AFullFileFillsEveryField) {
  Config config;
  bool result = false;
  // The password is quoted because an unquoted ": " would not be read as part of a plain value.
  // The text also holds a trailing slash that must be dropped from the base URL, and an unknown
  // top-level key that must be ignored, whereas an unknown key inside reconnect or wakeOnLan fails
  // the load.
  LoadText(config,
           "baseURL: https://tv.example:8443/\n"
           "version: v1\n"
           "basicAuth:\n  user: viewer\n  password: \"p@ss: word\"\n"
           "mpegTsStreamingMode: 3\n"
           "showInactiveServices: true\n"
           "userAgent: Custom/1.0\n"
           "proxy: http://proxy.example:3128\n"
           "headers:\n  X-Token: abc\n"
           "unknownKey: ignored\n",
           result);
  ASSERT_TRUE(result);
  EXPECT_EQ(config.GetBaseUrl(), "https://tv.example:8443");
  EXPECT_EQ(config.GetApiVersion(), ApiVersion::V1);
  ASSERT_TRUE(config.GetBasicAuth());
  EXPECT_EQ(config.GetBasicAuth()->user, "viewer");
  EXPECT_EQ(config.GetBasicAuth()->password, "p@ss: word");
  EXPECT_EQ(config.GetMpegTsStreamingMode(), 3);
  EXPECT_EQ(config.GetShowInactiveServices(), true);
  EXPECT_EQ(config.GetUserAgent(), "Custom/1.0");
  EXPECT_EQ(config.GetProxy(), "http://proxy.example:3128");
  EXPECT_EQ(config.GetHeaders(), (HeaderMap{{"X-Token", "abc"}}));
}

// The prefix picks the base: "010" is octal and gives 8, "0x10" gives 16, and a sign may stand
// before either. The loader applies no narrower range of its own, so -1 and both ends of the
// 32-bit range load. The lowest value is written as -2147483647 - 1 because 2147483648 does not
// fit a 32-bit int literal.
TEST_F(ConfigTest, ModeReadsSignedHexadecimalAndOctalIntegers) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"0x10", 16},
      {"-1", -1},
      {"010", 8},
      {"+7", 7},
      {"-0x10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0", 0},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    Config config;
    bool result = false;
    LoadText(config, "baseURL: http://a\nversion: v1\nmpegTsStreamingMode: " + text + "\n", result);
    EXPECT_TRUE(result);
    EXPECT_EQ(config.GetMpegTsStreamingMode(), value);
  }
}

TEST_F(ConfigTest, ShowInactiveServicesReadsTheYamlTruthWords) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Yes", true}, {"OFF", false}, {"y", true}, {"N", false}, {"True", true}, {"no", false},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    Config config;
    bool result = false;
    LoadText(config, std::string(kRequired) + "showInactiveServices: " + text + "\n", result);
    EXPECT_TRUE(result);
    EXPECT_EQ(config.GetShowInactiveServices(), value);
  }
}

TEST_F(ConfigTest, BaseUrlLosesExactlyOneTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://a:1/", "http://a:1"},
      {"http://a:1//", "http://a:1/"},
      {"http://a:1", "http://a:1"},
      {"\"\"", ""},
      {"/", ""},
      {"http://a:1/base/", "http://a:1/base"},
  };
  for (const auto& [text, stored] : cases) {
    SCOPED_TRACE(text);
    Config config;
    bool result = false;
    LoadText(config, "baseURL: " + text + "\nversion: v1\nmpegTsStreamingMode: 0\n", result);
    EXPECT_TRUE(result);
    EXPECT_EQ(config.GetBaseUrl(), stored);
  }
}

// A key without a value differs from an absent key. yaml-cpp converts a null node to the string
// "null", so userAgent does not fall back to its default and proxy is not absent. Where a number
// is wanted, as for mpegTsStreamingMode, the same empty value is a bad conversion.
TEST_F(ConfigTest, KeysWithNoValueArePresentAndReadAsNull) {
  Config config;
  bool result = false;
  LoadText(config, std::string(kRequired) + "proxy:\nuserAgent: ~\n", result);
  EXPECT_TRUE(result);
  EXPECT_EQ(config.GetProxy(), "null");
  EXPECT_EQ(config.GetUserAgent(), "null");
}

// The return value and the log part ways here: Load succeeds although it writes an error line.
// This leniency covers only the shape of headers itself; a map holding a value that is not a
// scalar fails the load.
TEST_F(ConfigTest, HeadersThatAreNotAMapAreReportedButDoNotFailTheLoad) {
  for (const std::string headers : {"headers:\n  - X-A: 1\n", "headers: X-A\n", "headers:\n"}) {
    SCOPED_TRACE(headers);
    Config config;
    bool result = false;
    const auto lines = LoadText(config, std::string(kRequired) + headers, result);
    EXPECT_TRUE(result);
    EXPECT_TRUE(config.IsLoaded());
    EXPECT_EQ(lines, std::vector<std::string>{ErrorLine("headers field must be a map")});
    EXPECT_FALSE(config.GetHeaders());
  }
}

// Names in other letter case are different keys of the file; the requests
// merge them later.
TEST_F(ConfigTest, HeadersKeepTheirLetterCaseAndAreOrderedBytewise) {
  Config config;
  bool result = false;
  const auto lines = LoadText(
      config,
      std::string(kRequired) + "headers:\n  x-a: lower\n  X-B: b\n  X-A: upper\n  Empty: ''\n",
      result);
  ASSERT_TRUE(result);
  EXPECT_TRUE(lines.empty());
  const auto headers = config.GetHeaders();
  ASSERT_TRUE(headers);
  const std::vector<std::pair<const std::string, std::string>> in_order(headers->begin(),
                                                                        headers->end());
  const std::vector<std::pair<const std::string, std::string>> expected = {
      {"Empty", ""}, {"X-A", "upper"}, {"X-B", "b"}, {"x-a", "lower"}};
  EXPECT_EQ(in_order, expected);
}

// Lookups take the first of two equal keys, so the second would be dropped
// without a word. Lines count from 1; kRequired fills lines 1 to 3.
TEST_F(ConfigTest, AKeyWrittenTwiceFailsTheLoadNamingItsPathAndLine) {
  const std::string required = kRequired;
  const std::vector<FailureCase> cases = {
      {"baseURL at the end", required + "baseURL: http://second\n",
       "Repeated key baseURL in config file (line 4)"},
      {"quoted and plain", "\"version\": v1\n" + required,
       "Repeated key version in config file (line 3)"},
      {"before a fault of its own", "baseURL: http://a\nbaseURL: [x]\nversion: V9\n",
       "Repeated key baseURL in config file (line 2)"},
      {"an unknown key", required + "mine: 1\nmine: 2\n",
       "Repeated key mine in config file (line 5)"},
      {"the reconnect mapping", required + "reconnect: {}\nproxy: http://p\nreconnect: {}\n",
       "Repeated key reconnect in config file (line 6)"},
      {"inside reconnect",
       required + "reconnect:\n  maxAttempts: 3\n  intervalMs: 100\n  intervalMs: 200\n",
       "Repeated key reconnect.intervalMs in config file (line 7)"},
      {"inside reconnect, one line", required + "reconnect: {maxAttempts: 2, maxAttempts: x}\n",
       "Repeated key reconnect.maxAttempts in config file (line 4)"},
      {"inside wakeOnLan",
       required + "wakeOnLan:\n  macAddress: 00:11:22:33:44:55\n  port: 7\n"
                  "  macAddress: 00:11:22:33:44:66\n",
       "Repeated key wakeOnLan.macAddress in config file (line 7)"},
      {"inside basicAuth", required + "basicAuth:\n  user: a\n  user: b\n",
       "Repeated key basicAuth.user in config file (line 6)"},
      {"inside basicAuth beside both keys",
       required + "basicAuth: {user: a, password: p, user: b}\n",
       "Repeated key basicAuth.user in config file (line 4)"},
      {"inside headers", required + "headers:\n  X-A: 1\n  X-B: 2\n  X-A: 3\n",
       "Repeated key headers.X-A in config file (line 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    bool result = true;
    const auto lines = LoadText(config, c.text, result);
    EXPECT_FALSE(result);
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(lines, std::vector<std::string>{ErrorLine(c.message)});
  }
}

// An unknown key does not fail the load, but a misspelt one would leave its
// feature off: each is named, with the known key it is close to.
TEST_F(ConfigTest, AnUnknownTopLevelKeyIsNamedWithAHintAndIgnored) {
  struct Case {
    const char* name;
    std::string text;  // after the required keys
    std::vector<std::string> messages;
  };
  const auto unknown = [](const std::string& key, const std::string& hint = "") {
    return "Unknown key " + key + " in config file (ignored" +
           (hint.empty() ? "" : "; did you mean " + hint + "?") + ")";
  };
  const std::vector<Case> cases = {
      {"capital letter", "Reconnect: {maxAttempts: 3}\n", {unknown("Reconnect", "reconnect")}},
      {"letter left out", "reconect: {maxAttempts: 3}\n", {unknown("reconect", "reconnect")}},
      {"case of two letters", "baseUrl: http://b\n", {unknown("baseUrl", "baseURL")}},
      {"all lowercase", "wakeonlan: {}\n", {unknown("wakeonlan", "wakeOnLan")}},
      {"two letters swapped", "usreAgent: x\n", {unknown("usreAgent", "userAgent")}},
      {"two edits", "heder: {}\n", {unknown("heder", "headers")}},
      {"three edits", "mpegTsStreamMode: 1\n", {unknown("mpegTsStreamMode")}},
      {"a key of the file's own", "myNote: kept for later\n", {unknown("myNote")}},
      {"a sequence as key", "[a, b]: 1\n", {unknown("[a, b]")}},
      {"a null key", "~: 1\n", {unknown("null")}},
      {"a long key", std::string(60, 'k') + ": 1\n", {unknown(std::string(40, 'k') + "...")}},
      {"each in file order", "proxi: p\nextra: 1\n", {unknown("proxi", "proxy"), unknown("extra")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    bool result = false;
    const auto lines = LoadText(config, std::string(kRequired) + c.text, result);
    EXPECT_TRUE(result);
    std::vector<std::string> expected;
    for (const auto& message : c.messages) expected.push_back(ErrorLine(message));
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(config.GetReconnect());  // the misspelt mapping is not read
    EXPECT_EQ(config.GetBaseUrl(), "http://127.0.0.1:40772");
  }

  // A document of many keys is no settings file: a few lines tell that.
  {
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "k" + std::to_string(i) + ": 1\n";
    Config config;
    bool result = false;
    const auto lines = LoadText(config, std::string(kRequired) + many, result);
    EXPECT_TRUE(result);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], ErrorLine(unknown("k0")));
    EXPECT_EQ(lines[19], ErrorLine(unknown("k19")));
    EXPECT_EQ(lines[20], ErrorLine("980 more unknown keys in config file (ignored)"));
  }

  // Named also when the load fails because of it.
  Config config;
  bool result = true;
  const auto lines =
      LoadText(config, "baseurl: http://a\nversion: v1\nmpegTsStreamingMode: 0\n", result);
  EXPECT_FALSE(result);
  EXPECT_EQ(lines, (std::vector<std::string>{ErrorLine(unknown("baseurl", "baseURL")),
                                             ErrorLine("Missing baseURL field in config file")}));
}

TEST_F(ConfigTest, AFailedStepKeepsTheValuesOfTheStepsBeforeIt) {
  Config config;
  bool result = true;
  // The version step fails on the capital V. baseURL is already stored by then, with its slash
  // removed, while the valid mode 5 after it is never reached.
  LoadText(config, "baseURL: http://kept/\nversion: V2\nmpegTsStreamingMode: 5\n", result);
  EXPECT_FALSE(result);
  EXPECT_EQ(config.GetBaseUrl(), "http://kept");
  EXPECT_FALSE(config.GetApiVersion());
  EXPECT_FALSE(config.GetMpegTsStreamingMode());
}

TEST_F(ConfigTest, ARetryWritesOverTheRecordAndKeepsOptionalValuesItLacks) {
  Config config;
  bool result = true;
  // Fails at the very last step, after every other value is stored.
  LoadText(config,
           "baseURL: http://old\nversion: v1\nbasicAuth: {user: u, password: p}\n"
           "mpegTsStreamingMode: 1\nshowInactiveServices: yes\nuserAgent: Old/1\n"
           "proxy: http://proxy:1\nheaders: {X-A: [1]}\n",
           result);
  ASSERT_FALSE(result);
  ASSERT_FALSE(config.IsLoaded());

  const auto lines =
      LoadText(config, "baseURL: http://new\nversion: v2\nmpegTsStreamingMode: 7\n", result);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(result);
  EXPECT_TRUE(config.IsLoaded());
  EXPECT_EQ(config.GetBaseUrl(), "http://new");
  EXPECT_EQ(config.GetApiVersion(), ApiVersion::V2);
  EXPECT_EQ(config.GetMpegTsStreamingMode(), 7);
  // userAgent goes back to its default when the second file lacks it, whereas basicAuth,
  // showInactiveServices and proxy keep what the failed load stored. Code that wants nothing but
  // the new file's values needs a new Config for the retry.
  EXPECT_EQ(config.GetUserAgent(), "BonDriver_Corvane");
  ASSERT_TRUE(config.GetBasicAuth());
  EXPECT_EQ(config.GetBasicAuth()->user, "u");
  EXPECT_EQ(config.GetBasicAuth()->password, "p");
  EXPECT_EQ(config.GetShowInactiveServices(), true);
  EXPECT_EQ(config.GetProxy(), "http://proxy:1");
  EXPECT_FALSE(config.GetHeaders());
}

// The first load stores basicAuth and then fails on the missing mode. In the second, user is
// readable but password is not, and still the old user stays: the pair is replaced as a whole or
// not at all, so a new user is never joined to an old password.
TEST_F(ConfigTest, ABasicAuthThatFailsToReadLeavesTheEarlierOneInPlace) {
  Config config;
  bool result = true;
  LoadText(config, "baseURL: http://a\nversion: v1\nbasicAuth: {user: u, password: p}\n", result);
  ASSERT_FALSE(result);
  LoadText(config, std::string(kRequired) + "basicAuth: {user: new, pass: x}\n", result);
  EXPECT_FALSE(result);
  ASSERT_TRUE(config.GetBasicAuth());
  EXPECT_EQ(config.GetBasicAuth()->user, "u");
  EXPECT_EQ(config.GetBasicAuth()->password, "p");
}

// kRequired fills lines 1 to 3, so "reconnect:" is line 4 and its keys follow.
TEST_F(ConfigTest, AReconnectFaultFailsTheLoadWithOneLineNamingTheKey) {
  const std::string not_a_map = "Invalid reconnect parameter in config file";
  const std::vector<FailureCase> cases = {
      {"a scalar", "reconnect: 10\n", not_a_map},
      {"a sequence", "reconnect: [10, 1000, 10000]\n", not_a_map},
      {"no value", "reconnect:\n", not_a_map},
      {"null", "reconnect: ~\n", not_a_map},
      {"key misspelt", "reconnect:\n  maxAttempts: 3\n  maxAttempt: 5\n",
       "Unknown reconnect.maxAttempt field in config file"},
      {"key in other case", "reconnect:\n  intervalMS: 500\n",
       "Unknown reconnect.intervalMS field in config file"},
      {"key unknown before a bad value", "reconnect:\n  maxAttempts: -1\n  retries: 2\n",
       "Unknown reconnect.retries field in config file"},
      {"key a sequence", "reconnect: {[maxAttempts]: 3}\n",
       "Unknown reconnect.[maxAttempts] field in config file"},
      {"maxAttempts below 0", "reconnect:\n  maxAttempts: -1\n",
       "Incorrect reconnect.maxAttempts value: -1 (must be at least 0)"},
      {"intervalMs below 0", "reconnect:\n  intervalMs: -0x10\n",
       "Incorrect reconnect.intervalMs value: -16 (must be at least 50)"},
      {"intervalMs 0", "reconnect:\n  intervalMs: 0\n",
       "Incorrect reconnect.intervalMs value: 0 (must be at least 50)"},
      {"intervalMs just below its floor", "reconnect:\n  intervalMs: 49\n",
       "Incorrect reconnect.intervalMs value: 49 (must be at least 50)"},
      {"stallTimeoutMs 1", "reconnect:\n  stallTimeoutMs: 1\n",
       "Incorrect reconnect.stallTimeoutMs value: 1 (must be at least 1000)"},
      {"stallTimeoutMs just below its floor", "reconnect:\n  stallTimeoutMs: 999\n",
       "Incorrect reconnect.stallTimeoutMs value: 999 (must be at least 1000)"},
      {"stallTimeoutMs lowest integer", "reconnect:\n  stallTimeoutMs: -2147483648\n",
       "Incorrect reconnect.stallTimeoutMs value: -2147483648 (must be at least 1000)"},
      {"maxOutageSeconds 0", "reconnect:\n  maxOutageSeconds: 0\n",
       "Incorrect reconnect.maxOutageSeconds value: 0 (must be 1 to 86400)"},
      {"maxOutageSeconds past a day", "reconnect:\n  maxOutageSeconds: 86401\n",
       "Incorrect reconnect.maxOutageSeconds value: 86401 (must be 1 to 86400)"},
      {"maxOutageSeconds a word", "reconnect:\n  maxOutageSeconds: forever\n",
       "Incorrect reconnect.maxOutageSeconds value: forever (must be an integer of 1 to 86400)"},
  };
  ExpectEachFailsWithItsLine(cases, [](const Config& config) { return config.GetReconnect(); });
}

// A value of the wrong kind in a key added to the original set names the key
// and shows the value, cut to one short line.
TEST_F(ConfigTest, AWrongTypeInAnAddedKeyIsNamedWithItsPath) {
  const std::string max_attempts = "Incorrect reconnect.maxAttempts value: ";
  const std::string interval = "Incorrect reconnect.intervalMs value: ";
  const std::string stall = "Incorrect reconnect.stallTimeoutMs value: ";
  const std::string port = "Incorrect wakeOnLan.port value: ";
  const std::string wait = "Incorrect wakeOnLan.waitSeconds value: ";
  const std::string mac = "  macAddress: 00:11:22:33:44:55\n";
  const std::string mac_rule = " (six hexadecimal pairs separated by ':' or '-')";
  const std::vector<FailureCase> cases = {
      {"maxAttempts a word", "reconnect: {maxAttempts: ten}\n",
       max_attempts + "ten (must be an integer of at least 0)"},
      {"maxAttempts with no value", "reconnect:\n  maxAttempts:\n  intervalMs: 50\n",
       max_attempts + "null (must be an integer of at least 0)"},
      {"maxAttempts null", "reconnect: {maxAttempts: ~}\n",
       max_attempts + "null (must be an integer of at least 0)"},
      {"maxAttempts empty text", "reconnect: {maxAttempts: ''}\n",
       max_attempts + "'' (must be an integer of at least 0)"},
      {"intervalMs a fraction", "reconnect: {intervalMs: 1.5}\n",
       interval + "1.5 (must be an integer of at least 50)"},
      {"intervalMs with an exponent", "reconnect: {intervalMs: 1e3}\n",
       interval + "1e3 (must be an integer of at least 50)"},
      {"intervalMs with a unit", "reconnect: {intervalMs: 100 ms}\n",
       interval + "100 ms (must be an integer of at least 50)"},
      {"intervalMs above 32 bits", "reconnect: {intervalMs: 2147483648}\n",
       interval + "2147483648 (must be at most 2147483647)"},
      {"intervalMs beyond 64 bits", "reconnect: {intervalMs: 0x1000000000000000000}\n",
       interval + "0x1000000000000000000 (must be at most 2147483647)"},
      {"stallTimeoutMs below 32 bits", "reconnect: {stallTimeoutMs: -2147483649}\n",
       stall + "-2147483649 (must be at least 1000)"},
      {"stallTimeoutMs a sequence", "reconnect: {stallTimeoutMs: [1]}\n",
       stall + "[1] (must be an integer of at least 1000)"},
      {"stallTimeoutMs a mapping", "reconnect: {stallTimeoutMs: {ms: 1000, s: ~}}\n",
       stall + "{ms: 1000, s: null} (must be an integer of at least 1000)"},
      {"stallTimeoutMs a truth word", "reconnect: {stallTimeoutMs: true}\n",
       stall + "true (must be an integer of at least 1000)"},
      {"port a service name", "wakeOnLan:\n" + mac + "  port: discard\n",
       port + "discard (must be an integer of 1 to 65535)"},
      {"port beyond 32 bits", "wakeOnLan:\n" + mac + "  port: 99999999999\n",
       port + "99999999999 (must be 1 to 65535)"},
      {"port negative beyond 32 bits", "wakeOnLan:\n" + mac + "  port: -99999999999\n",
       port + "-99999999999 (must be 1 to 65535)"},
      {"port a sequence", "wakeOnLan:\n" + mac + "  port: [7, 9]\n",
       port + "[7, 9] (must be an integer of 1 to 65535)"},
      {"waitSeconds with an exponent", "wakeOnLan:\n" + mac + "  waitSeconds: 1e3\n",
       wait + "1e3 (must be an integer of 0 to 3600)"},
      {"waitSeconds with no value", "wakeOnLan:\n" + mac + "  waitSeconds:\n",
       wait + "null (must be an integer of 0 to 3600)"},
      {"macAddress a sequence", "wakeOnLan:\n  macAddress: [00, 11, 22, 33, 44, 55]\n",
       "Incorrect wakeOnLan.macAddress value: [00, 11, 22, 33, 44, 55]" + mac_rule},
      {"macAddress a mapping", "wakeOnLan:\n  macAddress: {nic: 00:11:22:33:44:55}\n",
       "Incorrect wakeOnLan.macAddress value: {nic: 00:11:22:33:44:55}" + mac_rule},
      {"broadcastAddress a sequence",
       "wakeOnLan:\n" + mac + "  broadcastAddress: [192.168.1.255]\n",
       "Incorrect wakeOnLan.broadcastAddress value: [192.168.1.255] (an IPv4 address such as "
       "255.255.255.255)"},
      // Shown values stay short and on one line.
      {"a long text", "reconnect: {intervalMs: " + std::string(100, 'x') + "}\n",
       interval + std::string(40, 'x') + "... (must be an integer of at least 50)"},
      {"a multi-line text", "reconnect:\n  intervalMs: |\n    first line\n    second line\n",
       interval + "first line... (must be an integer of at least 50)"},
      {"a long sequence",
       "reconnect: {intervalMs: [1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000]}\n",
       interval +
           "[1000, 2000, 3000, 4000, 5000, 6000, 700... (must be an integer of at least 50)"},
      {"cut before a character of two bytes",
       "reconnect: {intervalMs: " + std::string(39, 'x') + "\u00e9tage}\n",
       interval + std::string(39, 'x') + "... (must be an integer of at least 50)"},
      {"a sequence that holds itself", "reconnect: {intervalMs: &self [*self]}\n",
       interval + std::string(40, '[') + "... (must be an integer of at least 50)"},
      {"a macAddress of two lines", "wakeOnLan:\n  macAddress: \"00:11:22\\n33:44:55\"\n",
       "Incorrect wakeOnLan.macAddress value: 00:11:22..." + mac_rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    bool result = true;
    const auto lines = LoadText(config, std::string(kRequired) + c.text, result);
    EXPECT_FALSE(result);
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(lines, std::vector<std::string>{ErrorLine(c.message)});
    EXPECT_FALSE(config.GetReconnect());
    EXPECT_FALSE(config.GetWakeOnLan());
  }
}

TEST_F(ConfigTest, ReconnectReadsEachKeyOrItsDefaultAndIsOffWithoutAttempts) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string text;
    std::optional<ReconnectSettings> expected;
  };
  const std::vector<Case> cases = {
      {"absent", "", std::nullopt},
      {"empty mapping", "reconnect: {}\n",
       ReconnectSettings{10, milliseconds(1000), milliseconds(10000), std::nullopt}},
      {"every key", "reconnect:\n  maxAttempts: 3\n  intervalMs: 250\n  stallTimeoutMs: 5000\n",
       ReconnectSettings{3, milliseconds(250), milliseconds(5000), std::nullopt}},
      {"only maxAttempts", "reconnect:\n  maxAttempts: 5\n",
       ReconnectSettings{5, milliseconds(1000), milliseconds(10000), std::nullopt}},
      {"only intervalMs, at its floor", "reconnect: {intervalMs: 50}\n",
       ReconnectSettings{10, milliseconds(50), milliseconds(10000), std::nullopt}},
      {"only stallTimeoutMs, at its floor", "reconnect: {stallTimeoutMs: 1000}\n",
       ReconnectSettings{10, milliseconds(1000), milliseconds(1000), std::nullopt}},
      {"integer forms and the top of the range",
       "reconnect: {maxAttempts: 0x20, intervalMs: 0100, stallTimeoutMs: 2147483647}\n",
       ReconnectSettings{32, milliseconds(64), milliseconds(2147483647), std::nullopt}},
      {"a quoted number", "reconnect: {maxAttempts: '4'}\n",
       ReconnectSettings{4, milliseconds(1000), milliseconds(10000), std::nullopt}},
      {"maxAttempts 0", "reconnect:\n  maxAttempts: 0\n  intervalMs: 50\n", std::nullopt},
      // An outage budget alone lifts the count of attempts; beside one, both bound.
      {"only maxOutageSeconds", "reconnect: {maxOutageSeconds: 300}\n",
       ReconnectSettings{std::nullopt, milliseconds(1000), milliseconds(10000), seconds(300)}},
      {"maxOutageSeconds beside maxAttempts", "reconnect: {maxAttempts: 20, maxOutageSeconds: 1}\n",
       ReconnectSettings{20, milliseconds(1000), milliseconds(10000), seconds(1)}},
      {"maxOutageSeconds at its top", "reconnect: {maxOutageSeconds: 86400}\n",
       ReconnectSettings{std::nullopt, milliseconds(1000), milliseconds(10000), seconds(86400)}},
  };
  ExpectEachLoadsAs(cases, [](const Config& config) { return config.GetReconnect(); });
}

TEST_F(ConfigTest, AWakeOnLanFaultFailsTheLoadWithOneLineNamingTheKey) {
  const std::string not_a_map = "Invalid wakeOnLan parameter in config file";
  const std::string bad_mac = "Incorrect wakeOnLan.macAddress value: ";
  const std::string mac_rule = " (six hexadecimal pairs separated by ':' or '-')";
  const std::string mac = "  macAddress: 00:11:22:33:44:55\n";
  const std::vector<FailureCase> cases = {
      {"a scalar", "wakeOnLan: 00:11:22:33:44:55\n", not_a_map},
      {"a sequence", "wakeOnLan: [00:11:22:33:44:55]\n", not_a_map},
      {"no value", "wakeOnLan:\n", not_a_map},
      {"no macAddress", "wakeOnLan:\n  port: 9\n",
       "Missing wakeOnLan.macAddress field in config file"},
      {"key misspelt", "wakeOnLan:\n" + mac + "  waitSecond: 5\n",
       "Unknown wakeOnLan.waitSecond field in config file"},
      {"five pairs", "wakeOnLan:\n  macAddress: 00:11:22:33:44\n",
       bad_mac + "00:11:22:33:44" + mac_rule},
      {"separators mixed", "wakeOnLan:\n  macAddress: 00-11:22:33:44:55\n",
       bad_mac + "00-11:22:33:44:55" + mac_rule},
      {"no separators", "wakeOnLan:\n  macAddress: '001122334455'\n",
       bad_mac + "001122334455" + mac_rule},
      {"not hexadecimal", "wakeOnLan:\n  macAddress: 00:11:22:33:44:5G\n",
       bad_mac + "00:11:22:33:44:5G" + mac_rule},
      {"a pair too long", "wakeOnLan:\n  macAddress: 000:11:22:33:44:55\n",
       bad_mac + "000:11:22:33:44:55" + mac_rule},
      {"broadcastAddress beyond 255", "wakeOnLan:\n" + mac + "  broadcastAddress: 192.168.1.256\n",
       "Incorrect wakeOnLan.broadcastAddress value: 192.168.1.256 (an IPv4 address such as "
       "255.255.255.255)"},
      {"broadcastAddress a name", "wakeOnLan:\n" + mac + "  broadcastAddress: server.lan\n",
       "Incorrect wakeOnLan.broadcastAddress value: server.lan (an IPv4 address such as "
       "255.255.255.255)"},
      {"port 0", "wakeOnLan:\n" + mac + "  port: 0\n",
       "Incorrect wakeOnLan.port value: 0 (must be 1 to 65535)"},
      {"port beyond 16 bits", "wakeOnLan:\n" + mac + "  port: 65536\n",
       "Incorrect wakeOnLan.port value: 65536 (must be 1 to 65535)"},
      {"waitSeconds below 0", "wakeOnLan:\n" + mac + "  waitSeconds: -1\n",
       "Incorrect wakeOnLan.waitSeconds value: -1 (must be 0 to 3600)"},
  };
  ExpectEachFailsWithItsLine(cases, [](const Config& config) { return config.GetWakeOnLan(); });
}

TEST_F(ConfigTest, WakeOnLanReadsEachKeyOrItsDefault) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<WakeOnLanSettings> expected;
  };
  const std::array<std::uint8_t, 6> mac{0x00, 0x11, 0x22, 0xAA, 0xbb, 0xCc};
  const std::vector<Case> cases = {
      {"absent", "", std::nullopt},
      {"only macAddress, ':' and mixed case", "wakeOnLan: {macAddress: '00:11:22:aA:Bb:cc'}\n",
       WakeOnLanSettings{mac, {255, 255, 255, 255}, 9, std::chrono::seconds(30)}},
      {"every key, '-'",
       "wakeOnLan:\n  macAddress: 00-11-22-AA-BB-CC\n  broadcastAddress: 192.168.1.255\n"
       "  port: 7\n  waitSeconds: 0\n",
       WakeOnLanSettings{mac, {192, 168, 1, 255}, 7, std::chrono::seconds(0)}},
      {"top of the ranges",
       "wakeOnLan: {macAddress: 00:11:22:AA:BB:CC, port: 65535, waitSeconds: 3600}\n",
       WakeOnLanSettings{mac, {255, 255, 255, 255}, 65535, std::chrono::seconds(3600)}},
  };
  ExpectEachLoadsAs(cases, [](const Config& config) { return config.GetWakeOnLan(); });
}

TEST_F(ConfigTest, ChannelCacheIsATruthWordAndOffWhenAbsent) {
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"absent", "", false},
      {"true", "channelCache: true\n", true},
      {"a truth word", "channelCache: Yes\n", true},
      {"false", "channelCache: false\n", false},
  };
  ExpectEachLoadsAs(cases, [](const Config& config) { return config.GetChannelCache(); });

  struct FaultCase {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string rule = " (must be true or false)";
  const std::vector<FaultCase> faults = {
      {"another word", "channelCache: maybe\n", "Incorrect channelCache value: maybe" + rule},
      {"a number", "channelCache: 1\n", "Incorrect channelCache value: 1" + rule},
      {"no value", "channelCache:\n", "Incorrect channelCache value: null" + rule},
      {"a sequence", "channelCache: [true]\n", "Incorrect channelCache value: [true]" + rule},
      {"a path instead of a flag", "channelCache: {path: c.json}\n",
       "Incorrect channelCache value: {path: c.json}" + rule},
  };
  ExpectEachFailsWithItsLine(faults, [](const Config& config) { return config.GetChannelCache(); });
}

TEST_F(ConfigTest, BufferMegabytesReadsMillionsOfBytesWithinItsRange) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"absent", "", std::nullopt},
      {"the sample's", "bufferMegabytes: 30\n", 30'000'000},
      {"the floor", "bufferMegabytes: 2\n", 2'000'000},
      {"the top", "bufferMegabytes: 256\n", 256'000'000},
      {"hexadecimal", "bufferMegabytes: 0x40\n", 64'000'000},
      {"a quoted number", "bufferMegabytes: '8'\n", 8'000'000},
  };
  ExpectEachLoadsAs(cases, [](const Config& config) { return config.GetBufferBytes(); });
}

TEST_F(ConfigTest, ABufferMegabytesFaultFailsTheLoadWithOneLineNamingTheKey) {
  const std::string incorrect = "Incorrect bufferMegabytes value: ";
  const std::vector<FailureCase> cases = {
      {"below the floor", "bufferMegabytes: 1\n", incorrect + "1 (must be 2 to 256)"},
      {"above the top", "bufferMegabytes: 257\n", incorrect + "257 (must be 2 to 256)"},
      {"negative", "bufferMegabytes: -30\n", incorrect + "-30 (must be 2 to 256)"},
      {"beyond 32 bits", "bufferMegabytes: 30000000000\n",
       incorrect + "30000000000 (must be 2 to 256)"},
      {"with a unit", "bufferMegabytes: 30 MB\n",
       incorrect + "30 MB (must be an integer of 2 to 256)"},
      {"a fraction", "bufferMegabytes: 1.5\n", incorrect + "1.5 (must be an integer of 2 to 256)"},
      {"no value", "bufferMegabytes:\n", incorrect + "null (must be an integer of 2 to 256)"},
      {"a mapping", "bufferMegabytes: {megabytes: 30}\n",
       incorrect + "{megabytes: 30} (must be an integer of 2 to 256)"},
  };
  ExpectEachFailsWithItsLine(cases, [](const Config& config) { return config.GetBufferBytes(); });
}

TEST_F(ConfigTest, TheSampleFileLoadsAsShippedAndWithEveryKeyEnabled) {
  std::ifstream sample(VELKARO_SAMPLE_SETTINGS);
  ASSERT_TRUE(sample) << VELKARO_SAMPLE_SETTINGS;
  std::ostringstream shipped;
  shipped << sample.rdbuf();

  Config as_shipped;
  bool result = false;
  EXPECT_TRUE(LoadText(as_shipped, shipped.str(), result).empty());
  EXPECT_TRUE(result);
  EXPECT_FALSE(as_shipped.GetBasicAuth());
  EXPECT_FALSE(as_shipped.GetWakeOnLan());
  EXPECT_TRUE(as_shipped.GetChannelCache());
  EXPECT_EQ(as_shipped.GetReconnect(),
            (ReconnectSettings{std::nullopt, std::chrono::milliseconds(1000),
                               std::chrono::milliseconds(10000), std::chrono::seconds(300)}));
  EXPECT_EQ(as_shipped.GetBufferBytes(), 30'000'000u);

  // Commented-out settings are written "#key:" and "#  nested:"; prose is "# text".
  std::istringstream lines(shipped.str());
  std::string enabled;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#") && !line.starts_with("# ")) line.erase(0, 1);
    if (line.starts_with("#  ")) line.erase(0, 1);
    enabled += line + "\n";
  }
  // The file the sample's caFile names, beside the settings.
  Write(test::kCertificate, "home-ca.pem");
  Config all_keys;
  EXPECT_TRUE(LoadText(all_keys, enabled, result).empty());
  EXPECT_TRUE(result);
  EXPECT_TRUE(all_keys.GetBasicAuth());
  EXPECT_EQ(all_keys.GetShowInactiveServices(), false);
  EXPECT_TRUE(all_keys.GetProxy());
  EXPECT_EQ(all_keys.GetHeaders().value_or(HeaderMap{}).size(), 2u);
  EXPECT_EQ(all_keys.GetUserAgent(), "BonDriver_Corvane");
  EXPECT_EQ(all_keys.GetCaCertificates(), test::kCertificate);
  EXPECT_EQ(all_keys.GetWakeOnLan(), (WakeOnLanSettings{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                                                        {255, 255, 255, 255},
                                                        9,
                                                        std::chrono::seconds(30)}));
}

}  // namespace

namespace {

// The fallback servers, as read back; none when the key is absent or faulty.
std::optional<std::vector<std::string>> Fallbacks(const Config& config) {
  const auto servers = config.GetFallbackUrls();
  if (servers.empty()) return std::nullopt;
  return servers;
}

TEST_F(ConfigTest, FallbackServersAreReadInOrderOrFailTheLoadWithTheirPath) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<std::string>> expected;
  };
  ExpectEachLoadsAs(
      std::vector<Case>{
          {"absent", "", std::nullopt},
          {"two, a trailing slash dropped", "fallbackURLs: [http://b:8888/, 'http://c']\n",
           std::vector<std::string>{"http://b:8888", "http://c"}},
          {"as a block list", "fallbackURLs:\n  - https://u:p@d\n",
           std::vector<std::string>{"https://u:p@d"}},
      },
      Fallbacks);
  const std::string rule = " (a list of 1 to 8 server addresses like baseURL)";
  ExpectEachFailsWithItsLine(
      std::vector<FailureCase>{
          {"one address, not a list", "fallbackURLs: http://b\n",
           "Incorrect fallbackURLs value: http://b" + rule},
          {"an empty list", "fallbackURLs: []\n", "Incorrect fallbackURLs value: []" + rule},
          {"nine", "fallbackURLs: [a, b, c, d, e, f, g, h, i]\n",
           "Incorrect fallbackURLs value: [a, b, c, d, e, f, g, h, i]" + rule},
          {"a mapping inside", "fallbackURLs: [http://b, {c: d}]\n",
           "Incorrect fallbackURLs[1] value: {c: d} (a server address like baseURL)"},
          {"an empty one", "fallbackURLs: [http://b, '/']\n",
           "Incorrect fallbackURLs[1] value: / (a server address like baseURL)"},
          {"baseURL again", "fallbackURLs: ['http://127.0.0.1:40772/']\n",
           "Repeated server in fallbackURLs[0]: it is baseURL or an earlier entry"},
          {"twice", "fallbackURLs: [http://b, http://b/]\n",
           "Repeated server in fallbackURLs[1]: it is baseURL or an earlier entry"},
      },
      Fallbacks);
}

}  // namespace
