#pragma once
// The processor architecture this program was built for, which is the one it runs natively on
// here: "x86", "x64", "arm64" or "unknown". Fixed at build time; thread-safe.

#include <string>

namespace murmurquill::platform::sysinfo {

std::string cpuArchitectureName();

}  // namespace murmurquill::platform::sysinfo
