#include "http/origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct HopCase {
  const char* configured;
  const char* target;
  // Absent: the redirect is not followed.
  std::optional<http::RedirectHop> hop;
};

http::RedirectHop Origin(const char* url) { return {url, true}; }
http::RedirectHop Foreign(const char* url) { return {url, false}; }

TEST(NextHop, CarriesTheSecretsOnlyToTheConfiguredOrigin) {
  const HopCase cases[] = {
      {"http://127.0.0.1:8888/api/config", "http://127.0.0.1:8888/x",
       Origin("http://127.0.0.1:8888/x")},
      {"http://127.0.0.1:8888/api", "http://127.0.0.1:8889/x", Foreign("http://127.0.0.1:8889/x")},
      {"http://127.0.0.1:8888/api", "http://localhost:8888/x", Foreign("http://localhost:8888/x")},
      {"http://127.0.0.1:8888/api", "https://127.0.0.1:8888/x",
       Foreign("https://127.0.0.1:8888/x")},
      {"https://server/api", "http://server:443/x", Foreign("http://server:443/x")},
      // Scheme and host without letter case, the default port made explicit.
      {"http://server/api", "http://server:80/x", Origin("http://server:80/x")},
      {"HTTPS://Server/api", "https://SERVER:443/x", Origin("https://SERVER:443/x")},
      {"http://server:08888/api", "http://server:8888/x", Origin("http://server:8888/x")},
      {"http://[::1]:8888/api", "http://[::1]:8888/x", Origin("http://[::1]:8888/x")},
      {"http://[::1]/api", "http://[::1]:80/x", Origin("http://[::1]:80/x")},
      {"https://[::1]:443/api", "https://[::1]/x", Origin("https://[::1]/x")},
      {"http://[::1]:8888/api", "http://[0:0:0:0:0:0:0:1]:8888/x",
       Origin("http://[0:0:0:0:0:0:0:1]:8888/x")},
      {"http://[::1]:8888/api", "http://127.0.0.1:8888/x", Foreign("http://127.0.0.1:8888/x")},
      {"http://[::1]:8888/api", "http://localhost:8888/x", Foreign("http://localhost:8888/x")},
      {"http://u:p@[::1]:8888/api", "http://[::1]:8888/x", Origin("http://u:p@[::1]:8888/x")},
      // A link-local address names a machine only together with its link.
      {"http://[fe80::1%25eth0]:8888/api", "http://[fe80::1%25eth0]:8888/x",
       Origin("http://[fe80::1%25eth0]:8888/x")},
      {"http://[fe80::1%25eth0]:8888/api", "http://[fe80::1%25eth1]:8888/x",
       Foreign("http://[fe80::1%25eth1]:8888/x")},
      {"http://[fe80::1%25eth0]:8888/api", "http://[fe80::1]:8888/x",
       Foreign("http://[fe80::1]:8888/x")},
      // The host as libcurl connects to it, not as spelled.
      {"http://0x7f.0.0.1:8888/api", "http://127.0.0.1:8888/x", Origin("http://127.0.0.1:8888/x")},
      {"http://server:8888/api", "http://server.:8888/x", Foreign("http://server.:8888/x")},
      {"http://server:8888/api", "http://server.example:8888/x",
       Foreign("http://server.example:8888/x")},
      // libcurl takes a URL without a scheme for http.
      {"127.0.0.1:8888/api", "http://127.0.0.1:8888/x", Origin("http://127.0.0.1:8888/x")},
      // Back at the origin, the userinfo of the configured URL comes along,
      // encoded as it was; a target's own userinfo stays, a foreign one gets none.
      {"http://u:p%40q@server:8888/api", "http://server:8888/x",
       Origin("http://u:p%40q@server:8888/x")},
      {"http://u@server/api", "http://server/x", Origin("http://u@server/x")},
      {"http://u:p@server/api", "http://v:w@server/x", Origin("http://v:w@server/x")},
      {"http://u:p@server/api", "http://other/x", Foreign("http://other/x")},
      // Only http and https are followed.
      {"http://server/api", "ftp://server/x", std::nullopt},
      {"http://server/api", "file:///etc/passwd", std::nullopt},
      {"http://server/api", "gopher://server/x", std::nullopt},
      {"http://server/api", "velkaro://server/x", std::nullopt},
      {"http://server/api", "http://server:65536/x", std::nullopt},
      {"http://server/api", "", std::nullopt},
      // A configured URL libcurl cannot read shares no origin.
      {"http://[::1/api", "http://[::1]/x", Foreign("http://[::1]/x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + " -> " + c.target);
    const auto hop = http::NextHop(c.configured, c.target);
    ASSERT_EQ(hop.has_value(), c.hop.has_value());
    if (!hop) continue;
    EXPECT_EQ(hop->url, c.hop->url);
    EXPECT_EQ(hop->same_origin, c.hop->same_origin);
  }
}

TEST(OriginOf, MakesTheDefaultPortExplicitAndIgnoresLetterCase) {
  EXPECT_EQ(http::OriginOf("HTTP://Server.Example/path?q#f"),
            (http::Origin{"http", "server.example", 80}));
  EXPECT_EQ(http::OriginOf("https://user:secret@[::1]/"), (http::Origin{"https", "[::1]", 443}));
  EXPECT_EQ(http::OriginOf("velkaro://server/"), std::nullopt);  // no port to tell
  EXPECT_EQ(http::OriginOf("http://server:99999/"), std::nullopt);
}

}  // namespace
