#pragma once
// The embedded browser as the application drives it: an environment created asynchronously for a
// user-data folder, a control that is a XAML element (the `Content` of a ContentControl), and the
// control's core with its settings, navigation, events, web messages, scripts and DevTools calls.
//
// There is no browser engine here. What a navigation loads is a page peer (WebViewPage.h) that a
// process-wide factory makes for the URL; the peer plays the page's side: it finishes loading,
// posts web messages, navigates itself, opens windows, asks for permissions, fails its processes
// and answers scripts. Tests install scripted peers and faults (WebViewTestControl.h).
//
// Contract (as the host relies on it):
//  1. Everything runs on the UI thread of the control (the thread whose DispatcherQueue was
//     current when the control was made). Completions and events are never raised inside the
//     call that causes them: they are queued on that dispatcher queue.
//  2. Failures of calls are `winui::hresult_error`s; asynchronous completions carry an HRESULT.
//  3. After `WebView2Control::close` the core raises no event and completes nothing more.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/crash/ThreadErrorInfo.h"
#include "platform/webview/WebResource.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"
#include "platform/winui/FrameworkElement.h"

namespace murmurquill::platform::winui {
struct DecodedImage;
}

namespace murmurquill::platform::webview {

class CoreWebView2;
class CoreWebView2CompositionController;
class WebPageContext;
class IWebViewPage;

enum class WebErrorStatus : std::int32_t {
  unknown = 0,
  serverUnreachable = 6,
  timeout = 7,
  connectionAborted = 9,
  connectionReset = 10,
  disconnected = 11,
  cannotConnect = 12,
  hostNameNotResolved = 13,
  operationCanceled = 14,
  unexpectedError = 16,
};

enum class ProcessFailedKind : std::int32_t {
  browserProcessExited = 0,
  renderProcessExited = 1,
  renderProcessUnresponsive = 2,
  frameRenderProcessExited = 3,
  utilityProcessExited = 4,
  sandboxHelperProcessExited = 5,
  gpuProcessExited = 6,
};

enum class PermissionKind : std::int32_t {
  unknown = 0,
  microphone = 1,
  camera = 2,
  geolocation = 3,
  notifications = 4,
  otherSensors = 5,
  clipboardRead = 6,
};

enum class PermissionState : std::int32_t { defaultState = 0, allow = 1, deny = 2 };

enum class WebResourceContext : std::int32_t { all = 0 };

// How pages of other origins may reach a virtual host's files (DenyCors: only the host's own
// pages, and no cross-origin fetch of them).
enum class HostResourceAccessKind : std::int32_t { deny = 0, allow = 1, denyCors = 2 };

// The browser's processes as the environment lists them.
enum class ProcessKind : std::int32_t {
  browser = 0,
  renderer = 1,
  utility = 2,
  sandboxHelper = 3,
  gpu = 4,
  ppapiPlugin = 5,
  ppapiBroker = 6,
};

// Mouse input a native window forwards to the browser it composes (SendMouseInput): the kind is
// the window message's number, and 0x2A3 when the pointer left the window.
enum class MouseEventKind : std::uint32_t {
  move = 0x0200,
  leftButtonDown = 0x0201,
  leftButtonUp = 0x0202,
  leftButtonDoubleClick = 0x0203,
  rightButtonDown = 0x0204,
  rightButtonUp = 0x0205,
  rightButtonDoubleClick = 0x0206,
  middleButtonDown = 0x0207,
  middleButtonUp = 0x0208,
  middleButtonDoubleClick = 0x0209,
  wheel = 0x020A,
  xButtonDown = 0x020B,
  xButtonUp = 0x020C,
  xButtonDoubleClick = 0x020D,
  horizontalWheel = 0x020E,
  leave = 0x02A3,
};

// The virtual keys held with a mouse input (the window message's MK_ flags).
namespace mouseKeys {
inline constexpr std::uint32_t leftButton = 0x01;
inline constexpr std::uint32_t rightButton = 0x02;
inline constexpr std::uint32_t shift = 0x04;
inline constexpr std::uint32_t control = 0x08;
inline constexpr std::uint32_t middleButton = 0x10;
inline constexpr std::uint32_t xButton1 = 0x20;
inline constexpr std::uint32_t xButton2 = 0x40;
}  // namespace mouseKeys

struct MouseInput {
  MouseEventKind kind = MouseEventKind::move;
  std::uint32_t virtualKeys = 0;
  // The wheel delta (positive: away from the user, or to the right) for the two wheel kinds;
  // the X button for the X button kinds; otherwise 0.
  std::int32_t mouseData = 0;
  std::int32_t x = 0, y = 0;  // client pixels
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

// Whether `kind` is one SendMouseInput takes.
bool isMouseEventKind(std::uint32_t kind);

// The pointer shape the page wants where the pointer is.
using WebViewCursor = winui::InputSystemCursorShape;

struct ProcessInfo {
  std::uint32_t processId = 0;
  ProcessKind kind = ProcessKind::browser;
};

// Nothing is set on them; the environment takes them as they come.
struct CoreWebView2EnvironmentOptions {};

class CoreWebView2Environment {
 public:
  using Completion = std::function<void(hresult, std::shared_ptr<CoreWebView2Environment>)>;

  // Completes on the calling thread's dispatcher queue with the environment or the failure.
  // Throws E_ILLEGAL_METHOD_CALL when the calling thread has no dispatcher queue. A browser
  // folder that is named but holds no browser fails as a machine without the runtime does
  // (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)); an empty one means the installed runtime.
  static void createWithOptionsAsync(std::u16string browserExecutableFolder, std::u16string userDataFolder,
                                     const CoreWebView2EnvironmentOptions& options, Completion completion);

  std::u16string browserVersionString() const;
  std::u16string userDataFolder() const;
  // The ids of the browser's processes (its process information list), in list order.
  std::vector<std::uint32_t> processIds() const;
  // The same processes with their kinds (GetProcessInfos).
  std::vector<ProcessInfo> processInfos() const;
  // A response for WebResourceRequested: `content` (may be null), status, reason phrase and a
  // header block of "Name: value" lines ended by CR LF. Raises E_INVALIDARG for a status outside
  // 100..999.
  // A composition controller whose visuals go into `parentWindow` (a native window handle);
  // completes on the calling thread's dispatcher queue with the controller or the failure.
  void createCompositionControllerAsync(
      std::uint64_t parentWindow,
      std::function<void(hresult, std::shared_ptr<CoreWebView2CompositionController>)> completion);
  std::shared_ptr<CoreWebView2WebResourceResponse> createWebResourceResponse(std::shared_ptr<WebResourceStream> content,
                                                                             std::int32_t statusCode,
                                                                             std::u16string reasonPhrase,
                                                                             std::u16string headers) const;

  struct Impl;
  explicit CoreWebView2Environment(std::shared_ptr<Impl> impl);
  Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct CoreWebView2Settings {
  std::u16string userAgent;
  bool areDevToolsEnabled = true;
  bool areDefaultContextMenusEnabled = true;
  bool areHostObjectsAllowed = true;
  bool isStatusBarEnabled = true;
  bool isPasswordAutosaveEnabled = false;
  bool isGeneralAutofillEnabled = true;
  bool isScriptEnabled = true;
  bool isWebMessageEnabled = true;
  bool areDefaultScriptDialogsEnabled = true;
};

struct NavigationStartingEventArgs {
  std::u16string uri;
  bool cancel = false;
  // A navigation the user started (a link clicked, an address typed); the host's own and a
  // page's scripted ones are not.
  bool isUserInitiated = false;
};

struct DownloadStartingEventArgs {
  std::u16string uri;
  bool cancel = false;
};

struct NavigationCompletedEventArgs {
  bool isSuccess = false;
  WebErrorStatus webErrorStatus = WebErrorStatus::unknown;
};

struct NewWindowRequestedEventArgs {
  std::u16string uri;
  bool handled = false;
};

struct PermissionRequestedEventArgs {
  std::u16string uri;
  PermissionKind kind = PermissionKind::unknown;
  PermissionState state = PermissionState::defaultState;
};

struct ProcessFailedEventArgs {
  ProcessFailedKind kind = ProcessFailedKind::browserProcessExited;
  std::int32_t exitCode = 0;
};

struct WebMessageReceivedEventArgs {
  std::u16string source;
  std::u16string webMessageAsJson;
  // The message when the page posted a string; throws hresult_error E_INVALIDARG for any other
  // message (an object, a number), as TryGetWebMessageAsString does.
  std::u16string tryGetWebMessageAsString() const;
};

class DevToolsProtocolEventReceiver {
 public:
  // The event's parameter object as JSON text.
  winui::Event<const std::u16string&> received;
};

class CoreWebView2 : public std::enable_shared_from_this<CoreWebView2> {
 public:
  ~CoreWebView2();

  CoreWebView2Settings& settings() { return settings_; }
  const CoreWebView2Settings& settings() const { return settings_; }
  std::u16string source() const { return source_; }
  std::uint32_t browserProcessId() const { return browserProcessId_; }

  // Starts a navigation: NavigationStarting (which may cancel it), then the page peer loads.
  void navigate(std::u16string uri);
  // Loads `html` as the document "about:blank" (NavigationStarting first, as a navigation); the
  // page peer reads it through WebPageContext::documentText.
  void navigateToString(std::u16string html);
  // Hands the message to the page; throws the post's failure (E_INVALIDARG for text that is not
  // JSON).
  void postWebMessageAsJson(const std::u16string& json);
  // Completes with the script's JSON result, or the failure.
  void executeScriptAsync(std::u16string script, std::function<void(hresult, std::u16string)> completion);
  std::shared_ptr<DevToolsProtocolEventReceiver> getDevToolsProtocolEventReceiver(const std::u16string& eventName);
  void callDevToolsProtocolMethodAsync(std::u16string method, std::u16string parametersJson,
                                       std::function<void(hresult, std::u16string)> completion);
  // Requests whose URI matches `uri` ("*" matches any run of characters) raise
  // WebResourceRequested.
  void addWebResourceRequestedFilter(std::u16string uri, WebResourceContext context);
  // Serves the files of `folder` as "https://<hostName>/<path>": a navigation there loads the
  // mapped file into the page peer (WebPageContext::mappedFileText). Host names compare ASCII
  // case-insensitively; a later mapping of the same host replaces the earlier one.
  void setVirtualHostNameToFolderMapping(std::u16string hostName, std::u16string folder,
                                         HostResourceAccessKind accessKind);
  // The folder and access kind mapped for `hostName`, if any.
  std::optional<std::pair<std::filesystem::path, HostResourceAccessKind>> virtualHostMapping(
      std::u16string_view hostName) const;
  // The environment the core was created with.
  const std::shared_ptr<CoreWebView2Environment>& environment() const { return environment_; }
  // A script the page runs in every document it loads from now on, before the document's own
  // scripts (the page peer reads them through WebPageContext::documentCreatedScripts).
  void addScriptToExecuteOnDocumentCreated(std::u16string script);
  const std::vector<std::u16string>& documentCreatedScripts() const { return documentScripts_; }
  // Loads the current page again (NavigationStarting first, as a navigation); throws
  // E_ILLEGAL_METHOD_CALL when closed and when nothing was loaded yet.
  void reload();
  const std::vector<std::u16string>& webResourceFilters() const { return filters_; }
  // The DevTools methods called so far, in order.
  const std::vector<std::u16string>& devToolsMethodsCalled() const { return devToolsCalls_; }

  winui::Event<const std::shared_ptr<CoreWebView2>&, NavigationStartingEventArgs&> navigationStarting;
  winui::Event<const std::shared_ptr<CoreWebView2>&, const NavigationCompletedEventArgs&> navigationCompleted;
  winui::Event<const std::shared_ptr<CoreWebView2>&> domContentLoaded;
  winui::Event<const std::shared_ptr<CoreWebView2>&, NewWindowRequestedEventArgs&> newWindowRequested;
  winui::Event<const std::shared_ptr<CoreWebView2>&, PermissionRequestedEventArgs&> permissionRequested;
  winui::Event<const std::shared_ptr<CoreWebView2>&, const ProcessFailedEventArgs&> processFailed;
  winui::Event<const std::shared_ptr<CoreWebView2>&, const WebMessageReceivedEventArgs&> webMessageReceived;
  winui::Event<const std::shared_ptr<CoreWebView2>&, DownloadStartingEventArgs&> downloadStarting;
  // Raised for page requests that match a filter (WebResource.h).
  winui::Event<const std::shared_ptr<CoreWebView2>&, const std::shared_ptr<WebResourceRequestedEventArgs>&>
      webResourceRequested;

  // The layer's own: the page peer's view of its core.
  struct Access;

 private:
  // Where the page's pointer shape goes (the composition controller that shows the core).
  std::function<void(WebViewCursor)> cursorSink_;
  std::function<void(const std::shared_ptr<const winui::DecodedImage>&)> frameSink_;
  std::uint32_t frameBackground_ = 0xFFFFFFFFu;
  std::int32_t viewWidth_ = 0, viewHeight_ = 0;  // the controller's last size (0: none set)
  double viewScale_ = 1.0;                        // the controller's rasterization scale
  // Counts the scale's changes: a picture of the page raised before one is of the old scale.
  std::uint64_t scaleChanges_ = 0;
  friend struct Access;
  friend class WebView2Control;
  friend class CoreWebView2CompositionController;
  CoreWebView2(winui::DispatcherQueue queue, std::shared_ptr<CoreWebView2Environment> environment);

  winui::DispatcherQueue queue_;
  std::shared_ptr<CoreWebView2Environment> environment_;
  CoreWebView2Settings settings_;
  std::u16string source_;
  std::uint32_t browserProcessId_ = 0;
  bool detached_ = false;
  std::vector<std::u16string> filters_;
  std::map<std::u16string, std::pair<std::filesystem::path, HostResourceAccessKind>> virtualHosts_;
  std::vector<std::u16string> devToolsCalls_;
  std::vector<std::u16string> documentScripts_;
  std::vector<std::pair<std::u16string, std::weak_ptr<DevToolsProtocolEventReceiver>>> receivers_;
  std::shared_ptr<WebPageContext> page_;
  std::shared_ptr<IWebViewPage> peer_;

  bool beginNavigation(const std::u16string& uri, bool userInitiated = false,
                       std::optional<std::u16string> document = std::nullopt);
  void detach();
};

// The browser drawn into a native window's composition tree (no XAML): its bounds in the
// window's client pixels, visibility, background and focus; `close` ends the core as a closed
// control does. What it was told is kept so that tests can read it back.
class CoreWebView2CompositionController {
 public:
  struct Bounds {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };

  ~CoreWebView2CompositionController();
  // Null once closed.
  std::shared_ptr<CoreWebView2> coreWebView2() const { return closed_ ? nullptr : core_; }
  std::uint64_t parentWindow() const noexcept { return parentWindow_; }

  // Every call below throws E_ILLEGAL_METHOD_CALL once closed (close itself excepted).
  bool isVisible() const;
  void setIsVisible(bool visible);
  Bounds bounds() const;
  void setBounds(Bounds bounds);
  // Device pixels per CSS pixel (the window's DPI / 96): the page lays out at the bounds over it
  // and draws its pictures at the bounds, so it is sharp on a scaled screen. 1 until set; values
  // that are not positive and finite are refused with E_INVALIDARG.
  double rasterizationScale() const;
  void setRasterizationScale(double scale);
  void notifyParentWindowPositionChanged();
  void moveFocus();
  // ARGB, 0xAARRGGBB.
  void setDefaultBackgroundColor(std::uint32_t argb);
  std::uint32_t defaultBackgroundColor() const;
  // The visual the browser draws into (a container of the window's composition tree); null
  // takes the browser out of the tree.
  void setRootVisualTarget(std::shared_ptr<winui::Object> target);
  std::shared_ptr<winui::Object> rootVisualTarget() const;
  // Hands the input to the page. E_INVALIDARG for a kind SendMouseInput does not take.
  void sendMouseInput(std::uint32_t kind, std::uint32_t virtualKeys, std::int32_t mouseData, std::int32_t x,
                      std::int32_t y);
  // The pointer shape the page last asked for (the arrow until it asks).
  WebViewCursor cursor() const;
  // Raised on the UI thread after the page's pointer shape changed.
  winui::Event<> cursorChanged;
  // While a sink is set the page sends each new picture of itself (premultiplied ARGB words, the
  // viewport's device pixels), on the UI thread, when the page changes and never while it is
  // still; where the page draws nothing the default background shows, so a transparent one
  // gives transparent pixels there. An empty sink stops the pictures. Cleared on close.
  void setFrameSink(std::function<void(const std::shared_ptr<const winui::DecodedImage>&)> sink);
  void close();
  bool isClosed() const noexcept { return closed_; }

  int parentMoves() const noexcept { return parentMoves_; }
  int focusMoves() const noexcept { return focusMoves_; }

  CoreWebView2CompositionController(std::shared_ptr<CoreWebView2> core, std::uint64_t parentWindow);

 private:
  void check() const;

  std::shared_ptr<CoreWebView2> core_;
  std::uint64_t parentWindow_ = 0;
  bool visible_ = false;
  Bounds bounds_;
  double rasterizationScale_ = 1.0;
  std::uint32_t background_ = 0xFFFFFFFFu;
  std::shared_ptr<winui::Object> rootVisualTarget_;
  WebViewCursor cursor_ = WebViewCursor::Arrow;
  bool closed_ = false;
  int parentMoves_ = 0;
  int focusMoves_ = 0;
};

// Whether `uri` matches a web-resource filter pattern ("*" matches any run of characters).
bool webResourceFilterMatches(std::u16string_view uri, std::u16string_view pattern);

struct CoreWebView2InitializedEventArgs {
  hresult exception = 0;
};

// The XAML element that shows the browser.
class WebView2Control : public winui::FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  WebView2Control();
  ~WebView2Control() override;

  // Creates the core with `environment`; completes with S_OK, or the failure and the error
  // information the runtime originated for it. CoreWebView2Initialized is raised first.
  void ensureCoreWebView2Async(std::shared_ptr<CoreWebView2Environment> environment,
                               std::function<void(hresult, platform::crash::ErrorInformationPtr)> completion);
  // The same with the default environment: the browser folder and user-data folder named by
  // "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER" and "WEBVIEW2_USER_DATA_FOLDER" (either may be unset).
  void ensureCoreWebView2Async(std::function<void(hresult, platform::crash::ErrorInformationPtr)> completion);
  // ARGB, 0xAARRGGBB: what shows where the page draws nothing (0: the element's background).
  void setDefaultBackgroundColor(std::uint32_t argb) { background_ = argb; }
  std::uint32_t defaultBackgroundColor() const noexcept { return background_; }
  // Null until the core exists (and when the runtime gave none).
  std::shared_ptr<CoreWebView2> coreWebView2() const { return core_; }
  void close();
  bool isClosed() const noexcept { return closed_; }

  winui::Event<const std::shared_ptr<WebView2Control>&, const CoreWebView2InitializedEventArgs&>
      coreWebView2Initialized;

  // The page's latest picture, stretched over the control's box; until the page sent one (and
  // where no browser plays the page, as in the page pictures) a faint frame of the box's size.
  // The page is asked for pictures only while the control is in a window's tree and shown: a
  // page that left it (a screen taken away), or that a collapsed or transparent part of the
  // window hides, costs no decoding and no drawing however it animates. A picture that comes
  // while it is hidden stops them; the next drawing of the control asks for them again.
  void draw(winui::DrawingContext& context) const override;
  // The latest picture the page sent; null before the first.
  const std::shared_ptr<const winui::DecodedImage>& pagePicture() const noexcept { return picture_; }

 protected:
  // The page lays out at the box's size in device pixels.
  winui::Size arrangeOverride(winui::Size finalSize) override;
  void onLoaded() override;
  void onUnloaded() override;

 private:
  void resizePage(winui::Size size);
  void wantPictures(bool wanted);
  bool shown() const;

  winui::DispatcherQueue queue_;
  std::shared_ptr<CoreWebView2> core_;
  std::shared_ptr<const winui::DecodedImage> picture_;
  // The pictures were stopped while the control was hidden (see draw).
  mutable bool paused_ = false;
  bool closed_ = false;
  std::uint32_t background_ = 0xFFFFFFFFu;
};

}  // namespace murmurquill::platform::webview
