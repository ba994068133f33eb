#pragma once
// Test helpers for the control kit: a UI thread whose application has the kit's shared
// resources, a package folder holding the kit's icons, and an open window to show controls in.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::winUI::testing {

namespace winui = ::murmurquill::platform::winui;

// A fresh folder under the system's temporary folder, removed with the object.
class KitTempFolder {
 public:
  explicit KitTempFolder(const std::string& leaf = "kit") {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("mq-kit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + leaf);
    std::filesystem::create_directories(path_);
  }
  ~KitTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The kit's icons copied into <folder>/assets.
inline void copyKitAssets(const std::filesystem::path& packageFolder) {
  std::filesystem::create_directories(packageFolder / "assets");
  std::filesystem::copy(MQ_KIT_ASSETS, packageFolder / "assets",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

class KitFixture : public ::testing::Test {
 protected:
  KitFixture() : packageScope(package.path()) {
    copyKitAssets(package.path());
    installSharedResources(ui.app());
    window = winui::Window::create();
    root = std::make_shared<winui::StackPanel>();
    window->setContent(root);
    window->activate();
    winui::takeHandlerFailures();
    clearSvgIconCachesForTesting();
  }
  ~KitFixture() override { window->close(); }

  // Puts the element into the open window (Loaded) and runs what it queued.
  void show(const std::shared_ptr<winui::UIElement>& element) {
    root->children().append(element);
    ui.queue().runUntilIdle();
  }

  winui::testing::UiThread ui;
  KitTempFolder package;
  winui::ScopedPackageFolder packageScope;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::StackPanel> root;
};

}  // namespace murmurquill::winUI::testing
