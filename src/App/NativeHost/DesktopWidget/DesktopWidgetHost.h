#pragma once
// The floating widget's host window: a topmost, never-activating popup whose content is the
// widget page in an embedded browser. It answers the page's requests (one response per request),
// hands session events to the page, watches the browser's health and recovers it within a
// budget, and reports its health as "application.widgetRecoveryChanged".
//
// 1. UI thread only: the window, its timers, the browser's completions and events, the page's
//    requests and the owner's calls. `postHostEvent` only queues the event for the window, which
//    hands it to the page after the current message.
// 2. Only the widget's own origin ("https://" + the virtual host name) is trusted: its messages
//    are the only ones handled, navigations to any other origin are cancelled, new windows are
//    refused and the page API is defined only in documents of that origin.
// 3. Recovery: a renderer that exits reloads the page, a browser that exits (or a start-up that
//    failed, or a page that did not activate its view within 10 s) re-creates everything; a
//    renderer that stops responding changes nothing. The delays are 1, 3 and 10 s for the
//    first three recoveries within 10 minutes; the next one reports "failed" and the host stays
//    hidden until the owner closes it. "healthy" goes out once per start or recovery, at the
//    page's first "view.activate" of an open session.
// 3a. A change of the window's scale keeps the page's session: where the engine has to start the
//    page again to draw at the new scale, the new page's "view.open" takes up the open session
//    (its id, generation and current state) instead of opening another, so what the session
//    holds (a notice on show, an edit's undo window) goes on; the state it takes up is the
//    newest. An engine that changes the scale in place keeps the page and its session as they are.
// 3b. One-shot events of the session (a clipboard thumbnail, a copy result, a clear; anything but
//    the state and the level stream, which the new page takes up or no longer needs) that arrive
//    while the page starts again are held, in order, and handed to the new page once it activated
//    the session it took up, after its state. A held event a newer one supersedes (a thumbnail of
//    the same clip, a newer copy result; thumbnails and copy results before a clear) is replaced,
//    not sent twice. At most `widgetHeldEventLimit` are held: past that the oldest goes, with a log
//    line. A page that has not taken the session up within 10 s (an engine that changed its scale
//    in place) is handed what was held as it is.
// 4. Completions carry the generation they were started under; a stale one does nothing (a
//    late controller is closed at once).
// 5. Nothing thrown while a window message is handled leaves the window procedure: it becomes a
//    widget log line.
// 6. The window is composed (WidgetComposition.h): the page's layer over the capsule's backdrop,
//    its shadows and the menu's blurred panels, rebuilt with every new browser controller. The
//    mouse reaches the page through the controller, and the page's pointer shape is the
//    window's over the capsule and the open menu.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
struct DecodedImage;
}
namespace platform::webview {
class CoreWebView2;
class CoreWebView2Environment;
class CoreWebView2CompositionController;
}  // namespace platform::webview

class ViewSessionRegistry;
class IHostEventSink;
class IDesktopWidgetReceiptContent;
class DesktopWidgetSurface;
class DesktopWidgetReceiptWindow;
class WidgetComposition;

inline constexpr char16_t desktopWidgetHostClass[] = u"MurmurQuill.DesktopWidgetHost";
inline constexpr char16_t desktopWidgetHostTitle[] = u"Murmur Quill Desktop Widget";
inline constexpr char defaultWidgetVirtualHost[] = "desktop-widget.murmurquill.local";
inline constexpr std::uintptr_t widgetRecoveryTimer = 88;
inline constexpr std::uintptr_t widgetWatchdogTimer = 89;
inline constexpr std::uintptr_t widgetRestartTimer = 91;  // 90 is the receipt's
inline constexpr std::size_t widgetHeldEventLimit = 32;
inline constexpr std::uint32_t widgetPageEventMessage = 0x8000 + 0x51;
inline constexpr std::uint32_t widgetRecoveryMessage = 0x8000 + 0x53;

// A widget log line: "[MurmurQuill widget] " + text + LF to the debugger output and stderr.
void writeWidgetLog(std::string_view text);
// The text of the exception being handled: its message (the JSON library's without its
// "[json.exception...] " prefix), an HRESULT failure as "0x%08lX", else "unknown native exception".
std::string currentWidgetExceptionText();
// The page API defined before the page's own scripts, in documents of `origin` only.
std::u16string widgetBootstrapScript(std::string_view origin);

struct DesktopWidgetHostOptions {
  // The name the web content folder is served under (a setting; start page and mapping agree).
  std::string virtualHostName = defaultWidgetVirtualHost;
};

class DesktopWidgetHost : public std::enable_shared_from_this<DesktopWidgetHost> {
 public:
  DesktopWidgetHost(ViewSessionRegistry& registry, IHostEventSink& sink, IDesktopWidgetReceiptContent& receiptContent,
                    std::u16string webContentFolder, std::u16string userDataFolder,
                    DesktopWidgetHostOptions options = {});
  ~DesktopWidgetHost();
  DesktopWidgetHost(const DesktopWidgetHost&) = delete;
  DesktopWidgetHost& operator=(const DesktopWidgetHost&) = delete;

  // Creates the window and starts the browser; on failure closes, reports "failed" and rethrows.
  void start();
  // Idempotent; `start` may follow.
  void close();
  void setRootWindowFocused(bool focused);
  // A session event envelope built by the view; dropped unless its "event" begins with
  // "desktopWidget.".
  void postHostEvent(const nlohmann::json& message);

  std::string origin() const { return "https://" + options_.virtualHostName; }
  std::string startPage() const { return origin() + "/index.html?view=widget&host=native"; }
  platform::winmsg::WindowHandle window() const noexcept { return window_; }
  bool started() const noexcept { return started_; }
  bool recovering() const noexcept { return recovering_; }
  const std::optional<std::string>& openSession() const noexcept { return openSession_; }
  std::size_t queuedEvents() const noexcept { return queued_.size(); }
  // One-shot events held for the page that starts again at a new scale (3b).
  std::size_t heldEvents() const noexcept { return held_.size(); }
  // The window's visual tree while a web view runs (null before and after).
  const WidgetComposition* composition() const noexcept { return composition_.get(); }

 private:
  void createWindow();
  void initializeWebView();
  void environmentCreated(std::uint64_t generation, std::int32_t result,
                          std::shared_ptr<platform::webview::CoreWebView2Environment> environment);
  void controllerCreated(std::uint64_t generation, std::int32_t result,
                         std::shared_ptr<platform::webview::CoreWebView2CompositionController> controller);
  void reportStartupFailure(const std::string& text);
  void recover();
  void recoveryStep();
  void reportStatus(const char* status);
  std::intptr_t windowProcedure(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                const platform::winmsg::NextProcedure& next);
  void dispatchPageEvent(std::uint64_t sequence);
  void handleWebMessage(const std::u16string& text);
  nlohmann::json dispatch(const std::string& id, const std::string& method, const nlohmann::json& params,
                          bool& answered);
  void respond(const std::string& id, bool ok, const nlohmann::json& value);
  void postToPage(const nlohmann::json& message);
  void closeSession();
  // The page starts again in our engine to draw at a new scale: its session stays open, for the
  // new page's "view.open" to take up with the session's state as it is then.
  void keepSessionForRestart();
  // Holds a one-shot event of the open session for the restarted page (3b).
  void holdForRestartedPage(nlohmann::json message);
  // Ends the hold: what was held goes to the page, oldest first.
  void deliverHeldEvents();
  void sizeController();
  // Sets the pointer shape the page wants when the cursor is over the capsule or the open menu;
  // whether it set one.
  bool applyWebViewCursor();
  void updateCapsuleVisuals();
  // Hands the display the window as composed over the page's latest picture.
  void presentWindowFrame();
  bool trustedSource(std::u16string_view uri) const;

  ViewSessionRegistry& registry_;
  IHostEventSink& sink_;
  IDesktopWidgetReceiptContent& receiptContent_;
  std::u16string webContentFolder_;
  std::u16string userDataFolder_;
  DesktopWidgetHostOptions options_;

  platform::winmsg::WindowHandle window_ = 0;
  std::unique_ptr<DesktopWidgetSurface> surface_;
  std::unique_ptr<DesktopWidgetReceiptWindow> receipt_;
  std::shared_ptr<platform::webview::CoreWebView2Environment> environment_;
  std::shared_ptr<platform::webview::CoreWebView2CompositionController> controller_;
  std::shared_ptr<platform::webview::CoreWebView2> webView_;
  std::unique_ptr<WidgetComposition> composition_;
  platform::winui::EventToken messageToken_, navigationToken_, startingToken_, newWindowToken_, failureToken_;
  platform::winui::EventToken cursorToken_;

  std::uint64_t generation_ = 0;
  std::vector<std::uint64_t> recoveryTimes_;
  bool recovering_ = false;
  bool recreateEnvironment_ = true;
  bool healthyReported_ = false;
  std::optional<std::string> openSession_;
  std::uint64_t openGeneration_ = 0;
  // The open session waits for the restarted page (keepSessionForRestart).
  bool sessionAwaitsPage_ = false;
  // One-shot events wait for the restarted page's activation (3b), in order.
  bool holdingEvents_ = false;
  std::vector<nlohmann::json> held_;
  bool started_ = false;
  bool rootFocused_ = false;
  // Events posted to the window and not yet handled, by the number the message carries.
  std::map<std::uint64_t, nlohmann::json> queued_;
  std::uint64_t nextEvent_ = 1;
};

}  // namespace murmurquill
