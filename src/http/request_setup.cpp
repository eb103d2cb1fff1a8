#include "http/request_setup.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace http {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A name given again keeps its first spelling and takes the later value.
Headers Merged(const Headers& headers) {
  Headers merged;
  for (const auto& header : headers) {
    const auto known = std::find_if(merged.begin(), merged.end(), [&header](const auto& kept) {
      return EqualsIgnoringCase(kept.first, header.first);
    });
    if (known != merged.end()) {
      known->second = header.second;
    } else {
      merged.push_back(header);
    }
  }
  return merged;
}

HeaderList BuildHeaderList(const Headers& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : Merged(headers)) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(list, line.c_str());
    if (extended != nullptr) list = extended;
  }
  return HeaderList(list);
}

std::string DefaultUserAgent() {
  return std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void ApplyRequestOptions(CURL* easy, HeaderList& header_list, const RequestOptions& options,
                         const RedirectHop& hop,
                         std::optional<std::chrono::milliseconds> time_left) {
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());

  // The proxy serves exactly the schemes "http" and "https"; any other
  // spelling goes without it, to libcurl's default.
  const std::string scheme = hop.url.substr(0, hop.url.find(':'));
  const bool proxied = options.proxy && (scheme == "http" || scheme == "https");
  curl_easy_setopt(easy, CURLOPT_PROXY, proxied ? options.proxy->c_str() : nullptr);

  // libcurl copies every string option, but not the header list: the old list
  // goes only once the handle points at the new one.
  curl_easy_setopt(easy, CURLOPT_USERAGENT,
                   options.user_agent ? options.user_agent->c_str() : DefaultUserAgent().c_str());
  HeaderList headers = hop.same_origin ? BuildHeaderList(options.headers) : nullptr;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  header_list = std::move(headers);
  // Basic is libcurl's default scheme.
  const std::string credentials =
      options.basic_auth ? options.basic_auth->user + ":" + options.basic_auth->password : "";
  curl_easy_setopt(easy, CURLOPT_USERPWD,
                   hop.same_origin && options.basic_auth ? credentials.c_str() : nullptr);

  // On every hop, a redirect's too: trusting a CA reveals nothing to a server.
  // libcurl keeps a copy of the blob. Schannel checks revocation of every
  // certificate of the chain, and a private CA seldom publishes a revocation
  // list: "best effort" lets an unknown or unreachable list pass, a revoked
  // certificate still fails. OpenSSL's back end checks no revocation anyway.
  if (options.ca_certificates) {
    curl_blob blob{const_cast<char*>(options.ca_certificates->data()),
                   options.ca_certificates->size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  } else {
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, 0L);
  }

  auto connect = options.connect_timeout;
  long total_ms = 0;  // libcurl's "no bound"
  if (time_left) {
    connect = std::min(connect, *time_left);
    total_ms = static_cast<long>(time_left->count());
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total_ms);
}

}  // namespace http
