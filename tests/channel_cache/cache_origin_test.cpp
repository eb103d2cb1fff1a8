// The base URL a cache records and compares: never with its credentials.
#include "channel_cache/cache_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CacheOrigin, TheBaseUrlLosesItsUserAndPasswordAndNothingElse) {
  struct Case {
    const char* url;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"http://user:S3cr3t@192.168.1.10:8888", "http://192.168.1.10:8888"},
      {"https://user@tv.example/base", "https://tv.example/base"},
      {"http://user:pa@ss@host:1/base", "http://host:1/base"},  // an '@' inside the password
      {"http://user:p%40ss@host:1", "http://host:1"},
      {"user:S3cr3t@host:8888", "host:8888"},  // no scheme: libcurl guesses http
      {"http://host:1/path@x", "http://host:1/path@x"},
      {"http://host:1?who=a@b", "http://host:1?who=a@b"},
      {"http://[::1]:8888", "http://[::1]:8888"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(channel_cache::WithoutCredentials(c.url), c.stored);
  }
}

}  // namespace
