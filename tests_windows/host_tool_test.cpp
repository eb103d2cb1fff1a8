// The host tool run as a user runs it before starting a TV host: velkaro_host
// against a copy of the DLL beside its settings, against the simulators, with
// its exit code and what it prints checked. The driver's lines go to the
// debugger output; the tool hears them in its own process and shows them, so
// the reason for refused settings is in its output and the exit code says
// what it is.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "win_test.h"

namespace {

// The settings beside the case's copy of the driver, if it has one.
enum class Settings {
  kNone,        // no copy: the case names a file of its own
  kSim,         // the channels of tests_windows/channels.json
  kRefused,     // an API version the driver does not know
  kReconnect,   // the server that resets every stream, with reconnection on
  kCut,         // the same server without reconnection
  kTlsCa,       // the HTTPS server, caFile naming the CA that signed its certificate
  kTlsOtherCa,  // the same with a CA that signed nothing of it
};

struct ToolCase {
  const char* name;
  // {dll} is the case's copy of the driver, {gxx}, {msvc} and {other_arch}
  // the test DLLs of this build.
  std::vector<std::wstring> args;
  int exit_code;
  std::string text;  // must be in what the tool prints
  Settings settings = Settings::kSim;
  const wchar_t* folder = nullptr;  // default: C:\host_tool\<name>
};

void PrintTo(const ToolCase& tool_case, std::ostream* out) { *out << tool_case.name; }

const char* const kOtherArchitecture =
    sizeof(void*) == 8 ? "this is a 32-bit DLL; a 64-bit host needs the x64 one"
                       : "this is a 64-bit DLL; a 32-bit host needs the x86 one";

const ToolCase kCases[] = {
    // Channel names travel as UTF-16 from the driver and must reach the output
    // as UTF-8 unchanged.
    {"List", {L"list", L"{dll}"}, 0, "  0/1    音楽𝄞チャンネル"},
    {"ListJson", {L"list", L"{dll}", L"--json"}, 0, "\"name\": \"スカイ・チャンネル１１０\""},
    {"Zap",
     {L"zap", L"{dll}", L"--channel", L"0/0", L"--channel", L"2/0"},
     0,
     "2 of 2 channels ready"},
    {"Info", {L"info", L"{dll}"}, 0, "live streaming     enabled"},
    // The driver refuses the channel at SetChannel or ends the stream at once;
    // either is its verdict, not a time-out.
    {"StreamRefusedByTheServer",
     {L"stream", L"{dll}", L"--name", L"ＢＳ日テレ", L"--timeout", L"1"},
     6,
     "velkaro_host: stream failed: the driver "},
    {"LibraryMissing",
     {L"list", L"C:\\host_tool\\BonDriver_Nothing.dll"},
     2,
     "cannot load",
     Settings::kNone},
    {"DllOfTheOtherArchitecture",
     {L"list", L"{other_arch}"},
     2,
     kOtherArchitecture,
     Settings::kNone},
    {"NoExport",
     {L"list", L"C:\\windows\\system32\\version.dll"},
     3,
     "has no CreateBonDriver export",
     Settings::kNone},
    {"NoMsvcTypeRecord",
     {L"list", L"{gxx}"},
     3,
     "it has no MSVC run-time type record",
     Settings::kNone},
    {"BadOption", {L"list", L"{dll}", L"--colour"}, 1, "unknown option --colour"},
    {"InfoWithRefusedSettings",
     {L"info", L"{dll}"},
     8,
     "[BonDriver_Velkaro] ERROR: Incorrect Velkaro version: v9",
     Settings::kRefused},
    {"ListWithRefusedSettings",
     {L"list", L"{dll}"},
     8,
     "[BonDriver_Velkaro] ERROR: Incorrect Velkaro version: v9",
     Settings::kRefused},
    // The driver's reconnection lines, heard the same way, make the summary.
    {"StreamReconnected",
     {L"stream", L"{dll}", L"--channel", L"0/0", L"--bytes", L"1500000"},
     0,
     "  reconnects  1 (",
     Settings::kReconnect},
    {"StreamEndedByTheServer",
     {L"stream", L"{dll}", L"--channel", L"0/0", L"--seconds", L"5"},
     6,
     "Stream: ended by the driver after ",
     Settings::kCut},
    // A private CA through Schannel: caFile takes the place of the Windows
    // store, so the server is trusted with its CA and not with another. (Without
    // the key wine's own check is not Windows': it passed this server in some
    // runs and failed it in others, so that case is the Linux tests'.)
    {"ListOverHttpsWithItsCa",
     {L"list", L"{dll}"},
     0,
     "  0/0    ＮＨＫ総合１・東京",
     Settings::kTlsCa},
    {"StreamOverHttpsWithItsCa",
     {L"stream", L"{dll}", L"--channel", L"0/0", L"--bytes", L"1000000"},
     0,
     "  continuity  0 errors",
     Settings::kTlsCa},
    {"HttpsWithAnotherCa", {L"list", L"{dll}"}, 4, "(error 12: ", Settings::kTlsOtherCa},
    // The DLL and its settings in a folder outside the ANSI code page (1252).
    {"ListInAFolderOutsideTheCodePage",
     {L"list", L"{dll}"},
     0,
     "  0/0    ＮＨＫ総合１・東京",
     Settings::kSim,
     L"C:\\テレビ_一覧"},
    {"InfoInAFolderOutsideTheCodePage",
     {L"info", L"{dll}"},
     0,
     "(settings C:\\テレビ\\BonDriver_Velkaro.yml)",
     Settings::kSim,
     L"C:\\テレビ"},
    // The loader and calls against a DLL that the compiler built for the MSVC
    // ABI of this architecture, with its own type records.
    {"ListACompilerBuiltMsvcDll",
     {L"list", L"{msvc}"},
     0,
     "Space 0: 地上 (1 channel)",
     Settings::kNone},
};

std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (std::size_t at = text.find(from); at != std::wstring::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class HostTool : public testing::Test {
 protected:
  void SetUp() override {
    url_ = wintest::SimUrl("VELKARO_SIM_URL");
    ASSERT_FALSE(url_.empty());
  }

  // A copy of the driver in folder with settings for the simulator.
  std::filesystem::path DriverFor(const std::filesystem::path& folder) {
    return wintest::DriverFolder(folder, wintest::SettingsFor(url_));
  }

  // Runs the tool; expects exit_code and text in what it printed.
  wintest::Finished ExpectRun(const std::vector<std::wstring>& args, int exit_code,
                              const std::string& text) {
    wintest::Finished finished = wintest::RunProgram(wintest::HostTool(), args);
    EXPECT_FALSE(finished.timed_out);
    EXPECT_EQ(finished.exit_code, exit_code) << finished.output;
    EXPECT_NE(finished.output.find(text), std::string::npos) << "\"" << text << "\" not in:\n"
                                                             << finished.output;
    return finished;
  }

  std::string url_;
};

class HostToolCase : public HostTool, public testing::WithParamInterface<ToolCase> {
 protected:
  // The HTTPS simulator, with caFile naming the CA file the variable names.
  static std::string TlsSettings(const char* ca_variable) {
    return wintest::SettingsFor(wintest::SimUrl("VELKARO_TLS_SIM_URL")) + "caFile: '" +
           wintest::Utf8(wintest::ScriptFile(ca_variable).native()) + "'\n";
  }

  std::string SettingsText(Settings settings) {
    switch (settings) {
      case Settings::kNone:
      case Settings::kSim:
        return wintest::SettingsFor(url_);
      case Settings::kRefused:
        return "baseURL: " + url_ + "\nversion: v9\nmpegTsStreamingMode: 0\n";
      case Settings::kReconnect:
        return wintest::SettingsFor(wintest::SimUrl("VELKARO_RESET_SIM_URL")) +
               "reconnect:\n  intervalMs: 100\n";
      case Settings::kCut:
        return wintest::SettingsFor(wintest::SimUrl("VELKARO_RESET_SIM_URL"));
      case Settings::kTlsCa:
        return TlsSettings("VELKARO_TEST_CA");
      case Settings::kTlsOtherCa:
        return TlsSettings("VELKARO_OTHER_CA");
    }
    return {};
  }
};

TEST_P(HostToolCase, ExitCodeAndOutput) {
  const ToolCase& tool_case = GetParam();
  std::filesystem::path dll;
  if (tool_case.settings != Settings::kNone) {
    const std::filesystem::path folder =
        tool_case.folder != nullptr
            ? std::filesystem::path(tool_case.folder)
            : std::filesystem::path(L"C:\\host_tool") / wintest::Wide(tool_case.name);
    dll = wintest::DriverFolder(folder, SettingsText(tool_case.settings));
    ASSERT_FALSE(dll.empty());
  }
  std::vector<std::wstring> args;
  for (std::wstring arg : tool_case.args) {
    arg = Replaced(arg, L"{dll}", dll.native());
    arg = Replaced(arg, L"{gxx}", wintest::TestBinary("BonDriver_Gxx.dll").native());
    arg = Replaced(arg, L"{msvc}", wintest::TestBinary("msvc_driver.dll").native());
    arg = Replaced(arg, L"{other_arch}", wintest::TestBinary("other_arch_driver.dll").native());
    args.push_back(arg);
  }
  ExpectRun(args, tool_case.exit_code, tool_case.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostToolCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ToolCase>& info) {
                           return std::string(info.param.name);
                         });

std::uintmax_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// A name given on the command line must reach the tool whole although the
// ANSI code page (1252 here) cannot hold it; the file it writes passes the
// tool's own check.
TEST_F(HostTool, StreamByNameThenCheck) {
  const std::filesystem::path folder = L"C:\\host_tool\\StreamByNameThenCheck";
  const std::filesystem::path dll = DriverFor(folder);
  ASSERT_FALSE(dll.empty());
  const std::filesystem::path ts = folder / L"stream.ts";
  ExpectRun(
      {L"stream", dll.native(), L"--name", L"ＮＨＫ総合", L"--bytes", L"2M", L"-o", ts.native()}, 0,
      "  channel     0/0 ＮＨＫ総合１・東京 (space GR)");
  EXPECT_EQ(FileSize(ts), 2000000u);
  ExpectRun({L"check", ts.native()}, 0, "TS check: OK");
}

// Standard output takes the stream byte for byte (text mode would add CRs).
TEST_F(HostTool, StreamToStandardOutput) {
  const std::filesystem::path dll = DriverFor(L"C:\\host_tool\\StreamToStandardOutput");
  ASSERT_FALSE(dll.empty());
  const wintest::Finished finished = wintest::RunProgram(
      wintest::HostTool(),
      {L"stream", dll.native(), L"--channel", L"2/0", L"--bytes", L"1M", L"-o", L"-"},
      wintest::Caught::kOutputOnly);
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.output.size(), 1000000u);
}

// The DLL, its settings and the output file in a folder outside the ANSI
// code page.
TEST_F(HostTool, StreamIntoAFolderOutsideTheCodePage) {
  const std::filesystem::path folder = L"C:\\テレビ_録画";
  const std::filesystem::path dll = DriverFor(folder);
  ASSERT_FALSE(dll.empty());
  ExpectRun({L"stream", dll.native(), L"--channel", L"0/0", L"--bytes", L"1M", L"-o",
             L"C:\\テレビ_録画\\録画.ts"},
            0, "  output      C:\\テレビ_録画\\録画.ts");
  EXPECT_EQ(FileSize(folder / L"録画.ts"), 1000000u);
}

// The tool's output stays UTF-8 whatever the ANSI code page.
TEST_F(HostTool, ListUnderCodePage932) {
  ASSERT_EQ(::GetACP(), 932u) << "the locale of this run sets another ANSI code page";
  const std::filesystem::path dll = DriverFor(L"C:\\host_tool\\ListUnderCodePage932");
  ASSERT_FALSE(dll.empty());
  ExpectRun({L"list", dll.native()}, 0, "  1/1    ＢＳ日テレ");
}

}  // namespace
