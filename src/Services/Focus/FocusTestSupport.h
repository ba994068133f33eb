#pragma once
// Scripted desktop for the focus area's tests: windows of other applications with their facts,
// and a bounded wait for a condition another thread brings about.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Services/Focus/ApplicationIdentity.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/uia/DesktopWindowsTestControl.h"

namespace murmurquill::focustest {

// Waits until `condition` holds; fails loudly after `bound`.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto deadline = platform::realSteadyNow() + bound;
  while (!condition()) {
    if (platform::realSteadyNow() > deadline) {
      ADD_FAILURE() << "condition not reached within " << bound.count() << " ms";
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

class ScriptedDesktop {
 public:
  struct AppWindow {
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::u16string imagePath;
    std::u16string className = u"AppWindow";
    std::uint64_t extendedStyle = 0;
    bool visible = true;
    bool cloaked = false;
    WindowHandle parent = 0;
    std::optional<platform::uia::Rect> rect;
  };

  WindowHandle createWindow(const AppWindow& app) {
    platform::input::ScriptedWindow scripted;
    scripted.processId = app.processId;
    scripted.threadId = app.threadId != 0 ? app.threadId : app.processId + 1;
    scripted.visible = app.visible;
    const WindowHandle window = input.createWindow(scripted);
    platform::uia::WindowFacts facts;
    facts.className = app.className;
    facts.extendedStyle = app.extendedStyle;
    facts.cloaked = app.cloaked;
    facts.parent = app.parent;
    facts.rect = app.rect;
    windows.setWindowFacts(window, facts);
    if (!app.imagePath.empty() && app.processId != platform::currentProcessId()) {
      windows.setProcess(app.processId, platform::uia::ScriptedProcess{app.imagePath, std::nullopt});
    }
    return window;
  }

  // An ordinary application window (editor) of process `pid`.
  WindowHandle editor(std::uint32_t pid, std::u16string path = u"C:\\Windows\\notepad.exe") {
    AppWindow app;
    app.processId = pid;
    app.imagePath = std::move(path);
    return createWindow(app);
  }

  // Makes `focus` the focus window of the thread that owns `window`.
  void focusInside(WindowHandle window, WindowHandle focus) {
    const auto owner = platform::input::windowThreadProcessId(window);
    windows.setGuiThreadInfo(owner->threadId, platform::uia::GuiThreadInfo{focus, 0});
  }

  platform::input::InputTestControl input;
  platform::uia::DesktopWindowsTestControl windows;
};

}  // namespace murmurquill::focustest
