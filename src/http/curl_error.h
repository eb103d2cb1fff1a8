#pragma once

#include <curl/curl.h>

#include "http/response.h"

namespace http {

// The session's error for a failed libcurl result. The message is the detail
// libcurl (or the session, telling its own failures the same way) left in the
// error buffer, or else the code's general text.
Error ErrorFromCurl(CURLcode code, const char* error_buffer);

}  // namespace http
