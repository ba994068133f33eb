#include "Services/Backend/ClipboardCommon.h"

#include <chrono>
#include <stdexcept>

#include <date/date.h>

#include "platform/core/Clock.h"

namespace murmurquill::clipboard {

void fail(const char* text) { throw std::runtime_error(text); }

std::string nowText() {
  const date::sys_time<std::chrono::milliseconds> now{std::chrono::milliseconds(platform::systemTimeMs())};
  return date::format("%FT%T", now) + "Z";
}

bool isClipId(const std::string& id) {
  return id.size() == 36 && id.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

}  // namespace murmurquill::clipboard
