/*
 * Keeps two process-wide lists: windows to be told of power events, and checks that say whether
 * work is settled before a sleep. An object held by the owner stands for each entry, and its
 * destructor takes the entry out. Sending and asking both work on a copy made under the list's
 * mutex, which is released before any window or check is reached.
 */
#include "platform/winmsg/PowerNotifications.h"

#include <algorithm>
#include <map>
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
                              // Expired entries go too; `entry_` is still held while this body
                              // runs, so its own weak pointer still locks and matches.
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
  // Sending under the lock would deadlock when a window called directly on this thread drops its
  // registration. The sends follow one another: three windows that each use up 5000 ms take 15 s
  // together.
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

namespace {

struct SuspendChecks {
  std::mutex mutex;            // guards the map
  // Recursive, so that a check can destroy a registration on its own thread.
  std::recursive_mutex calls;  // held while checks run, so removal waits for them
  std::map<std::uint64_t, std::shared_ptr<std::function<bool()>>> checks;
  std::uint64_t next = 1;
};

SuspendChecks& suspendChecks() {
  static SuspendChecks c;
  return c;
}

}  // namespace

SuspendWorkCheck::~SuspendWorkCheck() {
  auto& c = suspendChecks();
  // Taken before `mutex`, as in `suspendWorkSettled`; the reverse order could deadlock with it.
  std::lock_guard calls(c.calls);
  std::lock_guard lock(c.mutex);
  c.checks.erase(id_);
}

std::unique_ptr<SuspendWorkCheck> addSuspendWorkCheck(std::function<bool()> settled) {
  if (!settled) return nullptr;
  auto& c = suspendChecks();
  std::lock_guard lock(c.mutex);
  const std::uint64_t id = c.next++;
  c.checks.emplace(id, std::make_shared<std::function<bool()>>(std::move(settled)));
  return std::unique_ptr<SuspendWorkCheck>(new SuspendWorkCheck(id));
}

bool suspendWorkSettled() {
  auto& c = suspendChecks();
  std::lock_guard calls(c.calls);
  // The shared pointers keep a function alive when its check removes itself while running.
  std::vector<std::shared_ptr<std::function<bool()>>> checks;
  {
    std::lock_guard lock(c.mutex);
    for (const auto& [id, check] : c.checks) checks.push_back(check);
  }
  for (const auto& check : checks) {
    try {
      if (!(*check)()) return false;
    } catch (...) {
      // A check that fails cannot hold the sleep back.
    }
  }
  return true;
}

}  // namespace murmurquill::platform::winmsg
