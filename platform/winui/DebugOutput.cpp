/*
 * Gathers text from all threads in one string behind a mutex, until a reader takes it.
 */
#include "platform/winui/DebugOutput.h"

#include <mutex>
#include <utility>

namespace murmurquill::platform::winui {

namespace {
constexpr std::size_t kLimit = 32 * 1024;  // UTF-16 units: 64 KiB
std::mutex bufferMutex;
std::u16string& buffer() {
  static std::u16string b;
  return b;
}
}  // namespace

void outputDebugString(std::u16string_view text) {
  std::lock_guard lock(bufferMutex);
  auto& b = buffer();
  b.append(text);
  // Ten units added to a full buffer push out the oldest ten; a text longer than the limit keeps
  // just its tail.
  if (b.size() > kLimit) b.erase(0, b.size() - kLimit);
}

std::u16string takeDebugOutput() {
  std::lock_guard lock(bufferMutex);
  return std::exchange(buffer(), std::u16string());
}

}  // namespace murmurquill::platform::winui
