/*
 * Decides whether a redirect may be followed and whether it stays on the configured server.
 * NextHop lets libcurl parse both URLs, reduces each to an origin of scheme, host, port and zone,
 * and carries the configured user and password over only when the origins match. Parsed handles
 * and parts are held by unique_ptr, so early returns free them.
 */
#include "http/origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace http {

namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

struct PartCleanup {
  void operator()(char* part) const { curl_free(part); }
};

// Read the way libcurl reads the URL of a transfer, so that the origin
// compared is the one the request goes to.
UrlHandle Parse(const std::string& url) {
  UrlHandle handle(curl_url());
  // An unknown scheme still parses here; NextHop is what limits a redirect to http and https.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                              CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

// The part as the URL has it (still percent-encoded); absent when missing.
std::optional<std::string> Part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::unique_ptr<char, PartCleanup> part(raw);
  return std::string(part.get());
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<Origin> OriginOf(CURLU* url) {
  auto scheme = Part(url, CURLUPART_SCHEME);
  auto host = Part(url, CURLUPART_HOST);
  // The default port is filled in, so an https URL with ":443" and one without a port give the
  // same origin. A scheme without a known default and no port written gives none.
  const auto port = Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  long number = 0;
  const char* end = port->data() + port->size();
  if (std::from_chars(port->data(), end, number).ptr != end) return std::nullopt;
  return Origin{Lower(std::move(*scheme)), Lower(std::move(*host)), number,
                Part(url, CURLUPART_ZONEID).value_or("")};
}

bool HasUserinfo(CURLU* url) { return Part(url, CURLUPART_USER) || Part(url, CURLUPART_PASSWORD); }

}  // namespace

std::optional<Origin> OriginOf(const std::string& url) {
  const UrlHandle handle = Parse(url);
  if (!handle) return std::nullopt;
  return OriginOf(handle.get());
}

// target should be a full URL: with the scheme guessed, a relative "next" would be read as a host
// of that name.
std::optional<RedirectHop> NextHop(const std::string& configured_url, const std::string& target) {
  const UrlHandle next = Parse(target);
  if (!next) return std::nullopt;
  const auto next_origin = OriginOf(next.get());
  if (!next_origin || (next_origin->scheme != "http" && next_origin->scheme != "https")) {
    return std::nullopt;
  }
  const UrlHandle configured = Parse(configured_url);
  // next_origin holds a value here, so a configured URL without a readable origin compares unequal
  // and the hop counts as leaving the server.
  if (!configured || OriginOf(configured.get()) != next_origin) return RedirectHop{target, false};
  // Userinfo in the target itself takes precedence, and without any configured there is nothing to
  // add.
  if (HasUserinfo(next.get()) || !HasUserinfo(configured.get())) return RedirectHop{target, true};

  const auto user = Part(configured.get(), CURLUPART_USER);
  const auto password = Part(configured.get(), CURLUPART_PASSWORD);
  // Both parts are still percent-encoded, as they are set again.
  if (curl_url_set(next.get(), CURLUPART_USER, user ? user->c_str() : nullptr, 0) != CURLUE_OK ||
      curl_url_set(next.get(), CURLUPART_PASSWORD, password ? password->c_str() : nullptr, 0) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  auto url = Part(next.get(), CURLUPART_URL);
  if (!url) return std::nullopt;
  return RedirectHop{std::move(*url), true};
}

}  // namespace http
