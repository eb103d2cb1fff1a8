// The tool's command line: generated help for the tool and each command, and
// usage errors that are one line, exit 1 and come before any library is loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_tool_fixture.h"

namespace {

using test::HostTool;

TEST_F(HostTool, TheToolAndEachCommandHaveTheirHelp) {
  const auto tool = Run({"--help"});
  EXPECT_EQ(tool.exit_code, 0) << tool.err;
  EXPECT_EQ(tool.err, "");
  for (const char* text :
       {"usage: velkaro_host [options] COMMAND\n", "\nCommands:\n  list ", "\n  stream ",
        "\n  zap ", "\n  check ", "\n  info ", "\nExit codes:\n  0  success\n  1  usage error\n",
        "\n  8  settings refused"}) {
    EXPECT_NE(tool.out.find(text), std::string::npos) << text << " in:\n" << tool.out;
  }

  struct Case {
    std::string command;
    std::string usage;
    std::vector<std::string> in_help;
  };
  const std::vector<Case> cases = {
      {"list", "velkaro_host list [options] LIBRARY", {"--json"}},
      {"stream",
       "velkaro_host stream [options] LIBRARY",
       {"--channel SPACE/CHANNEL", "--name TEXT", "-o,--output FILE|-", "--seconds S", "--bytes N",
        "--timeout S", "Exits 0 when the stream passes the check"}},
      {"zap",
       "velkaro_host zap [options] LIBRARY",
       {"--channel SPACE/CHANNEL ...", "--ready-bytes N", "(default 577536)"}},
      {"check", "velkaro_host check [options] FILE", {"--json"}},
      {"info",
       "velkaro_host info [options] [SETTINGS]",
       {"--base-url URL", "--version v1|v2", "--mode N"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto help = Run({c.command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("usage: " + c.usage + "\n"), std::string::npos) << help.out;
    for (const auto& text : c.in_help)
      EXPECT_NE(help.out.find(text), std::string::npos) << text << " in:\n" << help.out;
    // The tool's exit-code table is the tool's alone.
    EXPECT_EQ(help.out.find("Exit codes:"), std::string::npos) << help.out;
    EXPECT_EQ(Run({"help", c.command}).out, help.out);
  }

  // Nothing asked: the help, as an error.
  const auto bare = Run({});
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, tool.out);
}

// The library named does not exist, so a command that got as far as loading
// it would exit 2: each of these must be refused before.
TEST_F(HostTool, UsageErrorsAreOneLineAndComeBeforeTheDriverIsLoaded) {
  const std::string folder = dir_.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the line after "velkaro_host: " up to " (see ..."
  };
  const std::vector<Case> cases = {
      {{"bogus"}, "unknown command \"bogus\""},
      {{"list"}, "LIBRARY is required"},
      {{"list", "missing.so", "extra"}, "unexpected argument \"extra\""},
      {{"list", "missing.so", "--colour"}, "unknown option --colour"},
      // A mistyped option says so, not that the one it stood for is missing.
      {{"stream", "missing.so", "--chanel", "0/1"}, "unknown option --chanel"},
      {{"stream", "missing.so"}, "stream needs --channel SPACE/CHANNEL or --name TEXT"},
      {{"stream", "missing.so", "--channel", "0/1", "--name", "NHK"}, "--channel excludes --name"},
      {{"stream", "missing.so", "--channel", "zz"},
       "--channel: \"zz\" is not SPACE/CHANNEL, e.g. 0/3"},
      {{"stream", "missing.so", "--name", "NHK", "--seconds", "0"},
       "--seconds: \"0\" is not a positive number of seconds"},
      {{"stream", "missing.so", "--name", "NHK", "--timeout", "inf"},
       "--timeout: \"inf\" is not a positive number of seconds"},
      {{"stream", "missing.so", "--name", "NHK", "--bytes", "20Q"},
       "--bytes: \"20Q\" is not a byte count like 2000000 or 20M"},
      {{"stream", "missing.so", "--name", "NHK", "--json", "-o", "-"},
       "--json and --output - both want standard output"},
      {{"zap", "missing.so", "--channel", "0/1", "--channel", "0/x"},
       "--channel: \"0/x\" is not SPACE/CHANNEL, e.g. 0/3"},
      {{"zap", "missing.so", "--ready-bytes", "0"},
       "--ready-bytes: \"0\" is not a byte count like 2000000 or 20M"},
      {{"check", "missing.ts"}, "FILE: no such file: missing.ts"},
      {{"check", folder}, "FILE: " + folder + " is a folder, not a file"},
      {{"info"}, "info needs a settings file or --base-url URL"},
      {{"info", "missing.yml", "--base-url", "http://127.0.0.1:1"}, "SETTINGS excludes --base-url"},
      {{"info", "--base-url", "http://127.0.0.1:1", "--version", "v3"},
       "--version: v3 not in {v1,v2}"},
      {{"info", "--base-url", "http://127.0.0.1:1", "--mode", "-1"},
       "--mode: \"-1\" is not an index (0, 1, 2 ...)"},
      // Settings name their own mode; one on the command line would be ignored.
      {{"info", "missing.yml", "--mode", "2"}, "--mode requires --base-url"},
  };
  for (const auto& c : cases) {
    const std::string command = c.args[0] == "bogus" ? "" : c.args[0] + " ";
    SCOPED_TRACE(command + c.message);
    const auto result = Run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "velkaro_host: " + c.message + " (see velkaro_host " + command + "--help)\n");
  }
}

}  // namespace
