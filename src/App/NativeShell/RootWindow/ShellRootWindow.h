#pragma once
// The main window's root content as the shell sees it: the root window view composed over the
// application's authentication state, onboarding source, runtime coordinator, localizer and
// analytics, with the widget's navigation messages routed to the main view model.

#include <memory>

#include "App/NativeShell/Application/ShellNeighbours.h"

namespace murmurquill {

class NativeApplication;

// UI thread only; the application outlives the window.
std::shared_ptr<IShellRootWindow> createShellRootWindow(NativeApplication& application,
                                                        std::weak_ptr<IRootWindowCommands> commands);

class RootWindowView;
// The view inside a root window made by `createShellRootWindow`; null for any other.
RootWindowView* rootWindowViewOf(IShellRootWindow& window);

}  // namespace murmurquill
