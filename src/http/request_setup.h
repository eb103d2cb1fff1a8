#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "http/origin.h"
#include "http/request_options.h"

namespace http {

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// Sets on the easy handle all that the request options make of the request to
// one hop of a chain: its URL, proxy, user agent, headers, credentials, trusted
// CA certificates and the
// connect and total bounds (the total one only with time_left, what remains
// until the deadline). The headers and Basic credentials go along only to the
// configured origin. header_list keeps the header list the handle points at.
void ApplyRequestOptions(CURL* easy, HeaderList& header_list, const RequestOptions& options,
                         const RedirectHop& hop,
                         std::optional<std::chrono::milliseconds> time_left);

// As HTTP header names compare.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace http
