#pragma once
// The sign-in page of the main window: renders each `AuthenticationUiState` of its view model,
// turns clicks and Enter into the view model's commands (each route command with the state's
// route generation), checks a few inputs itself first, and reports when the page is really on
// screen.
//
// Contract
// 1. UI thread only. `create` renders the model's state at once; the root window holds the only
//    strong reference, every handler a weak one.
// 2. A state of the same route generation and page shape keeps every control, what was typed and
//    the focus; only texts, enabled flags and the message line change. A new generation rebuilds
//    the inputs (the sign-up boxes survive between sign-up and its verification).
// 3. A handler that fails (a refused command, a failing control) ends as the handler's failure
//    result; the page stays as it was.
// 4. `close` runs once: secrets are cleared from the boxes and, afterwards, clicks, keys, new
//    states and reports do nothing.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ViewModels/Authentication/AuthenticationPageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "Views/Shared/EntryVisuals/EntryArtwork.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class ContentControl;
class Grid;
class Object;
class PasswordBox;
class StackPanel;
class TextBlock;
class TextBox;
class XamlRoot;
struct KeyRoutedEventArgs;
}  // namespace platform::winui

class AuthenticationView final : public IAuthenticationUiStateObserver,
                                 public std::enable_shared_from_this<AuthenticationView> {
 public:
  // `artwork` may be empty: the page then shows the packaged illustration.
  static std::shared_ptr<AuthenticationView> create(std::shared_ptr<IAuthenticationPageModel> viewModel,
                                                    std::shared_ptr<entryVisuals::EntryArtwork> artwork);
  ~AuthenticationView() override;
  AuthenticationView(const AuthenticationView&) = delete;
  AuthenticationView& operator=(const AuthenticationView&) = delete;

  std::shared_ptr<platform::winui::Grid> root() const { return parts_.root; }
  void onAuthenticationUiStateChanged(const AuthenticationUiState& state) override;
  // Asks the view model to record the sign-in as viewed, only while the page is loaded, visible
  // and its window shown.
  void reportSignInViewed();
  void close();
  bool isClosed() const noexcept { return render_.isClosed(); }

  // The page's address pattern: optional blanks, a part without blanks or "@", "@", a part
  // without them holding a "." that is neither its first nor its last character, optional
  // blanks. Checked in one pass, so a pasted text of any length costs its length and no stack.
  static bool looksLikeEmailAddress(std::u16string_view text);

  // Named references to what the page shows now (null where the route has none).
  struct Parts {
    std::shared_ptr<platform::winui::Grid> root;
    std::shared_ptr<platform::winui::Grid> contentGrid;
    std::shared_ptr<platform::winui::StackPanel> formColumn;
    std::shared_ptr<platform::winui::StackPanel> fieldStack;
    std::shared_ptr<platform::winui::TextBox> emailBox, fullNameBox;
    std::shared_ptr<platform::winui::PasswordBox> passwordBox, confirmPasswordBox, backupCodeBox;
    // The kit's six-field code entry: the e-mailed sign-in code, and the second factor's code.
    std::shared_ptr<platform::winui::ContentControl> emailCodeInput, codeInput;
    std::vector<std::shared_ptr<platform::winui::TextBox>> emailCodeFields, codeFields;
    std::shared_ptr<platform::winui::Button> forgotPasswordLink, googleButton, primaryButton, footerLink, backButton;
    std::vector<std::shared_ptr<platform::winui::Button>> secondaryLinks;
    std::shared_ptr<platform::winui::Grid> messageRow;
    std::shared_ptr<platform::winui::TextBlock> messageText, titleText, subtitleText;
    std::shared_ptr<platform::winui::Object> googleContent;
    std::shared_ptr<platform::winui::TextBlock> googleLabelText;
    std::shared_ptr<platform::winui::Border> illustration;
  };
  const Parts& parts() const noexcept { return parts_; }
  const std::u16string& localMessage() const noexcept { return localMessage_; }
  // The state the page shows now.
  const AuthenticationUiState& state() const noexcept { return lastState_; }

 private:
  AuthenticationView(std::shared_ptr<IAuthenticationPageModel> viewModel,
                     std::shared_ptr<entryVisuals::EntryArtwork> artwork);
  void initialize();
  void rebuildInputs(bool reuseSignUpInputs);
  void render();
  void applyState();
  void submit();
  void onLoaded();
  void onKeyDown(platform::winui::KeyRoutedEventArgs& args);
  bool anInputHasFocus() const;
  std::u16string errorText() const;
  std::shared_ptr<platform::winui::Border> makeIllustration() const;
  // The illustration's picture into `frame`: the decoded one once loaded, else the packaged one.
  void showIllustration(platform::winui::Border& frame) const;
  void waitForArtwork();
  // A click handler that runs `body` on the live view, as a handler.
  template <class Body>
  void onClick(platform::winui::Button& button, Body body);

  std::shared_ptr<IAuthenticationPageModel> viewModel_;
  std::shared_ptr<entryVisuals::EntryArtwork> artwork_;
  ObserverConnection subscription_;
  AuthenticationUiState lastState_;
  Parts parts_;
  std::shared_ptr<platform::winui::XamlRoot> xamlRoot_;
  platform::winui::EventRevoker xamlRootChanged_;
  // The scope of each render and the handlers that live as long as the page; the email box's
  // handler and those of the buttons each render makes, each as long as its button.
  winUI::PageRender render_;
  platform::winui::EventRevoker emailChanged_;
  struct ButtonHandler {
    std::weak_ptr<platform::winui::Object> button;
    platform::winui::EventRevoker revoker;
  };
  std::vector<ButtonHandler> formHandlers_;
  std::u16string lastPrimaryLabel_;
  bool lastPrimaryBusy_ = false;
  bool primaryApplied_ = false;
  std::u16string localMessage_;
  bool rendered_ = false;
};

}  // namespace murmurquill
