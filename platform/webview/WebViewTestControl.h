#pragma once
// Test control of the embedded browser: the runtime's answers and faults, completions held back
// until a test releases them, and the controls made so far. One scope at a time per process;
// its destructor restores the defaults (and removes the page factory it installed).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/crash/ThreadErrorInfo.h"
#include "platform/webview/WebViewPage.h"

namespace murmurquill::platform::webview {

struct WebViewRuntimeScript {
  hresult environmentResult = 0;
  std::u16string browserVersion = u"131.0.2903.86";
  std::vector<std::uint32_t> processIds{4100, 4101};
  // The kind of each of `processIds` (missing entries: renderer).
  std::vector<ProcessKind> processKinds{ProcessKind::browser, ProcessKind::renderer};
  // The user-data folder the environment reports; empty: the one it was created with.
  std::u16string reportedUserDataFolder;
  hresult ensureResult = 0;
  platform::crash::ErrorInformationPtr ensureErrorInformation;
  // The result CoreWebView2Initialized reports (defaults to the ensure result).
  std::optional<hresult> initializedResult;
  bool coreMissing = false;
  std::uint32_t browserProcessId = 4100;
  hresult postResult = 0;
  // The answer of every DevTools method call.
  hresult devToolsFailure = 0;
  // Held completions wait for `releaseHeld`.
  bool holdEnvironment = false;
  bool holdEnsureCore = false;
  bool holdScripts = false;
  // Composition controllers: the creation's result, and whether its completion is held.
  hresult compositionControllerResult = 0;
  bool holdCompositionController = false;
  // Answers the page's requests that no host answered; empty: the network is unreachable.
  WebNetwork network;
};

class ScopedWebViewRuntime {
 public:
  explicit ScopedWebViewRuntime(WebViewPageFactory factory = {});
  ~ScopedWebViewRuntime();
  ScopedWebViewRuntime(const ScopedWebViewRuntime&) = delete;
  ScopedWebViewRuntime& operator=(const ScopedWebViewRuntime&) = delete;

  // Read by every later call of the layer.
  WebViewRuntimeScript& script();
  // Queues the held completions on their dispatcher queues, in the order they were held.
  void releaseHeld();
  std::size_t heldCount() const;
  // The controls made so far, oldest first.
  std::vector<std::shared_ptr<WebView2Control>> controls() const;
  // The composition controllers made so far, oldest first.
  std::vector<std::shared_ptr<CoreWebView2CompositionController>> compositionControllers() const;
  // Environments created (successfully or not) so far.
  int environmentsRequested() const;
  // The page requests that went to the network (no host answered them), oldest first.
  std::vector<WebFetchRequest> networkRequests() const;
};

}  // namespace murmurquill::platform::webview
