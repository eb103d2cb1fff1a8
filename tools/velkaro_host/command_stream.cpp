/*
 * Pulls one channel's stream through the driver, checks it on the way and optionally stores it.
 * RunStream opens the driver, finds the channel and opens the output, then hands PullStream a set
 * of hooks: the sink feeds the checker and the file, others drive the status line and handle a
 * hung driver. When the pull ends, the finish lambda closes the output, prints the summary and
 * picks the exit code. What the driver says about reconnections arrives through the LineTap, which
 * may be null; seams are then judged from the continuity counters.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "channels.h"
#include "commands.h"
#include "line_tap.h"
#include "option_values.h"
#include "status_line.h"
#include "stream_pull.h"
#include "text.h"
#include "ts_check.h"

namespace host {
namespace {

// Applies only when neither --seconds nor --bytes is given; with --bytes alone there is no time
// limit.
constexpr double kDefaultSeconds = 10;

// Owns the output file; "-" is standard output, and no path discards the data.
class Output {
 public:
  // Covers the returns that never reach Close. After Close the pointer is null for a real file, so
  // it is not closed twice, and standard output is left open for the process.
  ~Output() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  // Without a path file_ stays null, which Write and Close treat as success: the stream is checked
  // but not kept.
  bool Open(const std::optional<std::string>& path, std::string* error) {
    path_ = path.value_or("");
    if (!path) return true;
    file_ = *path == "-" ? stdout : OpenForWriting(*path);
    if (file_ == nullptr) *error = "cannot write " + *path + ": " + std::strerror(errno);
    return file_ != nullptr;
  }
  bool Write(const std::uint8_t* data, std::size_t size) {
    if (file_ == nullptr) return true;
    if (std::fwrite(data, 1, size, file_) == size) return true;
    // errno is saved at once, since later calls may change it before the message is built.
    write_error_ = std::strerror(errno);
    return false;
  }
  bool Close() {
    if (file_ == nullptr) return true;
    // Buffered data may reach the disk only here, so a full disk can show up at this point
    // although the writes before it succeeded. Standard output is flushed but not closed.
    const bool ok = std::fflush(file_) == 0 && (file_ == stdout || std::fclose(file_) == 0);
    // An error kept by Write is the earlier cause and is not replaced.
    if (!ok && write_error_.empty()) write_error_ = std::strerror(errno);
    if (file_ != stdout) file_ = nullptr;
    return ok;
  }
  bool to_stdout() const { return path_ == "-"; }
  const std::string& path() const { return path_; }
  const std::string& write_error() const { return write_error_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string write_error_;
};

// Finds the channel by position or by name. On failure it returns nothing, with the message
// printed and *code set. The final callback of DescribeStream guarantees that one of the two
// options is present, so the name can be read without a test.
std::optional<ChannelEntry> ResolveChannel(const StreamOptions& options, const ChannelTable& table,
                                           int* code) {
  if (options.channel) {
    const auto parsed = ParsePosition(*options.channel).value();  // checked when read
    auto entry = table.At(parsed.first, parsed.second);
    if (!entry) {
      const std::size_t spaces = table.spaces.size();
      std::string range = spaces == 0 ? "the driver lists no channels"
                          : parsed.first < spaces
                              ? "space " + std::to_string(parsed.first) + " has channels 0-" +
                                    std::to_string(table.spaces[parsed.first].channels.size() - 1)
                              : "spaces are 0-" + std::to_string(spaces - 1);
      *code = Fail(kExitChannelNotFound, "no channel " + *options.channel + ": " + range);
    }
    return entry;
  }
  const std::string& name = *options.name;
  std::vector<ChannelEntry> candidates;
  auto entry = table.Find(name, &candidates);
  if (!entry) {
    std::string message = "no channel named \"" + name + "\"";
    // Candidates are filled when the text fits more than one channel. They are listed with their
    // positions, so the user can repeat the command with --channel.
    if (!candidates.empty()) {
      message = "\"" + name + "\" matches " + std::to_string(candidates.size()) + " channels:";
      for (const auto& c : candidates) {
        message +=
            "\n  " + std::to_string(c.space) + "/" + std::to_string(c.channel) + " " + c.name;
      }
    }
    *code = Fail(kExitChannelNotFound, message);
  }
  return entry;
}

// The tally is null when standard error could not be listened to.
nlohmann::json ReconnectsToJson(const ReconnectTally* tally) {
  // Null says that the reconnections could not be counted, which differs from an object with a
  // count of 0.
  if (tally == nullptr) return nullptr;
  return {{"count", tally->resumptions},
          {"seconds_without_data", static_cast<double>(tally->gap_ms) / 1000},
          {"breaks", tally->breaks},
          {"failed_attempts", tally->failed_attempts},
          {"gave_up_after_attempts", tally->gave_up ? nlohmann::json(*tally->gave_up) : nullptr}};
}

// "2 (1.53 s without data in all)"; empty when the driver never reconnected.
std::string DescribeReconnects(const ReconnectTally* tally) {
  if (tally == nullptr || tally->breaks == 0) return {};
  char text[160];
  const double gap = static_cast<double>(tally->gap_ms) / 1000;
  // Milliseconds become seconds with two places: 2 resumptions and 1530 ms give "2 (1.53 s without
  // data in all)". The words "in all" are left out for a single resumption.
  std::snprintf(
      text, sizeof text,
      tally->resumptions == 1 ? "%d (%.2f s without data)" : "%d (%.2f s without data in all)",
      tally->resumptions, gap);
  std::string out = tally->resumptions > 0 ? std::string(text) + "; then " : "0: ";
  if (tally->gave_up) {
    out += "the driver gave up after " + std::to_string(*tally->gave_up) + " attempts";
  } else if (tally->breaks > tally->resumptions) {
    out += "still reconnecting when the stream ended";
  } else {
    // Each break was mended, so the joining words are cut off again. They are there for certain:
    // breaks is at least 1 here and resumptions is no smaller, so the first form was built above.
    out.resize(out.size() - std::strlen("; then "));
  }
  return out;
}

// When and how a stream the driver ended ended: " after 5.31 s: it gave up
// reconnecting after 2 attempts".
std::string EndDetail(const PullResult& result, const ReconnectTally* reconnects) {
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, " after %.2f s", result.elapsed_seconds);
  std::string text = seconds;
  if (reconnects != nullptr && reconnects->gave_up) {
    text += ": it gave up reconnecting after " + std::to_string(*reconnects->gave_up) + " attempts";
  }
  return text;
}

std::string Headline(PullOutcome outcome, const PullResult& result,
                     const ReconnectTally* reconnects) {
  std::string text = DescribeOutcome(outcome);
  // Only a stream the driver ended gets the time and the reason; the other outcomes are described
  // by their text alone.
  if (outcome == PullOutcome::kEnded) text += EndDetail(result, reconnects);
  return text;
}

void PrintSummary(const ChannelEntry& channel, const Output& output, const PullResult& result,
                  PullOutcome outcome, const ts_check::Report& report,
                  const ReconnectTally* reconnects, bool json) {
  // A pull that failed at once may have no elapsed time, and the rate is then 0 rather than a
  // division by zero. 10,000,000 bytes in 5 s give 2,000,000 bytes/s, printed further down as
  // 16.00 Mbit/s.
  const double rate =
      result.elapsed_seconds > 0 ? static_cast<double>(result.bytes) / result.elapsed_seconds : 0;
  // JSON goes to standard output without a test, because the command line refuses --json together
  // with "--output -".
  if (json) {
    const nlohmann::json out = {
        {"channel",
         {{"space", channel.space},
          {"channel", channel.channel},
          {"space_name", channel.space_name},
          {"name", channel.name}}},
        {"output", output.path()},
        {"result", DescribeOutcome(outcome)},
        {"elapsed_seconds", result.elapsed_seconds},
        {"first_data_seconds",
         result.first_data_seconds ? nlohmann::json(*result.first_data_seconds) : nullptr},
        {"bytes", result.bytes},
        {"bytes_per_second", rate},
        {"reconnects", ReconnectsToJson(reconnects)},
        {"ts_check", ts_check::ReportToJson(report)},
    };
    std::printf("%s\n", out.dump(2).c_str());
    return;
  }
  // Stream data may be on standard output; the summary then goes beside the driver's lines.
  std::FILE* to = output.to_stdout() ? stderr : stdout;
  std::fprintf(to, "Stream: %s\n", Headline(outcome, result, reconnects).c_str());
  std::fprintf(to, "  channel     %u/%u %s (space %s)\n", channel.space, channel.channel,
               channel.name.c_str(), channel.space_name.c_str());
  std::fprintf(to, "  output      %s\n",
               output.path().empty() ? "(checked, not kept)"
               : output.to_stdout()  ? "standard output"
                                     : output.path().c_str());
  if (result.first_data_seconds) {
    std::fprintf(to, "  first data  %.3f s after SetChannel\n", *result.first_data_seconds);
  }
  std::fprintf(to, "  received    %s bytes (%s) in %.2f s: %s/s, %.2f Mbit/s\n",
               FormatCount(result.bytes).c_str(),
               FormatBytes(static_cast<double>(result.bytes)).c_str(), result.elapsed_seconds,
               FormatBytes(rate).c_str(), rate * 8 / 1e6);
  if (const std::string text = DescribeReconnects(reconnects); !text.empty()) {
    std::fprintf(to, "  reconnects  %s\n", text.c_str());
  }
  // With no bytes received there is nothing to report on, so the check's text is left out. The
  // JSON form includes it regardless.
  if (result.bytes > 0) std::fprintf(to, "%s", ts_check::FormatReport(report).c_str());
}

}  // namespace

CLI::App* DescribeStream(CLI::App& tool, StreamOptions& options) {
  CLI::App* stream = AddCommand(tool, "stream", "pull one channel's stream and check it");
  AddLibrary(*stream, options.library);
  // The option text stands in for CLI11's "Excludes: ...", which would push
  // the help past its column; the help text says it instead.
  CLI::Option* channel =
      stream->add_option("--channel", options.channel, "the channel at this position (or --name)")
          ->option_text("SPACE/CHANNEL")
          ->check(ChannelPosition());
  CLI::Option* name = stream
                          ->add_option("--name", options.name,
                                       "the channel of this name, or the one whose name holds TEXT")
                          ->option_text("TEXT");
  // Forbids giving both; the final callback below catches giving neither.
  channel->excludes(name);
  stream
      ->add_option("-o,--output", options.output, "write the stream to FILE; - is standard output")
      ->type_name("FILE|-");
  stream
      ->add_option("--seconds", options.limits.seconds,
                   "pull for S seconds (default 10 unless --bytes is given)")
      ->type_name("S")
      ->check(PositiveSeconds());
  // A transform may rewrite the text before CLI11 converts it, which a check does not do. That
  // lets a count with a suffix reach limits.bytes as a plain number.
  stream->add_option("--bytes", options.limits.bytes, "pull N bytes (suffixes k M G, Ki Mi Gi)")
      ->type_name("N")
      ->transform(ByteCount());
  stream
      ->add_option("--timeout", options.limits.no_data_timeout_seconds,
                   "give up after S seconds without data (default 10)")
      ->type_name("S")
      ->check(PositiveSeconds());
  AddJson(*stream, options.json, "the summary");
  stream->final_callback([&options] {
    if (!options.channel && !options.name)
      throw CLI::ValidationError("stream needs --channel SPACE/CHANNEL or --name TEXT");
    // Stream bytes and a JSON document mixed on one output would spoil both, so this is refused
    // before the driver is loaded.
    if (options.json && options.output == "-")
      throw CLI::ValidationError("--json and --output - both want standard output");
  });
  stream->footer(
      "Selects the channel, pulls its stream for the seconds or bytes asked for (the\n"
      "first limit reached ends it), writes it to FILE or standard output if asked, and\n"
      "checks it: packet sync, packets per PID, continuity counters, PAT and PMT.\n"
      "--name takes the exact name or a unique part of it; full-width letters match\n"
      "their ASCII forms. A stream the driver ends short of the seconds or bytes asked\n"
      "for has failed.\n"
      "\n"
      "On a terminal a status line shows time, bytes, rate and the signal level. The\n"
      "summary counts the driver's reconnections, as its lines tell them, and the check\n"
      "takes the counter jumps where a new transfer began as seams, not errors; while\n"
      "the driver reconnects, the time-out waits for it. With -o - the summary goes to\n"
      "standard error.\n"
      "\n"
      "Exits 0 when the stream passes the check, 5 when the channel is not found, 6 when\n"
      "the stream failed, 7 when the check found faults; velkaro_host --help lists all.");
  return stream;
}

// The channel is looked up before the output is opened, so a mistyped channel does not touch an
// existing file. The lambdas below refer to locals of this function, which is why the pull has to
// finish before it returns.
int RunStream(const StreamOptions& options, LineTap* tap) {
  PullLimits limits = options.limits;
  if (!limits.seconds && !limits.bytes) limits.seconds = kDefaultSeconds;
  const bool json = options.json;

  // The driver's reconnection lines count the breaks and mark the seams.
  const bool terminal = StderrIsTerminal();
  int code = kExitOk;
  auto library = OpenDriver(options.library, tap, &code);
  if (!library) return code;
  const ChannelTable table = EnumerateChannels(library->driver());
  const auto channel = ResolveChannel(options, table, &code);
  if (!channel) return code;

  Output output;
  std::string error;
  if (!output.Open(options.output, &error)) return Fail(kExitStreamFailed, error);

  // Unheard, the seams are found from the counters, as in a recorded file.
  ts_check::TsChecker checker(tap ? ts_check::SeamSource::kMarks : ts_check::SeamSource::kCounters);
  StatusLine status(terminal);
  // Baselines from after the driver was opened: errors and breaks noted earlier are not blamed on
  // this stream.
  const int coded_errors_before = CodedErrorsSoFar(tap);
  const int breaks_before = tap ? tap->Tally().breaks : 0;
  // Counts the seams already passed to the checker, so each is marked once although the tally
  // returns the whole list every time.
  std::size_t seams_marked = 0;
  // Prints the summary and gives the exit code; also used from the watchdog
  // when the driver hangs, with the pulling thread parked inside the driver.
  auto finish = [&](const PullResult& result) -> int {
    // The status line has to go first, or the summary would be printed onto it.
    status.Clear();
    PullOutcome outcome = result.outcome;
    // Closing may be what reveals a failed write, which turns a complete pull into a failure. A
    // failed SetChannel keeps its own outcome, since it explains more than the file does.
    if (!output.Close() && outcome != PullOutcome::kSetChannelFailed) {
      outcome = PullOutcome::kSinkFailed;
    }
    // The tally and the report are taken after the pull, so that the summary and the messages
    // below use the same numbers.
    const ReconnectTally reconnects = tap ? tap->Tally() : ReconnectTally{};
    const ts_check::Report report = checker.report();
    PrintSummary(*channel, output, result, outcome, report, tap ? &reconnects : nullptr, json);
    if (outcome == PullOutcome::kSinkFailed) {
      return Fail(kExitStreamFailed,
                  "writing " + output.path() + " failed: " + output.write_error());
    }
    // Reaching the limit and being interrupted by the user both count as a proper end, and then
    // the check decides between kExitOk and kExitTsCheckFailed. Other outcomes fail the stream
    // even when the bytes received were sound.
    if (outcome != PullOutcome::kLimitReached && outcome != PullOutcome::kInterrupted) {
      const std::string what =
          outcome == PullOutcome::kEnded
              ? "the driver ended the stream" + EndDetail(result, tap ? &reconnects : nullptr)
              : DescribeOutcome(outcome);
      Fail(kExitStreamFailed, "stream failed: " + what + "; " + kDriverLines + " may say why");
      ExplainErrorCodeSince(tap, coded_errors_before);
      return kExitStreamFailed;
    }
    return report.ok() ? kExitOk : kExitTsCheckFailed;
  };
  CatchInterrupt();
  PullHooks hooks;
  hooks.sink = [&](const std::uint8_t* data, std::size_t size) {
    // The driver wrote of a break before it took the next transfer's
    // bytes, so the seams these bytes may cross are known by now.
    if (tap) {
      const auto seams = tap->Tally().seams;
      // Marks go in before the bytes are fed; the other way round, the counter jumps at a new
      // transfer would be counted as errors.
      for (; seams_marked < seams.size(); ++seams_marked) checker.MarkSeam(seams[seams_marked]);
    }
    // The check comes before the write, so bytes that cannot be stored are still part of the
    // report.
    checker.Feed(data, size);
    return output.Write(data, size);
  };
  hooks.progress = [&](const PullProgress& progress) { status.Update(progress); };
  // Called when the driver does not return. An ordinary return is impossible, as it would destroy
  // the session while a thread is still inside the driver, so the process ends here. _Exit runs no
  // destructors and need not flush, hence the explicit flushes; finish has already closed the
  // output.
  hooks.stuck = [&](const PullResult& stuck) {
    const int code = finish(stuck);
    std::fflush(stdout);
    std::fflush(stderr);
    if (tap) tap->Stop();
    std::_Exit(code);  // the driver still holds the pulling thread
  };
  if (tap) {
    // Set only with a tap, since the state is known from the driver's lines alone. The comparison
    // with breaks_before leaves out a reconnection that began before this pull.
    hooks.reconnecting = [&] {
      const ReconnectTally tally = tap->Tally();
      return tally.reconnecting && tally.breaks > breaks_before;
    };
  }
  // The pull gets the address of the flag, so an interrupt raised while it runs can be noticed and
  // the summary still printed.
  hooks.interrupted = &g_interrupted;
  return finish(PullStream(library->driver(), channel->space, channel->channel, limits, hooks));
}

}  // namespace host
