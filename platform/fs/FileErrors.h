#pragma once
// Maps the C library's errno values to the Win32 error numbers that callers branch on.

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

// `creating` tells ENOENT apart: a missing folder on the way (pathNotFound) against a missing file.
win32Error win32ErrorFromErrno(int error, bool creating = false) noexcept;

}  // namespace murmurquill::platform::fs
