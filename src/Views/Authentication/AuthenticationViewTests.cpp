/*
 * Runs the real page and its view model between a scripted authentication source and a recorder of
 * commands, then compares controls, texts and recorded calls. A test opens the page, publishes a
 * snapshot, drains the UI queue and acts through focus, typed keys or an invoked button. The
 * recorded call strings show what left the page, and the named parts show what the user would see.
 * Most tests use a localizer that gives back the key and its arguments, so an expected text is a
 * key such as SignIn_EmailLabel.
 */
#include "Views/Authentication/AuthenticationView.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/Authentication/AuthenticationViewModelTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/PageCheckTestSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace authentication_page_testing;
using State = AuthenticationState;
using Op = AuthenticationOperation;
using Route = AuthenticationRoute;

// The members are public because the case tables below hold lambdas that reach them through a
// reference to this class; from a derived test, protected members would not be reachable that way.
// The fixture keeps just a weak reference to the view model, so a test can see whether closing the
// page releases it.
class AuthenticationViewTest : public winUI::testing::KitFixture {
 public:
  // The signed-out state has to be in place before a page exists, because creating one renders the
  // model's state at once. The window size is the one the layout test computes its column
  // positions from.
  AuthenticationViewTest() {
    authentication.setSilently(snapshotOf(State::signedOut));
    window->appWindow().resize({1080, 720});
  }
  // Runs after the test body, so a clipboard source that captured one of the body's locals by
  // reference is dangling by now; resetting it keeps a later paste from calling it.
  ~AuthenticationViewTest() override {
    if (view) view->close();
    winui::setClipboardTextSource(nullptr);
  }
  // Builds a model and a page from the members' present values, so a test that wants another state
  // or other texts sets them first. The model is moved into the page, which leaves the page as its
  // owner. Draining the queue lets the new content load before the first check. A test that opens
  // a second page closes the first one itself.
  void open(std::shared_ptr<entryVisuals::EntryArtwork> artwork = nullptr) {
    auto model = AuthenticationViewModel::create(authentication, commands, onboarding, onboarding, *strings);
    weakModel = model;
    view = AuthenticationView::create(std::move(model), std::move(artwork));
    window->setContent(view->root());
    ui.queue().runUntilIdle();
  }
  // Gives the page's live parts, so the same expression names another control after a rebuild. A
  // test that compares before and after copies the pointer first.
  const AuthenticationView::Parts& p() const { return view->parts(); }
  // Works only while the view model lives: once the page is closed, the weak reference has nothing
  // to lock.
  std::uint64_t gen() const { return weakModel.lock()->state().routeGeneration; }
  void resolved(EmailAuthRoute route) {
    auto s = snapshotOf(State::signedOut, Op::resolveEmailAuthRoute);
    s.emailRoute = route;
    s.pendingEmail = "ada@example.com";
    authentication.publish(s);
    ui.queue().runUntilIdle();
  }
  // Publishes a state that waits for the user's input. The challenge and its purpose choose the
  // page: an e-mailed code for sign-up gives the verification, a new password for a reset gives
  // the two password boxes.
  void challenge(AuthenticationChallenge c, std::optional<EmailCodePurpose> purpose, Op op = Op::none,
                 std::optional<SecondFactorChallenge> secondFactor = std::nullopt) {
    auto s = snapshotOf(State::awaitingInput, op);
    s.challenge = c;
    s.codePurpose = purpose;
    s.secondFactor = secondFactor;
    authentication.publish(s);
    ui.queue().runUntilIdle();
  }
  // Types through the focused element, as a user would, and adds to what the box already holds.
  // The assertion ends this helper alone when the box refuses the focus; the calling test goes on
  // and fails there.
  void type(const std::shared_ptr<winui::UIElement>& box, std::u16string_view text) {
    ASSERT_TRUE(box->focus(winui::FocusState::Keyboard));
    winui::typeText(*window->xamlRoot(), text);
  }
  // Returns whether the key was taken, which is false when no input has the focus.
  bool pressEnter() { return winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Enter); }
  void clickPrimary() { p().primaryButton->invoke(); }

  testing::ScriptedAuthenticationStateSource authentication;
  RecordingPageCommands commands;
  ScriptedOnboardingFlow onboarding;
  KeyTemplateLocalizer localizer;
  // The pages' texts as shipped, for the checks of what the user sees: a key is no word of theirs.
  const JsonStringLocalizer shipped{MQ_STRINGS_CATALOG};
  // Read when a page is opened, so pointing it elsewhere affects the next page and not the one on
  // screen.
  const IStringLocalizer* strings = &localizer;
  std::weak_ptr<AuthenticationViewModel> weakModel;
  // Declared last and so destroyed first, before the sources and localizers that its model was
  // given by reference.
  std::shared_ptr<AuthenticationView> view;
};

TEST_F(AuthenticationViewTest, EmailEntryShowsTheTwoColumnFormAndContinuesWithTheTypedAddress) {
  open();
  EXPECT_EQ(p().titleText->text(), u"Authentication_Headline");
  ASSERT_TRUE(p().googleButton);
  ASSERT_TRUE(p().illustration);
  EXPECT_EQ(p().formColumn->horizontalAlignment(), winui::HorizontalAlignment::Left);
  EXPECT_EQ(p().formColumn->margin().top, 148);
  EXPECT_EQ(p().fieldStack->children().size(), 2u) << "the e-mail box and the message row";
  EXPECT_EQ(p().messageRow->visibility(), winui::Visibility::Collapsed);
  // The blanks around the address are typed on purpose: the page accepts them, and the command
  // below must carry the address without them.
  type(p().emailBox, u"  ada@example.com ");
  clickPrimary();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"resolveEmailAuthRoute ada@example.com"});
}

TEST_F(AuthenticationViewTest, TheSameGenerationKeepsControlsAndTypingANewOneRebuildsThem) {
  open();
  resolved(EmailAuthRoute::existingAccount);
  // Holding the old controls keeps them alive, so a rebuilt control cannot land at the same
  // address and pass for the old one.
  const auto password = p().passwordBox;
  const auto primary = p().primaryButton;
  type(password, u"secret");
  // The working and failed states that follow belong to the same sign-in route, so they may change
  // the enabled flags and the message but must leave the typed password in its box.
  authentication.publish(snapshotOf(State::working, Op::signInWithPassword));
  ui.queue().runUntilIdle();
  EXPECT_EQ(p().passwordBox, password);
  EXPECT_EQ(p().primaryButton, primary) << "same shape: applied, not rebuilt";
  EXPECT_EQ(password->password(), u"secret");
  EXPECT_FALSE(password->isEnabled()) << "busy";
  auto failed = snapshotOf(State::failed, Op::signInWithPassword);
  failed.error = AuthenticationFailure::invalidCredentials;
  authentication.publish(failed);
  ui.queue().runUntilIdle();
  EXPECT_EQ(p().messageText->text(), u"SignIn_ErrorInvalidCredentials");
  EXPECT_EQ(winui::AutomationProperties::getName(*p().emailBox), u"SignIn_EmailLabel");
  // The error is also attached to the password box as help text, so a screen reader can give it
  // along with the field.
  EXPECT_EQ(p().passwordBox->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()),
            u"SignIn_ErrorInvalidCredentials")
      << "the error concerns the fields";
  authentication.publish(snapshotOf(State::signedOut));
  ui.queue().runUntilIdle();
  // The checks after this click run without draining the queue, so the page has to be rebuilt
  // within the click itself. The address must be carried into the new box, which is read-only now
  // that a code has gone to it.
  p().secondaryLinks.back()->invoke();  // use a code instead
  EXPECT_NE(p().passwordBox, password) << "a new generation rebuilds the inputs";
  EXPECT_EQ(p().emailBox->text(), u"ada@example.com");
  EXPECT_TRUE(p().emailBox->get<bool>(winui::TextBox::IsReadOnlyProperty())) << "code mode";
  EXPECT_EQ(p().messageText->text(), u"SignIn_CodeSentDescription ada@example.com");
}

TEST_F(AuthenticationViewTest, SignUpInputsSurviveTheTripToVerificationAndBack) {
  open();
  resolved(EmailAuthRoute::newAccount);
  const auto password = p().passwordBox;
  const auto name = p().fullNameBox;
  type(password, u"12345678");
  type(name, u"Ada");
  clickPrimary();
  EXPECT_EQ(commands.calls.back(), "signUpWithEmail ada@example.com 12345678 Ada");
  // Other submits empty their secret boxes. Sign-up must not, because the back button of the
  // verification returns to this same form.
  EXPECT_EQ(password->password(), u"12345678") << "the boxes keep their text on sign-up";
  challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, Op::signUpWithEmail);
  EXPECT_EQ(weakModel.lock()->state().route, Route::verification);
  // The verification page shows code fields, yet the parts still hold the sign-up boxes. That is
  // what lets the way back show them again with their text.
  EXPECT_EQ(p().passwordBox, password);
  EXPECT_TRUE(p().backButton);
  EXPECT_EQ(p().codeFields.size(), 6u);
  p().backButton->invoke();
  EXPECT_EQ(weakModel.lock()->state().route, Route::signUp);
  EXPECT_EQ(p().passwordBox, password);
  EXPECT_EQ(p().fullNameBox->text(), u"Ada");
}

TEST_F(AuthenticationViewTest, EnterSubmitsOnlyFromAnInputAndCancelsARunningBrowserSignIn) {
  open();
  // Setting the text does not move the focus. The page now holds a valid address, so the missing
  // command can only come from the missing focus and not from the address check.
  p().emailBox->setText(u"ada@example.com");
  ASSERT_FALSE(window->xamlRoot()->focusedElement());
  EXPECT_FALSE(pressEnter());
  EXPECT_TRUE(commands.calls.empty()) << "no input has the focus";
  ASSERT_TRUE(p().emailBox->focus(winui::FocusState::Keyboard));
  pressEnter();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"resolveEmailAuthRoute ada@example.com"});
  authentication.publish(snapshotOf(State::working, Op::signInWithGoogle));
  ui.queue().runUntilIdle();
  // The box must still accept the focus while the browser attempt runs, or Enter could not cancel
  // it from there.
  ASSERT_TRUE(p().emailBox->focus(winui::FocusState::Keyboard));
  pressEnter();
  EXPECT_EQ(commands.calls.back(), "cancelGoogleSignIn");
}

TEST_F(AuthenticationViewTest, TheEmailedCodeIsTheKitsSixFieldEntryAndEnterSendsItWhole) {
  open();
  resolved(EmailAuthRoute::existingAccount);
  p().secondaryLinks.back()->invoke();
  ui.queue().runUntilIdle();
  ASSERT_EQ(p().emailCodeFields.size(), 6u);
  ASSERT_TRUE(p().emailCodeInput);
  EXPECT_EQ(p().emailCodeInput->name(), u"SignInCode");
  // Drops whatever opening the code page has recorded, so the counts below concern Enter alone.
  commands.calls.clear();
  // Typed into the first field: 1 stays there, 2 moves on to the second, and the letter is
  // dropped. The third field is read as well, so a letter that slipped through would show.
  type(p().emailCodeFields[0], u"12a");
  EXPECT_EQ(p().emailCodeFields[0]->text() + p().emailCodeFields[1]->text() + p().emailCodeFields[2]->text(),
            u"12") << "digits only, each in its own field";
  pressEnter();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->localMessage(), u"Verification_ErrorIncompleteCode") << "two digits are not a code";
  EXPECT_TRUE(commands.calls.empty());
  // Starts at the third field, so 3456 fills the remaining four and the entry holds 123456.
  type(p().emailCodeFields[2], u"3456");  // typing moves on from field to field
  pressEnter();
  ui.queue().runUntilIdle();
  ASSERT_EQ(commands.calls.size(), 1u);
  const std::string& sent = commands.calls.back();
  // Checks the start and the end of the call and leaves the argument between them open. The last
  // seven characters are one blank and the six digits.
  EXPECT_EQ(sent.rfind("verifyEmailCode ", 0), 0u) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 7), " 123456") << "the six fields' digits, in order";
  for (const auto& field : p().emailCodeFields) EXPECT_EQ(field->text(), u"") << "the fields are cleared on submit";
}

// The page's own checks show the state's message and call nothing.
TEST_F(AuthenticationViewTest, LocalChecksShowTheirMessageAndKeepWhatWasTyped) {
  struct Case {
    const char* name;
    // Brings a freshly opened page to the route under test and fills its inputs; the loop then
    // clicks the primary button.
    std::function<void(AuthenticationViewTest&)> fill;
    std::u16string message;  // empty: the command is called
  };
  const std::vector<Case> cases = {
      {"sign-up with seven characters",
       [](auto& t) {
         t.resolved(EmailAuthRoute::newAccount);
         // Seven characters is one below the limit of eight. The name is filled in too, so nothing
         // but the password can be refused.
         t.type(t.p().passwordBox, u"1234567");
         t.type(t.p().fullNameBox, u"Ada");
       },
       u"PasswordReset_ErrorWeakPassword"},
      {"sign-up with eight",
       [](auto& t) {
         t.resolved(EmailAuthRoute::newAccount);
         t.type(t.p().passwordBox, u"12345678");
         t.type(t.p().fullNameBox, u"Ada");
       },
       u""},
      {"sign-up with a blank name",
       [](auto& t) {
         t.resolved(EmailAuthRoute::newAccount);
         t.type(t.p().passwordBox, u"12345678");
         // A name made of blanks and a tab counts as missing, although the box is not empty.
         t.type(t.p().fullNameBox, u" \t ");
       },
       u"SignUp_ErrorRequiredFullName"},
      {"sign-in without a password", [](auto& t) { t.resolved(EmailAuthRoute::existingAccount); },
       u"SignIn_ErrorRequiredPassword"},
      {"an address without a dot after the at sign",
       [](auto& t) {
         t.resolved(EmailAuthRoute::existingAccount);
         // Replaces the address the lookup filled in; typing would have added to it. The password
         // is given so that the address is the one thing wrong.
         t.p().emailBox->setText(u"ada@example");
         t.type(t.p().passwordBox, u"pw");
       },
       u"Authentication_ErrorInvalidEmail"},
      {"five of six code fields",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, Op::signUpWithEmail);
         t.type(t.p().codeFields[0], u"12345");
       },
       u"Verification_ErrorIncompleteCode"},
      {"six code fields",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, Op::signUpWithEmail);
         t.type(t.p().codeFields[0], u"123456");
       },
       u""},
      {"a 256-character backup code",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::secondFactor, std::nullopt, Op::signInWithPassword,
                     SecondFactorChallenge{SecondFactorStrategy::backupCode, std::nullopt});
         // 256 is the longest backup code the page passes on; the next case, one character longer,
         // is refused.
         t.p().backupCodeBox->setPassword(std::u16string(256, u'k'));
       },
       u""},
      {"a 257-character backup code",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::secondFactor, std::nullopt, Op::signInWithPassword,
                     SecondFactorChallenge{SecondFactorStrategy::backupCode, std::nullopt});
         t.p().backupCodeBox->setPassword(std::u16string(257, u'k'));
       },
       u"SecondFactor_BackupCodeInstruction"},
      {"new passwords that differ",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::newPassword, EmailCodePurpose::passwordReset, Op::verifyEmailCode);
         t.type(t.p().passwordBox, u"12345678");
         // Both entries have eight characters and differ in the last one, so the length check
         // passes and the comparison has to refuse them.
         t.type(t.p().confirmPasswordBox, u"12345679");
       },
       u"PasswordReset_ErrorMismatch"},
      {"a short new password",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::newPassword, EmailCodePurpose::passwordReset, Op::verifyEmailCode);
         // The two entries match, so here the length alone is the reason for the refusal.
         t.type(t.p().passwordBox, u"1234567");
         t.type(t.p().confirmPasswordBox, u"1234567");
       },
       u"PasswordReset_ErrorWeakPassword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own page and model. The previous page is closed and the source put back
    // to signed out first, so no state or typed text carries over.
    if (view) view->close();
    authentication.setSilently(snapshotOf(State::signedOut));
    open();
    c.fill(*this);
    // Reaching the route may have recorded calls, so the record is emptied right before the click.
    commands.calls.clear();
    const std::u16string typedPassword = p().passwordBox->password();
    clickPrimary();
    // An accepted case expects exactly one command and no page message. Its boxes are not
    // compared, because some submits empty them.
    if (c.message.empty()) {
      EXPECT_EQ(commands.calls.size(), 1u);
      EXPECT_TRUE(view->localMessage().empty());
    } else {
      EXPECT_TRUE(commands.calls.empty());
      EXPECT_EQ(view->localMessage(), c.message);
      EXPECT_EQ(p().messageText->text(), c.message) << "the page's message wins over the state's";
      EXPECT_EQ(p().messageRow->visibility(), winui::Visibility::Visible);
      EXPECT_EQ(p().passwordBox->password(), typedPassword) << "what was typed stays";
    }
  }
}

TEST_F(AuthenticationViewTest, MatchingNewPasswordsAreClearedBeforeTheCommand) {
  open();
  challenge(AuthenticationChallenge::newPassword, EmailCodePurpose::passwordReset, Op::verifyEmailCode);
  EXPECT_EQ(p().primaryButton->margin().top, 16);
  type(p().passwordBox, u"new-secret");
  type(p().confirmPasswordBox, u"new-secret");
  // Enter is pressed with the focus in the confirmation box. The recorded command carries the
  // password although both boxes are empty afterwards, so the page has to take the text out before
  // it clears them.
  ASSERT_TRUE(pressEnter());
  EXPECT_EQ(commands.calls, std::vector<std::string>{"setNewPassword new-secret"});
  EXPECT_TRUE(p().passwordBox->password().empty());
  EXPECT_TRUE(p().confirmPasswordBox->password().empty());
}

// The page counts UTF-16 units, the view model UTF-8 bytes; for ASCII they agree at the limit.
TEST_F(AuthenticationViewTest, PageAndViewModelAgreeOnTheMinimumLengthOfAsciiPasswords) {
  // Seven and eight letters, the two sides of the limit.
  for (const std::u16string& password : {std::u16string(u"abcdefg"), std::u16string(u"abcdefgh")}) {
    SCOPED_TRACE(platform::utf16ToUtf8(password).value_or(""));
    if (view) view->close();
    authentication.setSilently(snapshotOf(State::signedOut));
    open();
    resolved(EmailAuthRoute::newAccount);
    commands.calls.clear();
    type(p().passwordBox, password);
    type(p().fullNameBox, u"Ada");
    clickPrimary();
    const bool pageAccepted = !commands.calls.empty();
    std::string bytes = platform::utf16ToUtf8(password).value_or("");
    commands.calls.clear();
    // Calls the model directly, past the page's own check, with the current route generation so
    // that a stale one is not the reason for a refusal.
    weakModel.lock()->signUp(gen(), "ada@example.com", bytes, "Ada");
    const bool modelAccepted = !commands.calls.empty();
    EXPECT_EQ(pageAccepted, modelAccepted);
    // Ties both answers to the number eight; without this line the two could agree on a wrong
    // limit and pass.
    EXPECT_EQ(pageAccepted, password.size() >= 8);
  }
}

TEST_F(AuthenticationViewTest, AddressPatternGivesTheRegularExpressionsAnswersInOnePass) {
  const std::regex pattern(R"(^\s*[^\s@]+@[^\s@]+\.[^\s@]+\s*$)", std::regex::ECMAScript);
  for (const char* text : {"ada@example.com", "  ada@example.com\t", "ada@example", "ada@.com", "ada@com.",
                           "@example.com", "ada@@example.com", "a b@example.com", "ada@exa mple.com", "", "   ",
                           "a@b.c", "a@b..c", "a@.b.c", "x@y.z@w.v", "ada@example.com.", "\vada@b.co\f"}) {
    SCOPED_TRACE(text);
    const std::u16string wide = platform::utf8ToUtf16OrThrow(text);
    EXPECT_EQ(AuthenticationView::looksLikeEmailAddress(wide), std::regex_match(text, pattern));
  }
  // These two are checked by hand, because the expression above works on single bytes and would
  // not see a multi-byte blank as one. Blanks around the address are allowed; a line separator
  // inside it is not.
  EXPECT_TRUE(AuthenticationView::looksLikeEmailAddress(u"\u00A0ada@example.com\u3000")) << "Unicode blanks";
  EXPECT_FALSE(AuthenticationView::looksLikeEmailAddress(u"ada\u2028x@example.com"));
}

TEST_F(AuthenticationViewTest, AHugePasteIntoTheEmailBoxNeitherCrashesNorStalls) {
  open();
  resolved(EmailAuthRoute::existingAccount);  // the forgot-password link follows every change
  // 100000 letters and the 12 characters of "@example.com" give the 100012 expected below.
  std::optional<std::u16string> clipboard = std::u16string(100000, u'a') + u"@example.com";
  winui::setClipboardTextSource([&] { return clipboard; });
  ASSERT_TRUE(p().emailBox->focus(winui::FocusState::Keyboard));
  // The lookup has filled in a 15-character address. Selecting it makes the paste replace it;
  // otherwise the box would hold 100027 characters.
  p().emailBox->selectAll();
  // A backtracking match recurses per character and would end the process here; the page's
  // one-pass check returns, and its answer follows the pasted text.
  winui::pasteText(*window->xamlRoot());
  ui.queue().runUntilIdle();
  EXPECT_EQ(p().emailBox->text().size(), 100012u);
  EXPECT_TRUE(p().forgotPasswordLink->isEnabled());
}

TEST_F(AuthenticationViewTest, TheRefusalOfAnAddressGoesOnceTheBoxHoldsAValidOne) {
  open();
  type(p().emailBox, u"ada@");
  clickPrimary();
  EXPECT_TRUE(commands.calls.empty());
  ASSERT_EQ(p().messageText->text(), u"Authentication_ErrorInvalidEmail");
  type(p().emailBox, u"example");
  ui.queue().runUntilIdle();
  EXPECT_EQ(p().messageText->text(), u"Authentication_ErrorInvalidEmail") << "still not an address";
  type(p().emailBox, u".com");
  ui.queue().runUntilIdle();
  EXPECT_EQ(p().messageText->text(), u"") << "the typed address is valid now";
  EXPECT_EQ(p().messageRow->visibility(), winui::Visibility::Collapsed);
  EXPECT_TRUE(commands.calls.empty()) << "typing sends nothing";
  clickPrimary();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"resolveEmailAuthRoute ada@example.com"});
}

TEST_F(AuthenticationViewTest, ForgotPasswordLinkFollowsTheAddressAsItIsTyped) {
  open();
  resolved(EmailAuthRoute::existingAccount);
  ASSERT_TRUE(p().forgotPasswordLink);
  EXPECT_TRUE(p().forgotPasswordLink->isEnabled());
  p().emailBox->setText(u"ada@example");
  ui.queue().runUntilIdle();
  EXPECT_FALSE(p().forgotPasswordLink->isEnabled());
  // The new address ends in .org while the published state says .com, so the texts and the command
  // below show that the typed address is used and not the one from the state.
  p().emailBox->setText(u"ada@example.org");
  ui.queue().runUntilIdle();
  p().forgotPasswordLink->invoke();
  EXPECT_EQ(weakModel.lock()->state().route, Route::passwordResetRequest);
  EXPECT_EQ(p().subtitleText->text(), u"PasswordReset_RequestDescription ada@example.org");
  EXPECT_EQ(p().primaryButton->margin().top, 40) << "no line text";
  clickPrimary();
  EXPECT_EQ(commands.calls.back(), "beginPasswordReset ada@example.org");
}

TEST_F(AuthenticationViewTest, GoogleButtonShowsItsWaitAndSpinnerAsTheBrowserAttemptGoes) {
  open();
  auto waiting = snapshotOf(State::working, Op::signInWithBrowser);
  // The stage decides what the Google button does during an attempt: while the browser is awaited
  // it stays enabled and reopens the browser, and in the later working state without a stage it is
  // disabled and shows a spinner.
  waiting.browserStage = BrowserAuthenticationStage::waiting;
  authentication.publish(waiting);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(p().googleButton->isEnabled()) << "waiting for the browser: it reopens it";
  EXPECT_EQ(winui::AutomationProperties::getName(*p().googleButton), u"SignIn_BrowserReopen");
  EXPECT_EQ(p().messageText->text(), u"SignIn_BrowserWaiting");
  EXPECT_TRUE(p().primaryButton->isEnabled()) << "the primary button cancels";
  p().googleButton->invoke();
  EXPECT_EQ(commands.calls.back(), "reopenBrowserSignIn");
  authentication.publish(snapshotOf(State::working, Op::signInWithGoogle));
  ui.queue().runUntilIdle();
  EXPECT_FALSE(p().googleButton->isEnabled());
  EXPECT_NE(p().googleButton->content().get<std::shared_ptr<winui::Object>>(), p().googleContent) << "the spinner";
  authentication.publish(snapshotOf(State::signedOut));
  ui.queue().runUntilIdle();
  // Compares the object itself and not just its look: the original content is kept aside during
  // the spinner and put back.
  EXPECT_EQ(p().googleButton->content().get<std::shared_ptr<winui::Object>>(), p().googleContent)
      << "the icon and label are back";
}

TEST_F(AuthenticationViewTest, SignInViewedIsReportedOnlyWhileTheWindowShowsThePage) {
  // Built by hand instead of with the helper, because the first check has to run between creating
  // the page and showing it.
  auto model = AuthenticationViewModel::create(authentication, commands, onboarding, onboarding, localizer);
  weakModel = model;
  view = AuthenticationView::create(std::move(model), nullptr);
  EXPECT_EQ(commands.viewedReports, 0) << "not loaded yet";
  window->setContent(view->root());
  ui.queue().runUntilIdle();
  EXPECT_EQ(commands.viewedReports, 1) << "loaded in a shown window";
  window->appWindow().hide();
  // While the window is hidden, neither a direct request nor a new state may report the page as
  // viewed.
  view->reportSignInViewed();
  authentication.publish(snapshotOf(State::signedOut));
  EXPECT_EQ(commands.viewedReports, 1) << "hidden in the tray";
  window->appWindow().show();
  // The count rises as soon as the window is shown, with no request from the test and no draining
  // of the queue.
  EXPECT_EQ(commands.viewedReports, 2) << "shown again: the root's change reports";
  view->root()->setVisibility(winui::Visibility::Collapsed);
  view->reportSignInViewed();
  EXPECT_EQ(commands.viewedReports, 2) << "collapsed";
  view->root()->setVisibility(winui::Visibility::Visible);
  view->reportSignInViewed();
  EXPECT_EQ(commands.viewedReports, 3);
}

TEST_F(AuthenticationViewTest, IllustrationFallsBackWhenTheArtworkIsMissingOrFailed) {
  open();
  auto packaged = std::dynamic_pointer_cast<winui::ImageBrush>(p().illustration->background());
  ASSERT_TRUE(packaged);
  auto bitmap = std::dynamic_pointer_cast<winui::BitmapImage>(packaged->imageSource());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->uriSource(), u"ms-appx:///assets/Illustrations/Authentication/voice-to-writing-illustration.png");
  EXPECT_EQ(packaged->stretch(), winui::Stretch::UniformToFill);
  EXPECT_FALSE(p().illustration->child());
  view->close();

  // A fresh artwork object counts as still loading, so the page must already show something
  // instead of waiting for it.
  auto unfinished = std::make_shared<entryVisuals::EntryArtwork>();
  open(unfinished);
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::BitmapImage>(
      std::dynamic_pointer_cast<winui::ImageBrush>(p().illustration->background())->imageSource()))
      << "unfinished loading: the packaged picture";
  view->close();

  auto failed = std::make_shared<entryVisuals::EntryArtwork>();
  // Loading has finished but this one picture failed. The frame then holds a small icon as its
  // child and keeps its width of 508.
  failed->loaded = true;
  failed->failed[entryVisuals::signInIllustration] = true;
  open(failed);
  auto icon = std::dynamic_pointer_cast<winui::ImageIcon>(p().illustration->child());
  ASSERT_TRUE(icon) << "the broken-image icon";
  EXPECT_EQ(icon->width(), 32);
  EXPECT_EQ(icon->height(), 32);
  EXPECT_EQ(p().illustration->width(), 508);
}

TEST_F(AuthenticationViewTest, WelcomeBackShowsTheAccountAndItsTwoActions) {
  auto signedIn = testing::signedInSnapshot("user_1");
  signedIn.profile->email = "ada@example.com";
  authentication.setSilently(signedIn);
  // With a signed-in account, this onboarding state makes the page show the welcome back in place
  // of the sign-in; the primary button moves it on to {3, 0}.
  onboarding.current = {2, 0};
  open();
  EXPECT_EQ(p().titleText->text(), u"Onboarding_WelcomeBackHeadline");
  EXPECT_EQ(p().emailBox->text(), u"ada@example.com");
  EXPECT_TRUE(p().emailBox->get<bool>(winui::TextBox::IsReadOnlyProperty()));
  EXPECT_FALSE(p().googleButton);
  ASSERT_EQ(p().secondaryLinks.size(), 1u);
  EXPECT_EQ(commands.viewedReports, 0) << "the welcome back is not reported as the sign-in";
  p().secondaryLinks[0]->invoke();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"signOut"});
  clickPrimary();
  EXPECT_EQ(onboarding.current, (OnboardingState{3, 0})) << "continue leaves the welcome back";
}

TEST_F(AuthenticationViewTest, ARefusedCommandEndsItsHandlerAndChangesNothing) {
  open();
  resolved(EmailAuthRoute::existingAccount);
  auto model = weakModel.lock();
  // Keeps the sign-in page's button alive after the verification has replaced it, so a late click
  // on it can be played.
  const auto google = p().googleButton;
  challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, Op::signUpWithEmail);
  // A copy, so the comparison after the click would show any change in the model's state.
  const auto before = model->state();
  // Empties the list of failures collected so far; the single one expected below then belongs to
  // the click.
  winui::takeHandlerFailures();
  google->invoke();  // a button of the page before: the verification has no Google sign-in
  EXPECT_EQ(winui::takeHandlerFailures().size(), 1u);
  EXPECT_EQ(model->state(), before);
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(AuthenticationViewTest, AfterCloseNothingReachesTheViewModel) {
  open();
  resolved(EmailAuthRoute::existingAccount);
  const auto primary = p().primaryButton;
  const auto password = p().passwordBox;
  type(password, u"secret");
  view->close();
  // Closing a second time must do nothing and must not fail.
  view->close();
  EXPECT_TRUE(password->password().empty()) << "secrets leave the boxes";
  // The page held the last strong reference to the model. A handler or subscription that kept one
  // of its own would show up here.
  EXPECT_TRUE(weakModel.expired()) << "the view model is released";
  commands.calls.clear();
  const int reports = commands.viewedReports;
  // The test still holds the old button, so its handler can be called after the close and must not
  // reach a command.
  primary->invoke();
  authentication.publish(snapshotOf(State::signedOut));
  view->reportSignInViewed();
  EXPECT_TRUE(commands.calls.empty());
  EXPECT_EQ(commands.viewedReports, reports);
  EXPECT_EQ(view->root()->children().size(), 0u);
}

// Every route drawn in every theme and scale passes the page checker; the form column and the
// primary button sit where the layout puts them.
TEST_F(AuthenticationViewTest, EveryRoutePassesThePageCheckerAndKeepsItsLayout) {
  struct Case {
    const char* name;
    std::function<void(AuthenticationViewTest&)> steps;
    // Chooses the expected position: beside the illustration the form column starts at x 60; alone
    // it is centred, at (1080 - 436) / 2 = 322.
    bool twoColumn;
  };
  const std::vector<Case> cases = {
      {"e-mail entry", [](auto&) {}, true},
      {"sign-in", [](auto& t) { t.resolved(EmailAuthRoute::existingAccount); }, true},
      {"sign-up with an error",
       [](auto& t) {
         // The failed state is published on top of the sign-up form, so the page is drawn with its
         // error message in place.
         t.resolved(EmailAuthRoute::newAccount);
         auto s = snapshotOf(State::failed, Op::signUpWithEmail);
         s.error = AuthenticationFailure::passwordCompromised;
         t.authentication.publish(s);
       },
       true},
      {"verification",
       [](auto& t) { t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, Op::signUpWithEmail); },
       false},
      {"new password",
       [](auto& t) {
         t.challenge(AuthenticationChallenge::newPassword, EmailCodePurpose::passwordReset, Op::verifyEmailCode);
       },
       false},
  };
  // Set before any page is opened, as the texts are handed over then. Real wording matters here
  // because text lengths affect the layout being checked.
  strings = &shipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (view) view->close();
    authentication.setSilently(snapshotOf(State::signedOut));
    open();
    c.steps(*this);
    ui.queue().runUntilIdle();
    EXPECT_TRUE(winui::testing::pageHasNoDefects(ui.app(), ui.queue(), *window, {{1080, 720}}));
    // Brings the layout up to date before positions are read, since the checker has just drawn the
    // page in other settings.
    window->xamlRoot()->updateLayout();
    const auto column = p().formColumn->transformToVisual(nullptr).transformPoint({0, 0});
    EXPECT_EQ(p().formColumn->actualWidth(), 436);
    if (c.twoColumn) {
      EXPECT_EQ(column.x, 60);
    } else {
      EXPECT_EQ(column.x, (1080 - 436) / 2.0);
      EXPECT_EQ(column.y, 142);
    }
    // The primary button's fill, away from its label.
    const auto button = p().primaryButton->transformToVisual(nullptr).transformPoint({0, 0});
    // At scale 1 a layout unit is one pixel, so the positions computed above can be used directly
    // as pixel coordinates.
    auto image = winui::renderToImage(*window->xamlRoot(), {1.0});
    const std::uint32_t fill = image.pixel(static_cast<int>(button.x) + 6, static_cast<int>(button.y) + 6);
    // A point 20 to the left of the form column at the same height, so it shows the page's
    // background: x 40 with two columns, 302 with one.
    const std::uint32_t page = image.pixel(static_cast<int>(column.x) - 20, static_cast<int>(button.y) + 6);
    EXPECT_NE(fill, page) << "the primary button is filled";
  }
}

}  // namespace
}  // namespace murmurquill
