/*
 * Runs an HTTP or HTTPS server that answers JSON queries about a configured channel list and
 * streams paced transport data, with delays, refusals and stream faults. A request meets PreRoute
 * first, which records it, waits, checks credentials and applies overrides; what it leaves
 * unhandled goes to the handlers set in Route. ServeStream hands the body to a LiveStream, which
 * reports back to Impl through StreamHost from worker threads, so counters there are atomic or
 * behind one of three mutexes. Start loads, binds and then listens on its own thread; Stop must
 * end streams before it joins that thread.
 */
#include "velkaro_sim/sim_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "velkaro_sim/channel_json.h"
#include "velkaro_sim/connection_socket.h"
#include "velkaro_sim/live_stream.h"
#include "velkaro_sim/stop_signal.h"

namespace velkaro_sim {
namespace {

// Every open stream holds one worker; many drivers at once must not queue behind each other.
constexpr std::size_t kWorkerThreads = 64;
// Back-pressure from a client that stops reading must not drop it quickly, as a real server
// buffers; Stop() does not wait for this, it shuts the stream sockets down.
constexpr time_t kWriteTimeoutSeconds = 60;
// The library's stop() waits for idle keep-alive connections to time out, so each connection
// serves one request (the driver opens a connection per request anyway), and a client that
// connects without sending holds a worker this long at most.
constexpr time_t kRequestWaitSeconds = 2;
constexpr const char* kLiveStreamPrefix = "/api/streams/live/";
constexpr std::chrono::milliseconds kNoDelay{0};

// The library's default is SO_REUSEPORT, which would let a restarted server bind beside one that
// still listens and share its connections; SO_REUSEADDR only lets it past connections that the
// stopped run is still closing.
void ReuseAddress(int socket) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Sets at most one limit and leaves the others as they came. ServeStream has already answered
// kBusy with a 503, and kNone sets nothing, so that stream has no scheduled end.
void ApplyFault(const StreamFault& fault, LiveStream::Settings& settings) {
  switch (fault.kind) {
    case StreamFault::Kind::kResetAfter:
      settings.reset_after_bytes = fault.bytes;
      break;
    case StreamFault::Kind::kCloseAfter:
      settings.close_after_bytes = fault.bytes;
      break;
    case StreamFault::Kind::kStallAfter:
      settings.stall_after_bytes = fault.bytes;
      break;
    case StreamFault::Kind::kNone:
    case StreamFault::Kind::kBusy:
      break;
  }
}

std::string ErrorBody(int status, const std::string& text) {
  return nlohmann::json{{"code", status}, {"errors", text}}.dump();
}

void SetJson(httplib::Response& res, const nlohmann::json& body) {
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void SetError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(ErrorBody(status, text), "application/json; charset=utf-8");
}

// The whole text must be the number: "12x" stops short of end, " 12" and "+12" do not parse, and a
// value too large for T reports an error, so each gives nullopt. "-1" passes for a signed T.
template <typename T>
std::optional<T> ParseInteger(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

const std::vector<std::string> kLiveModes = {"1080p", "720p", "480p", "360p"};
const std::vector<std::string> kLowLatencyModes = {"720p", "480p", "360p"};

}  // namespace

// Workers read options and ts_data without a lock. That holds because neither changes once the
// listener runs: only LoadTsFile writes ts_data, and Start calls it before it launches the thread.
struct Server::Impl : StreamHost {
  explicit Impl(Options opts) : options(std::move(opts)) {}

  // StreamHost
  const StopSignal& stop_signal() const override { return stop; }
  void StreamOpened(std::optional<int> socket) override {
    std::lock_guard<std::mutex> lock(streams_mutex);
    ++active_streams;
    if (socket) stream_sockets.insert(*socket);
  }
  void StreamClosed(std::optional<int> socket) override {
    std::lock_guard<std::mutex> lock(streams_mutex);
    --active_streams;
    if (socket) stream_sockets.erase(*socket);
  }
  void BytesSent(std::uint64_t n) override { bytes_sent += n; }
  // Keeps a running maximum without a lock. A failed exchange reloads longest with the stored
  // value, so the loop tests again: with 5 stored and 7 to report, another thread storing 9 first
  // ends the loop and 9 stays.
  void SendTook(std::chrono::steady_clock::duration took) override {
    const auto ticks = took.count();
    auto longest = longest_send.load();
    while (ticks > longest && !longest_send.compare_exchange_weak(longest, ticks)) {
    }
  }

  void ShutdownStreams() {
    // A stream's socket stays open while it is registered: its response unregisters before the
    // library closes the connection.
    std::lock_guard<std::mutex> lock(streams_mutex);
    for (int socket : stream_sockets) ShutdownSocket(socket);
  }

  const SimChannel* FindChannel(std::int64_t id) const {
    for (const SimChannel& channel : options.channels) {
      if (channel.id == id) return &channel;
    }
    return nullptr;
  }

  void Record(const httplib::Request& req) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    const std::size_t question = req.target.find('?');
    if (question != std::string::npos) record.query = req.target.substr(question + 1);
    record.headers.insert(req.headers.begin(), req.headers.end());
    const bool stream_request = req.path.rfind(kLiveStreamPrefix, 0) == 0;
    {
      // The list and the counter change under one lock, so whoever wakes in WaitForStreamRequests
      // finds the counted requests already in Requests().
      std::lock_guard<std::mutex> lock(requests_mutex);
      requests.push_back(std::move(record));
      if (stream_request) ++stream_requests;
    }
    if (stream_request) requests_changed.notify_all();
  }

  // The schedule's entry for this stream request, or nothing once the schedule is used up.
  std::optional<StreamFault> NextScheduledFault() {
    // Reading and advancing in one locked step keeps two simultaneous requests from taking the
    // same entry. With {Busy, None} the first request gets the 503, the second streams and the
    // third gets nullopt.
    std::lock_guard<std::mutex> lock(schedule_mutex);
    if (next_fault >= options.stream_faults.size()) return std::nullopt;
    return options.stream_faults[next_fault++];
  }

  bool Authorized(const httplib::Request& req) const {
    if (!options.basic_auth) return true;
    const std::string expected = httplib::make_basic_authentication_header(
                                     options.basic_auth->first, options.basic_auth->second)
                                     .second;
    return req.has_header("Authorization") && req.get_header_value("Authorization") == expected;
  }

  // Recording comes before the delay, so a test can see a request arrive while its answer is still
  // held back. The credentials come before the overrides, so a 401 wins over status_by_path.
  // Returning Handled keeps the library from calling the route handlers.
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res) {
    Record(req);
    const bool stream = req.path.rfind(kLiveStreamPrefix, 0) == 0;
    const auto delay =
        options.delay_before_status + (stream ? options.stream_delay_before_status : kNoDelay);
    // Waiting on the signal rather than sleeping lets Stop cut the delay short; the request is
    // then answered as usual.
    if (delay.count() > 0) stop.WaitFor(delay);
    if (!Authorized(req)) {
      res.set_header("WWW-Authenticate", "Basic realm=\"Velkaro\"");
      SetError(res, 401, "Unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto status = options.status_by_path.find(req.path);
    const auto body = options.body_by_path.find(req.path);
    // Either override alone is enough: a body without a status is sent with 200, and a status
    // without a body, say 503, gets {"code":503,"errors":"Simulated status"}.
    if (status == options.status_by_path.end() && body == options.body_by_path.end()) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = status != options.status_by_path.end() ? status->second : 200;
    res.set_content(body != options.body_by_path.end() ? body->second
                                                       : ErrorBody(res.status, "Simulated status"),
                    "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }

  nlohmann::json ConfigJson() const {
    auto has_type = [this](const char* type) {
      for (const SimChannel& channel : options.channels) {
        if (channel.channel_type == type) return true;
      }
      return false;
    };
    return {{"isEnableTSLiveStream", options.enable_live_streaming},
            {"enableLiveStreaming", options.enable_live_streaming},
            {"broadcast",
             {{"GR", has_type("GR")},
              {"BS", has_type("BS")},
              {"CS", has_type("CS")},
              {"SKY", has_type("SKY")}}},
            {"mpegTsStreaming", kLiveModes},
            {"streamConfig",
             {{"live", {{"ts", {{"m2ts", kLiveModes}, {"m2tsll", kLowLatencyModes}}}}}}}};
  }

  nlohmann::json ChannelsJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const SimChannel& channel : options.channels) list.push_back(ChannelToJson(channel));
    return list;
  }

  nlohmann::json BroadcastingJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const SimChannel& channel : options.channels) {
      if (channel.broadcasting) {
        list.push_back(
            {{"channel", ChannelToJson(channel)}, {"programs", nlohmann::json::array()}});
      }
    }
    return list;
  }

  // The checks run in a fixed order, 404, 400, 403, and the fault schedule is asked last, so a
  // request refused by them uses up no entry.
  void ServeStream(const httplib::Request& req, httplib::Response& res) {
    const auto id = ParseInteger<std::int64_t>(req.matches[1].str());
    const SimChannel* channel = id ? FindChannel(*id) : nullptr;
    if (channel == nullptr) return SetError(res, 404, "Channel is not Found");
    // Only the form of mode is checked: mode=99 is accepted and streams the same bytes as mode=0.
    if (!req.has_param("mode") || !ParseInteger<int>(req.get_param_value("mode"))) {
      return SetError(res, 400, "mode is invalid");
    }
    if (!options.enable_live_streaming) return SetError(res, 403, "Live streaming is disabled");

    LiveStream::Settings settings;
    settings.program_number = static_cast<std::uint16_t>(channel->service_id & 0xffff);
    settings.rate_bytes_per_second = options.rate_bytes_per_second;
    // A scheduled entry replaces all three limits from options, so a None entry streams on even
    // where close_after_bytes is set.
    if (const std::optional<StreamFault> fault = NextScheduledFault()) {
      if (fault->kind == StreamFault::Kind::kBusy) {
        return SetError(res, 503, "Tuner is busy");
      }
      ApplyFault(*fault, settings);
    } else {
      settings.stall_after_bytes = options.stall_after_bytes;
      settings.close_after_bytes = options.close_after_bytes;
      settings.reset_after_bytes = options.reset_after_bytes;
    }
    // The stream gets a pointer, not a copy, so ts_data must stay unchanged until Stop has joined
    // the workers.
    settings.ts_data = ts_data.empty() ? nullptr : &ts_data;
    const std::optional<int> socket = FindConnectionSocket(req.local_port, req.remote_port);
    // The library stores the provider as a copyable function and calls it after ServeStream has
    // returned, repeatedly; the shared pointer keeps the stream alive until the last copy is gone.
    auto stream = std::make_shared<LiveStream>(*this, settings, socket);
    res.set_chunked_content_provider("video/mp2t", [stream](std::size_t, httplib::DataSink& sink) {
      return stream->Provide(sink);
    });
  }

  void Route(httplib::Server& http) {
    http.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
    http.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
      SetJson(res, ConfigJson());
    });
    http.Get("/api/channels", [this](const httplib::Request&, httplib::Response& res) {
      SetJson(res, ChannelsJson());
    });
    for (const char* path : {"/api/schedule/broadcasting", "/api/schedules/broadcasting"}) {
      http.Get(path, [this](const httplib::Request&, httplib::Response& res) {
        SetJson(res, BroadcastingJson());
      });
    }
    http.Get(
        R"(/api/streams/live/([^/]+)/(mpegts|m2ts))",
        [this](const httplib::Request& req, httplib::Response& res) { ServeStream(req, res); });
    // The library calls this for any status from 400 up, so the empty-body test keeps the texts
    // that SetError and the overrides have set. An unmatched path comes with no body and gets "Not
    // Found".
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) SetError(res, res.status, "Not Found");
    });
  }

  // Reads the file once: a later Start finds ts_data filled and keeps it, even if the file has
  // changed. An empty file fails the start, since there is nothing to loop over.
  bool LoadTsFile() {
    if (options.ts_file.empty() || !ts_data.empty()) return true;
    std::ifstream file(options.ts_file, std::ios::binary);
    if (!file) return false;
    std::stringstream bytes;
    bytes << file.rdbuf();
    ts_data = bytes.str();
    return !ts_data.empty();
  }

  Options options;
  std::string ts_data;
  // One per run: the library's server is not made to listen again after stop().
  std::unique_ptr<httplib::Server> http;
  // Joinable means a run is in progress or still has to be joined; Start refuses and Stop acts on
  // that alone.
  std::thread listener;
  std::atomic<bool> listener_done{false};
  std::atomic<bool> workers_started{false};
  std::string host;
  int port = -1;
  StopSignal stop;

  mutable std::mutex requests_mutex;
  mutable std::condition_variable requests_changed;
  std::vector<RecordedRequest> requests;
  std::size_t stream_requests = 0;

  std::mutex schedule_mutex;
  std::size_t next_fault = 0;

  // Guards active_streams and stream_sockets, which change together.
  mutable std::mutex streams_mutex;
  int active_streams = 0;
  std::set<int> stream_sockets;
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::chrono::steady_clock::rep> longest_send{0};
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(); }

// A false result after the thread was launched still leaves it to be joined, so Stop must come
// before the next attempt; earlier failures leave nothing to join.
bool Server::Start(const std::string& host, int port) {
  Impl& impl = *impl_;
  if (impl.listener.joinable() || !impl.LoadTsFile()) return false;
  // The previous run's threads have all ended in Stop(), so nothing waits on the signal.
  impl.stop.Reset();
  impl.listener_done = false;
  if (const auto& tls = impl.options.tls) {
    impl.http =
        std::make_unique<httplib::SSLServer>(tls->certificate_file.c_str(), tls->key_file.c_str());
  } else {
    impl.http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *impl.http;
  if (!http.is_valid()) return false;
  impl.workers_started = false;
  // The pool's threads exist once its constructor returns: Start waits for
  // that, so a caller that counts its process's threads counts all of them.
  http.new_task_queue = [&impl] {
    auto* pool = new httplib::ThreadPool(kWorkerThreads);
    impl.workers_started = true;
    return pool;
  };
  // The library applies these options when it creates the socket, so they must be set before the
  // bind below.
  http.set_socket_options(ReuseAddress);
  http.set_write_timeout(kWriteTimeoutSeconds, 0);
  http.set_keep_alive_max_count(1);
  http.set_keep_alive_timeout(kRequestWaitSeconds);
  impl.Route(http);
  // bind_to_any_port returns the chosen port or a negative value, while bind_to_port returns only
  // success, so a taken port 8080 is mapped to -1.
  impl.port = port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
  if (impl.port <= 0) return false;
  impl.host = host;
  impl.listener = std::thread([&impl, &http] {
    http.listen_after_bind();
    impl.listener_done = true;
  });
  // The library offers no readiness wait, and stop() is ignored until its loop runs.
  while (!(http.is_running() && impl.workers_started) && !impl.listener_done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !impl.listener_done;
}

void Server::Stop() {
  Impl& impl = *impl_;
  if (!impl.listener.joinable()) return;
  // The signal ends timed waits such as PreRoute's delay, and the socket shutdown ends blocked
  // writes. Without them the join below would last as long as the slowest worker.
  impl.stop.Raise();
  impl.ShutdownStreams();
  impl.http->stop();
  // The library's loop ends by joining its workers, so every stream is over after this.
  impl.listener.join();
}

int Server::port() const { return impl_->port; }

std::string Server::base_url() const {
  std::string host = impl_->host;
  if (host.empty() || host == "0.0.0.0") {
    host = "127.0.0.1";
  } else if (host == "::") {
    host = "::1";
  }
  // A URL's host holds a colon only as an IPv6 address in brackets: bare, the
  // address's last group would read as the port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const char* scheme = impl_->options.tls ? "https://" : "http://";
  return scheme + host + ":" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->requests_mutex);
  return impl_->requests;
}

std::size_t Server::StreamRequests() const {
  std::lock_guard<std::mutex> lock(impl_->requests_mutex);
  return impl_->stream_requests;
}

// The count runs over the object's whole life, so to await a new request pass StreamRequests() + 1
// taken beforehand. A count already reached returns at once, as the condition is tested before the
// first wait.
bool Server::WaitForStreamRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->requests_mutex);
  return impl_->requests_changed.wait_for(lock, limit,
                                          [&] { return impl_->stream_requests >= count; });
}

std::uint64_t Server::StreamBytesSent() const { return impl_->bytes_sent; }

std::chrono::steady_clock::duration Server::LongestBlockedSend() const {
  return std::chrono::steady_clock::duration(impl_->longest_send.load());
}

int Server::ActiveStreams() const {
  std::lock_guard<std::mutex> lock(impl_->streams_mutex);
  return impl_->active_streams;
}

}  // namespace velkaro_sim
