/*
 * Checks host_kit::MsvcDynamicCast against hand-made images of MSVC type records, for 8-byte and
 * 4-byte pointers, so no library built by MSVC is needed. FakeImage::Build appends the records and
 * returns the address of the function table; a test may then patch or cut the bytes. The cast gets
 * a view of them with a made-up object address, and answers with an address or leaves its reason
 * in a string, which the tests search for a fragment.
 */
#include "host_kit/msvc_rtti.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kSource[] = ".?AVIBonDriver@@";
constexpr char kTarget[] = ".?AVIBonDriver2@@";

// One entry of the base array: mdisp is the byte offset of the base within the complete object,
// and attributes holds the flags that the private base case changes.
struct BaseSpec {
  std::string name;
  std::int32_t mdisp = 0;
  std::uint32_t attributes = 0x40;
};

// A module image holding what MSVC emits for one class: type descriptors,
// base class descriptors, the base array, the hierarchy descriptor, the
// locator and a table of operations with the locator's address before it.
// 64-bit records refer to each other by offsets from the base, 32-bit ones
// by absolute addresses; the base lies below 4 GiB so both fit.
class FakeImage {
 public:
  explicit FakeImage(std::size_t pointer_size) : pointer_size_(pointer_size) {}

  // Records are written before those that refer to them, so each address is known when it is
  // needed. The first entry of bases is the class itself, as in MSVC's own arrays. Call it once
  // per image: a second call would append more records and move locator.
  std::uintptr_t Build(const std::vector<BaseSpec>& bases, std::uint32_t object_offset = 0,
                       std::uint32_t hierarchy_attributes = 0) {
    std::vector<std::uintptr_t> descriptors;
    for (const auto& base : bases) {
      const std::uintptr_t type = Align();
      Pointer(0);  // type_info's table: the host runtime's
      Pointer(0);  // the runtime's spare word
      bytes_.insert(bytes_.end(), base.name.begin(), base.name.end());
      bytes_.push_back(0);
      const std::uintptr_t descriptor = Align();
      descriptors.push_back(descriptor);
      U32(Ref(type));
      U32(0);
      U32(static_cast<std::uint32_t>(base.mdisp));
      // A displacement of -1 means that no virtual base table takes part, so mdisp alone places
      // the base.
      U32(static_cast<std::uint32_t>(-1));
      U32(0);
      U32(base.attributes);
      U32(0);
    }
    const std::uintptr_t array = Align();
    for (auto descriptor : descriptors) U32(Ref(descriptor));
    // A closing zero entry, which the count in the hierarchy descriptor leaves out.
    U32(0);
    const std::uintptr_t hierarchy = Align();
    U32(0);
    U32(hierarchy_attributes);
    U32(static_cast<std::uint32_t>(bases.size()));
    U32(Ref(array));
    // Kept as a member because the 64-bit locator stores its own offset below, and because tests
    // patch or cut the image relative to it.
    locator = Align();
    U32(pointer_size_ == 8 ? 1 : 0);
    U32(object_offset);
    U32(0);
    U32(0);
    U32(Ref(hierarchy));
    if (pointer_size_ == 8) U32(Ref(locator));
    Align();
    // The locator's address fills the slot just before the table, so a reader finds it at vftable
    // minus the pointer size.
    Pointer(locator);
    const std::uintptr_t vftable = kBase + bytes_.size();
    for (int slot = 0; slot < 17; ++slot) Pointer(0x1000 + slot);
    return vftable;
  }

  // The view points into bytes_, so take it after Build and after any Truncate; Cast does so on
  // every call.
  host_kit::ImageView View() const { return {kBase, bytes_.size(), bytes_.data()}; }
  // Takes an address in the image's own numbering, not an index; four bytes must already have been
  // built there.
  void PatchU32(std::uintptr_t address, std::uint32_t value) {
    std::memcpy(bytes_.data() + (address - kBase), &value, sizeof value);
  }
  void Truncate(std::size_t size) { bytes_.resize(size); }

  static constexpr std::uintptr_t kBase = 0x10000000;
  std::uintptr_t locator = 0;

 private:
  // For the address 0x10000040 this gives 0x40 in a 64-bit image and 0x10000040 in a 32-bit one.
  std::uint32_t Ref(std::uintptr_t address) const {
    return static_cast<std::uint32_t>(pointer_size_ == 8 ? address - kBase : address);
  }
  // Pads with zeros to the pointer size and returns the image address that the next byte will get.
  std::uintptr_t Align() {
    while (bytes_.size() % pointer_size_ != 0) bytes_.push_back(0);
    return kBase + bytes_.size();
  }
  void U32(std::uint32_t value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
  }
  // Copies the low pointer_size_ bytes, which on a little-endian machine is the value itself as
  // long as it fits.
  void Pointer(std::uint64_t value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + pointer_size_);
  }

  std::size_t pointer_size_;
  std::vector<std::uint8_t> bytes_;
};

// Single inheritance with every displacement 0, so the cast must return the address it was given.
const std::vector<BaseSpec> kBonDriver = {
    {".?AVBonDriver@@"}, {".?AVIBonDriver2@@"}, {".?AVIBonDriver@@"}};
constexpr std::uintptr_t kObject = 0x7f000000;

class MsvcDynamicCast : public testing::TestWithParam<std::size_t> {
 protected:
  std::optional<std::uintptr_t> Cast(const FakeImage& image, std::uintptr_t vftable,
                                     std::uintptr_t object = kObject) {
    return host_kit::MsvcDynamicCast(image.View(), object, vftable, GetParam(), kSource, kTarget,
                                     &why);
  }
  std::string why;
};

TEST_P(MsvcDynamicCast, FindsIBonDriver2InTheDriversOwnHierarchy) {
  FakeImage image(GetParam());
  const std::uintptr_t vftable = image.Build(kBonDriver);
  const auto found = Cast(image, vftable);
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(*found, kObject);
}

TEST_P(MsvcDynamicCast, AppliesTheDisplacementsOfTheLocatorAndTheBase) {
  // The interface as the second base of a class, 16 bytes into its object.
  FakeImage image(GetParam());
  // The locator's offset leads from the interface back to the whole object, 0x7f000000 - 16 =
  // 0x7efffff0, and the base's mdisp leads forward again by 16. Leaving out either step would miss
  // kObject by 16.
  const std::uintptr_t vftable = image.Build(
      {{".?AVTuner@@"}, {".?AVOther@@"}, {".?AVIBonDriver2@@", 16}, {".?AVIBonDriver@@", 16}}, 16,
      0x1);
  const auto found = Cast(image, vftable);
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(*found, kObject);
}

TEST_P(MsvcDynamicCast, RefusesWhatAHostsCastRefuses) {
  struct Case {
    const char* name;
    std::vector<BaseSpec> bases;
    const char* why;
  };
  // MSVC spells a class .?AV and a struct .?AU, so the second case differs from the target by one
  // letter and must not match. The last case lacks the source type instead of the target.
  const std::vector<Case> cases = {
      {"IBonDriver only",
       {{".?AVPlain@@"}, {".?AVIBonDriver@@"}},
       "does not derive from .?AVIBonDriver2@@"},
      {"declared as struct",
       {{".?AVBonDriver@@"}, {".?AUIBonDriver2@@"}, {".?AVIBonDriver@@"}},
       "does not derive from .?AVIBonDriver2@@"},
      {"private base",
       {{".?AVBonDriver@@"}, {".?AVIBonDriver2@@", 0, 0x41}, {".?AVIBonDriver@@"}},
       "not a public, unambiguous base"},
      {"not from IBonDriver",
       {{".?AVBonDriver@@"}, {".?AVIBonDriver2@@"}},
       "does not derive from .?AVIBonDriver@@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImage image(GetParam());
    // Build runs before the body of Cast takes its view, so the view covers the finished image.
    EXPECT_FALSE(Cast(image, image.Build(c.bases)));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST_P(MsvcDynamicCast, SaysSoWhenTheLibraryHasNoRecord) {
  const std::string no_record = "no MSVC run-time type record";
  {
    SCOPED_TRACE("records of the other word size");
    FakeImage image(GetParam() == 8 ? 4 : 8);
    const std::uintptr_t vftable = image.Build(kBonDriver);
    EXPECT_FALSE(Cast(image, vftable));
    EXPECT_NE(why.find(no_record), std::string::npos) << why;
  }
  {
    SCOPED_TRACE("locator outside the image, as a g++ type_info elsewhere would be");
    FakeImage image(GetParam());
    const std::uintptr_t vftable = image.Build(kBonDriver);
    // Overwrites the slot before the table with an address far past the image's end. Four bytes
    // are enough for 64-bit too, since the upper half of the stored address is already zero.
    image.PatchU32(vftable - GetParam(), 0x20000000);
    EXPECT_FALSE(Cast(image, vftable));
    EXPECT_NE(why.find(no_record), std::string::npos) << why;
  }
  {
    SCOPED_TRACE("image cut inside the records");
    FakeImage image(GetParam());
    const std::uintptr_t vftable = image.Build(kBonDriver);
    // Keeps only the first two words of the locator. The table behind it is cut off as well, so
    // the test asks for some reason and not for a particular one.
    image.Truncate(image.locator + 8 - FakeImage::kBase);
    EXPECT_FALSE(Cast(image, vftable));
    EXPECT_FALSE(why.empty());
  }
  {
    SCOPED_TRACE("table outside the image");
    FakeImage image(GetParam());
    image.Build(kBonDriver);
    EXPECT_FALSE(Cast(image, FakeImage::kBase - 64));
    EXPECT_NE(why.find("not inside the library's image"), std::string::npos) << why;
  }
}

TEST(MsvcDynamicCast64, ChecksTheLocatorsOffsetOfItself) {
  // The runtime takes the image base from it: a wrong one finds other records.
  FakeImage image(8);
  const std::uintptr_t vftable = image.Build(kBonDriver);
  // Five 4-byte words precede the self offset, hence 20. Only the 64-bit locator has this sixth
  // word, so the test stands outside the parameterised suite.
  image.PatchU32(image.locator + 20, 0x40);
  std::string why;
  EXPECT_FALSE(
      host_kit::MsvcDynamicCast(image.View(), kObject, vftable, 8, kSource, kTarget, &why));
  EXPECT_NE(why.find("no MSVC run-time type record"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(WordSizes, MsvcDynamicCast, testing::Values(8, 4),
                         [](const auto& info) { return info.param == 8 ? "x64" : "x86"; });

}  // namespace
