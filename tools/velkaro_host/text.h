#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host_kit/utf16.h"

namespace host {

using host_kit::Utf16ToUtf8;

// For name matching: full-width ASCII forms and the ideographic space are
// folded to ASCII and letters to lower case, so "nhk" finds "ＮＨＫ総合".
std::string FoldForMatch(std::string_view utf8);

// Terminal columns the UTF-8 text takes (East Asian wide characters count two).
int DisplayWidth(std::string_view utf8);

// "1.23 MB", "512 B": decimal units, as transfer rates are usually quoted.
std::string FormatBytes(double bytes);
// "19,254,272"
std::string FormatCount(std::uint64_t value);

}  // namespace host
