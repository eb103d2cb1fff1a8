#pragma once

#include <string>

namespace host_kit {

// Driver texts are NUL-terminated UTF-16; null gives an empty text. Unpaired
// surrogates become U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(const char16_t* text);

void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace host_kit
