#pragma once

#include <string>

namespace platform {

// A UTF-8 decoder of the driver's own, used where the platform has none.
std::u16string DecodeUtf8(const char* text);

}  // namespace platform
