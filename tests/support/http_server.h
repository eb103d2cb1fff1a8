#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace test {

// A cpp-httplib server on a free loopback port, serving on its own thread for
// as long as the object lives. Add handlers through server() before Start().
class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer() { Stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server() { return server_; }

  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the loop runs, so Stop() could hang without this.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A loopback port on which nothing listens: bound once to find it, then
// released, so connecting to it is refused.
inline int RefusingPort() {
  HttpServer server;
  server.Start();
  const int port = server.port();
  server.Stop();
  return port;
}

}  // namespace test
