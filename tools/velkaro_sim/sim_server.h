#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A stand-in for a Velkaro recording server on loopback, for end-to-end tests, the host tool's
// tests and the demo. What it serves:
//
//   GET /api/config
//     {"isEnableTSLiveStream": B, "enableLiveStreaming": B,
//      "broadcast": {"GR": B, "BS": B, "CS": B, "SKY": B},   // true where a channel has that type
//      "mpegTsStreaming": ["1080p", "720p", "480p", "360p"], // v1 form: mode N is entry N
//      "streamConfig": {"live": {"ts": {"m2ts": ["1080p", "720p", "480p", "360p"],
//                                       "m2tsll": ["720p", "480p", "360p"]}}}}  // v2 form
//   GET /api/channels                  all channels, as channel objects
//   GET /api/schedule/broadcasting     (v1) and
//   GET /api/schedules/broadcasting    (v2, the driver adds isHalfWidth=false)
//     [{"channel": {...}, "programs": []}, ...] for the channels with broadcasting = true
//   GET /api/streams/live/<id>/mpegts?mode=N (v1) and .../m2ts?mode=N (v2)
//     200 video/mp2t, chunked, endless FillStream(service_id & 0xffff, ...) paced at the rate.
//     404 (JSON error) for an unknown id, 400 for a missing or non-numeric mode, 403 while live
//     streaming is disabled, 503 for a scheduled busy answer (see StreamFault).
// Every stream request gets a connection of its own, and every stream starts at offset 0 of its
// channel's pattern, as a tuner freshly opened on a real server does.
// A channel object: {"id", "serviceId", "networkId", "name", "remoteControlKeyId",
// "hasLogoData", "channelType", "channelTypeId", "channel", "type"}.
// Errors are {"code": N, "errors": "text"}.
namespace velkaro_sim {

struct SimChannel {
  std::int64_t id;
  std::int32_t service_id;
  std::int32_t network_id;
  std::string name;
  std::int32_t remote_control_key_id;
  bool has_logo_data;
  std::string channel_type;  // "GR", "BS", "CS", "SKY"
  std::int32_t channel_type_id;
  std::string channel;
  std::int32_t type;  // 1 television, 192 data
  bool broadcasting = true;
};

// Tokyo-like line-up: GR, BS, CS and SKY services with full-width names, ids built as
// network_id * 100000 + service_id (some above 2^32), some not broadcasting, one data service.
std::vector<SimChannel> DefaultChannels();

// Reads a JSON array of channel objects (the keys above, plus an optional simulator-only
// "broadcasting" flag, default true). On failure returns nothing and describes why in *error.
std::optional<std::vector<SimChannel>> LoadChannelsFile(const std::string& path,
                                                        std::string* error);

// What one stream request meets, for tests of a client that asks again after a failure.
struct StreamFault {
  enum class Kind {
    kNone,        // streams endlessly
    kBusy,        // 503 with a JSON error body, as a server whose tuner is still taken
    kResetAfter,  // TCP reset once the client has received `bytes` body bytes
    kCloseAfter,  // the body ends cleanly (chunked terminator) after `bytes`
    kStallAfter,  // sends nothing more after `bytes`, until the client leaves or Stop()
  };
  Kind kind = Kind::kNone;
  std::uint64_t bytes = 0;  // body bytes of this connection before the fault; unused for the rest

  static StreamFault None() { return {}; }
  static StreamFault Busy() { return {Kind::kBusy, 0}; }
  static StreamFault ResetAfter(std::uint64_t n) { return {Kind::kResetAfter, n}; }
  static StreamFault CloseAfter(std::uint64_t n) { return {Kind::kCloseAfter, n}; }
  static StreamFault StallAfter(std::uint64_t n) { return {Kind::kStallAfter, n}; }
  bool operator==(const StreamFault&) const = default;
};

struct Options {
  std::vector<SimChannel> channels = DefaultChannels();
  double rate_bytes_per_second = 2'000'000;  // <= 0 means unlimited
  bool enable_live_streaming = true;         // the /api/config flag
  // Exact path without query ("/api/channels", "/api/streams/live/1/m2ts") -> status; the
  // normal answer is replaced by the body override or a JSON error body.
  std::map<std::string, int> status_by_path;
  // Exact path -> body served instead (with its status override or 200), as application/json.
  std::map<std::string, std::string> body_by_path;
  std::chrono::milliseconds delay_before_status{0};  // every request, before anything is sent
  // Live-stream requests only, on top: a server whose tuner takes a while.
  std::chrono::milliseconds stream_delay_before_status{0};
  // The three limits below hold for every stream connection, each counting its own body bytes
  // from 0, unless the fault schedule decides that request.
  // Stream: after N bytes keep the connection open and send nothing, until the client leaves or
  // Stop().
  std::optional<std::uint64_t> stall_after_bytes;
  // Stream: end the body cleanly (chunked terminator) after N bytes.
  std::optional<std::uint64_t> close_after_bytes;
  // Stream: reset the connection (TCP RST) once the client has received N bytes.
  std::optional<std::uint64_t> reset_after_bytes;
  // Entry i decides the (i+1)-th stream request alone, in arrival order over the object's life,
  // restarts included; the limits above do not apply to it. Later requests get those limits.
  // Only requests that would stream take an entry: authorised, a known channel, a valid mode,
  // live streaming enabled and no status or body override for the path.
  std::vector<StreamFault> stream_faults;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // required, else 401
  // Serve this file's bytes in a loop instead of the pattern; Start() fails if it is unreadable.
  std::string ts_file;
  // HTTPS with this certificate (the server's, optionally followed by the chain up to its CA) and
  // its private key, both PEM files, instead of plain HTTP; Start() fails if they do not load.
  struct Tls {
    std::string certificate_file;
    std::string key_file;
  };
  std::optional<Tls> tls;
};

struct RecordedRequest {
  std::string method, path, query, target;  // target = path and "?query" as sent
  std::multimap<std::string, std::string> headers;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on host, an IPv4 or IPv6 address ("127.0.0.1", "::1"), at port (0: any free one)
  // and returns once connections are accepted. After Stop() it may be called again, on the same
  // port too: the port is bound with SO_REUSEADDR, so the stopped run's closing connections do not
  // block it, while a port another server still listens on is refused. Recorded requests, counts
  // and the fault schedule's position carry over; streams begin anew at offset 0.
  bool Start(const std::string& host = "127.0.0.1", int port = 0);
  // Ends every stream, stalled ones included, and joins the server's threads.
  void Stop();
  int port() const;
  // "http://127.0.0.1:<port>", "https://..." with Options::tls; an IPv6 address is bracketed
  // ("http://[::1]:<port>") and an address of every interface is given as loopback's.
  std::string base_url() const;
  std::vector<RecordedRequest> Requests() const;
  // Requests for a live-stream path (/api/streams/live/...) so far, however they were answered.
  std::size_t StreamRequests() const;
  // Waits until at least `count` stream requests have arrived; false when `limit` passed first.
  bool WaitForStreamRequests(std::size_t count, std::chrono::milliseconds limit) const;
  std::uint64_t StreamBytesSent() const;  // all live streams so far
  int ActiveStreams() const;              // live stream responses currently open
  // The longest one write of a stream body blocked, over every stream so far: how long a
  // client that stopped reading held the server back, beyond what the kernel buffered.
  std::chrono::steady_clock::duration LongestBlockedSend() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro_sim
