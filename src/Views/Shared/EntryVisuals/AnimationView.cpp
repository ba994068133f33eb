/*
 * Hosts an animation page in a web view and follows it through a small set of flags. Creation only
 * builds the elements; the root's first Loaded event arms the deadline and asks for the browser,
 * whose answer leads to the lockdown, the event handlers and the navigation to the wrapper. The
 * page's messages then move the view to ready or complete and tell the observer. Failures meet in
 * one fallback that swaps the web view for an icon, and closing ends everything without telling
 * anyone. The closed and degraded flags are checked on the way in, because browser answers, timer
 * ticks and messages can arrive after either.
 */
#include "Views/Shared/EntryVisuals/AnimationView.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <utility>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/core/Utf.h"
#include "platform/webview/WebView.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Composition.h"
#include "platform/winui/CompositionShapes.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Panels.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace webview = platform::webview;

// The closing slash matters to the request check: a longer host name that merely begins with this
// one differs at that character and is refused.
std::u16string hostPrefix() { return u"https://" + std::u16string(AnimationView::virtualHost) + u"/"; }

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// What the page may load: the packaged files, inline data and its own blobs.
bool requestAllowed(std::u16string_view uri) {
  // The blank page must match exactly, while the other forms match by prefix, scheme included, so
  // plain http to the same host fails.
  return startsWith(uri, hostPrefix()) || startsWith(uri, u"data:") || startsWith(uri, u"blob:") ||
         uri == u"about:blank";
}

// The wrapper's own script: relays the page's two flags (strictly true, and only from the
// embedded frame) and hands the page its data two frames after it said it was ready, so the
// page has painted its first frame before it starts moving.
constexpr std::string_view relayScript =
    "const art=document.getElementById('art');"
    "window.addEventListener('message',function(e){"
    "if(e.source!==art.contentWindow)return;"
    "const m=e.data;if(m===null||typeof m!=='object')return;"
    "if(m.murmurQuillAnimationReady===true){"
    "window.chrome.webview.postMessage('ready');"
    "requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "art.contentWindow.postMessage({murmurQuillAnimationStart:true,murmurQuillAnimationData:data},'*');});});}"
    "if(m.murmurQuillAnimationComplete===true){window.chrome.webview.postMessage('complete');}"
    "});";

}  // namespace

// The wrapper's style and the composition clip both take their radius from here, which keeps the
// two shapes equal. Pages without a case get 0, meaning square corners and no clip.
int AnimationView::cornerRadius(std::u16string_view page) {
  if (page == welcomePage) return 24;
  if (page == selectAllPage) return 40;
  return 0;
}

std::string AnimationView::buildWrapper(std::u16string_view page, const std::string& compactOptions) {
  // Quoting the options once more as a JSON string keeps them data inside the script; "<" is
  // escaped so no text of theirs can end the script element.
  std::string literal = nlohmann::json(compactOptions).dump();
  std::string escaped;
  escaped.reserve(literal.size());
  for (char c : literal) {
    if (c == '<') {
      escaped += "\\u003c";
    } else {
      escaped += c;
    }
  }
  std::string html = "<!doctype html><html><meta charset='utf-8'><style>";
  html += "html,body,iframe{margin:0;width:100%;height:100%;border:0;overflow:hidden;background:transparent}";
  html += "iframe{pointer-events:none}iframe{border-radius:" + std::to_string(cornerRadius(page)) + "px}</style>";
  // Scripts are the only thing the sandbox grants. Without same-origin rights the frame has an
  // opaque origin, which is why the relay posts to it with "*" and recognises it by its window
  // instead of by origin.
  html += "<iframe id='art' sandbox='allow-scripts' src='" + platform::utf16ToUtf8OrThrow(hostPrefix()) +
          "Animations/" + platform::utf16ToUtf8OrThrow(page) + "'></iframe>";
  // The relay script reads `data`, so the constant has to come before it.
  html += "<script>const data=JSON.parse(" + escaped + ");";
  html += relayScript;
  html += "</script></html>";
  return html;
}

AnimationView::AnimationView(std::u16string page, std::weak_ptr<IAnimationObserver> observer, std::string optionsJson)
    : page_(std::move(page)), options_(std::move(optionsJson)), observer_(std::move(observer)) {}

AnimationView::~AnimationView() {
  if (deadline_) deadline_.stop();
}

std::shared_ptr<AnimationView> AnimationView::create(std::u16string page, std::u16string_view accessibleName,
                                                     std::weak_ptr<IAnimationObserver> observer,
                                                     std::string optionsJson) {
  // The constructor is private, so make_shared cannot reach it. Building is a second step because
  // weak_from_this yields an empty pointer until a shared_ptr owns the view.
  std::shared_ptr<AnimationView> view(new AnimationView(std::move(page), std::move(observer), std::move(optionsJson)));
  view->build(accessibleName);
  return view;
}

void AnimationView::build(std::u16string_view accessibleName) {
  root_ = std::make_shared<winui::Grid>();
  root_->setName(u"AnimationHost");
  webView_ = std::make_shared<webview::WebView2Control>();
  webView_->setName(u"AnimationWebView");
  root_->children().append(webView_);
  // Pointer input passes by the web view, so the page is watched and not operated.
  webView_->setIsHitTestVisible(false);
  webView_->setDefaultBackgroundColor(0x00000000u);
  if (const int radius = cornerRadius(page_); radius > 0) {
    auto visual = winui::ElementCompositionPreview::getElementVisual(*webView_);
    auto compositor = visual->compositor();
    auto geometry = compositor->createRoundedRectangleGeometry();
    geometry->cornerRadius = {static_cast<float>(radius), static_cast<float>(radius)};
    visual->clip = compositor->createGeometricClip(geometry);
    // The clip has no size of its own that follows the element. The handler shares the geometry
    // and copies in each new size, for example 300 by 200 when the root is laid out at that size.
    webView_->sizeChanged.add(
        [geometry](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs& e) {
          geometry->size = {static_cast<float>(e.newSize.width), static_cast<float>(e.newSize.height)};
        });
  }
  winUI::setAccessibleName(*webView_, accessibleName);
  std::weak_ptr<AnimationView> weak = weak_from_this();
  root_->loaded.add([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    auto view = weak.lock();
    // Loaded comes again whenever the owner takes the root out of the tree and puts it back; the
    // started flag keeps that to one load and one deadline.
    if (!view || view->started_ || view->closed_) return;
    view->started_ = true;
    // Armed before the browser is asked for, so the span also covers a browser that never answers,
    // and a failure inside the next call finds a timer to stop.
    view->armDeadline(deadlineSeconds);
    view->initialize();
  });
}

void AnimationView::initialize() {
  std::error_code ec;
  const std::filesystem::path pagePath =
      winui::packageFolder() / "assets" / "Animations" / std::filesystem::path(page_);
  // A separator in the name could lead out of the Animations folder, so it is refused before the
  // disk is looked at. The overload with an error code turns a file system error into "not a file"
  // instead of an exception.
  if (page_.find(u'/') != std::u16string::npos || page_.find(u'\\') != std::u16string::npos ||
      !std::filesystem::is_regular_file(pagePath, ec)) {
    degrade();
    return;
  }
  // The completion keeps the host alive until the browser answers, as an awaiting task would.
  auto self = shared_from_this();
  try {
    webView_->ensureCoreWebView2Async([self](platform::hresult result, platform::crash::ErrorInformationPtr) {
      // The browser may answer after the deadline has passed or the owner has closed the view;
      // neither may start a load.
      if (self->closed_ || self->degraded_) return;
      if (platform::failed(result) || !self->webView_->coreWebView2()) {
        self->degrade();
        return;
      }
      try {
        self->onCoreReady();
      } catch (...) {
        // A failing browser call and options that cannot be written alike leave the fallback.
        self->degrade();
      }
    });
  } catch (...) {
    // As inside: whatever failed, the view degrades to its fallback.
    degrade();
  }
}

void AnimationView::onCoreReady() {
  auto core = webView_->coreWebView2();
  // Scripts and web messages are left as they are, since the relay needs both.
  auto& settings = core->settings();
  settings.areDevToolsEnabled = false;
  settings.areDefaultContextMenusEnabled = false;
  settings.areHostObjectsAllowed = false;
  settings.isStatusBarEnabled = false;
  const std::filesystem::path assets = winui::packageFolder() / "assets";
  core->setVirtualHostNameToFolderMapping(std::u16string(virtualHost), platform::utf8ToUtf16OrThrow(assets.string()),
                                          webview::HostResourceAccessKind::denyCors);
  std::weak_ptr<AnimationView> weak = weak_from_this();
  auto firstNavigation = std::make_shared<bool>(true);
  // A navigation refused here also completes, unsuccessfully: that is the refusal working and
  // the wrapper still showing, not a failed load.
  auto refusals = std::make_shared<int>(0);
  core->navigationStarting.add([firstNavigation, refusals](const auto&, webview::NavigationStartingEventArgs& e) {
    // The wrapper's own load uses up this one pass. Later navigations, and any the user starts,
    // are cancelled and counted.
    if (*firstNavigation && !e.isUserInitiated) {
      *firstNavigation = false;
      return;
    }
    e.cancel = true;
    ++*refusals;
  });
  core->navigationCompleted.add([weak, refusals](const auto&, const webview::NavigationCompletedEventArgs& e) {
    // One refusal raises the count to 1 and its completion lowers it to 0 again. A cancelled load
    // with the count at 0 was not refused here and falls through to the fallback.
    if (!e.isSuccess && e.webErrorStatus == webview::WebErrorStatus::operationCanceled && *refusals > 0) {
      --*refusals;
      return;
    }
    if (auto view = weak.lock(); view && !e.isSuccess) view->degrade();
  });
  core->processFailed.add([weak](const auto&, const webview::ProcessFailedEventArgs&) {
    if (auto view = weak.lock()) view->degrade();
  });
  // Marking the request handled without supplying a window means that none opens.
  core->newWindowRequested.add([](const auto&, webview::NewWindowRequestedEventArgs& e) { e.handled = true; });
  core->permissionRequested.add(
      [](const auto&, webview::PermissionRequestedEventArgs& e) { e.state = webview::PermissionState::deny; });
  core->downloadStarting.add([](const auto&, webview::DownloadStartingEventArgs& e) { e.cancel = true; });
  // The request event is raised only for addresses that match a filter, so without this line the
  // check below would not run.
  core->addWebResourceRequestedFilter(u"*", webview::WebResourceContext::all);
  core->webResourceRequested.add([](const std::shared_ptr<webview::CoreWebView2>& sender,
                                    const std::shared_ptr<webview::WebResourceRequestedEventArgs>& e) {
    // Returning without a response lets the request go on as usual.
    if (requestAllowed(e->request()->uri)) return;
    e->setResponse(sender->environment()->createWebResourceResponse(nullptr, 403, u"Forbidden", u""));
  });
  core->webMessageReceived.add([weak](const auto&, const webview::WebMessageReceivedEventArgs& e) {
    auto view = weak.lock();
    // A document loaded from a string reports the blank page as its source, so messages from any
    // other source are dropped.
    if (!view || view->closed_ || view->degraded_ || e.source != u"about:blank") return;
    std::u16string text;
    // Reading a message that is not a string throws; such a message is ignored and does not count
    // as a failure.
    try {
      text = e.tryGetWebMessageAsString();
    } catch (const winui::hresult_error&) {
      return;
    }
    view->onMessage(e.source, text);
  });
  // Text that does not parse, or parses to something other than an object, throws from here. The
  // browser completion catches that and falls back.
  nlohmann::json options = nlohmann::json::parse(options_);
  if (!options.is_object()) throw std::invalid_argument("animation options must be an object");
  // Written after parsing, so it replaces a value the caller passed under the same key.
  options["brandIconUrl"] = platform::utf16ToUtf8OrThrow(hostPrefix()) + "Icons/Brands/murmurquill.svg";
  const std::string wrapper = buildWrapper(page_, options.dump());
  wrapper_ = platform::utf8ToUtf16OrThrow(wrapper);
  core->navigateToString(wrapper_);
}

void AnimationView::onMessage(const std::u16string&, const std::u16string& text) {
  if (text == u"ready") {
    // Only the first ready touches the deadline, though the observer hears every one. On the
    // completion page a ready at 20 s starts a fresh span that ends at 50 s, unless complete came
    // first.
    if (!ready_) {
      ready_ = true;
      if (deadline_) deadline_.stop();
      if (page_ == completionPage && !complete_) armDeadline(deadlineSeconds);
    }
    if (auto observer = observer_.lock()) observer->onAnimationReady();
  } else if (text == u"complete") {
    complete_ = true;
    if (deadline_) deadline_.stop();
    if (auto observer = observer_.lock()) observer->onAnimationComplete();
  }
}

void AnimationView::armDeadline(int seconds) {
  // The timer is made once and reused. Its handler holds the view weakly because the view owns the
  // timer; a strong pointer would keep both alive.
  if (!deadline_) {
    deadline_ = root_->dispatcherQueue().createTimer();
    deadline_.setIsRepeating(false);
    std::weak_ptr<AnimationView> weak = weak_from_this();
    deadline_.tick([weak] {
      if (auto view = weak.lock()) view->degrade();
    });
  }
  // Stopping first makes each call begin a full new span, whatever was left of the old one.
  deadline_.stop();
  deadline_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::seconds(seconds)));
  deadline_.start();
}

// Runs at most once. Both flags are set before anything else happens, so a call that comes back in
// here returns at once. Ready becomes true as well, which releases an owner that waits on that
// flag alone.
void AnimationView::degrade() {
  if (closed_ || degraded_) return;
  ready_ = true;
  degraded_ = true;
  if (deadline_) deadline_.stop();
  root_->children().clear();
  auto icon = winUI::svgIcon(u"Icons/Status/broken-image.svg", 32, 32, u"MqTextMuted");
  icon->setName(u"AnimationBrokenImage");
  icon->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  icon->setVerticalAlignment(winui::VerticalAlignment::Center);
  root_->children().append(icon);
  // Closed on a later turn: the fallback may run inside one of the browser's own events.
  std::weak_ptr<AnimationView> weak = weak_from_this();
  root_->dispatcherQueue().tryEnqueue([weak] {
    if (auto view = weak.lock(); view && !view->closed_) view->webView_->close();
  });
  // Told last, when the icon is already in place and the flags are settled.
  if (auto observer = observer_.lock()) observer->onAnimationDegraded();
}

// The observer is dropped first and the closed flag then holds off late messages and the fallback.
// Unlike the fallback, this closes the web view within the call.
void AnimationView::close() {
  if (closed_) return;
  observer_.reset();
  closed_ = true;
  if (deadline_) deadline_.stop();
  webView_->close();
}

}  // namespace murmurquill
