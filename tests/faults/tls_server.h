#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "host_kit/temp_dir.h"

namespace test {

// An HTTPS server on a free loopback port whose certificate, made for
// 127.0.0.1 when the server starts, is signed by itself: no trust store knows
// it. It counts the requests that got through the handshake.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer();
  ~SelfSignedTlsServer();
  SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
  SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

  bool ok() const { return server_ != nullptr && server_->is_valid(); }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The server's certificate, its own issuer.
  std::string certificate_file() const { return dir_.File("cert.pem"); }
  int requests() const { return requests_; }

 private:
  host_kit::TempDir dir_{"velkaro-tls"};
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

}  // namespace test
