#pragma once
// The gallery page of menus, material, toast and page host (gallery-menus-<theme>@<scale>x.png).

#include "platform/winui/Application.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/PictureReport.h"

namespace murmurquill::winUI::gallery {

// Draws the page through `report` (checking each picture) in the light, dark and high-contrast themes at scales 1 and
// 2, on the calling thread's queue (manual time) and application; leaves the theme as it found it.
void drawMenusGallery(platform::winui::PictureReport& report, platform::winui::Application& app,
                      platform::winui::DispatcherQueueTestControl& queue);

}  // namespace murmurquill::winUI::gallery
