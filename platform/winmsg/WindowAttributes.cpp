/*
 * Keeps boolean window attributes in one map for the whole process, keyed by window and attribute
 * and guarded by a mutex. Setting checks the attribute, then the window, then sweeps out dead
 * windows before storing. Reading checks the window again, so an entry not yet swept stays hidden.
 */
#include "platform/winmsg/WindowAttributes.h"

#include <map>
#include <mutex>
#include <utility>

namespace murmurquill::platform::winmsg {

namespace {

struct AttributeStore {
  std::mutex mutex;
  std::map<std::pair<WindowHandle, std::uint32_t>, bool> values;
};

AttributeStore& store() {
  static AttributeStore instance;
  return instance;
}

}  // namespace

hresult dwmSetWindowAttribute(WindowHandle window, std::uint32_t attribute, bool value) {
  if (attribute != dwmwaTransitionsForceDisabled && attribute != dwmwaUseHostBackdropBrush)
    return platform::hr::invalidArg;
  if (window == 0 || !isWindow(window)) return invalidWindowHandle;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  // Windows destroyed since are forgotten here, so a later window can never inherit them.
  std::erase_if(s.values, [](const auto& entry) { return !isWindow(entry.first.first); });
  // Replaces an earlier value; a stored false stays distinct from never set, which reads as
  // nullopt.
  s.values[{window, attribute}] = value;
  return platform::hr::ok;
}

std::optional<bool> dwmWindowAttribute(WindowHandle window, std::uint32_t attribute) {
  if (window == 0 || !isWindow(window)) return std::nullopt;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  const auto it = s.values.find({window, attribute});
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

}  // namespace murmurquill::platform::winmsg
