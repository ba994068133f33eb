/*
 * Returns one fixed name, chosen by the compiler's target macros, so each build contains just one
 * of these returns.
 */
#include "platform/sysinfo/CpuArchitecture.h"

namespace murmurquill::platform::sysinfo {

std::string cpuArchitectureName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace murmurquill::platform::sysinfo
