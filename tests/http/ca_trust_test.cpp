// The CA certificates of the request options: trusted on every hop of a
// chain, and put beside the system's certificates where libcurl lets a blob
// take the place of its own CA file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/test_ca.h"
#include "host_kit/temp_dir.h"
#include "http/ca_certificates.h"
#include "http/session.h"
#include "support/files.h"

namespace {

TEST(CaBlobBesideSystemStore, AddsTheSystemBundleOnlyWhereTheBlobWouldReplaceIt) {
  host_kit::TempDir dir;
  ASSERT_TRUE(dir.created());
  const std::string bundle = dir.File("bundle.crt");
  std::ofstream(bundle, std::ios::binary) << "system certificates";
  const std::string extra = "home CA";
  struct Case {
    const char* name;
    http::SystemCaLocations system;
    std::string blob;
  };
  const std::vector<Case> cases = {
      // The directory stays in force beside a blob.
      {"FileAndDirectory", {bundle, dir.path().string()}, extra},
      {"DirectoryOnly", {std::nullopt, dir.path().string()}, extra},
      {"FileOnly", {bundle, std::nullopt}, "system certificates\nhome CA"},
      // Schannel: the operating system's store, which no blob can join.
      {"Neither", {}, extra},
      // libcurl fails every https request then, the blob or not.
      {"UnreadableFile", {dir.File("missing.crt"), std::nullopt}, extra},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::CaBlobBesideSystemStore(extra, c.system), c.blob);
  }
}

// An HTTPS server on a free loopback port with a certificate of the test CA.
class TlsServer {
 public:
  explicit TlsServer(const test::TestCa& ca)
      : server_(ca.server_tls().certificate_file.c_str(), ca.server_tls().key_file.c_str()) {}
  ~TlsServer() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  httplib::SSLServer& server() { return server_; }
  bool Start() {
    if (!server_.is_valid()) return false;
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

// A redirect to another server's origin goes without the configured secrets,
// but the CA is no secret: the next hop is checked against it too.
TEST(CaTrust, HoldsForEveryHopOfARedirectChain) {
  const test::TestCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the certificates";
  TlsServer final_server(ca);
  final_server.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("final", "text/plain");
  });
  ASSERT_TRUE(final_server.Start());
  TlsServer first_server(ca);
  first_server.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(final_server.Url() + "/final");
  });
  ASSERT_TRUE(first_server.Start());

  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    http::Session session;
    session.SetUrl(first_server.Url() + "/start");
    http::RequestOptions options;
    if (trusted) options.ca_certificates = test::ReadFile(ca.certificate_file());
    session.SetRequestOptions(options);
    const http::Response response = session.Get();
    if (trusted) {
      EXPECT_EQ(response.error.code, http::ErrorCode::Ok) << response.error.message;
      EXPECT_EQ(response.status_code, 200);
      EXPECT_EQ(response.text, "final");
    } else {
      EXPECT_EQ(response.error.code, http::ErrorCode::SslRemoteCertificateError);
      EXPECT_EQ(response.status_code, 0);
    }
  }
}

}  // namespace
