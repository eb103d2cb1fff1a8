#pragma once

#include <optional>
#include <string>

namespace http {

// Where a URL's requests go, compared as a browser compares origins: the
// scheme and the host without letter case, the scheme's default port made
// explicit. The host is compared as libcurl reads it (percent-decoded, IPv4
// numbers and IPv6 addresses in their usual form), never resolved.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
  // The interface of an IPv6 link-local address ("[fe80::1%25eth0]"), which
  // libcurl keeps apart from the host: the same address on another link is
  // another machine.
  std::string zone{};

  bool operator==(const Origin&) const = default;
};

// Absent for a URL libcurl cannot read or whose port it cannot tell.
std::optional<Origin> OriginOf(const std::string& url);

// The next request of a redirect chain.
struct RedirectHop {
  std::string url;
  // The target is the configured server's origin: the configured headers and
  // credentials go along. Back at the origin, a URL without userinfo takes the
  // configured URL's, as the first request had it.
  bool same_origin = false;
};

// The hop to the target of a redirect (an absolute URL, as libcurl resolves
// one) from a chain begun at configured_url. Absent when the target is not
// followed: only http and https are, and only a URL libcurl can read.
std::optional<RedirectHop> NextHop(const std::string& configured_url, const std::string& target);

}  // namespace http
