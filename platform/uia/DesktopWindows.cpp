#include "platform/uia/DesktopWindows.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/input/Input.h"
#include "platform/input/X11Windows.h"
#include "platform/process/ProcessInfo.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopWindowsTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::uia {

struct FocusEventHook::Impl {
  std::weak_ptr<winmsg::MessageQueue> queue;
  Procedure procedure;
  std::atomic<bool> active{true};
  // On a real display: the active window's changes, each a focus event of the window activated.
  std::unique_ptr<input::Hook> foreground;
};

namespace {

struct State {
  std::mutex mutex;
  std::map<WindowHandle, WindowFacts> windows;
  std::map<std::uint32_t, GuiThreadInfo> guiThreads;
  std::map<std::uint32_t, ScriptedProcess> processes;
  std::map<std::u16string, std::u16string> appsFolder;
  std::size_t appsFolderLookups = 0;
  WindowHandle shell = 0;
  WindowHandle desktop = 0;
  std::u16string windowsDirectory = u"C:\\Windows";
  std::u16string commonProgramFiles = u"C:\\Program Files\\Common Files";
  bool refuseHooks = false;
  std::vector<std::weak_ptr<FocusEventHook::Impl>> hooks;
  std::map<WindowHandle, ScriptedMessages> messages;

  void reset() {
    windows.clear();
    guiThreads.clear();
    processes.clear();
    appsFolder.clear();
    appsFolderLookups = 0;
    shell = 0;
    desktop = 0;
    windowsDirectory = u"C:\\Windows";
    commonProgramFiles = u"C:\\Program Files\\Common Files";
    refuseHooks = false;
    messages.clear();
  }
};

State& state() {
  static State* s = new State();  // lives to process exit: hooks may outlive static destruction
  return *s;
}

// Tells every installed focus hook, on its own thread, of a focus event in another process's window.
void dispatchFocusEvent(WindowHandle window, std::int32_t objectId, std::int32_t childId) {
  const auto owner = input::windowThreadProcessId(window);
  if (owner && owner->processId == currentProcessId()) return;  // hooks skip their own process
  std::vector<std::shared_ptr<FocusEventHook::Impl>> listeners;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& weak : s.hooks) {
      if (auto hook = weak.lock()) listeners.push_back(hook);
    }
  }
  for (const auto& hook : listeners) {
    if (auto queue = hook->queue.lock()) {
      queue->post([hook, window, objectId, childId] {
        if (hook->active.load()) hook->procedure(window, objectId, childId);
      });
    }
  }
}

WindowFacts factsLocked(const State& s, WindowHandle window) {
  auto it = s.windows.find(window);
  return it == s.windows.end() ? WindowFacts{} : it->second;
}

}  // namespace

bool isWindow(WindowHandle window) { return window != 0 && input::windowThreadProcessId(window).has_value(); }

std::u16string windowClassName(WindowHandle window, std::size_t bufferUnits) {
  if (!isWindow(window) || bufferUnits == 0) return {};
  if (auto display = input::activeX11Display()) {
    auto name = utf8ToUtf16(display->className(window)).value_or(std::u16string());
    if (name.size() > bufferUnits - 1) name.resize(bufferUnits - 1);
    return name;
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto name = factsLocked(s, window).className;
  if (name.size() > bufferUnits - 1) name.resize(bufferUnits - 1);
  return name;
}

std::uint64_t windowExtendedStyle(WindowHandle window) {
  if (!isWindow(window)) return 0;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).extendedStyle;
}

std::uint64_t windowStyle(WindowHandle window) {
  if (!isWindow(window)) return 0;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).style;
}

std::optional<bool> isWindowCloaked(WindowHandle window) {
  if (!isWindow(window)) return std::nullopt;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).cloaked;
}

bool isWindowEnabled(WindowHandle window) {
  if (!isWindow(window)) return false;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).enabled;
}

WindowHandle parentWindow(WindowHandle window) {
  if (!isWindow(window)) return 0;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).parent;
}

WindowHandle rootWindow(WindowHandle window) {
  if (!isWindow(window)) return 0;
  WindowHandle current = window;
  for (int depth = 0; depth < 256; ++depth) {
    const WindowHandle parent = parentWindow(current);
    if (parent == 0 || !isWindow(parent)) return current;
    current = parent;
  }
  return current;
}

bool isChild(WindowHandle parent, WindowHandle child) {
  if (parent == 0 || child == 0 || parent == child) return false;
  WindowHandle current = parentWindow(child);
  for (int depth = 0; current != 0 && depth < 256; ++depth) {
    if (current == parent) return true;
    current = parentWindow(current);
  }
  return false;
}

std::vector<WindowHandle> childWindows(WindowHandle window) {
  std::vector<WindowHandle> result;
  if (!isWindow(window)) return result;
  std::vector<std::pair<WindowHandle, WindowHandle>> links;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& [handle, facts] : s.windows) {
      if (facts.parent != 0) links.emplace_back(handle, facts.parent);
    }
  }
  std::function<void(WindowHandle)> visit = [&](WindowHandle parent) {
    for (const auto& [handle, owner] : links) {
      if (owner == parent && isWindow(handle)) {
        result.push_back(handle);
        visit(handle);
      }
    }
  };
  visit(window);
  return result;
}

std::optional<Rect> windowRect(WindowHandle window) {
  if (!isWindow(window)) return std::nullopt;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).rect;
}

WindowHandle windowFromPoint(std::int32_t x, std::int32_t y) {
  std::vector<std::pair<WindowHandle, Rect>> candidates;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& [handle, facts] : s.windows) {
      if (facts.rect) candidates.emplace_back(handle, *facts.rect);
    }
  }
  WindowHandle found = 0;
  for (const auto& [handle, rect] : candidates) {
    if (!isWindow(handle) || !input::isWindowVisible(handle)) continue;
    if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) found = std::max(found, handle);
  }
  return found;
}

std::optional<GuiThreadInfo> guiThreadInfo(std::uint32_t threadId) {
  if (threadId == 0) return std::nullopt;
  if (auto display = input::activeX11Display()) {
    // X has no GUI threads: a window's thread is its process (the window layer reports it so),
    // and the process holds the focus in its window while that window is the active one. A
    // toolkit draws its own caret, so there is no caret window.
    if (!std::filesystem::exists("/proc/" + std::to_string(threadId))) return std::nullopt;
    GuiThreadInfo info;
    const auto active = display->activeWindow();
    if (active != 0 && display->processId(active) == threadId) info.focus = active;
    return info;
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.guiThreads.find(threadId);
  if (it == s.guiThreads.end()) return std::nullopt;
  return it->second;
}

WindowHandle shellWindow() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.shell;
}

WindowHandle desktopWindow() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.desktop;
}

std::u16string windowsDirectory() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.windowsDirectory;
}

std::u16string commonProgramFilesDirectory() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.commonProgramFiles;
}

std::u16string processImagePath(std::uint32_t processId) {
  if (processId == 0) return {};
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.processes.find(processId); it != s.processes.end()) {
      return it->second.imagePath.size() < 32768 ? it->second.imagePath : std::u16string();
    }
  }
  // On a real display the owners of windows are real processes too.
  if (processId != currentProcessId() && !input::activeX11Display()) return {};
  const auto path = platform::process::processImagePath(processId);
  if (!path) return {};
  auto wide = utf8ToUtf16(path->string());
  if (!wide || wide->size() >= 32768) return {};
  return *wide;
}

std::optional<std::u16string> processAppUserModelId(std::uint32_t processId) {
  if (processId == 0) return std::nullopt;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.processes.find(processId);
  if (it == s.processes.end() || it->second.imagePath.empty()) return std::nullopt;
  return it->second.appUserModelId;
}

std::optional<std::uint64_t> processStartTime(std::uint32_t processId) {
  if (processId == 0) return std::nullopt;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.processes.find(processId); it != s.processes.end()) {
      const auto& process = it->second;
      constexpr std::uint32_t ownIntegrity = 0x2000;
      if (process.imagePath.empty() || !process.running || process.integrityLevel > ownIntegrity) return std::nullopt;
      return process.startTime;
    }
  }
  if (processId == currentProcessId()) return processCreationFileTime(processId);
  // On a real display the owners of windows are real processes. Our user's processes are on our
  // level; a process of another user, or one running with another user's rights, stands above it
  // as an elevated one does, and one that has ended (a zombie) is no longer running.
  if (!input::activeX11Display()) return std::nullopt;
  return platform::process::runningProcessStartTime(processId);
}

std::optional<std::u16string> windowAppUserModelId(WindowHandle window) {
  if (!isWindow(window)) return std::nullopt;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window).appUserModelId;
}

std::optional<std::u16string> appsFolderDisplayName(std::u16string_view appUserModelId) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.appsFolderLookups;
  auto it = s.appsFolder.find(std::u16string(appUserModelId));
  if (it == s.appsFolder.end()) return std::nullopt;
  return it->second;
}

namespace {
std::optional<ScriptedMessages> messagesOf(WindowHandle window) {
  if (!isWindow(window)) return std::nullopt;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.messages.find(window);
  if (it == s.messages.end()) return std::nullopt;
  return it->second;
}
constexpr std::uint32_t wmGetText = 0x000D;
}  // namespace

std::optional<std::intptr_t> sendMessageTimeout(WindowHandle window, std::uint32_t message, std::uint64_t wParam,
                                                std::int64_t lParam, std::chrono::milliseconds) {
  const auto messages = messagesOf(window);
  if (!messages || !messages->answer) return std::nullopt;
  return messages->answer(message, wParam, lParam);  // scripted windows answer at once or never
}

std::optional<std::u16string> getWindowTextTimeout(WindowHandle window, std::size_t bufferUnits,
                                                   std::chrono::milliseconds timeout) {
  if (auto display = input::activeX11Display(); display && bufferUnits != 0) {
    // The title is a property the server holds: reading it cannot hang on the window's owner.
    const auto title = display->title(window);
    if (!title) return std::nullopt;
    auto text = utf8ToUtf16(*title).value_or(std::u16string());
    if (text.size() > bufferUnits - 1) text.resize(bufferUnits - 1);
    return text;
  }
  const auto messages = messagesOf(window);
  if (!messages || !messages->text || bufferUnits == 0) return std::nullopt;
  if (messages->answer && !messages->answer(wmGetText, bufferUnits, 0)) return std::nullopt;
  (void)timeout;
  std::u16string text = messages->text();
  if (text.size() > bufferUnits - 1) text.resize(bufferUnits - 1);
  return text;
}

FocusEventHook::FocusEventHook(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

FocusEventHook::~FocusEventHook() {
  impl_->active.store(false);
  impl_->foreground.reset();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.hooks, [&](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong == impl_;
  });
}

std::unique_ptr<FocusEventHook> installFocusEventHook(FocusEventHook::Procedure procedure) {
  if (!procedure) return nullptr;
  auto& s = state();
  auto impl = std::make_shared<FocusEventHook::Impl>();
  impl->queue = winmsg::MessageQueue::forCurrentThread();
  impl->procedure = std::move(procedure);
  {
    std::lock_guard lock(s.mutex);
    if (s.refuseHooks) return nullptr;
  }
  if (input::activeX11Display()) {
    // X announces only which top-level window is active; the focus moving between the controls
    // of one window is told by the accessibility bus alone. Without one, a hook could not keep
    // its promise, so there is none: the focus is then not tracked (and said so by the callers).
    if (!activeAtspiBus()) return nullptr;
    // Activating a window moves the focus into it: a focus event of that window, as it is for a
    // window whose toolkit publishes nothing on the bus.
    std::weak_ptr<FocusEventHook::Impl> weak = impl;
    impl->foreground = input::installForegroundEventHook([weak](WindowHandle window) {
      auto hook = weak.lock();
      if (!hook || !hook->active.load() || window == 0) return;
      const auto owner = input::windowThreadProcessId(window);
      if (owner && owner->processId == currentProcessId()) return;
      hook->procedure(window, objidClient, childIdSelf);
    });
    if (!impl->foreground) return nullptr;
  }
  std::lock_guard lock(s.mutex);
  if (s.refuseHooks) return nullptr;
  s.hooks.push_back(impl);
  return std::make_unique<FocusEventHook>(impl);
}

void detail::reportAccessibleFocus(std::uint32_t processId, std::int32_t childId) {
  if (processId == 0 || processId == currentProcessId()) return;
  // The bus names no window: the object's process holds the focus in its active window, and a
  // focus event elsewhere (a window in the background) is none of the hooks' business.
  auto display = input::activeX11Display();
  if (!display) return;
  const WindowHandle window = display->activeWindow();
  if (window == 0 || display->processId(window) != processId) return;
  dispatchFocusEvent(window, objidClient, childId);
}

// ---- test control ----

DesktopWindowsTestControl::DesktopWindowsTestControl() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.reset();
}

DesktopWindowsTestControl::~DesktopWindowsTestControl() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.reset();
}

void DesktopWindowsTestControl::setWindowFacts(WindowHandle window, WindowFacts facts) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.windows[window] = std::move(facts);
}

WindowFacts DesktopWindowsTestControl::windowFacts(WindowHandle window) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return factsLocked(s, window);
}

void DesktopWindowsTestControl::setGuiThreadInfo(std::uint32_t threadId, GuiThreadInfo info) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.guiThreads[threadId] = info;
}

void DesktopWindowsTestControl::clearGuiThreadInfo(std::uint32_t threadId) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.guiThreads.erase(threadId);
}

void DesktopWindowsTestControl::setProcess(std::uint32_t processId, ScriptedProcess process) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.processes[processId] = std::move(process);
}

void DesktopWindowsTestControl::setShellWindow(WindowHandle window) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.shell = window;
}

void DesktopWindowsTestControl::setDesktopWindow(WindowHandle window) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.desktop = window;
}

void DesktopWindowsTestControl::setWindowsDirectory(std::u16string directory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.windowsDirectory = std::move(directory);
}

void DesktopWindowsTestControl::setCommonProgramFilesDirectory(std::u16string directory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.commonProgramFiles = std::move(directory);
}

void DesktopWindowsTestControl::setAppsFolderName(std::u16string appUserModelId, std::u16string displayName) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.appsFolder[std::move(appUserModelId)] = std::move(displayName);
}

std::size_t DesktopWindowsTestControl::appsFolderLookups() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.appsFolderLookups;
}

void DesktopWindowsTestControl::setMessageHandler(WindowHandle window, ScriptedMessages messages) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.messages[window] = std::move(messages);
}

void DesktopWindowsTestControl::refuseFocusHooks(bool refuse) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.refuseHooks = refuse;
}

void DesktopWindowsTestControl::raiseFocusEvent(WindowHandle window, std::int32_t objectId, std::int32_t childId) {
  dispatchFocusEvent(window, objectId, childId);
}

}  // namespace murmurquill::platform::uia
