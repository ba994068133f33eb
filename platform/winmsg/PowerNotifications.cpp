#include "platform/winmsg/PowerNotifications.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace murmurquill::platform::winmsg {

struct SuspendResumeRegistration::Entry {
  WindowRef window;
};

namespace {

std::mutex& powerRecipientsMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::weak_ptr<SuspendResumeRegistration::Entry>>& powerRecipients() {
  static std::vector<std::weak_ptr<SuspendResumeRegistration::Entry>> list;
  return list;
}

}  // namespace

SuspendResumeRegistration::~SuspendResumeRegistration() {
  std::lock_guard lock(powerRecipientsMutex());
  auto& list = powerRecipients();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& weak) {
                              const auto entry = weak.lock();
                              return !entry || entry == entry_;
                            }),
             list.end());
}

std::unique_ptr<SuspendResumeRegistration> registerSuspendResumeNotification(const MessageOnlyWindow& window) {
  auto ref = findWindow(window.className(), window.title());
  if (!ref) return nullptr;
  auto entry = std::make_shared<SuspendResumeRegistration::Entry>(SuspendResumeRegistration::Entry{std::move(*ref)});
  {
    std::lock_guard lock(powerRecipientsMutex());
    powerRecipients().push_back(entry);
  }
  return std::unique_ptr<SuspendResumeRegistration>(new SuspendResumeRegistration(std::move(entry)));
}

void broadcastPowerEvent(std::uint64_t event, std::chrono::milliseconds timeout) {
  std::vector<WindowRef> targets;
  {
    std::lock_guard lock(powerRecipientsMutex());
    for (const auto& weak : powerRecipients()) {
      if (const auto entry = weak.lock()) targets.push_back(entry->window);
    }
  }
  for (const auto& window : targets) {
    sendMessageTimeout(window, wmPowerBroadcast, event, 0, nullptr, timeout);
  }
}

}  // namespace murmurquill::platform::winmsg
