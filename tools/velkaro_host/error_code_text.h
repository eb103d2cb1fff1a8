#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The number of a driver line's "error_code: N" or "error_code = N" (the
// driver's transfer error kinds, http::ErrorCode); nothing when it has none.
std::optional<int> ErrorCodeIn(std::string_view line);

// One short line for people: "(error 8: the server did not answer in time —
// ...)". Empty for 0 and for a number the driver does not use.
std::string ExplainErrorCode(int code);

}  // namespace host
