// The Profile page over its view model: names committed by focus, Enter, Escape and a press
// outside the boxes, states arriving while the user types, the picture and the error line.

#include "Views/Settings/Profile/ProfileSettingsView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RoutedEvent.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace profilesettingstest;

// Runs the page over a real view model from the harness, with a plain border beside the page to
// stand for the rest of the window.
class ProfileSettingsViewTest : public winUI::testing::KitFixture {
 protected:
  // The page is closed while the harness and the fixture's window still exist, since members and
  // base are destroyed after this body. view is null if a test never called open.
  ~ProfileSettingsViewTest() override {
    if (view) view->close();
  }
  void open(AuthenticationSnapshot first = signedInAs("user_a", "Ada", "Lovelace")) {
    h = std::make_unique<ProfileHarness>(first);
    h->make();
    view = ProfileSettingsView::create(h->viewModel);
    outside = std::make_shared<winui::Border>();
    outside->setHeight(20);
    // A sibling of the page, not a child: a press on it can only reach the page through the
    // handler on the window's content.
    root->children().append(outside);
    show(view->root());
  }
  // Raises the routed event on the element itself, then drains the queue so that deferred work is
  // done before the test looks.
  void press(const std::shared_ptr<winui::UIElement>& element) {
    winui::PointerRoutedEventArgs args;
    args.properties.isLeftButtonPressed = true;
    element->raiseEvent(winui::UIElement::PointerPressedEvent(), args);
    ui.queue().runUntilIdle();
  }
  // Returns whether a handler claimed the key, which is how the tests tell Enter and Escape from
  // keys left to the box.
  bool key(const std::shared_ptr<winui::UIElement>& element, winui::VirtualKey k) {
    winui::KeyRoutedEventArgs args;
    args.key = k;
    element->raiseEvent(winui::UIElement::KeyDownEvent(), args);
    ui.queue().runUntilIdle();
    return args.handled;
  }
  // Focus comes first, because a changed text counts as typing only in a focused box. The whole
  // text is replaced at once, and nothing is saved until focus leaves.
  void type(const std::shared_ptr<winui::TextBox>& box, std::u16string text) {
    box->focus(winui::FocusState::Keyboard);
    box->setText(std::move(text));
  }

  std::unique_ptr<ProfileHarness> h;
  std::shared_ptr<ProfileSettingsView> view;
  std::shared_ptr<winui::Border> outside;
};

TEST_F(ProfileSettingsViewTest, ShowsTheAccountAndCapsTheNames) {
  open();
  EXPECT_EQ(view->firstNameBox()->text(), u"Ada");
  EXPECT_EQ(view->lastNameBox()->text(), u"Lovelace");
  EXPECT_EQ(view->firstNameBox()->maxLength(), 128);
  EXPECT_EQ(view->emailText()->text(), u"ada@example.com");
  EXPECT_EQ(view->avatarInitials()->text(), u"AL");
  EXPECT_EQ(view->errorText()->visibility(), winui::Visibility::Collapsed);
  EXPECT_FALSE(view->shownPictureAddress()) << "no picture: the initials show";
}

// Walks the three ways out of a box in turn, counting the updates sent after each one.
TEST_F(ProfileSettingsViewTest, EnterSavesEscapeRestoresAndFocusLeavingSaves) {
  open();
  type(view->lastNameBox(), u"Byron");
  EXPECT_TRUE(key(view->lastNameBox(), winui::VirtualKey::Enter)) << "Enter does not reach the box";
  ASSERT_EQ(h->updates.sent.size(), 1u);
  // Only the last name was edited, yet the update carries both, because commitName reads both
  // boxes.
  EXPECT_EQ(h->updates.sent[0].firstName, "Ada");
  EXPECT_EQ(h->updates.sent[0].lastName, "Byron");
  // Finishes the first save with the names it sent, so the next edit starts from a settled
  // account.
  h->beginUpdate(false);
  h->endUpdate(h->updates.sent[0]);

  type(view->firstNameBox(), u"Augusta");
  EXPECT_TRUE(key(view->firstNameBox(), winui::VirtualKey::Escape));
  EXPECT_EQ(view->firstNameBox()->text(), u"Ada");
  // Escape also leaves the box, so the LostFocus handler runs with the restored names; the count
  // below shows that no update follows from them.
  EXPECT_EQ(view->firstNameBox()->focusState(), winui::FocusState::Unfocused);
  EXPECT_EQ(h->updates.sent.size(), 1u) << "Escape saves nothing";

  type(view->firstNameBox(), u"Augusta");
  view->lastNameBox()->focus(winui::FocusState::Keyboard);
  ASSERT_EQ(h->updates.sent.size(), 2u) << "focus moving on saves";
  EXPECT_EQ(h->updates.sent[1].firstName, "Augusta");
  EXPECT_FALSE(key(view->lastNameBox(), winui::VirtualKey::Space)) << "other keys are the box's";
}

// Follows one edit through four presses: inside the edited box, in the other box, then twice
// outside. The update count must rise only at the second.
TEST_F(ProfileSettingsViewTest, APressOutsideTheBoxesSavesAndOneInsideDoesNot) {
  open();
  type(view->firstNameBox(), u"Augusta");
  press(view->firstNameBox());
  EXPECT_TRUE(h->updates.sent.empty()) << "a press inside the box being edited";
  // A press in the other box gives it the focus, and the box left behind saves as it loses it.
  press(view->lastNameBox());
  EXPECT_EQ(view->lastNameBox()->focusState(), winui::FocusState::Pointer);
  ASSERT_EQ(h->updates.sent.size(), 1u) << "the focus moved on";
  EXPECT_EQ(h->updates.sent[0].firstName, "Augusta");
  press(view->lastNameBox());
  EXPECT_EQ(view->lastNameBox()->focusState(), winui::FocusState::Pointer) << "a press inside the box being edited";
  // Focus goes to the page root and the names are committed again, but they equal those already
  // sent, so the count stays at one.
  press(outside);
  EXPECT_EQ(view->lastNameBox()->focusState(), winui::FocusState::Unfocused) << "a press outside ends the edit";
  EXPECT_EQ(h->updates.sent.size(), 1u) << "the same names again";
  // With neither box focused, the window handler returns before it moves focus or commits.
  press(outside);
  EXPECT_EQ(h->updates.sent.size(), 1u) << "no box has the focus any more";
}

// Covers both sides of the typing rule in render: a focused, edited box is kept while names can be
// edited, and overwritten once they are locked.
TEST_F(ProfileSettingsViewTest, AStateWhileTypingLeavesTheFocusedBoxAloneUnlessItLocks) {
  open();
  type(view->firstNameBox(), u"Aug");
  auto s = h->authentication.snapshot();
  s.profile->lastName = "King";
  h->authentication.publish(s);
  EXPECT_EQ(view->firstNameBox()->text(), u"Aug") << "the user is typing here";
  // This box has no focus, so the same state that spared the first box fills it.
  EXPECT_EQ(view->lastNameBox()->text(), u"King");

  // A picture upload elsewhere locks the names: both boxes take the stored values.
  h->beginUpdate(true);
  EXPECT_FALSE(view->firstNameBox()->isEnabled());
  EXPECT_EQ(view->firstNameBox()->text(), u"Ada");
  EXPECT_FALSE(view->avatarButton()->isEnabled());
}

// Counts loads to tell a kept picture from a fetched one, since the address alone looks the same
// in both cases.
TEST_F(ProfileSettingsViewTest, PicturesLoadFromHttpsOnlyAndReloadOnANewRevision) {
  auto first = signedInAs("user_a", "Ada", "Lovelace");
  first.profile->imageUrl = "https://img.example.com/ada.png";
  open(first);
  EXPECT_EQ(view->shownPictureAddress(), std::optional<std::u16string>(u"https://img.example.com/ada.png"));
  const auto loads = view->pictureLoads();
  EXPECT_EQ(loads, 1) << "opening the page loads the picture once";
  auto same = h->authentication.snapshot();
  same.profile->email = "ada@example.org";
  h->authentication.publish(same);
  EXPECT_EQ(view->pictureLoads(), loads) << "the same address and revision keep the picture";

  // The address does not change here, so only the revision can cause the extra load. The exact
  // plus one also shows that beginning and ending the update do not load it twice.
  h->beginUpdate(true);
  h->endUpdate(std::nullopt);
  EXPECT_EQ(view->pictureLoads(), loads + 1) << "a new revision loads it again";

  // The cases fail at different checks: another scheme, the scheme alone with nothing after it, a
  // slash where the host should begin, and a space inside the address. After the first one no
  // picture is shown, so the later ones check that it stays that way.
  for (const char* address : {"http://img.example.com/ada.png", "file:///C:/secret.png", "ms-appx:///a.png", "https://",
                              "https:///path", "https://a b", "javascript:alert(1)"}) {
    auto s = h->authentication.snapshot();
    s.profile->imageUrl = address;
    h->authentication.publish(s);
    EXPECT_FALSE(view->shownPictureAddress()) << address;
    EXPECT_EQ(view->avatarInitials()->text(), u"AL");
  }
  EXPECT_TRUE(isHttpsPictureAddress("HTTPS://img.example.com/a.png"));
}

// The controls lock while the picker is open. A failed answer must both show the error line and
// unlock the avatar, so that the user can try again.
TEST_F(ProfileSettingsViewTest, TheAvatarOpensThePickerAndAFailureShowsTheErrorLine) {
  open();
  view->avatarButton()->invoke();
  ASSERT_EQ(h->picker.labels.size(), 1u);
  EXPECT_FALSE(view->avatarButton()->isEnabled());
  EXPECT_FALSE(view->firstNameBox()->isEnabled());
  h->picker.answer({ProfileImageSelectionStatus::failed, std::nullopt});
  EXPECT_EQ(view->errorText()->text(), u"MyAccount_ProfileImageError");
  EXPECT_EQ(view->errorText()->visibility(), winui::Visibility::Visible);
  EXPECT_TRUE(view->avatarButton()->isEnabled());
}

// Tries each route to the view model after close: typing, Enter, a press outside, the avatar
// button and a published account. The boxes still work as plain controls because the view keeps
// them.
TEST_F(ProfileSettingsViewTest, AfterCloseNothingReachesTheViewModel) {
  open();
  view->close();
  type(view->firstNameBox(), u"Augusta");
  key(view->firstNameBox(), winui::VirtualKey::Enter);
  press(outside);
  view->avatarButton()->invoke();
  h->authentication.publish(signedInAs("user_a", "Grace", "Hopper"));
  EXPECT_TRUE(h->updates.sent.empty());
  EXPECT_TRUE(h->picker.labels.empty());
  // The last name is checked because the test typed into the first; "Hopper" here would mean that
  // a state still got through.
  EXPECT_EQ(view->lastNameBox()->text(), u"Lovelace");
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// A page model that only records: the page fed scripted records, with no service behind it.
class ScriptedProfileModel final : public IProfileSettingsPageModel {
 public:
  ScriptedProfileModel() {
    record.firstName = u"Ada";
    record.lastName = u"Lovelace";
    record.email = u"ada@example.com";
    record.initials = u"AL";
    // Without this the boxes would be disabled and render would overwrite them even during typing.
    record.canEditName = true;
  }
  ProfileSettingsUiState uiState() const override { return record; }
  ObserverConnection addObserver(std::weak_ptr<IProfileSettingsUiStateObserver> added) override {
    observer = added;
    // The returned connection is empty, so the weak pointer alone decides whether publish still
    // finds the page.
    return {};
  }
  void chooseProfileImage() override { ++pickers; }
  void saveName(std::string first, std::string last) override { saved.push_back(first + " " + last); }
  void publish(const ProfileSettingsUiState& next) {
    // The record is stored before the page is told, so uiState agrees with the state being
    // delivered.
    record = next;
    if (const auto page = observer.lock()) page->onProfileSettingsUiStateChanged(next);
  }
  ProfileSettingsUiState record;
  std::weak_ptr<IProfileSettingsUiStateObserver> observer;
  std::vector<std::string> saved;
  int pickers = 0;
};

class ProfileSettingsRecordTest : public winUI::testing::KitFixture {};

// Separates values written by render from the user's edits: the first must not be saved, and the
// second must survive a state about something else.
TEST_F(ProfileSettingsRecordTest, ScriptedRecordsFillTheBoxesWithoutSavingAndKeepWhatIsBeingTyped) {
  auto model = std::make_shared<ScriptedProfileModel>();
  auto view = ProfileSettingsView::create(model);
  show(view->root());
  EXPECT_EQ(view->firstNameBox()->text(), u"Ada");
  EXPECT_EQ(view->emailText()->text(), u"ada@example.com");

  // Names from elsewhere (another device) fill the boxes; that is no save.
  auto next = model->record;
  next.firstName = u"Augusta";
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->firstNameBox()->text(), u"Augusta");
  EXPECT_EQ(view->lastNameBox()->text(), u"Lovelace");
  EXPECT_TRUE(model->saved.empty()) << "a name the record wrote is not the user's edit";

  // While the user types, a record with another section changed leaves the box alone.
  ASSERT_TRUE(view->firstNameBox()->focus(platform::winui::FocusState::Keyboard));
  // "Augusta" has seven characters, so this puts the caret at the end and the typed mark gives
  // "Augusta!".
  view->firstNameBox()->select(7, 0);
  platform::winui::typeText(*window->xamlRoot(), u"!");
  // Only the error text differs; the first name is still "Augusta". The focused box holds
  // "Augusta!", which is not the rendered name, so render leaves it alone.
  next.errorText = u"Could not save";
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->firstNameBox()->text(), u"Augusta!");
  EXPECT_TRUE(model->saved.empty());
  view->close();
}

}  // namespace
}  // namespace murmurquill
