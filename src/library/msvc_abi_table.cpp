// MSVC-built hosts find the operations of the driver object by position in its
// table of virtual operations and dynamic_cast it to IBonDriver2 through the
// run-time type record that MSVC keeps just before that table. g++ puts the
// two GetTsStream overloads in declaration order and its own type info in that
// slot, so the object g++ builds would crash such hosts. This file builds, by
// hand, what MSVC would emit for `class BonDriver : public IBonDriver2` on
// x64 and on 32-bit x86, and forwards every entry to the real BonDriver. The
// two architectures share the records and the one table below; they differ
// only in how an entry receives the object and how records refer to each
// other.
//
// MSVC layout used here ("ref" fields are 32 bits: on x64 an offset from the
// image base of the module that holds the records, this DLL; on x86 an
// absolute address):
//   object:     [vftable pointer]...
//   vftable[-1] -> complete object locator
//   complete object locator: signature (x64 1, x86 0), offset 0, cd_offset 0,
//     ref of the type descriptor, ref of the class hierarchy descriptor, and
//     on x64 the offset of itself (signature 1 lets the runtime find the image
//     base as self - offset)
//   type descriptor: type_info vftable pointer, runtime-owned spare pointer,
//     decorated name ".?AV<name>@@" (AV: class; AU would be struct, and the
//     hosts declare classes, so their casts would not match)
//   class hierarchy descriptor: signature 0, attributes 0 (single, non-virtual
//     inheritance), number of bases including itself, ref of the base array
//   base class array: refs of base class descriptors, most derived first
//   base class descriptor: ref of type descriptor, number of bases below it,
//     member displacement {mdisp 0, pdisp -1, vdisp 0}, attributes 0x40
//     (has a class hierarchy descriptor), ref of its own hierarchy descriptor
#include "library/msvc_abi_table.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "bon_driver/bon_driver.h"

// Provided by the linker at the start of this module's image; x64 records
// count their offsets from it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using Ref = std::uint32_t;

template <std::size_t N>
struct TypeDescriptor {
  const void* type_info_vftable;
  void* spare;  // the host's runtime caches the undecorated name here
  char name[N];
};

struct PointerToMemberDisplacement {
  std::int32_t mdisp;
  std::int32_t pdisp;
  std::int32_t vdisp;
};

struct BaseClassDescriptor {
  Ref type_descriptor;
  std::uint32_t contained_bases;
  PointerToMemberDisplacement where;
  std::uint32_t attributes;
  Ref class_hierarchy_descriptor;
};

struct ClassHierarchyDescriptor {
  std::uint32_t signature;
  std::uint32_t attributes;
  std::uint32_t base_count;
  Ref base_class_array;
};

#if defined(__x86_64__)
// MSVC callers pass the object first, in a register, as for a plain function.
#define MSVC_MEMBER
constexpr std::uint32_t kLocatorSignature = 1;

Ref ToRef(const void* address) {
  return static_cast<Ref>(reinterpret_cast<std::uintptr_t>(address) -
                          reinterpret_cast<std::uintptr_t>(&__ImageBase));
}
#elif defined(__i386__)
// __thiscall: the object in ECX, the arguments on the stack, popped by the
// entry itself.
#define MSVC_MEMBER __attribute__((thiscall))
constexpr std::uint32_t kLocatorSignature = 0;

Ref ToRef(const void* address) { return reinterpret_cast<Ref>(address); }
#else
#error "MSVC host layout known for x64 and x86 only"
#endif

struct CompleteObjectLocator {
  std::uint32_t signature;
  std::uint32_t offset;
  std::uint32_t cd_offset;
  Ref type_descriptor;
  Ref class_hierarchy_descriptor;
#if defined(__x86_64__)
  Ref self;
#endif
};

constexpr std::uint32_t kBaseHasHierarchyDescriptor = 0x40;
constexpr std::size_t kOperationCount = 17;

// The object as the host sees it: the vftable pointer first; behind it, where
// MSVC would put data members, the driver it forwards to.
struct MsvcBonDriver {
  const void* const* vftable;
  bon_driver::BonDriver* driver;
};

// MSVC callers pass BYTE and DWORD in a full register (x64) or stack slot
// (x86) and leave the upper bits undefined, so every entry takes the whole
// slot and narrows it.
using Register = std::uintptr_t;
BYTE ToByte(Register value) { return static_cast<BYTE>(value & 0xFFu); }
DWORD LowDword(Register value) { return static_cast<DWORD>(value & 0xFFFF'FFFFu); }

// Plain functions with the object first stand in for MSVC's member functions.
// g++ applies thiscall to them as asked; -Wpedantic only notes that the
// attribute is meant for class members, which these are in all but name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
BOOL MSVC_MEMBER OpenTuner(MsvcBonDriver* self) { return self->driver->OpenTuner(); }
void MSVC_MEMBER CloseTuner(MsvcBonDriver* self) { self->driver->CloseTuner(); }
BOOL MSVC_MEMBER SetChannelByte(MsvcBonDriver* self, Register channel) {
  return self->driver->SetChannel(ToByte(channel));
}
float MSVC_MEMBER GetSignalLevel(MsvcBonDriver* self) { return self->driver->GetSignalLevel(); }
DWORD MSVC_MEMBER WaitTsStream(MsvcBonDriver* self, Register timeout) {
  return self->driver->WaitTsStream(LowDword(timeout));
}
DWORD MSVC_MEMBER GetReadyCount(MsvcBonDriver* self) { return self->driver->GetReadyCount(); }
BOOL MSVC_MEMBER GetTsStreamPointer(MsvcBonDriver* self, BYTE** data, DWORD* size, DWORD* remain) {
  return self->driver->GetTsStream(data, size, remain);
}
BOOL MSVC_MEMBER GetTsStreamCopy(MsvcBonDriver* self, BYTE* destination, DWORD* size,
                                 DWORD* remain) {
  return self->driver->GetTsStream(destination, size, remain);
}
void MSVC_MEMBER PurgeTsStream(MsvcBonDriver* self) { self->driver->PurgeTsStream(); }
void MSVC_MEMBER Release(MsvcBonDriver* self) {
  self->driver->Release();  // destroys the driver, with its trace lines
  delete self;
}
const WCHAR* MSVC_MEMBER GetTunerName(MsvcBonDriver* self) { return self->driver->GetTunerName(); }
BOOL MSVC_MEMBER IsTunerOpening(MsvcBonDriver* self) { return self->driver->IsTunerOpening(); }
const WCHAR* MSVC_MEMBER EnumTuningSpace(MsvcBonDriver* self, Register space) {
  return self->driver->EnumTuningSpace(LowDword(space));
}
const WCHAR* MSVC_MEMBER EnumChannelName(MsvcBonDriver* self, Register space, Register channel) {
  return self->driver->EnumChannelName(LowDword(space), LowDword(channel));
}
BOOL MSVC_MEMBER SetChannel(MsvcBonDriver* self, Register space, Register channel) {
  return self->driver->SetChannel(LowDword(space), LowDword(channel));
}
DWORD MSVC_MEMBER GetCurSpace(MsvcBonDriver* self) { return self->driver->GetCurSpace(); }
DWORD MSVC_MEMBER GetCurChannel(MsvcBonDriver* self) { return self->driver->GetCurChannel(); }
#pragma GCC diagnostic pop

// Through a plain pointer type: the one form every entry converts to, whatever
// its calling convention.
template <typename Function>
const void* Entry(Function* function) {
  return reinterpret_cast<const void*>(function);
}

// Everything MSVC would emit for the class, in one block of this image. It is
// writable because the host's runtime fills the type descriptors' spare field.
struct MsvcTypeRecords {
  TypeDescriptor<sizeof ".?AVBonDriver@@"> bon_driver_type;
  TypeDescriptor<sizeof ".?AVIBonDriver2@@"> ibondriver2_type;
  TypeDescriptor<sizeof ".?AVIBonDriver@@"> ibondriver_type;
  BaseClassDescriptor bon_driver_base;
  BaseClassDescriptor ibondriver2_base;
  BaseClassDescriptor ibondriver_base;
  Ref bon_driver_bases[4];  // null-terminated, as MSVC emits them
  Ref ibondriver2_bases[3];
  Ref ibondriver_bases[2];
  ClassHierarchyDescriptor bon_driver_hierarchy;
  ClassHierarchyDescriptor ibondriver2_hierarchy;
  ClassHierarchyDescriptor ibondriver_hierarchy;
  CompleteObjectLocator locator;
  // The locator's address, then the seventeen operations: the host's
  // vftable pointer points at operations[0].
  const void* vftable_prefix;
  const void* operations[kOperationCount];
};

MsvcTypeRecords& BuildRecords(MsvcTypeRecords& r) {
  // The type_info vftable belongs to the host's runtime, which may be any of
  // several DLLs. dynamic_cast compares descriptors by their names and never
  // reads it, so it stays null rather than tying the DLL to one runtime.
  r.bon_driver_type = {nullptr, nullptr, ".?AVBonDriver@@"};
  r.ibondriver2_type = {nullptr, nullptr, ".?AVIBonDriver2@@"};
  r.ibondriver_type = {nullptr, nullptr, ".?AVIBonDriver@@"};

  const PointerToMemberDisplacement at_start{0, -1, 0};
  r.bon_driver_base = {ToRef(&r.bon_driver_type), 2, at_start, kBaseHasHierarchyDescriptor,
                       ToRef(&r.bon_driver_hierarchy)};
  r.ibondriver2_base = {ToRef(&r.ibondriver2_type), 1, at_start, kBaseHasHierarchyDescriptor,
                        ToRef(&r.ibondriver2_hierarchy)};
  r.ibondriver_base = {ToRef(&r.ibondriver_type), 0, at_start, kBaseHasHierarchyDescriptor,
                       ToRef(&r.ibondriver_hierarchy)};

  const Ref bon_driver = ToRef(&r.bon_driver_base);
  const Ref ibondriver2 = ToRef(&r.ibondriver2_base);
  const Ref ibondriver = ToRef(&r.ibondriver_base);
  r.bon_driver_bases[0] = bon_driver;
  r.bon_driver_bases[1] = ibondriver2;
  r.bon_driver_bases[2] = ibondriver;
  r.bon_driver_bases[3] = 0;
  r.ibondriver2_bases[0] = ibondriver2;
  r.ibondriver2_bases[1] = ibondriver;
  r.ibondriver2_bases[2] = 0;
  r.ibondriver_bases[0] = ibondriver;
  r.ibondriver_bases[1] = 0;

  r.bon_driver_hierarchy = {0, 0, 3, ToRef(r.bon_driver_bases)};
  r.ibondriver2_hierarchy = {0, 0, 2, ToRef(r.ibondriver2_bases)};
  r.ibondriver_hierarchy = {0, 0, 1, ToRef(r.ibondriver_bases)};

  r.locator = {};  // offset and cd_offset 0: the vftable is at the start
  r.locator.signature = kLocatorSignature;
  r.locator.type_descriptor = ToRef(&r.bon_driver_type);
  r.locator.class_hierarchy_descriptor = ToRef(&r.bon_driver_hierarchy);
#if defined(__x86_64__)
  r.locator.self = ToRef(&r.locator);
#endif
  r.vftable_prefix = &r.locator;

  // Positions 1 to 17 of the host interface, in MSVC's order: the pointer form
  // of GetTsStream before the copying form.
  const void* const operations[kOperationCount] = {
      Entry(&OpenTuner),          Entry(&CloseTuner),
      Entry(&SetChannelByte),     Entry(&GetSignalLevel),
      Entry(&WaitTsStream),       Entry(&GetReadyCount),
      Entry(&GetTsStreamPointer), Entry(&GetTsStreamCopy),
      Entry(&PurgeTsStream),      Entry(&Release),
      Entry(&GetTunerName),       Entry(&IsTunerOpening),
      Entry(&EnumTuningSpace),    Entry(&EnumChannelName),
      Entry(&SetChannel),         Entry(&GetCurSpace),
      Entry(&GetCurChannel),
  };
  for (std::size_t i = 0; i < kOperationCount; ++i) r.operations[i] = operations[i];
  return r;
}

MsvcTypeRecords records;

// Built once, on the first factory call; the magic static makes concurrent
// first calls safe.
const void* const* Vftable() {
  static const void* const* const vftable = BuildRecords(records).operations;
  return vftable;
}

}  // namespace

IBonDriver* WrapForMsvcHosts(bon_driver::BonDriver* driver) {
  if (driver == nullptr) return nullptr;
  auto* object = new (std::nothrow) MsvcBonDriver{Vftable(), driver};
  if (object == nullptr) {
    driver->Release();
    return nullptr;
  }
  // The host reads the pointer as its own IBonDriver, laid out by MSVC.
  return reinterpret_cast<IBonDriver*>(object);
}
