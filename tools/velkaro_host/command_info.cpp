/*
 * Asks a server directly, without loading the driver, what it offers, and reports it as text or
 * JSON. RunInfo builds a ServerTarget either from the command line or from a settings file, passes
 * it to QueryServer and gives the resulting ServerInfo to PrintText or ToJson. Both printers only
 * read that result, so they describe the same answers. The exit code depends on /api/config alone:
 * whether it answered and whether its content raised a problem.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "config/ca_file_reader.h"
#include "error_code_text.h"
#include "host_kit/driver_library.h"
#include "http/ca_certificates.h"
#include "http/session.h"
#include "option_values.h"
#include "server_info.h"

using config::ApiVersion;

namespace host {
namespace {

// Status 0 stands for a request that got no HTTP answer, so the failure text is the only thing to
// tell. An answer such as 404 is shown as "HTTP 404", without judging it.
std::string Describe(const PathProbe& probe) {
  if (probe.status == 0) return "no answer (" + probe.failure + ")";
  return "HTTP " + std::to_string(probe.status);
}

nlohmann::json ProbeJson(const PathProbe& probe) {
  return {{"path", probe.path},
          {"status", probe.status},
          {"ok", probe.ok()},
          {"failure", probe.failure},
          {"error_code", probe.error_code}};
}

const char* VersionName(ApiVersion version) { return version == ApiVersion::V1 ? "v1" : "v2"; }

// The settings file beside a library has the library's base name.
std::string SettingsPathFor(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of("/\\");
  // The dot has to come after the last slash, or a directory name would be taken for an extension:
  // in "lib.so/driver" the dot is before the slash and the path stays as it is.
  // "lib/BonDriver_A.so" becomes "lib/BonDriver_A.yml". The comparison is case-sensitive, and a
  // path with another ending is taken as the settings file itself.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      (path.substr(dot) == ".so" || path.substr(dot) == ".dll")) {
    return path.substr(0, dot) + ".yml";
  }
  return path;
}

// An empty result means the server did not report the setting for this API version, which the
// callers keep apart from false.
std::optional<bool> LiveStreaming(const ServerInfo& info, ApiVersion version) {
  return version == ApiVersion::V1 ? info.live_streaming_v1 : info.live_streaming_v2;
}

// The usual order of the broadcast types, then whatever else the server names.
std::string BroadcastLine(const ServerInfo& info) {
  // Each entry lands in the result once: the first pass picks the usual types in this order, the
  // second takes those not in the list. An input of CS on, XX off, GR on gives "GR yes, CS yes, XX
  // no".
  static const std::vector<std::string> kUsual = {"GR", "BS", "CS", "SKY"};
  std::vector<std::pair<std::string, bool>> ordered;
  for (const auto& type : kUsual) {
    for (const auto& entry : info.broadcast) {
      if (entry.first == type) ordered.push_back(entry);
    }
  }
  for (const auto& entry : info.broadcast) {
    if (std::find(kUsual.begin(), kUsual.end(), entry.first) == kUsual.end())
      ordered.push_back(entry);
  }
  std::string line;
  for (const auto& [type, on] : ordered)
    line += (line.empty() ? "" : ", ") + type + (on ? " yes" : " no");
  return line;
}

void PrintText(const ServerTarget& target, const std::string& source, const ServerInfo& info) {
  std::printf("Server %s (%s)\n", http::MaskUrlCredentials(target.base_url).c_str(),
              source.c_str());
  // Without an answer from /api/config the rest of the report has nothing to rest on, so it ends
  // here. RunInfo then gives the failing exit code.
  if (!info.config.ok()) {
    std::printf("  /api/config        %s\n", Describe(info.config).c_str());
    return;
  }
  std::printf("  /api/config        %s in %.0f ms\n", Describe(info.config).c_str(),
              info.config_seconds * 1000);
  // The server answered, yet its configuration raised a problem. The report goes on, but RunInfo
  // still exits with kExitSettingsOrServer.
  if (!info.config_error.empty())
    std::printf("  problem            %s\n", info.config_error.c_str());
  // Both API generations were probed. The one the settings ask for decides the verdict, and the
  // other is shown beside it, so that a wrong version setting can be spotted from a single run.
  const bool v1 = target.version == ApiVersion::V1;
  const PathProbe& wanted = v1 ? info.v1_broadcasting : info.v2_broadcasting;
  const PathProbe& other = v1 ? info.v2_broadcasting : info.v1_broadcasting;
  std::printf("  API generation     settings ask for %s: %s (%s paths %s; %s paths %s)\n",
              VersionName(target.version), wanted.ok() ? "reachable" : "NOT reachable",
              VersionName(target.version), Describe(wanted).c_str(), v1 ? "v2" : "v1",
              Describe(other).c_str());
  const auto live = LiveStreaming(info, target.version);
  const std::string key = v1 ? "isEnableTSLiveStream" : "enableLiveStreaming";
  // Three states: the key is missing, true or false. The first test is on the optional itself, so
  // *live is read only when there is a value.
  const std::string live_text = !live   ? "not reported (no " + key + ")"
                                : *live ? "enabled (" + key + ": true)"
                                        : "DISABLED (" + key + ": false): streams will be refused";
  std::printf("  live streaming     %s\n", live_text.c_str());
  if (!info.broadcast.empty())
    std::printf("  broadcast types    %s\n", BroadcastLine(info).c_str());
  if (info.channels.ok()) {
    int total = 0;
    std::string line;
    // The total is the sum over the types, so it matches the breakdown in brackets: GR 10 and BS 5
    // print as 15 channels.
    for (const auto& [type, count] : info.channels_by_type) {
      total += count;
      line += (line.empty() ? "" : ", ") + type + " " + std::to_string(count);
    }
    std::string now;
    if (info.broadcasting_now)
      now = ", " + std::to_string(*info.broadcasting_now) + " broadcasting now";
    std::printf("  channels           %d on the server (%s)%s\n", total, line.c_str(), now.c_str());
  } else {
    std::printf("  /api/channels      %s\n", Describe(info.channels).c_str());
  }
  // Without a mode the placeholder is printed in its place. The temporary string behind c_str()
  // lives until the printf call has returned.
  std::printf("  stream path        /api/streams/live/<id>/%s?mode=%s\n",
              target.version == ApiVersion::V1 ? "mpegts" : "m2ts",
              target.mode ? std::to_string(*target.mode).c_str() : "<mpegTsStreamingMode>");

  // Having no lists is not an error: the mode cannot be checked against anything, so the text says
  // that it is sent unchanged.
  if (info.mode_lists.empty()) {
    std::printf(
        "Live stream modes: the server's configuration lists none (a real server may not\n"
        "  publish them); mpegTsStreamingMode is sent to it as it stands.\n");
    return;
  }
  std::printf("Live stream modes (mpegTsStreamingMode is an index into the list marked *):\n");
  for (const auto& list : info.mode_lists) {
    std::printf(" %s %s\n", list.used_by_stream_path ? "*" : " ", list.source.c_str());
    for (std::size_t i = 0; i < list.modes.size(); ++i) {
      // Only the list that the stream path uses can carry the mark, since the same index in
      // another list names a different mode.
      const bool chosen =
          list.used_by_stream_path && target.mode && *target.mode == static_cast<std::int32_t>(i);
      std::printf("      %zu  %s%s\n", i, list.modes[i].c_str(),
                  chosen ? "   <- the settings' mode" : "");
    }
    // The negative test has to come first: cast to size_t, -1 would turn into a huge number. With
    // three modes the valid indexes are 0 to 2, so 3 and -1 both get the note below.
    if (list.used_by_stream_path && target.mode &&
        (*target.mode < 0 || static_cast<std::size_t>(*target.mode) >= list.modes.size())) {
      std::printf("      the settings' mode %d is not in this list\n", *target.mode);
    }
  }
}

// Values the server did not report become JSON null instead of false or 0, so a script can tell
// "unknown" from "off". Credentials in the URL are masked here as in the text form.
nlohmann::json ToJson(const ServerTarget& target, const ServerInfo& info) {
  auto optional_bool = [](const std::optional<bool>& b) {
    return b ? nlohmann::json(*b) : nlohmann::json();
  };
  // Started as an object, because a default json value is null: a server that names no broadcast
  // types then gives {} and not null.
  nlohmann::json broadcast = nlohmann::json::object();
  for (const auto& [type, on] : info.broadcast) broadcast[type] = on;
  nlohmann::json channels = nlohmann::json::object();
  for (const auto& [type, count] : info.channels_by_type) channels[type] = count;
  nlohmann::json lists = nlohmann::json::array();
  for (const auto& list : info.mode_lists) {
    lists.push_back({{"source", list.source},
                     {"modes", list.modes},
                     {"used_by_stream_path", list.used_by_stream_path}});
  }
  return {{"base_url", http::MaskUrlCredentials(target.base_url)},
          {"version", VersionName(target.version)},
          {"mode", target.mode ? nlohmann::json(*target.mode) : nlohmann::json()},
          {"reachable", info.config.ok()},
          {"config", ProbeJson(info.config)},
          {"config_error", info.config_error},
          {"live_streaming", optional_bool(LiveStreaming(info, target.version))},
          {"live_streaming_v1", optional_bool(info.live_streaming_v1)},
          {"live_streaming_v2", optional_bool(info.live_streaming_v2)},
          {"v1_paths", ProbeJson(info.v1_broadcasting)},
          {"v2_paths", ProbeJson(info.v2_broadcasting)},
          {"broadcast", broadcast},
          {"channels", ProbeJson(info.channels)},
          {"channels_by_type", channels},
          {"broadcasting_now",
           info.broadcasting_now ? nlohmann::json(*info.broadcasting_now) : nlohmann::json()},
          {"mode_lists", lists}};
}

}  // namespace

CLI::App* DescribeInfo(CLI::App& tool, InfoOptions& options) {
  CLI::App* info =
      AddCommand(tool, "info", "what the server reports: reachability, API, live modes");
  // Option texts in place of CLI11's "Excludes: ..." and "Needs: ...", which
  // would push the help past its column; the help texts say it instead.
  CLI::Option* settings =
      info->add_option("SETTINGS", options.settings,
                       "a settings file, or the library beside it (or --base-url)")
          ->option_text(" ");
  CLI::Option* base_url =
      info->add_option("--base-url", options.base_url, "ask the server at URL, without settings")
          ->option_text("URL");
  // This rules out giving both sources. Giving neither is legal to the parser and is caught by the
  // final callback below.
  settings->excludes(base_url);
  info->add_option("--version", options.version, "with --base-url: the API to ask for (default v2)")
      ->option_text("v1|v2")
      ->check(CLI::IsMember({"v1", "v2"}).description(""))
      ->needs(base_url);
  info->add_option("--mode", options.mode, "with --base-url: the mpegTsStreamingMode to mark")
      ->option_text("N")
      ->check(Index())
      ->needs(base_url);
  info->add_option("--ca-file", options.ca_file,
                   "with --base-url: CA certificates to trust, as caFile")
      ->option_text("FILE")
      ->needs(base_url);
  AddJson(*info, options.json, "the report");
  // Runs once the subcommand has been parsed, when both options have their final state. It holds a
  // reference, so the options object must outlive the parsing.
  info->final_callback([&options] {
    if (!options.settings && !options.base_url)
      throw CLI::ValidationError("info needs a settings file or --base-url URL");
  });
  info->footer(
      "Asks the server what the driver will ask it: whether it answers and which API\n"
      "generation, whether live streaming is on, its channels, the stream path, and the\n"
      "live stream modes with the indexes mpegTsStreamingMode selects. SETTINGS is the\n"
      "driver's settings file (BonDriver_*.yml); given the library, the file beside it\n"
      "of the same name is read. --version, --mode and --ca-file go with --base-url\n"
      "only: settings name their own.\n"
      "\n"
      "Exits 0 when the server is usable, 8 when the settings file is unusable or the\n"
      "server is not; velkaro_host --help lists all.");
  return info;
}

// The tap may be null; it is used only to repeat the settings reader's own reason in the error
// message.
int RunInfo(const InfoOptions& options, LineTap* tap) {
  ServerTarget target;
  std::string source;
  if (options.base_url) {
    target.base_url = *options.base_url;
    // Anything but "v1", an absent option included, selects v2, which is the default the help text
    // names.
    target.version = options.version == "v1" ? ApiVersion::V1 : ApiVersion::V2;
    target.mode = options.mode;
    if (options.ca_file) {
      // The file is read before the server is asked, so an unusable one ends the command without a
      // request.
      auto pem = config::ReadCaCertificates(host_kit::PathFromUtf8(*options.ca_file));
      if (!pem) return Fail(kExitSettingsOrServer, "cannot use --ca-file: " + pem.error());
      // The certificates given are combined with those at the system's default locations, so
      // naming a private CA does not by itself drop the public ones.
      target.options.ca_certificates =
          http::CaBlobBesideSystemStore(std::move(*pem), http::DefaultSystemCaLocations());
    }
    source = "from the command line";
  } else {
    const std::string path = SettingsPathFor(*options.settings);
    std::string error;
    if (!LoadServerTarget(path, &target, &error)) {
      // The settings reader gave its reason in a line of its own, shown above.
      const std::string said = tap != nullptr ? tap->Heard().last_error : std::string();
      return Fail(kExitSettingsOrServer,
                  error + (said.empty() ? " (the lines above say why)" : ": " + said));
    }
    source = "settings " + path;
  }
  while (!target.base_url.empty() && target.base_url.back() == '/') target.base_url.pop_back();

  // Trailing slashes are gone from the base URL by now, so a path starting with "/" can be
  // appended without doubling the slash.
  const ServerInfo info = QueryServer(target);
  if (options.json) {
    std::printf("%s\n", ToJson(target, info).dump(2).c_str());
  } else {
    PrintText(target, source, info);
  }
  // The report is already on standard output at this point. The failure goes to standard error,
  // which leaves the JSON whole for a script.
  if (!info.config.ok()) {
    Fail(kExitSettingsOrServer, "the server at " + http::MaskUrlCredentials(target.base_url) +
                                    " is not usable: /api/config " + Describe(info.config));
    // Not each error code has an explanation; an empty text prints nothing.
    const std::string explained = ExplainErrorCode(info.config.error_code);
    if (!explained.empty()) std::fprintf(stderr, "  %s\n", explained.c_str());
    return kExitSettingsOrServer;
  }
  // A reachable server whose configuration raised a problem counts as unusable too.
  return info.config_error.empty() ? kExitOk : kExitSettingsOrServer;
}

}  // namespace host
