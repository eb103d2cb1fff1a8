#include "e2e/driver_module.h"

#include "host_kit/utf16.h"

namespace test {

std::string ToUtf8(const BonDriverChar* text) {
  return text == nullptr ? "<null>" : host_kit::Utf16ToUtf8(text);
}

}  // namespace test
