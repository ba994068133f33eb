// The sign-in page on a scripted page model alone: no sign-in service behind it.
#include <gtest/gtest.h>

#include "Views/Authentication/AuthenticationView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

// Stands in for the page model: it hands out whatever state the test sets and writes down each
// command as a short text, so a test can compare the whole list and its order.
class ScriptedAuthenticationPageModel final : public IAuthenticationPageModel {
 public:
  AuthenticationUiState state() const override { return shown; }
  // Keeps one observer, weakly, and returns an empty connection; a later observer would replace
  // this one.
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationUiStateObserver> added) override {
    observer = std::move(added);
    return ObserverConnection();
  }
  // Leaves no entry, so the view may report itself seen without upsetting a check that no command
  // was sent.
  void reportSignInViewed() override {}
  void continueWithEmail(std::uint64_t generation, const std::string& email) override {
    // This command is recorded with its generation and address, because the test checks what the
    // view sent and not just that it sent something.
    commands.push_back("email " + std::to_string(generation) + " " + email);
  }
  void signInWithPassword(std::uint64_t, const std::string&, std::string&) override { commands.push_back("password"); }
  void useEmailCode(std::uint64_t, const std::string&) override { commands.push_back("use code"); }
  void usePassword(std::uint64_t, const std::string&) override { commands.push_back("use password"); }
  void forgotPassword(std::uint64_t, const std::string&) override { commands.push_back("forgot"); }
  void requestPasswordReset(std::uint64_t, const std::string&) override { commands.push_back("reset"); }
  void signUp(std::uint64_t, const std::string&, std::string&, const std::string&) override {
    commands.push_back("sign up");
  }
  void returnToEmailEntry(std::uint64_t) override { commands.push_back("return"); }
  void submitCode(std::uint64_t, std::string&) override { commands.push_back("code"); }
  void resendCode(std::uint64_t) override { commands.push_back("resend"); }
  void setNewPassword(std::uint64_t, std::string&) override { commands.push_back("new password"); }
  void goBack(std::uint64_t) override { commands.push_back("back"); }
  void continueWithGoogle(std::uint64_t) override { commands.push_back("google"); }
  void cancelBrowserSignIn(std::uint64_t) override { commands.push_back("cancel"); }
  void continueFromWelcomeBack() override { commands.push_back("welcome back"); }
  void signOutFromWelcomeBack() override { commands.push_back("sign out"); }

  void publish(AuthenticationUiState next) {
    // Stored before the observer is told, so `state()` agrees with the record being delivered if
    // it is asked during the call.
    shown = std::move(next);
    if (const auto live = observer.lock()) live->onAuthenticationUiStateChanged(shown);
  }

  AuthenticationUiState shown;
  std::weak_ptr<IAuthenticationUiStateObserver> observer;
  std::vector<std::string> commands;
};

class AuthenticationPageModelViewTest : public winUI::testing::KitFixture {
 protected:
  // The state is filled in before `create`, which draws from it at once. Generation 4 is the
  // number expected back in the command. There is no artwork, so the view uses its packaged
  // picture.
  AuthenticationPageModelViewTest() {
    model->shown.routeGeneration = 4;
    model->shown.title = u"Sign in";
    model->shown.primaryLabel = u"Continue";
    model->shown.emailPlaceholder = u"Email";
    view = AuthenticationView::create(model, nullptr);
    show(view->root());
    ui.queue().runUntilIdle();
  }
  // Closes the view while the model it talks to is still alive.
  ~AuthenticationPageModelViewTest() override { view->close(); }

  std::shared_ptr<ScriptedAuthenticationPageModel> model = std::make_shared<ScriptedAuthenticationPageModel>();
  std::shared_ptr<AuthenticationView> view;
};

TEST_F(AuthenticationPageModelViewTest, ARecordChangeKeepsTheTypedAddressAndARenderSendsNothing) {
  // The pointer is kept to show later that the box is the same object, not a new one with the same
  // text.
  const auto email = view->parts().emailBox;
  ASSERT_TRUE(email);
  email->setText(u"ada@example.org");
  ui.queue().runUntilIdle();

  // A copy keeps the generation and everything that decides the layout; only the error differs, so
  // the view should update its controls in place.
  AuthenticationUiState next = model->shown;
  next.errorMessage = u"Try again";
  next.hasError = true;
  model->publish(next);
  // The same record again must be as harmless as the first: the typed text stays and nothing is
  // sent.
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->parts().emailBox, email) << "the same route keeps its inputs";
  EXPECT_EQ(email->text(), u"ada@example.org");
  EXPECT_TRUE(model->commands.empty()) << "no render echoes back as a command";

  // The address goes out as it stands in the box when the button is pressed. The published records
  // did not carry it.
  view->parts().primaryButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->commands, std::vector<std::string>{"email 4 ada@example.org"})
      << "the command carries the generation drawn";
}

}  // namespace
}  // namespace murmurquill
