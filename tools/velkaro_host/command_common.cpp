/*
 * Holds what the commands share: declaring common arguments, reporting a failure, and opening the
 * driver with an explanation when that fails. Explanations rest on the LineTap, which counts the
 * coded errors it has heard; a caller takes the count before a step and asks afterwards what is
 * new since then. A null tap is accepted throughout and gives no explanation.
 */
#include <cstdio>

#include "commands.h"
#include "error_code_text.h"

namespace host {

std::atomic<bool> g_interrupted{false};

// Hands the code back so that a caller can report and leave in one statement, as in "return
// Fail(code, text)".
int Fail(ExitCode code, const std::string& message) {
  std::fprintf(stderr, "velkaro_host: %s\n", message.c_str());
  return code;
}

CLI::App* AddCommand(CLI::App& tool, const std::string& name, const std::string& summary) {
  CLI::App* command = tool.add_subcommand(name, summary);
  command->group("Commands");
  return command;
}

void AddLibrary(CLI::App& command, std::string& library) {
  command.add_option("LIBRARY", library, "the driver: BonDriver_*.so, on Windows BonDriver_*.dll")
      ->required()
      ->type_name("");
}

void AddJson(CLI::App& command, bool& json, const std::string& what) {
  command.add_flag("--json", json, what + " as JSON, for scripts");
}

int CodedErrorsSoFar(LineTap* tap) { return tap != nullptr ? tap->Heard().coded_errors : 0; }

std::string ErrorCodeExplanationSince(LineTap* tap, int coded_errors_before) {
  if (tap == nullptr) return {};
  const HeardLines heard = tap->Heard();
  // A count that has not grown means the last code belongs to an earlier step. With 2 before and 2
  // now nothing is explained; with 3 now the newest code is.
  if (heard.coded_errors <= coded_errors_before || !heard.last_error_code) return {};
  return ExplainErrorCode(*heard.last_error_code);
}

void ExplainErrorCodeSince(LineTap* tap, int coded_errors_before) {
  const std::string text = ErrorCodeExplanationSince(tap, coded_errors_before);
  if (!text.empty()) std::fprintf(stderr, "  %s\n", text.c_str());
}

// Returns a session whose tuner is open, or null with *code set and the reason already printed. On
// success *code is left as it was, so callers look at the pointer first.
std::unique_ptr<DriverSession> OpenDriver(const std::string& path, LineTap* tap, int* code) {
  DriverSession::Failure failure{kExitOk, {}};
  auto library = DriverSession::Load(path, &failure);
  if (!library) {
    std::string message = failure.message;
    // The reason is the driver's to give: repeat its last word on it here.
    const std::string said = tap != nullptr ? tap->Heard().last_error : std::string();
    if (failure.code == kExitSettingsOrServer) {
      message += said.empty() ? "; " + std::string(kDriverLines) + " may say why"
                              : ": the driver says \"" + said + "\"";
    }
    *code = Fail(failure.code, message);
    ExplainErrorCodeSince(tap, 0);
    return nullptr;
  }
  if (!library->Open()) {
    *code = Fail(kExitOpenTuner, std::string("OpenTuner failed; ") + kDriverLines + " say why");
    // The baseline is 0 because no earlier step's errors have to be left out here.
    ExplainErrorCodeSince(tap, 0);
    return nullptr;
  }
  return library;
}

}  // namespace host
