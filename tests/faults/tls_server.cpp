/*
 * Runs an HTTPS server whose certificate openssl makes at start-up. Each step that fails returns
 * early from the constructor in a state where ok() is false, so callers check ok() before they use
 * the URL.
 */
#include "faults/tls_server.h"

#include <chrono>
#include <cstdlib>

namespace test {

SelfSignedTlsServer::SelfSignedTlsServer() {
  if (!dir_.created()) return;
  const std::string key = dir_.File("key.pem");
  const std::string cert = dir_.File("cert.pem");
  // The subject matches the address, so only the unknown issuer is wrong.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return;
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server_->is_valid()) return;
  server_->Get(".*", [this](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    res.set_content("{}", "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The server object is still valid after a failed bind, so it is dropped here to make ok()
  // answer false.
  if (port_ <= 0) {
    server_.reset();
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
  // The thread exists only if every step of the constructor succeeded; otherwise there is no loop
  // to stop.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace test
