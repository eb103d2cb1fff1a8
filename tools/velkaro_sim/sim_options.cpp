#include "velkaro_sim/sim_options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velkaro_sim {
namespace {

std::optional<std::uint64_t> ParseCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

std::optional<double> ParseRate(const std::string& text) {
  if (text == "unlimited") return 0.0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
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
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string Usage() {
  return "usage: velkaro_sim [options]\n"
         "  --host ADDRESS            listen address (127.0.0.1)\n"
         "  --port N                  listen port, 0 for any free one (0)\n"
         "  --port-file FILE          write the port to FILE once listening\n"
         "  --channels FILE.json      channel list instead of the built-in one\n"
         "  --rate BYTES_PER_SEC|unlimited  stream rate (2000000)\n"
         "  --status PATH=CODE        answer PATH with status CODE (repeatable)\n"
         "  --body PATH=FILE          answer PATH with the contents of FILE (repeatable)\n"
         "  --delay-ms N              wait N ms before answering any request\n"
         "  --stall-after N           streams send nothing more after N bytes\n"
         "  --close-after N           streams end cleanly after N bytes\n"
         "  --reset-after N           streams are reset (TCP RST) once the client has N bytes\n"
         "  --busy-first K            the first K stream requests answer 503, tuner busy\n"
         "  --fault KIND              the next stream request, in order after the --busy-first\n"
         "                            ones, gets KIND instead of the limits above: none,\n"
         "                            busy, reset:N, close:N or stall:N (repeatable)\n"
         "  --basic-auth USER:PASS    require these credentials\n"
         "  --live-streaming on|off   live streaming flag of /api/config (on)\n"
         "  --ts-file FILE            stream FILE in a loop instead of the test pattern\n"
         "  --help                    show this text\n";
}

std::optional<ProgramOptions> ParseArguments(const std::vector<std::string>& args,
                                             std::string* error) {
  ProgramOptions result;
  Options& server = result.server;
  std::uint64_t busy_first = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      result.help = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
      return std::nullopt;
    }
    const std::string& value = args[++i];
    auto bad = [&] {
      *error = "bad value for " + name + ": " + value;
      return std::nullopt;
    };
    if (name == "--host") {
      result.host = value;
    } else if (name == "--port") {
      const auto port = ParseCount(value);
      if (!port || *port > 65535) return bad();
      result.port = static_cast<int>(*port);
    } else if (name == "--port-file") {
      result.port_file = value;
    } else if (name == "--channels") {
      std::string reason;
      auto channels = LoadChannelsFile(value, &reason);
      if (!channels) {
        *error = reason;
        return std::nullopt;
      }
      server.channels = std::move(*channels);
    } else if (name == "--rate") {
      const auto rate = ParseRate(value);
      if (!rate) return bad();
      server.rate_bytes_per_second = *rate;
    } else if (name == "--status") {
      const auto assignment = SplitAssignment(value);
      const auto code = assignment ? ParseCount(assignment->second) : std::nullopt;
      if (!code || *code < 100 || *code > 599) return bad();
      server.status_by_path[assignment->first] = static_cast<int>(*code);
    } else if (name == "--body") {
      const auto assignment = SplitAssignment(value);
      const auto body = assignment ? ReadFile(assignment->second) : std::nullopt;
      if (!body) return bad();
      server.body_by_path[assignment->first] = *body;
    } else if (name == "--delay-ms") {
      const auto ms = ParseCount(value);
      if (!ms) return bad();
      server.delay_before_status = std::chrono::milliseconds(*ms);
    } else if (name == "--stall-after") {
      server.stall_after_bytes = ParseCount(value);
      if (!server.stall_after_bytes) return bad();
    } else if (name == "--close-after") {
      server.close_after_bytes = ParseCount(value);
      if (!server.close_after_bytes) return bad();
    } else if (name == "--reset-after") {
      server.reset_after_bytes = ParseCount(value);
      if (!server.reset_after_bytes) return bad();
    } else if (name == "--busy-first") {
      const auto count = ParseCount(value);
      if (!count || *count > 1'000'000) return bad();
      busy_first = *count;
    } else if (name == "--fault") {
      const auto fault = ParseFault(value);
      if (!fault) return bad();
      server.stream_faults.push_back(*fault);
    } else if (name == "--basic-auth") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos) return bad();
      server.basic_auth = std::make_pair(value.substr(0, colon), value.substr(colon + 1));
    } else if (name == "--live-streaming") {
      if (value != "on" && value != "off") return bad();
      server.enable_live_streaming = value == "on";
    } else if (name == "--ts-file") {
      server.ts_file = value;
    } else {
      *error = "unknown option " + name;
      return std::nullopt;
    }
  }
  server.stream_faults.insert(server.stream_faults.begin(), busy_first, StreamFault::Busy());
  return result;
}

}  // namespace velkaro_sim
