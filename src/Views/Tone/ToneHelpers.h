#pragma once
// The small builders of the Tone page and its dialogs: text and layout helpers, template filling,
// percentages, row actions and separators, the application badge with its App Paths icon, the
// empty-state artwork. UI thread only; the text rules are in ViewModels/Tone/ToneText.h.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ViewModels/Tone/TonePageModel.h"
#include "platform/winui/Event.h"
#include "platform/winui/Object.h"

namespace murmurquill {

namespace platform::registry {
class RegistryHive;
}

namespace platform::winui {
class Border;
class Button;
class FrameworkElement;
class Grid;
class Image;
class StackPanel;
class TextBlock;
}  // namespace platform::winui

namespace tonepage {

// The handlers of the page's elements, each kept for as long as the element (or image) whose
// event it hears: the page keeps one set, so no handler outlives the page, and those of elements
// that are gone are let go as new ones come. UI thread only.
class ElementHandlers {
 public:
  ElementHandlers() = default;
  ElementHandlers(const ElementHandlers&) = delete;
  ElementHandlers& operator=(const ElementHandlers&) = delete;

  // Subscribes `fn` to `event` of `owner` for as long as both `owner` and this set live.
  template <class... Args, class Fn>
  void on(const platform::winui::Object& owner, platform::winui::Event<Args...>& event, Fn fn) {
    keep(owner, event.addRevocable(std::move(fn)));
  }
  void keep(const platform::winui::Object& owner, platform::winui::EventRevoker revoker);
  // Ends every handler held.
  void clear() noexcept { held_.clear(); }

 private:
  struct Held {
    std::weak_ptr<const platform::winui::Object> owner;
    platform::winui::EventRevoker revoker;
  };
  std::vector<Held> held_;
  std::size_t pruneAt_ = 64;
};

std::shared_ptr<platform::winui::TextBlock> themedText(std::u16string_view text, double fontSize, bool muted = false);
// Column 0 takes the rest (1*), column 1 its own width; 12 between them.
std::shared_ptr<platform::winui::Grid> twoColumnRow(const std::shared_ptr<platform::winui::FrameworkElement>& first,
                                                    const std::shared_ptr<platform::winui::FrameworkElement>& second);
std::shared_ptr<platform::winui::StackPanel> spacedStack(double spacing, bool horizontal = false);

std::shared_ptr<platform::winui::Border> separatorLine();
// An icon button with a tooltip of `label`, appended to `panel`.
std::shared_ptr<platform::winui::Button> rowActionButton(platform::winui::StackPanel& panel, std::u16string_view label,
                                                         std::u16string_view iconPath);

// Where App Paths entries and file thumbnails come from; tests give their own hives.
struct AppPathsSources {
  const platform::registry::RegistryHive* currentUser = nullptr;
  const platform::registry::RegistryHive* localMachine = nullptr;
};
// The process's own hives.
const AppPathsSources& systemAppPaths();

// The registry key an App Paths lookup reads for `key`, or nothing when the key is refused
// (empty, over 200 characters, or holding \ / : * ? " < > |).
std::optional<std::string> appPathsSubkey(std::u16string_view key);
// The executable the key's App Paths entry names (current user first, then the machine).
std::optional<std::filesystem::path> appPathsExecutable(std::u16string_view key, const AppPathsSources& sources);
// Asks for the executable's 64-pixel thumbnail; when one arrives it becomes the image's picture
// and the letter is collapsed. Any failure leaves the letter.
void loadAppPathsIcon(const std::shared_ptr<platform::winui::Image>& image,
                      const std::shared_ptr<platform::winui::TextBlock>& letter, std::u16string_view key,
                      const AppPathsSources& sources);

// The rounded square of an application: its letter, with a picture over it once one loads.
std::shared_ptr<platform::winui::FrameworkElement> applicationBadge(ElementHandlers& handlers, std::string_view name,
                                                                    std::string_view imageUrl, double size,
                                                                    const std::optional<tonepage::AppIcon>& icon,
                                                                    std::string_view appId,
                                                                    const AppPathsSources& sources = systemAppPaths());

// The empty-state picture, light or dark as the element's theme is.
std::shared_ptr<platform::winui::Image> emptyToneArtwork(ElementHandlers& handlers);

}  // namespace tonepage
}  // namespace murmurquill
