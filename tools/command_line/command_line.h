#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace command_line {

// Lays out app's help alike in every program: "usage: NAME [options]" first,
// then every option with its help text (kept short: CLI11 does not wrap it;
// longer notes go to the footer). An option given twice keeps its last value
// unless it is declared repeatable.
void UseProjectLayout(CLI::App& app);

struct Outcome {
  bool help = false;  // --help or -h was given: print the help and stop
  std::string error;  // why the command line is wrong; empty when it is right
};

// Reads args (without the program name) into app.
Outcome Parse(CLI::App& app, std::vector<std::string> args);

// Parse for a main function: nothing when the program goes on, else the exit
// code, 0 after printing the help to standard output or 2 after printing the
// reason and the help to standard error.
std::optional<int> ParseMain(CLI::App& app, int argc, char** argv);

}  // namespace command_line
