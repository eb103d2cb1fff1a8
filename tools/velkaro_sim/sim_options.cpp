/*
 * Turns the command line into ProgramOptions. DescribeOptions registers the options with callbacks
 * that check each value and write it straight into the result during parsing. ParseArguments runs
 * them, then does what needs the whole line: it refuses half a TLS pair and puts the busy faults
 * first. Usage registers the same options over throwaway storage just to print the help, so the
 * help and the parser cannot drift apart.
 */
#include "velkaro_sim/sim_options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command_line/command_line.h"

namespace velkaro_sim {
namespace {

// Takes decimal digits only, and the whole text: "12x" stops short of end, "-1" and "+1" match
// nothing, and a value past 64 bits is out of range. All of these give nothing, as does empty
// text.
std::optional<std::uint64_t> ParseCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

std::optional<double> ParseRate(const std::string& text) {
  // 0 stands for no pacing, as LiveStream creates its pacer only for a rate above 0. A typed 0 is
  // refused below, so the word is needed to select it.
  if (text == "unlimited") return 0.0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // *end catches trailing text such as "5MB", and !(value > 0) also refuses NaN, which value <= 0
  // would let through.
  if (text.empty() || *end != '\0' || !(value > 0)) return std::nullopt;
  return value;
}

// "PATH=VALUE", split at the last "=" since paths hold none.
std::optional<std::pair<std::string, std::string>> SplitAssignment(const std::string& text) {
  const std::size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0 || text[0] != '/') return std::nullopt;
  return std::make_pair(text.substr(0, equals), text.substr(equals + 1));
}

// "busy", "none", or "reset:N", "close:N", "stall:N".
std::optional<StreamFault> ParseFault(const std::string& text) {
  if (text == "busy") return StreamFault::Busy();
  if (text == "none") return StreamFault::None();
  const std::size_t colon = text.find(':');
  // Without a colon there is no count, so a bare "reset" is refused just like "reset:x". An
  // unknown kind with a good count falls through to the end.
  const auto bytes = colon == std::string::npos ? std::nullopt : ParseCount(text.substr(colon + 1));
  if (!bytes) return std::nullopt;
  const std::string kind = text.substr(0, colon);
  if (kind == "reset") return StreamFault::ResetAfter(*bytes);
  if (kind == "close") return StreamFault::CloseAfter(*bytes);
  if (kind == "stall") return StreamFault::StallAfter(*bytes);
  return std::nullopt;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  // An empty file inserts no characters, which sets failbit on text, but str() still returns an
  // empty string; a file that cannot be opened gives nothing.
  text << file.rdbuf();
  return text.str();
}

// The command line, read into result; busy_first is placed before the other
// faults once everything is read.
void DescribeOptions(CLI::App& app, ProgramOptions& result, std::uint64_t& busy_first) {
  // The callbacks keep references into result and to busy_first, so both must outlive any parse
  // with app.
  command_line::UseProjectLayout(app);
  Options& server = result.server;
  // Every value is checked and applied as it is read, in the command line's
  // order: a repeated option adds to or overrides what came before, and a bad
  // value stops the reading with its name.
  auto read = [&app](const std::string& name, const std::string& value_name,
                     const std::string& help, auto apply) {
    return app
        .add_option_function<std::string>(
            name,
            [name, apply](const std::string& value) {
              // name and apply are captured by value because read has returned by the time this
              // runs.
              if (!apply(value)) throw CLI::ValidationError("bad value for " + name + ": " + value);
            },
            help)
        ->type_name(value_name)
        ->trigger_on_parse();
  };

  read("--host", "ADDRESS", "listen address, IPv4 or IPv6 (127.0.0.1)",
       [&](const std::string& value) {
         result.host = value;
         return true;
       });
  read("--port", "N", "listen port, 0 for any free one (0)", [&](const std::string& value) {
    const auto port = ParseCount(value);
    // Checked at 64 bits before the cast, so a huge number is refused instead of being narrowed to
    // a plausible port.
    if (!port || *port > 65535) return false;
    result.port = static_cast<int>(*port);
    return true;
  });
  read("--port-file", "FILE", "write the port to FILE once listening",
       [&](const std::string& value) {
         result.port_file = value;
         return true;
       });
  // Registered without read so that the error carries LoadChannelsFile's own reason instead of the
  // general bad-value text.
  app.add_option_function<std::string>(
         "--channels",
         [&](const std::string& value) {
           std::string reason;
           auto channels = LoadChannelsFile(value, &reason);
           if (!channels) throw CLI::ValidationError(reason);
           server.channels = std::move(*channels);
         },
         "channel list instead of the built-in one")
      ->type_name("FILE.json")
      ->trigger_on_parse();
  read("--rate", "BYTES_PER_SEC|unlimited", "stream rate (2000000)", [&](const std::string& value) {
    const auto rate = ParseRate(value);
    if (rate) server.rate_bytes_per_second = *rate;
    return rate.has_value();
  });
  read("--status", "PATH=CODE", "answer PATH with status CODE (repeatable)",
       [&](const std::string& value) {
         const auto assignment = SplitAssignment(value);
         const auto code = assignment ? ParseCount(assignment->second) : std::nullopt;
         if (!code || *code < 100 || *code > 599) return false;
         server.status_by_path[assignment->first] = static_cast<int>(*code);
         return true;
       });
  read("--body", "PATH=FILE", "answer PATH with the contents of FILE (repeatable)",
       [&](const std::string& value) {
         const auto assignment = SplitAssignment(value);
         // The contents are read during parsing, so a file that cannot be opened is a command-line
         // error, and the options hold the bytes rather than the file name.
         const auto body = assignment ? ReadFile(assignment->second) : std::nullopt;
         if (!body) return false;
         server.body_by_path[assignment->first] = *body;
         return true;
       });
  read("--delay-ms", "N", "wait N ms before answering any request", [&](const std::string& value) {
    const auto ms = ParseCount(value);
    if (ms) server.delay_before_status = std::chrono::milliseconds(*ms);
    return ms.has_value();
  });
  read("--stream-delay-ms", "N", "wait N ms more before answering a live-stream request",
       [&](const std::string& value) {
         const auto ms = ParseCount(value);
         if (ms) server.stream_delay_before_status = std::chrono::milliseconds(*ms);
         return ms.has_value();
       });
  auto byte_limit = [&](const std::string& name, const std::string& help,
                        std::optional<std::uint64_t>& limit) {
    // limit is itself a reference to a field of server, so this capture stays valid after
    // byte_limit returns. 0 is accepted and is not the same as unset.
    read(name, "N", help, [&limit](const std::string& value) {
      limit = ParseCount(value);
      return limit.has_value();
    });
  };
  byte_limit("--stall-after", "streams send nothing more after N bytes", server.stall_after_bytes);
  byte_limit("--close-after", "streams end cleanly after N bytes", server.close_after_bytes);
  byte_limit("--reset-after", "streams are reset (TCP RST) once the client has N bytes",
             server.reset_after_bytes);
  read("--busy-first", "K", "the first K stream requests answer 503, tuner busy",
       [&](const std::string& value) {
         const auto count = ParseCount(value);
         // The cap bounds memory, as ParseArguments adds one list element per busy answer.
         if (!count || *count > 1'000'000) return false;
         busy_first = *count;
         return true;
       });
  read("--fault", "KIND", "the next stream request gets KIND (repeatable; see below)",
       [&](const std::string& value) {
         const auto fault = ParseFault(value);
         if (fault) server.stream_faults.push_back(*fault);
         return fault.has_value();
       });
  read("--basic-auth", "USER:PASS", "require these credentials", [&](const std::string& value) {
    // Split at the first colon, so a password may hold colons but a user name may not: "a:b:c" is
    // user "a" with password "b:c".
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    server.basic_auth = std::make_pair(value.substr(0, colon), value.substr(colon + 1));
    return true;
  });
  read("--live-streaming", "on|off", "live streaming flag of /api/config (on)",
       [&](const std::string& value) {
         if (value != "on" && value != "off") return false;
         server.enable_live_streaming = value == "on";
         return true;
       });
  read("--ts-file", "FILE", "stream FILE in a loop instead of the test pattern",
       [&](const std::string& value) {
         // Only the name is kept; unlike with --body, a file that cannot be read is reported when
         // main starts the server, not here.
         server.ts_file = value;
         return true;
       });
  // Each sets its half of the pair; a pair with a half missing is refused once all is read.
  auto tls_file = [&](const std::string& name, const std::string& help,
                      std::string Options::Tls::*file) {
    read(name, "FILE.pem", help, [&server, file](const std::string& value) {
      // Created only if absent, so the second of the two options does not wipe the half set by the
      // first.
      if (!server.tls) server.tls.emplace();
      (*server.tls).*file = value;
      // Refusing an empty value lets ParseArguments take an empty half to mean that its option was
      // not given.
      return !value.empty();
    });
  };
  tls_file("--tls-cert", "serve HTTPS with this certificate (and its chain); needs --tls-key",
           &Options::Tls::certificate_file);
  tls_file("--tls-key", "the private key of --tls-cert", &Options::Tls::key_file);
  app.footer(
      "KIND of --fault: none, busy, reset:N, close:N or stall:N. Each --fault decides the next\n"
      "stream request, in order after the --busy-first ones, instead of the limits above.\n"
      "Runs until SIGINT or SIGTERM, then prints the longest time one send of a stream\n"
      "blocked (a client that stopped reading) and the stream bytes sent.");
}

}  // namespace

std::string Usage() {
  CLI::App app("", "velkaro_sim");
  ProgramOptions unused;
  std::uint64_t busy_first = 0;
  DescribeOptions(app, unused, busy_first);
  return app.help();
}

// error is written only on failure and must not be null then. A request for help can return as a
// success with help set, which main checks before it uses the rest.
std::optional<ProgramOptions> ParseArguments(const std::vector<std::string>& args,
                                             std::string* error) {
  ProgramOptions result;
  std::uint64_t busy_first = 0;
  CLI::App app("", "velkaro_sim");
  DescribeOptions(app, result, busy_first);
  const command_line::Outcome outcome = command_line::Parse(app, args);
  if (!outcome.error.empty()) {
    *error = outcome.error;
    return std::nullopt;
  }
  result.help = outcome.help;
  if (const auto& tls = result.server.tls;
      tls && (tls->certificate_file.empty() || tls->key_file.empty())) {
    *error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  // Done after parsing so that the place of --busy-first on the line does not matter: "--fault
  // reset:10 --busy-first 2" gives busy, busy, reset:10. A count of 0 inserts nothing.
  result.server.stream_faults.insert(result.server.stream_faults.begin(), busy_first,
                                     StreamFault::Busy());
  return result;
}

}  // namespace velkaro_sim
