#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host_kit {

// The memory of one loaded module: `size` bytes that sit at address `base` in
// the process and can be read at `bytes` (the same place, except in tests).
// Every read is checked against it, so a module without the records expected
// gives an answer, not a fault.
struct ImageView {
  std::uintptr_t base = 0;
  std::size_t size = 0;
  const std::uint8_t* bytes = nullptr;
};

// What MSVC's dynamic_cast does to cast an object to one of its classes by
// name, without the MSVC runtime: from the complete object locator just
// before the object's table (vftable[-1]) to the class hierarchy descriptor
// and its array of base classes, each with its type descriptor's decorated
// name (".?AVIBonDriver2@@"). The 64-bit records (locator signature 1) hold
// offsets from the image base; the 32-bit ones (signature 0) absolute
// addresses. pointer_size is the host process's (8 or 4).
//
// object is the address the cast starts from, vftable the address its first
// word holds; both records and table must lie inside image. Returns the
// address of the `target` sub-object when `source` and `target` are both
// public, unambiguous bases of the complete object; else nothing, with the
// reason in *why.
std::optional<std::uintptr_t> MsvcDynamicCast(const ImageView& image, std::uintptr_t object,
                                              std::uintptr_t vftable, std::size_t pointer_size,
                                              std::string_view source, std::string_view target,
                                              std::string* why);

}  // namespace host_kit
