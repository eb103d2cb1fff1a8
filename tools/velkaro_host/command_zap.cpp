#include <cstdio>
#include <nlohmann/json.hpp>

#include "channels.h"
#include "commands.h"
#include "option_values.h"
#include "stream_pull.h"

namespace host {
namespace {

// Three blocks of 1024 packets: about what a host buffers before it starts
// playing or recording.
constexpr std::uint64_t kDefaultReadyBytes = 3 * 1024 * 188;

struct ZapRow {
  ChannelEntry channel;
  PullResult result;
  std::string explanation;  // the driver's error code of a failed row, in words
  // Only reaching the byte limit counts as success; an interrupted pull is a failed row too.
  bool ok() const { return result.outcome == PullOutcome::kLimitReached; }
};

// A missing time prints as "-", and 1.23456 as "1.235 s".
std::string Seconds(const std::optional<double>& seconds) {
  if (!seconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", *seconds);
  return text;
}

// The elapsed time is a ready time only when the byte limit ended the pull; otherwise it says when
// the pull stopped, so it is withheld.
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

CLI::App* DescribeZap(CLI::App& tool, ZapOptions& options) {
  CLI::App* zap = AddCommand(tool, "zap", "switch through channels, timing each");
  AddLibrary(*zap, options.library);
  options.limits.bytes = kDefaultReadyBytes;
  zap->add_option("--channel", options.channels, "a channel to switch to (repeatable; default all)")
      ->type_name("SPACE/CHANNEL")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(ChannelPosition());
  zap->add_option("--ready-bytes", options.limits.bytes,
                  "a channel is ready with N bytes delivered (default 577536)")
      ->type_name("N")
      ->transform(ByteCount());
  zap->add_option("--timeout", options.limits.no_data_timeout_seconds,
                  "give a channel up after S seconds without data (default 10)")
      ->type_name("S")
      ->check(PositiveSeconds());
  AddJson(*zap, options.json, "the table");
  zap->footer(
      "Switches through the channels in the order given (all of them by default) and\n"
      "reports, for each, the time from SetChannel to the first data and to N bytes\n"
      "delivered: by default 577536, three blocks of 1024 packets, about what a host\n"
      "buffers before it plays or records. N takes the suffixes k M G, Ki Mi Gi.\n"
      "\n"
      "Exits 0 when every channel got ready, 5 when a channel is not found, 6 when one\n"
      "or more failed; velkaro_host --help lists all.");
  return zap;
}

int RunZap(const ZapOptions& options, LineTap* tap) {
  const PullLimits& limits = options.limits;
  std::vector<std::pair<DWORD, DWORD>> positions;
  for (const auto& text : options.channels)
    positions.push_back(ParsePosition(text).value());  // checked when read

  int code = kExitOk;
  auto library = OpenDriver(options.library, tap, &code);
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

  const bool json = options.json;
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
