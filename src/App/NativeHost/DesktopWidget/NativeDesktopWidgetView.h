#pragma once
// The floating widget's native owner for one signed-in runtime: the host window with its page,
// the page's view sessions, the receipt content and the navigation observers.
//
// 1. Host events arrive from any thread (the UI thread, a session's level pump, clipboard
//    completions) and are coalesced per key ("<session>:<event>", thumbnails also ":<clip id>"):
//    only the newest of a key is delivered, in ascending key order, in one batch on the UI
//    executor, with at most one flush posted at a time.
// 2. A "desktopWidget.clearClipboard" of a session drops that session's thumbnails and copy
//    results queued before it, which would otherwise repopulate the cleared clips.
// 3. Application requests go to every navigation observer unchanged, on the caller's thread.
// 4. start, setRootWindowFocused and close on the UI thread; close is idempotent and drops
//    everything pending; the view's work items hold it weakly.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetViewInterface.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

struct NativeDesktopWidgetViewServices {
  ISerialExecutor& uiExecutor;
  std::unique_ptr<IDesktopWidgetReceiptContent> receiptContent;
  // Whether the signed-in runtime can take a session ("Authenticated runtime is not ready").
  std::function<bool()> runtimeActive;
  // Makes the session of a "view.open" that reports to `sink`.
  std::function<std::shared_ptr<IViewSession>(const std::string& viewSessionId, std::uint64_t generation,
                                              IHostEventSink& sink, const nlohmann::json& platformParams)>
      sessions;
  DesktopWidgetHostOptions host;
};

class NativeDesktopWidgetView final : public IDesktopWidgetView,
                                      public IHostEventSink,
                                      public std::enable_shared_from_this<NativeDesktopWidgetView> {
 public:
  static std::shared_ptr<NativeDesktopWidgetView> create(NativeDesktopWidgetViewServices services,
                                                         std::u16string webContentFolder,
                                                         std::u16string userDataFolder);
  ~NativeDesktopWidgetView() override;

  void start() override;
  void close() override;
  ObserverConnection addNavigationObserver(std::weak_ptr<IWidgetNavigationObserver> observer) override;
  void setRootWindowFocused(bool focused) override;

  // Throws the JSON library's error for a thumbnail without a string "id"; nothing is stored then.
  void onHostEvent(const std::string& viewSessionId, std::uint64_t generation, const std::string& event,
                   const nlohmann::json& payload) override;
  void onApplicationRequest(const std::string& method, const nlohmann::json& params) override;

  const std::shared_ptr<DesktopWidgetHost>& host() const noexcept { return host_; }
  ViewSessionRegistry& sessions() noexcept { return registry_; }

  // Runs on the UI executor.
  void flushHostEvents();

 private:
  explicit NativeDesktopWidgetView(NativeDesktopWidgetViewServices services);

  ISerialExecutor& uiExecutor_;
  std::unique_ptr<IDesktopWidgetReceiptContent> receiptContent_;
  std::function<std::shared_ptr<IViewSession>(const std::string&, std::uint64_t, IHostEventSink&,
                                              const nlohmann::json&)>
      makeSession_;
  DesktopWidgetHostOptions hostOptions_;
  ViewSessionRegistry registry_;
  std::shared_ptr<DesktopWidgetHost> host_;
  ObserverList<IWidgetNavigationObserver> observers_;
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> pending_;
  bool flushScheduled_ = false;
  bool closed_ = false;
  bool started_ = false;
};

}  // namespace murmurquill
