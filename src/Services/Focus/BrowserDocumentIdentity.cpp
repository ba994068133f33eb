#include "Services/Focus/BrowserDocumentIdentity.h"

#include <array>
#include <chrono>
#include <variant>

#include "Services/Focus/ProgramLists.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/input/Input.h"
#include "platform/uia/Automation.h"

namespace murmurquill {
namespace uia = platform::uia;

namespace {

constexpr std::size_t maxUrlUnits = 8192;
constexpr std::size_t maxAncestors = 128;

using Clock = std::chrono::steady_clock;

struct FocusCheck {
  uia::Element element;
  std::string reason;
};

FocusCheck verifyFocusIdentity(WindowHandle window, const TargetSnapshot& snapshot, uia::Automation& automation,
                               const std::string& focusIdentity) {
  if (window != platform::input::foregroundWindow()) return {{}, "foreground_changed"};
  const NativeFocusState fresh = readNativeFocusState(window);
  if (snapshot.nativeFocus) {
    const auto& earlier = *snapshot.nativeFocus;
    if (effectiveFocusWindow(earlier) != effectiveFocusWindow(fresh)) return {{}, "focus_changed"};
    if (earlier.trackingAvailable && fresh.trackingAvailable && earlier.focusSequence != fresh.focusSequence) {
      return {{}, "focus_changed"};
    }
  }
  const auto focused = automation.focusedElement();
  if (!focused.ok() || !focused.value) return {{}, "focused_element_unavailable"};
  if (uia::runtimeIdText(focused.value) == focusIdentity) return {focused.value, "focus_changed"};
  return {{}, "focus_changed"};
}

BrowserUrlReadResult readDocumentUrl(const uia::Element& element) {
  const auto type = element.controlType();
  if (!type.ok() || type.value != uia::controlType::document) return {std::nullopt, "document_unavailable"};
  bool anyFailed = false;
  // The second property is asked only when the first gave no address.
  for (const auto property : {&uia::Element::legacyValue, &uia::Element::valueProperty}) {
    const auto read = (element.*property)();
    if (!read.ok()) {
      anyFailed = true;
      continue;
    }
    if (read.value && !read.value->empty()) {
      if (read.value->size() > maxUrlUnits) return {std::nullopt, "url_too_long"};
      std::optional<std::string> url = platform::utf16ToUtf8(*read.value);
      if (!url) return {std::nullopt, "url_not_utf16"};
      return {std::move(*url), ""};
    }
  }
  return {std::nullopt, anyFailed ? "url_property_read_failed" : "url_property_empty"};
}

// The walk reads the two properties it needs from one cache per element, each ancestor's built
// with the move to it: one answer of the browser per element, which is what fits the budget when
// the browser (or the machine) is busy.
BrowserUrlReadResult findDocumentUrl(const uia::Automation& automation, const uia::Element& start, WindowHandle window,
                                     Clock::time_point deadline) {
  const uia::CacheRequest request{{uia::propertyId::nativeWindowHandle, uia::propertyId::controlType}};
  const auto cached = start.buildUpdatedCache(request);
  if (!cached.ok()) return {std::nullopt, "control_read_failed"};
  const auto walker = automation.controlViewWalker();
  if (!walker) return {std::nullopt, "walker_unavailable"};
  BrowserUrlReadResult answer{std::nullopt, "document_not_found"};
  uia::Element current = cached.value;
  for (std::size_t visited = 0; visited < maxAncestors; ++visited) {
    if (!current) return {std::nullopt, "window_not_reached"};
    if (platform::steadyNow() > deadline) return {std::nullopt, "timeout"};
    const auto handle = current.cachedPropertyValue(uia::propertyId::nativeWindowHandle);
    const auto type = current.cachedPropertyValue(uia::propertyId::controlType);
    if (!handle.ok() || !type.ok() || !std::holds_alternative<std::int32_t>(handle.value) ||
        !std::holds_alternative<std::int32_t>(type.value)) {
      return {std::nullopt, "control_read_failed"};
    }
    // The property is a 32-bit handle, as the window's own number is.
    const auto handleValue =
        static_cast<WindowHandle>(static_cast<std::uint32_t>(std::get<std::int32_t>(handle.value)));
    if (handleValue == window) return answer;
    if (std::get<std::int32_t>(type.value) == uia::controlType::document) answer = readDocumentUrl(current);
    const auto parent = walker.parentBuildCache(current, request);
    if (!parent.ok()) return {std::nullopt, "parent_read_failed"};
    current = parent.value;
  }
  return {std::nullopt, "ancestor_limit"};
}

bool isRetryableReason(const std::string& reason) {
  return reason == "timeout" || reason == "parent_read_failed" || reason == "url_property_read_failed" ||
         reason == "control_read_failed";
}

}  // namespace

bool isBrowserProcess(const ApplicationIdentity& identity) {
  std::u16string path = identity.executablePath.empty()
                            ? platform::utf8ToUtf16(identity.normalizedExecutablePath).value_or(std::u16string())
                            : identity.executablePath;
  // A Windows image is named with its extension; a name without one is a browser only as a Linux
  // program, at a path of that form.
  const bool linuxPath = !path.empty() && path.front() == u'/';
  if (const auto separator = path.find_last_of(u"\\/"); separator != std::u16string::npos) path.erase(0, separator + 1);
  const std::string name = platform::utf16ToUtf8(asciiLower(path)).value_or(std::string());
  if (!linuxPath && !name.ends_with(".exe")) return false;
  return isBrowserProgram(name);
}

BrowserUrlReadResult readBrowserPageUrl(const TargetSnapshot& snapshot, const std::string& focusIdentity,
                                        std::uint64_t budgetMs) {
  if (!isBrowserProcess(snapshot.application)) return {std::nullopt, "unsupported_browser"};
  if (focusIdentity.empty()) return {std::nullopt, "no_focus_identity"};
  if (snapshot.window != platform::input::foregroundWindow()) return {std::nullopt, "foreground_changed"};
  const auto start = platform::steadyNow();
  auto created = uia::Automation::create();
  if (!created.ok() || !created.value) return {std::nullopt, "automation_unavailable"};
  auto& automation = *created.value;
  if (platform::failed(automation.setConnectionTimeout(std::chrono::milliseconds(50))) ||
      platform::failed(automation.setTransactionTimeout(std::chrono::milliseconds(50)))) {
    return {std::nullopt, "automation_unavailable"};
  }
  const auto first = verifyFocusIdentity(snapshot.window, snapshot, automation, focusIdentity);
  if (!first.element) return {std::nullopt, first.reason};
  const auto walk =
      findDocumentUrl(automation, first.element, snapshot.window, start + std::chrono::milliseconds(budgetMs));
  if (platform::steadyNow() > start + std::chrono::milliseconds(budgetMs)) return {std::nullopt, "timeout"};
  if (walk.url) {
    const auto second = verifyFocusIdentity(snapshot.window, snapshot, automation, focusIdentity);
    if (second.element) return walk;
    return {std::nullopt, second.reason};
  }
  return walk;
}

BrowserPageReadResult toBrowserPageReadResult(const BrowserUrlReadResult& urlResult,
                                              const std::vector<std::string>* collapse) {
  if (!urlResult.url) return {std::nullopt, urlResult.reason};
  std::string reason = urlResult.reason;
  auto page = collapse ? sanitizeSourcePageUrl(*urlResult.url, &reason, *collapse)
                       : sanitizeSourcePageUrl(*urlResult.url, &reason);
  return {page, reason};
}

BrowserPageReadResult readBrowserPage(const TargetSnapshot& snapshot, const std::string& focusIdentity,
                                      const std::vector<std::string>* collapse) {
  return toBrowserPageReadResult(readBrowserPageUrl(snapshot, focusIdentity, 80), collapse);
}

std::optional<std::string> browserDocumentId(const TargetSnapshot& snapshot, std::string* reasonOut) {
  if (reasonOut) *reasonOut = "no_focus_identity";
  if (!snapshot.elementKey || !snapshot.elementKey->starts_with("uia:")) return std::nullopt;
  const std::string focusIdentity = snapshot.elementKey->substr(4);
  auto result = readBrowserPageUrl(snapshot, focusIdentity, 80);
  if (snapshot.documentId && snapshot.selection && !result.url) {
    if (!isRetryableReason(result.reason)) {
      if (reasonOut) *reasonOut = result.reason;
      return std::nullopt;
    }
    result = readBrowserPageUrl(snapshot, focusIdentity, 200);
  }
  std::optional<std::string> id;
  if (result.url) id = documentIdFromUrl(*result.url);
  if (reasonOut) *reasonOut = id ? "none" : (result.url ? "unsupported_document_url" : result.reason);
  return id;
}

std::optional<std::string> documentIdFromUrl(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme) || !sanitizeSourcePageUrl(url, nullptr)) return std::nullopt;
  const auto slash = url.find('/', scheme.size());
  if (slash == std::string::npos) return std::nullopt;
  const std::string host = asciiLower(std::string_view(url).substr(scheme.size(), slash - scheme.size()));
  if (host != webDocumentEditorHost) return std::nullopt;
  const std::string_view rest = std::string_view(url).substr(slash);
  std::string_view prefix;
  if (rest.starts_with("/presentation/d/")) {
    prefix = "/presentation/d/";
  } else if (rest.starts_with("/document/d/")) {
    prefix = "/document/d/";
  } else {
    return std::nullopt;
  }
  std::string_view id = rest.substr(prefix.size());
  id = id.substr(0, id.find_first_of("/?#"));
  if (id.empty() || id.size() > 2048) return std::nullopt;
  for (char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return std::nullopt;
  }
  return "https://" + host + std::string(prefix) + std::string(id);
}

}  // namespace murmurquill
