#pragma once
// The Profile section page: the account's picture or initials (a click opens the picker), the
// first and last name edited in place, the e-mail address and one error line.
//
// 1. UI thread only. Handlers hold a weak reference and do nothing once the page is gone or
//    closed; none lets an error escape (it ends as the handler's failure).
// 2. Leaving a name box saves both names: focus moving on, Enter, or a press anywhere in the
//    window outside the two boxes. Escape puts the rendered names back without saving.
// 3. A state arriving while the user types in an enabled, focused box leaves that box alone.
// 4. The picture is loaded only from an https address; anything else shows the initials.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsPageModel.h"
#include "Views/Settings/SettingsSectionPage.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"
#include "platform/winui/RoutedEvent.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class Grid;
class ScrollViewer;
class TextBlock;
class TextBox;
}  // namespace platform::winui

// True for an absolute https address with a host and no white space or control characters.
bool isHttpsPictureAddress(const std::string& address);

class ProfileSettingsView final : public IProfileSettingsUiStateObserver,
                                  public ISettingsSectionPage,
                                  public std::enable_shared_from_this<ProfileSettingsView> {
 public:
  static constexpr std::int32_t nameMaxLength = 128;

  static std::shared_ptr<ProfileSettingsView> create(std::shared_ptr<IProfileSettingsPageModel> viewModel);
  ~ProfileSettingsView() override;
  ProfileSettingsView(const ProfileSettingsView&) = delete;
  ProfileSettingsView& operator=(const ProfileSettingsView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() override;
  void close() override;
  void onProfileSettingsUiStateChanged(const ProfileSettingsUiState& state) override;

  std::shared_ptr<platform::winui::TextBox> firstNameBox() const { return firstNameBox_; }
  std::shared_ptr<platform::winui::TextBox> lastNameBox() const { return lastNameBox_; }
  std::shared_ptr<platform::winui::Button> avatarButton() const { return avatarButton_; }
  std::shared_ptr<platform::winui::TextBlock> avatarInitials() const { return initialsText_; }
  // The address the avatar's picture loads from; none while the initials show.
  std::optional<std::u16string> shownPictureAddress() const { return shownPicture_; }
  // Grows each time the picture is (re)loaded.
  std::uint64_t pictureLoads() const noexcept { return pictureLoads_; }
  std::shared_ptr<platform::winui::TextBlock> emailText() const { return emailText_; }
  std::shared_ptr<platform::winui::TextBlock> errorText() const { return errorText_; }

 private:
  explicit ProfileSettingsView(std::shared_ptr<IProfileSettingsPageModel> viewModel);
  void build();
  void render(const ProfileSettingsUiState& state);
  void commitName();
  void onNameKey(platform::winui::RoutedEventArgs& args);
  void installOutsideClick();
  void removeOutsideClick();
  void onWindowPointerPressed(platform::winui::RoutedEventArgs& args);
  void showPicture(const std::optional<std::string>& address, bool newRevision);

  std::shared_ptr<IProfileSettingsPageModel> viewModel_;
  ObserverConnection connection_;
  ProfileSettingsUiState state_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  std::shared_ptr<platform::winui::TextBox> firstNameBox_;
  std::shared_ptr<platform::winui::TextBox> lastNameBox_;
  std::shared_ptr<platform::winui::Grid> avatar_;
  std::shared_ptr<platform::winui::TextBlock> initialsText_;
  std::shared_ptr<platform::winui::Border> picture_;
  std::shared_ptr<platform::winui::Button> avatarButton_;
  std::shared_ptr<platform::winui::TextBlock> emailText_;
  std::shared_ptr<platform::winui::TextBlock> errorText_;
  std::optional<std::u16string> shownPicture_;
  std::uint64_t pictureLoads_ = 0;
  std::shared_ptr<platform::winui::UIElement> windowContent_;
  std::optional<platform::winui::EventToken> outsidePointerToken_;
  std::vector<platform::winui::EventRevoker> handlers_;
  struct RoutedHandler {
    std::shared_ptr<platform::winui::UIElement> element;
    const platform::winui::RoutedEvent* event;
    platform::winui::EventToken token;
  };
  std::vector<RoutedHandler> routed_;
  // A scope per render: the values it writes are not the user's edits.
  winUI::PageRender render_;
};

}  // namespace murmurquill
