#pragma once

#include <CLI/CLI.hpp>

namespace host {

// The checks of the tool's option values, in the tool's words; each one's
// message follows the option's name ("--seconds: ..."). Their descriptions are
// empty, so the help shows the option's own value name and nothing more.

// A positive, finite number of seconds ("2", "0.5").
CLI::Validator PositiveSeconds();
// A byte count with an optional k, M or G (powers of 1000) or Ki, Mi, Gi.
// Rewrites a count like "20M" to plain digits, so the option reads a number;
// zero is refused, as a limit of nothing would end before it began.
CLI::Validator ByteCount();
// SPACE/CHANNEL as hosts number them ("0/3", or "0,3").
CLI::Validator ChannelPosition();
// A number that indexes a list: 0 or more.
CLI::Validator Index();
// Something that exists and is no folder: a file, or a pipe like /dev/stdin.
// The path is UTF-8 on every system, as the command line is.
CLI::Validator ExistingFile();

}  // namespace host
