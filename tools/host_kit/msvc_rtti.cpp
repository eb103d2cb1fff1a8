/*
 * Does the work of MSVC's dynamic_cast by reading run-time type records as plain bytes from a
 * mapped library image. MsvcDynamicCast goes from the slot before the vftable to the object
 * locator, from there to the class hierarchy and its base descriptors, and finally adds the target
 * base's displacement to the start of the complete object. Record reads go through RecordReader,
 * whose bounds checks turn a bad address into an empty optional, which becomes a reason in *why.
 * The object itself is not read, only its address is used.
 */
#include "host_kit/msvc_rtti.h"

#include <cstring>
#include <vector>

namespace host_kit {
namespace {

constexpr std::uint32_t kSignature32 = 0;
constexpr std::uint32_t kSignature64 = 1;
// Class hierarchy attributes: multiple and virtual inheritance.
constexpr std::uint32_t kMultipleInheritance = 0x1;
constexpr std::uint32_t kVirtualInheritance = 0x2;
// Base class attributes: not public, ambiguous.
constexpr std::uint32_t kBaseNotVisible = 0x1;
constexpr std::uint32_t kBaseAmbiguous = 0x2;
// No class has this many bases; a larger count is not a hierarchy descriptor.
constexpr std::uint32_t kMaxBases = 1024;
// Limits the search for the terminating NUL; a name with none in this many characters is rejected.
constexpr std::size_t kMaxNameLength = 4096;

// One entry of the hierarchy: mdisp is the base's byte offset in the complete object, and pdisp is
// -1 unless the base is reached through a virtual base table.
struct Base {
  std::string name;
  std::int32_t mdisp = 0;
  std::int32_t pdisp = 0;
  std::uint32_t attributes = 0;
};

// Reads records of one signature: references are image-relative offsets
// (64-bit) or absolute addresses (32-bit), both 32 bits wide.
class RecordReader {
 public:
  RecordReader(const ImageView& image, bool relative) : image_(image), relative_(relative) {}

  // Subtracts only after address is known to be at or above the base, and compares the bytes left
  // instead of adding sizes, so nothing wraps. In an image of 0x1000 bytes a 4-byte value at
  // offset 0xFFC passes with 4 left; at 0xFFD it fails with 3.
  template <typename Value>
  std::optional<Value> At(std::uintptr_t address) const {
    if (address < image_.base || address - image_.base > image_.size ||
        image_.size - (address - image_.base) < sizeof(Value)) {
      return std::nullopt;
    }
    Value value;
    // Copied rather than dereferenced, since address may not be aligned for Value.
    std::memcpy(&value, image_.bytes + (address - image_.base), sizeof value);
    return value;
  }

  // Reads a full-width absolute pointer, whatever form the references between records take.
  std::optional<std::uintptr_t> Pointer(std::uintptr_t address, std::size_t size) const {
    if (size == 8) {
      const auto value = At<std::uint64_t>(address);
      return value ? std::optional<std::uintptr_t>(static_cast<std::uintptr_t>(*value))
                   : std::nullopt;
    }
    const auto value = At<std::uint32_t>(address);
    return value ? std::optional<std::uintptr_t>(*value) : std::nullopt;
  }

  // A 32-bit reference to another record, as an address.
  std::optional<std::uintptr_t> Reference(std::uintptr_t address) const {
    const auto value = At<std::uint32_t>(address);
    if (!value) return std::nullopt;
    // With base 0x180000000, a relative value of 0x2340 gives 0x180002340; a 32-bit image stores
    // the address itself.
    return relative_ ? image_.base + *value : std::uintptr_t{*value};
  }

  std::optional<std::string> Name(std::uintptr_t address) const {
    std::string name;
    for (std::size_t i = 0; i < kMaxNameLength; ++i) {
      const auto c = At<char>(address + i);
      if (!c) return std::nullopt;
      if (*c == '\0') return name;
      name += *c;
    }
    return std::nullopt;
  }

 private:
  // Held by reference, so the ImageView must outlive the reader.
  const ImageView& image_;
  bool relative_;
};

}  // namespace

std::optional<std::uintptr_t> MsvcDynamicCast(const ImageView& image, std::uintptr_t object,
                                              std::uintptr_t vftable, std::size_t pointer_size,
                                              std::string_view source, std::string_view target,
                                              std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<std::uintptr_t> {
    *why = reason;
    return std::nullopt;
  };
  const std::uint32_t signature = pointer_size == 8 ? kSignature64 : kSignature32;
  const RecordReader reader(image, signature == kSignature64);
  // MSVC keeps the locator's address in the slot just before the vftable's first entry.
  const auto locator = reader.Pointer(vftable - pointer_size, pointer_size);
  if (!locator) return fail("its table of operations is not inside the library's image");
  const std::string no_record =
      "it has no MSVC run-time type record, which hosts built with MSVC need to cast it";
  const auto locator_signature = reader.At<std::uint32_t>(*locator);
  if (!locator_signature || *locator_signature != signature) return fail(no_record);
  // Only the 64-bit locator has this sixth field; the 32-bit one ends at 20 bytes.
  if (signature == kSignature64) {
    // The locator's offset of itself: it gives the runtime the image base.
    const auto self = reader.At<std::uint32_t>(*locator + 20);
    if (!self || image.base + *self != *locator) return fail(no_record);
  }
  // The offset at +4 says how far into the complete object the part with this vftable lies.
  const auto offset = reader.At<std::uint32_t>(*locator + 4);
  const auto hierarchy = reader.Reference(*locator + 16);
  if (!offset || !hierarchy) return fail(no_record);
  const auto hierarchy_attributes = reader.At<std::uint32_t>(*hierarchy + 4);
  const auto base_count = reader.At<std::uint32_t>(*hierarchy + 8);
  const auto base_array = reader.Reference(*hierarchy + 12);
  if (!hierarchy_attributes || !base_count || !base_array || *base_count == 0 ||
      *base_count > kMaxBases) {
    return fail(no_record);
  }
  if (*hierarchy_attributes & kVirtualInheritance)
    return fail("its class has virtual bases, which no BonDriver has");

  // The array starts with the class itself, followed by its bases, so bases.front() names the
  // object's real class; the zero check above ensures that entry exists.
  std::vector<Base> bases;
  for (std::uint32_t i = 0; i < *base_count; ++i) {
    const auto descriptor = reader.Reference(*base_array + 4 * i);
    if (!descriptor) return fail(no_record);
    const auto type = reader.Reference(*descriptor);
    const auto mdisp = reader.At<std::int32_t>(*descriptor + 8);
    const auto pdisp = reader.At<std::int32_t>(*descriptor + 12);
    const auto attributes = reader.At<std::uint32_t>(*descriptor + 20);
    // The decorated name follows the type_info table and the runtime's spare word.
    const auto name = type ? reader.Name(*type + 2 * pointer_size) : std::nullopt;
    if (!mdisp || !pdisp || !attributes || !name || !name->starts_with(".?A"))
      return fail(no_record);
    bases.push_back({*name, *mdisp, *pdisp, *attributes});
  }

  // For an object at 0x5008 with offset 8 the complete object starts at 0x5000, and a target with
  // mdisp 0 is then returned as 0x5000.
  const std::uintptr_t complete = object - *offset;
  auto find = [&](std::string_view name) -> const Base* {
    for (const auto& base : bases) {
      if (base.name == name) return &base;
    }
    return nullptr;
  };
  const Base* from = find(source);
  const Base* to = find(target);
  const std::string class_name = bases.front().name;
  // Finding the source by name is not enough: it must also lie exactly at object, or the pointer
  // refers to another part of the class.
  if (from == nullptr || complete + static_cast<std::uintptr_t>(from->mdisp) != object)
    return fail("its class " + class_name + " does not derive from " + std::string(source));
  if (to == nullptr)
    return fail("its class " + class_name + " does not derive from " + std::string(target));
  const bool multiple = (*hierarchy_attributes & kMultipleInheritance) != 0;
  // The ambiguity bit counts only when the hierarchy has multiple inheritance. A pdisp other than
  // -1 is refused because mdisp alone then does not locate the base.
  if ((to->attributes & kBaseNotVisible) || (multiple && (to->attributes & kBaseAmbiguous)) ||
      to->pdisp != -1) {
    return fail(std::string(target) + " is not a public, unambiguous base of " + class_name);
  }
  return complete + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(to->mdisp));
}

}  // namespace host_kit
