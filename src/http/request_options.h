#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace http {

// How long a connection to the server may take. On loopback a connection takes
// a fraction of a millisecond, and a server on a LAN or behind a VPN answers
// one in well under a second; 3 s still covers one lost SYN, which the kernel
// sends again after its initial 1 s retransmission time-out. A server that is
// off or behind a wrong address never answers, and the host waits no longer.
inline constexpr std::chrono::milliseconds kConnectTimeout{3'000};

// What every request to the server carries, built once from the settings and
// applied to a session by Session::SetRequestOptions.
struct RequestOptions {
  struct Credentials {
    std::string user;
    std::string password;
  };

  // HTTP Basic authentication; an empty password still sends "user:".
  std::optional<Credentials> basic_auth{};
  // Absent: libcurl's own "curl/<version>".
  std::optional<std::string> user_agent{};
  // Used for both "http" and "https" URLs, chosen by the exact text before the
  // URL's first colon; absent: libcurl's default (its proxy environment).
  std::optional<std::string> proxy{};
  // Merged in order; names compare without letter case, so a name given again
  // keeps its first spelling and takes the later value.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  // PEM text of the CA certificates https requests trust (CaBlobBesideSystemStore
  // makes it trust the system's too); absent: the system's store alone.
  // Certificates are checked either way.
  std::optional<std::string> ca_certificates{};
};

}  // namespace http
