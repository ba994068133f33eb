#pragma once
// The share contract of a window: a data transfer manager per window root whose DataRequested
// handlers fill the package, and `showShareUIForWindow`, which asks the system's share sheet to
// collect it. This desktop has no share sheet: without a scripted broker the call fails with an
// `hresult_error` (E_NOTIMPL) after asking for nothing. A `ScopedShareBroker` (tests, scripted
// desktops) raises DataRequested and keeps the packages it got. UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {

class XamlRoot;

struct DataPackage {
  std::u16string title;
  std::u16string text;
  void setText(std::u16string value) { text = std::move(value); }
};

struct DataRequestedEventArgs {
  DataPackage data;
};

class DataTransferManager {
 public:
  // The manager of the window that `root` belongs to: one per root, alive as long as the root.
  static std::shared_ptr<DataTransferManager> getForWindow(const std::shared_ptr<XamlRoot>& root);

  Event<const std::shared_ptr<DataTransferManager>&, DataRequestedEventArgs&> dataRequested;
};

void showShareUIForWindow(const std::shared_ptr<DataTransferManager>& manager);

class ScopedShareBroker {
 public:
  ScopedShareBroker();
  ~ScopedShareBroker();
  ScopedShareBroker(const ScopedShareBroker&) = delete;
  ScopedShareBroker& operator=(const ScopedShareBroker&) = delete;
  const std::vector<DataPackage>& shared() const noexcept { return shared_; }

 private:
  friend void showShareUIForWindow(const std::shared_ptr<DataTransferManager>& manager);
  std::vector<DataPackage> shared_;
};

}  // namespace murmurquill::platform::winui
