#pragma once
// The XCB protocol header of XKB for C++ units: it names a field `explicit`, a keyword here, so the
// name is spelled otherwise while it is read. Include this instead of <xcb/xkb.h>.

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
