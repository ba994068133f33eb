#pragma once
// The gallery page of menus, material, toast and page host (gallery-menus-<theme>@<scale>x.png).

#include <filesystem>

#include "platform/winui/Application.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::winUI::gallery {

// Draws the page into `out` in the light, dark and high-contrast themes at scales 1 and 2, on the
// calling thread's queue (manual time) and application; leaves the theme as it found it.
void drawMenusGallery(const std::filesystem::path& out, platform::winui::Application& app,
                      platform::winui::DispatcherQueueTestControl& queue);

}  // namespace murmurquill::winUI::gallery
