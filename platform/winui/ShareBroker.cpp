/*
 * Keeps one data transfer manager per window root in a process-wide map and hands each share to
 * the broker that registered last. A share raises the manager's DataRequested with an empty
 * package, which the handlers fill before it is moved into the broker's list. The map and the
 * broker pointer have no lock, so calls stay on the UI thread.
 */
#include "platform/winui/ShareBroker.h"

#include <map>

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

namespace {

struct RootManager {
  std::weak_ptr<XamlRoot> root;
  std::shared_ptr<DataTransferManager> manager;
};

std::map<const XamlRoot*, RootManager>& managers() {
  static std::map<const XamlRoot*, RootManager> all;
  return all;
}

ScopedShareBroker*& currentBroker() {
  static ScopedShareBroker* broker = nullptr;
  return broker;
}

}  // namespace

std::shared_ptr<DataTransferManager> DataTransferManager::getForWindow(const std::shared_ptr<XamlRoot>& root) {
  if (!root) throw hresult_invalid_argument(u"A share needs a window");
  auto& all = managers();
  // A manager goes with its window's root.
  std::erase_if(all, [](const auto& entry) { return entry.second.root.expired(); });
  // Expired roots are gone by now, so a new root at a reused address can't pick up the old one's
  // manager.
  auto& entry = all[root.get()];
  if (!entry.manager) entry = {root, std::make_shared<DataTransferManager>()};
  return entry.manager;
}

void showShareUIForWindow(const std::shared_ptr<DataTransferManager>& manager) {
  auto* broker = currentBroker();
  if (!broker) throw hresult_error(hr::notImplemented, u"This desktop has no share sheet");
  DataRequestedEventArgs args;
  manager->dataRequested.invoke(manager, args);
  broker->shared_.push_back(std::move(args.data));
}

ScopedShareBroker::ScopedShareBroker() { currentBroker() = this; }

ScopedShareBroker::~ScopedShareBroker() {
  // A newer broker may have taken over, and its registration must stay.
  if (currentBroker() == this) currentBroker() = nullptr;
}

}  // namespace murmurquill::platform::winui
