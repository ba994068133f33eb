#include "Services/Focus/ApplicationIdentity.h"

#include <map>
#include <mutex>

#include "Services/Focus/FieldWindow.h"
#include "platform/core/Utf.h"
#include "platform/input/Input.h"
#include "platform/winmsg/DesktopApplications.h"

namespace murmurquill {
namespace {

constexpr std::size_t displayNameCacheLimit = 64;
constexpr std::size_t classNameBufferUnits = 128;
constexpr std::size_t maxKeyBytes = 128;

struct DisplayNameCache {
  std::mutex mutex;
  std::map<std::u16string, std::u16string> names;
};

DisplayNameCache& displayNameCache() {
  static DisplayNameCache* cache = new DisplayNameCache();  // kept to process exit
  return *cache;
}

}  // namespace

std::u16string defaultDisplayName(std::u16string_view path) {
  if (path.empty()) return u"Unknown application";
  std::u16string_view component = path;
  if (const auto separator = path.find_last_of(u"\\/"); separator != std::u16string_view::npos) {
    component = path.substr(separator + 1);
  } else if (path.size() >= 2 && path[1] == u':') {
    component = path.substr(2);  // a drive-relative name: the root name is skipped
  }
  if (const auto colon = component.find(u':'); colon != std::u16string_view::npos) {
    component = component.substr(0, colon);  // an alternate-stream suffix does not name the file
  }
  if (component.size() <= 1 || component == u"..") return std::u16string(component);
  if (component.back() == u'.') return std::u16string(component.substr(0, component.size() - 1));
  const auto dot = component.find_last_of(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return std::u16string(component);
  return std::u16string(component.substr(0, dot));
}

std::u16string imagePathForProcessId(std::uint32_t processId) { return platform::uia::processImagePath(processId); }

std::u16string applicationUserModelIdForProcess(std::uint32_t processId) {
  if (processId == 0) return {};
  auto id = platform::uia::processAppUserModelId(processId);
  return id ? *id : std::u16string();
}

std::u16string windowAppUserModelId(WindowHandle window) {
  auto id = platform::uia::windowAppUserModelId(window);
  return id ? *id : std::u16string();
}

std::u16string packagedApplicationDisplayName(std::u16string_view appUserModelId) {
  auto& cache = displayNameCache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.names.find(std::u16string(appUserModelId)); it != cache.names.end()) return it->second;
  }
  const auto looked = platform::uia::appsFolderDisplayName(appUserModelId);
  std::u16string name = looked ? *looked : std::u16string();
  if (!name.empty()) {
    std::lock_guard lock(cache.mutex);
    if (cache.names.size() >= displayNameCacheLimit) cache.names.clear();
    cache.names.emplace(std::u16string(appUserModelId), name);  // an entry another thread made stays
  }
  return name;
}

bool isApplicationFrameWindow(WindowHandle window) {
  return platform::uia::windowClassName(window, classNameBufferUnits) == u"ApplicationFrameWindow";
}

ApplicationIdentity resolveApplicationIdentity(WindowHandle window) {
  ApplicationIdentity identity;
  if (window == 0 || !platform::uia::isWindow(window)) return identity;
  identity.processId = windowOwnerProcess(window);
  identity.executablePath = imagePathForProcessId(identity.processId);
  // A path the system gives that does not convert identifies nothing: left empty.
  identity.normalizedExecutablePath =
      asciiLower(platform::utf16ToUtf8(identity.executablePath).value_or(std::string()));
  identity.displayName = defaultDisplayName(identity.executablePath);
  // A program with a desktop entry is called what the entry calls it.
  if (const auto application = platform::winmsg::desktopApplicationFor(
          identity.executablePath, platform::uia::windowClassName(window, classNameBufferUnits));
      application && !application->name.empty()) {
    if (auto name = platform::utf8ToUtf16(application->name)) identity.displayName = std::move(*name);
  }

  std::u16string candidate = windowAppUserModelId(window);
  const bool frame = isApplicationFrameWindow(window);
  if (candidate.empty() && frame) {
    for (const WindowHandle child : platform::uia::childWindows(window)) {
      if (platform::uia::windowClassName(child, classNameBufferUnits) != u"Windows.UI.Core.CoreWindow") continue;
      candidate = applicationUserModelIdForProcess(windowOwnerProcess(child));
      if (!candidate.empty()) break;
    }
  }
  if (candidate.empty()) candidate = applicationUserModelIdForProcess(identity.processId);
  if (!candidate.empty()) {
    const std::u16string name = packagedApplicationDisplayName(candidate);
    if (frame || !name.empty()) {
      identity.appUserModelId = platform::utf16ToUtf8(candidate).value_or(std::string());
      identity.displayName = name;
    }
  }
  // A frame window whose application was not identified must not show the frame host's own name.
  if (frame && identity.appUserModelId.empty()) identity.displayName.clear();
  return identity;
}

std::string appIdentityKey(const ApplicationIdentity& identity) {
  const std::string source = identity.executablePath.empty()
                                 ? identity.normalizedExecutablePath
                                 : platform::utf16ToUtf8(identity.executablePath).value_or(std::string());
  if (source.empty()) return {};
  std::string_view remainder = source;
  if (const auto separator = remainder.find_last_of("\\/"); separator != std::string_view::npos) {
    remainder = remainder.substr(separator + 1);
  }
  if (remainder.size() > maxKeyBytes) return {};
  if (remainder.find(':') != std::string_view::npos) return {};
  std::string key = asciiLower(remainder);
  if (key == "applicationframehost.exe") return identity.appUserModelId;
  return key;
}

std::string canonicalApplicationName(std::string_view key) {
  if (key == "notepad++.exe") return "windows.notepad-plus-plus";
  return std::string(key);
}

}  // namespace murmurquill
