// What the MSVC runtime would give a program built for the MSVC ABI, for the
// test programs that link without it. Defines objects: include it from the
// program's one source file.
#pragma once

extern "C" {
// A program that uses floating point must define this for the MSVC linker.
int _fltused = 0;
// The type descriptors clang emits point at type_info's vftable, which lives in
// the MSVC runtime; dynamic_cast never reads it, so a stand-in satisfies the
// linker.
const void* velkaro_type_info_vftable[1] = {nullptr};
}
// On x86 C names carry a leading underscore at link level.
#if defined(_M_IX86)
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=_velkaro_type_info_vftable")
#else
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=velkaro_type_info_vftable")
#endif
