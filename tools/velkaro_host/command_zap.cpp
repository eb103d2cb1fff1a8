#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "args.h"
#include "channels.h"
#include "commands.h"
#include "stream_pull.h"

namespace host {
namespace {

// Three blocks of 1024 packets: about what a host buffers before it starts
// playing or recording.
constexpr std::uint64_t kDefaultReadyBytes = 3 * 1024 * 188;
constexpr double kDefaultTimeoutSeconds = 10;

struct ZapRow {
  ChannelEntry channel;
  PullResult result;
  std::string explanation;  // the driver's error code of a failed row, in words
  bool ok() const { return result.outcome == PullOutcome::kLimitReached; }
};

std::string Seconds(const std::optional<double>& seconds) {
  if (!seconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", *seconds);
  return text;
}

std::optional<double> ReadySeconds(const ZapRow& row) {
  return row.ok() ? std::optional<double>(row.result.elapsed_seconds) : std::nullopt;
}

void PrintRow(const ZapRow& row) {
  const std::string position =
      std::to_string(row.channel.space) + "/" + std::to_string(row.channel.channel);
  std::printf("  %-7s %-11s %-11s %-22s %s\n", position.c_str(),
              Seconds(row.result.first_data_seconds).c_str(), Seconds(ReadySeconds(row)).c_str(),
              row.ok() ? "ok" : ShortOutcome(row.result.outcome), row.channel.name.c_str());
  if (!row.explanation.empty()) std::printf("          %s\n", row.explanation.c_str());
  std::fflush(stdout);
}

void PrintJson(const std::vector<ZapRow>& rows, std::uint64_t ready_bytes) {
  auto seconds = [](const std::optional<double>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json();
  };
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    out.push_back({{"space", row.channel.space},
                   {"channel", row.channel.channel},
                   {"name", row.channel.name},
                   {"ok", row.ok()},
                   {"result", ShortOutcome(row.result.outcome)},
                   {"explanation",
                    row.explanation.empty() ? nlohmann::json() : nlohmann::json(row.explanation)},
                   {"first_data_seconds", seconds(row.result.first_data_seconds)},
                   {"ready_seconds", seconds(ReadySeconds(row))},
                   {"bytes", row.result.bytes}});
  }
  const nlohmann::json report = {{"ready_bytes", ready_bytes}, {"channels", out}};
  std::printf("%s\n", report.dump(2).c_str());
}

}  // namespace

int RunZap(const std::vector<std::string>& words, LineTap* tap) {
  std::string error;
  const auto args = Args::Parse(words, {"channel", "ready-bytes", "timeout"}, {"json"}, &error);
  if (!args) return UsageError(error);
  if (args->positional().size() != 1) return UsageError("zap needs the library path");
  PullLimits limits;
  limits.bytes = kDefaultReadyBytes;
  limits.no_data_timeout_seconds = kDefaultTimeoutSeconds;
  if (const auto text = args->Value("ready-bytes")) {
    limits.bytes = ParseByteCount(*text);
    if (!limits.bytes || *limits.bytes == 0)
      return UsageError("--ready-bytes wants a count like 577536 or 1M");
  }
  if (const auto text = args->Value("timeout")) {
    const auto timeout = ParseSeconds(*text);
    if (!timeout) return UsageError("--timeout wants a positive number of seconds");
    limits.no_data_timeout_seconds = *timeout;
  }
  std::vector<std::pair<DWORD, DWORD>> positions;
  for (const auto& text : args->Values("channel")) {
    const auto position = ParsePosition(text);
    if (!position) return UsageError("--channel wants SPACE/CHANNEL, e.g. 0/3");
    positions.push_back(*position);
  }

  int code = kExitOk;
  auto library = OpenDriver(args->positional()[0], tap, &code);
  if (!library) return code;
  const ChannelTable table = EnumerateChannels(library->driver());
  std::vector<ChannelEntry> channels;
  if (positions.empty()) channels = table.All();
  for (const auto& [space, channel] : positions) {
    const auto entry = table.At(space, channel);
    if (!entry) {
      return Fail(kExitChannelNotFound,
                  "no channel " + std::to_string(space) + "/" + std::to_string(channel));
    }
    channels.push_back(*entry);
  }
  if (channels.empty()) return Fail(kExitChannelNotFound, "the driver lists no channels");

  const bool json = args->Has("json");
  if (!json) {
    std::printf("Zapping %zu channels; ready = %llu bytes delivered\n", channels.size(),
                static_cast<unsigned long long>(*limits.bytes));
    std::printf("  %-7s %-11s %-11s %-22s %s\n", "channel", "first data", "ready", "result",
                "name");
    std::fflush(stdout);
  }
  CatchInterrupt();
  std::vector<ZapRow> rows;
  // Ends the report; also used from the watchdog when the driver hangs.
  auto finish = [&]() -> int {
    std::size_t failed = 0;
    for (const auto& row : rows) failed += row.ok() ? 0 : 1;
    if (json) {
      PrintJson(rows, *limits.bytes);
    } else {
      std::printf("%zu of %zu channels ready\n", rows.size() - failed, rows.size());
    }
    return failed == 0 ? kExitOk : kExitStreamFailed;
  };
  for (const auto& channel : channels) {
    if (g_interrupted.load()) break;
    const int coded_errors_before = CodedErrorsSoFar(tap);
    const int breaks_before = tap ? tap->Tally().breaks : 0;
    PullHooks hooks;
    hooks.sink = [](const std::uint8_t*, std::size_t) { return true; };
    hooks.stuck = [&](const PullResult& stuck) {
      rows.push_back({channel, stuck, {}});
      if (!json) PrintRow(rows.back());
      const int code = finish();
      std::fflush(stdout);
      std::fflush(stderr);
      if (tap) tap->Stop();
      std::_Exit(code);  // the driver still holds the pulling thread
    };
    if (tap) {
      // Only a break of this channel's stream: the one before may have been
      // closed while its driver still tried.
      hooks.reconnecting = [&] {
        const ReconnectTally tally = tap->Tally();
        return tally.reconnecting && tally.breaks > breaks_before;
      };
    }
    hooks.interrupted = &g_interrupted;
    ZapRow row{
        channel, PullStream(library->driver(), channel.space, channel.channel, limits, hooks), {}};
    if (!row.ok()) row.explanation = ErrorCodeExplanationSince(tap, coded_errors_before);
    if (!json) PrintRow(row);
    rows.push_back(std::move(row));
  }
  return finish();
}

}  // namespace host
