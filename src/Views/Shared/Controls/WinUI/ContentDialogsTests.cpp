#include <gtest/gtest.h>

#include <optional>

#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

class ContentDialogTest : public KitFixture {
 protected:
  ContentDialogTest() { window->appWindow().resize({800, 600}); }

  // Runs the queued closing work and the dialog's closing transition (the platform's faster
  // animation duration, 83 ms) to its end.
  void closeOut() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(closingTransition);
  }
  static constexpr winui::TimeSpan closingTransition{830'000};

  std::shared_ptr<winui::ContentDialog> make(DialogOptions options, std::u16string_view primary = u"Save",
                                             std::u16string_view close = u"Cancel") {
    return contentDialog(window->xamlRoot(), u"Title", u"Body text", primary, close, options);
  }
  std::shared_ptr<winui::Button> part(const std::shared_ptr<winui::ContentDialog>& d, std::u16string_view name) {
    return findTemplatePart<winui::Button>(d, name);
  }
  std::shared_ptr<winui::FrameworkElement> smoke() {
    for (const auto& p : winui::openPopupsForXamlRoot(*window->xamlRoot()))
      if (auto c = std::dynamic_pointer_cast<winui::FrameworkElement>(p->child());
          c && c->name() == u"SmokeLayerBackground")
        return c;
    return nullptr;
  }
  // The colour a brush key has for `element`.
  static std::uint32_t colourOf(const winui::FrameworkElement& element, std::u16string_view key) {
    auto v = element.findResource(key);
    return v ? winui::testing::argbOf(*v) : 0u;
  }
  static std::uint32_t backgroundOf(const winui::Button& b) {
    return winui::testing::argbOf(b.getValue(winui::Control::BackgroundProperty()));
  }
};

TEST_F(ContentDialogTest, ADefaultDestructiveSecondaryButtonKeepsItsOwnColoursOnEveryShowing) {
  DialogOptions o;
  o.primaryKind = ButtonKind::accent;
  o.secondaryKind = ButtonKind::destructive;
  o.secondaryText = u"Delete";
  o.defaultButton = winui::ContentDialogButton::Secondary;
  auto d = make(o);
  // The default-button dictionary is the destructive one: the platform accent look is recoloured.
  EXPECT_EQ(colourOf(*d, u"AccentButtonBackground"), colourOf(*d, u"MqDialogdestructiveButtonBackground"));
  EXPECT_NE(colourOf(*d, u"AccentButtonBackground"), 0u);
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    auto op = d->showAsync();
    auto secondary = part(d, u"SecondaryButton");
    ASSERT_TRUE(secondary);
    EXPECT_EQ(secondary->style(), d->secondaryButtonStyle()) << "the kind's style, not the accent one";
    EXPECT_EQ(backgroundOf(*secondary), colourOf(*secondary, u"MqDialogdestructiveButtonBackground"));
    EXPECT_NE(backgroundOf(*secondary), backgroundOf(*part(d, u"PrimaryButton")));
    EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), secondary) << "the default button has focus";
    d->hide();
    closeOut();
    EXPECT_EQ(op->status(), winui::AsyncStatus::Completed);
  }
}

TEST_F(ContentDialogTest, AKindUsedByTwoButtonsIsMergedOnceAndStylesThemAlike) {
  DialogOptions o;
  o.primaryKind = ButtonKind::standard;
  o.closeKind = ButtonKind::standard;
  o.secondaryKind = ButtonKind::accent;
  auto d = make(o);
  EXPECT_EQ(d->resources()->mergedDictionaries().size(), 3u) << "the default's, then standard and accent once each";
  EXPECT_NE(d->primaryButtonStyle(), nullptr);
  EXPECT_EQ(d->primaryButtonStyle(), d->closeButtonStyle()) << "the kind's one parsed style";
  d->showAsync();
  EXPECT_EQ(backgroundOf(*part(d, u"PrimaryButton")), backgroundOf(*part(d, u"CloseButton")));
  EXPECT_EQ(part(d, u"SecondaryButton")->visibility(), winui::Visibility::Collapsed) << "no secondary text";
}

TEST_F(ContentDialogTest, ConfirmationLayoutSizesTheBoxAndAMaximumWidthReplacesItsMaximum) {
  struct Case {
    double maxWidth;
    double expectedMax;
  };
  for (const auto& c : {Case{0, 540}, Case{400, 400}}) {
    SCOPED_TRACE(c.maxWidth);
    DialogOptions o;
    o.confirmationLayout = true;
    o.maxWidth = c.maxWidth;
    auto d = make(o);
    EXPECT_EQ(d->resources()->lookup(u"ContentDialogMinWidth")->get<double>(), 540);
    EXPECT_EQ(d->resources()->lookup(u"ContentDialogMaxWidth")->get<double>(), c.expectedMax);
    EXPECT_EQ(d->resources()->lookup(u"ContentDialogMinHeight")->get<double>(), 0);
    d->showAsync();
    auto box = findTemplatePart<winui::Border>(d, u"BackgroundElement");
    ASSERT_TRUE(box);
    // A minimum above the maximum wins, as the platform's layout does.
    EXPECT_EQ(box->actualWidth(), std::max(540.0, c.expectedMax));
    d->hide();
    closeOut();
  }
  // Without the confirmation layout the box is as wide as its content needs, between the
  // platform's minimum and the given maximum (an unbreakable body fills every line to it).
  DialogOptions plain;
  plain.maxWidth = 400;
  auto shortBody = make(plain);
  shortBody->showAsync();
  EXPECT_EQ(findTemplatePart<winui::Border>(shortBody, u"BackgroundElement")->actualWidth(), 320);
  shortBody->hide();
  closeOut();
  auto longBody = contentDialog(window->xamlRoot(), u"Title", std::u16string(80, u'w'), u"Save", u"Cancel", plain);
  longBody->showAsync();
  EXPECT_EQ(findTemplatePart<winui::Border>(longBody, u"BackgroundElement")->actualWidth(), 400);
}

TEST_F(ContentDialogTest, ThePanelDictionaryDocksTheBoxToTheRightEdgeAtFullHeight) {
  auto centred = make({});
  auto panel = make({});
  panel->resources()->mergedDictionaries().push_back(loadResourceDictionary(u"tone-panel"));
  for (const auto& [dialog, docked] : {std::pair{centred, false}, std::pair{panel, true}}) {
    SCOPED_TRACE(docked ? "panel" : "dialog");
    dialog->showAsync();
    window->xamlRoot()->updateLayout();
    auto box = findTemplatePart<winui::Border>(dialog, u"BackgroundElement");
    ASSERT_TRUE(box);
    const auto at = winui::transformPoint(*box, nullptr, {0, 0});
    const auto size = window->xamlRoot()->size();
    EXPECT_EQ(at.x + box->actualWidth() == size.width, docked) << "against the right edge";
    EXPECT_EQ(at.y == 0 && box->actualHeight() == size.height, docked) << "from top to bottom";
    dialog->hide();
    closeOut();
  }
}

TEST_F(ContentDialogTest, SingleActionDialogsNeedExactlyOneActionText) {
  struct Case {
    std::u16string_view primary, close, secondary;
    bool accepted;
  };
  for (const auto& c :
       {Case{u"", u"Close", u"", true}, Case{u"OK", u"", u"", true}, Case{u"", u"", u"Later", true},
        Case{u"OK", u"Close", u"", false}, Case{u"", u"", u"", false}, Case{u"OK", u"Close", u"Later", false}}) {
    DialogOptions o;
    o.singleAction = true;
    o.secondaryText = c.secondary;
    if (c.accepted) {
      EXPECT_NO_THROW(make(o, c.primary, c.close));
    } else {
      try {
        make(o, c.primary, c.close);
        ADD_FAILURE() << "accepted " << platform::utf16ToUtf8OrThrow(c.primary) << "/"
                      << platform::utf16ToUtf8OrThrow(c.close);
      } catch (const winui::hresult_invalid_argument& e) {
        EXPECT_EQ(e.message(), u"Single-button dialogs require exactly one visible action");
      }
    }
  }
}

TEST_F(ContentDialogTest, ASingleActionDialogPutsItsButtonRightAndEscapeHidesIt) {
  DialogOptions o;
  o.singleAction = true;
  auto d = make(o, u"", u"Got it");
  auto op = d->showAsync();
  auto closeButton = part(d, u"CloseButton");
  EXPECT_EQ(closeButton->horizontalAlignment(), winui::HorizontalAlignment::Right);
  EXPECT_EQ(part(d, u"PrimaryButton")->horizontalAlignment(), winui::HorizontalAlignment::Right);
  auto commands = findTemplatePart<winui::Grid>(d, u"CommandSpace");
  const auto at = winui::transformPoint(*closeButton, commands.get(), {});
  EXPECT_NEAR(at.x + closeButton->actualWidth(), commands->actualWidth(), 0.5)
      << "drawn at its own width at the right end";
  EXPECT_LT(closeButton->actualWidth(), commands->actualWidth() / 2);
  EXPECT_TRUE(winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape));
  closeOut();
  EXPECT_FALSE(d->isShowing());
  EXPECT_EQ(op->getResults(), winui::ContentDialogResult::None);
}

TEST_F(ContentDialogTest, EnterInTheDialogClicksTheDefaultButtonOnlyWhereItShould) {
  struct Case {
    const char* name;
    winui::ContentDialogButton defaultButton;
    bool multiline;
    bool primaryEnabled;
    std::optional<winui::ContentDialogResult> closesWith;  // none: Enter leaves the dialog open
  };
  const Case cases[] = {
      {"a typed word is added", winui::ContentDialogButton::Primary, false, true, winui::ContentDialogResult::Primary},
      {"Cancel as default cancels", winui::ContentDialogButton::Close, false, true, winui::ContentDialogResult::None},
      {"no default button", winui::ContentDialogButton::None, false, true, std::nullopt},
      {"a disabled default button", winui::ContentDialogButton::Primary, false, false, std::nullopt},
      {"a box that takes new lines keeps Enter", winui::ContentDialogButton::Primary, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogOptions o;
    o.defaultButton = c.defaultButton;
    auto d = make(o);
    auto box = std::make_shared<winui::TextBox>();
    box->setValue(winui::TextBox::AcceptsReturnProperty(), c.multiline);
    d->setContent(std::static_pointer_cast<winui::Object>(box));
    d->setIsPrimaryButtonEnabled(c.primaryEnabled);
    auto op = d->showAsync();
    ui.queue().runUntilIdle();
    ASSERT_TRUE(box->focus(winui::FocusState::Programmatic));
    winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Enter);
    closeOut();
    EXPECT_EQ(d->isShowing(), !c.closesWith);
    if (c.closesWith) {
      EXPECT_EQ(op->getResults(), *c.closesWith);
    } else {
      d->hide();
      closeOut();
    }
  }
}

TEST_F(ContentDialogTest, ASingleActionDialogWithoutTheCommandAreaReportsItFromLoaded) {
  DialogOptions o;
  o.singleAction = true;
  auto d = make(o, u"OK", u"");
  // A template of another shape: no command area.
  d->setTemplate(winui::XamlReader::load<winui::ControlTemplate>(
      winui::testing::xaml(u"ControlTemplate", u"TargetType=\"ContentDialog\"",
                           u"<Grid><ContentPresenter Content=\"{TemplateBinding Content}\"/></Grid>")));
  d->showAsync();
  EXPECT_EQ(winui::takeHandlerFailures(),
            std::vector<std::u16string>{u"Single-button dialog requires the native command layout"});
  EXPECT_TRUE(d->isShowing()) << "the failure stays inside the handler";
}

TEST_F(ContentDialogTest, ATapOnTheSmokeClosesWithNoneAndATapOnTheBodyDoesNot) {
  auto d = make({});
  auto op = d->showAsync();
  auto s = smoke();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->opacity(), 1);
  auto box = findTemplatePart<winui::Border>(d, u"BackgroundElement");
  const auto corner = winui::transformPoint(*box, nullptr, {});
  winui::tap(*window->xamlRoot(), {corner.x + 30, corner.y + 30});
  closeOut();
  EXPECT_TRUE(d->isShowing()) << "the body";
  winui::tap(*window->xamlRoot(), {5, 5});
  EXPECT_TRUE(d->isShowing()) << "the closing waits for its deferral";
  closeOut();
  EXPECT_FALSE(d->isShowing());
  EXPECT_EQ(op->getResults(), winui::ContentDialogResult::None);
  EXPECT_TRUE(winui::openPopupsForXamlRoot(*window->xamlRoot()).empty()) << "the smoke went with the dialog";
}

TEST_F(ContentDialogTest, TheSmokeFollowsAThemeChangeWhileTheDialogIsOpen) {
  auto d = make({});
  d->showAsync();
  auto s = std::dynamic_pointer_cast<winui::Rectangle>(smoke());
  ASSERT_TRUE(s);
  const auto fill = [&] { return winui::testing::argbOf(s->getValue(winui::Shape::FillProperty())); };
  const auto light = fill();
  ui.app().setHighContrast(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(fill(), colourOf(*d, u"ContentDialogSmokeFill")) << "the high-contrast smoke";
  EXPECT_NE(fill(), light);
  ui.app().setHighContrast(false);
  ui.queue().runUntilIdle();
  EXPECT_EQ(fill(), light);
}

// The user's appearance is the window content's theme, not the desktop's: a dialog, which lies in
// a popup outside that content, shows in it, also when the appearance changed after the dialog was
// made.
TEST_F(ContentDialogTest, ADialogShowsInTheAppearanceOfTheWindowsContent) {
  ASSERT_EQ(ui.app().requestedTheme(), winui::ApplicationTheme::Light) << "the desktop is light";
  const auto background = [](const winui::ContentDialog& d) { return colourOf(d, u"ContentDialogBackground"); };
  root->setRequestedTheme(winui::ElementTheme::Dark);
  auto d = make({});
  EXPECT_EQ(d->actualTheme(), winui::ElementTheme::Dark);
  d->showAsync();
  ui.queue().runUntilIdle();
  EXPECT_EQ(d->actualTheme(), winui::ElementTheme::Dark);
  const auto dark = background(*d);
  d->hide();
  closeOut();

  root->setRequestedTheme(winui::ElementTheme::Light);
  d->showAsync();
  ui.queue().runUntilIdle();
  EXPECT_EQ(d->actualTheme(), winui::ElementTheme::Light) << "the appearance changed before this showing";
  EXPECT_NE(background(*d), dark);
  d->hide();
  closeOut();

  // Content that asks for no appearance follows the desktop's theme, and so does the dialog.
  root->setRequestedTheme(winui::ElementTheme::Default);
  d->showAsync();
  ui.queue().runUntilIdle();
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  EXPECT_EQ(d->actualTheme(), winui::ElementTheme::Dark) << "the desktop turned dark";
  EXPECT_EQ(background(*d), dark);
  d->hide();
  closeOut();
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
}

TEST_F(ContentDialogTest, APrimaryClickClosesWithPrimaryAndTheSmokeTapWorksOnTheNextShowing) {
  auto d = make({});
  int loads = 0;
  d->loaded.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { ++loads; });
  auto op = d->showAsync();
  auto primary = part(d, u"PrimaryButton");
  const auto at = winui::transformPoint(*primary, nullptr, {});
  winui::tap(*window->xamlRoot(), {at.x + primary->actualWidth() / 2, at.y + primary->actualHeight() / 2});
  closeOut();
  EXPECT_EQ(op->getResults(), winui::ContentDialogResult::Primary);
  auto again = d->showAsync();
  EXPECT_EQ(loads, 2) << "Loaded on every showing";
  winui::tap(*window->xamlRoot(), {5, 5});
  closeOut();
  EXPECT_EQ(again->status(), winui::AsyncStatus::Completed);
  EXPECT_EQ(again->getResults(), winui::ContentDialogResult::None);
}

TEST_F(ContentDialogTest, ACancelledClosingLeavesTheSmokeAndStillCompletesTheDeferral) {
  auto d = make({});
  bool cancel = true;
  d->closing.add([&](const std::shared_ptr<winui::Object>&,
                     const std::shared_ptr<winui::ContentDialogClosingEventArgs>& a) { a->setCancel(cancel); });
  auto op = d->showAsync();
  auto s = smoke();
  d->hide();
  closeOut();
  EXPECT_TRUE(d->isShowing());
  EXPECT_EQ(s->opacity(), 1);
  EXPECT_EQ(op->status(), winui::AsyncStatus::Started);
  // The deferral was completed: the next closing is decided afresh and goes through.
  cancel = false;
  d->hide();
  closeOut();
  EXPECT_FALSE(d->isShowing());
  EXPECT_EQ(op->status(), winui::AsyncStatus::Completed);
}

TEST_F(ContentDialogTest, AClosingDialogStaysInTheTreeForItsTransitionWithTheSmokeShown) {
  auto d = make({});
  std::vector<std::string> seen;
  d->unloaded.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { seen.push_back("unloaded"); });
  d->closed.add([&](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
    seen.push_back("closed");
  });
  auto op = d->showAsync();
  auto s = smoke();
  ASSERT_TRUE(s);
  winui::tap(*window->xamlRoot(), {5, 5});
  ui.queue().runUntilIdle();  // the kit's deferral completes: the transition begins
  EXPECT_TRUE(d->isShowing());
  EXPECT_EQ(d->visualParent() != nullptr, true) << "still in the tree";
  EXPECT_EQ(winui::openPopupsForXamlRoot(*window->xamlRoot()).size(), 2u);
  ui.queue().advanceBy(winui::TimeSpan{500'000});  // 50 ms: one of the display's frames
  EXPECT_NEAR(d->opacity(), 1 - 50.0 / 83.0, 1e-9) << "fading on the queue's clock";
  EXPECT_EQ(s->opacity(), 1) << "the smoke is held through the closing";
  d->hide();  // a second close while fading changes nothing
  auto other = make({});
  EXPECT_THROW(other->showAsync(), winui::hresult_error) << "the closing dialog is still the open one";
  EXPECT_TRUE(seen.empty());
  ui.queue().advanceBy(closingTransition - winui::TimeSpan{500'000});
  EXPECT_EQ(seen, (std::vector<std::string>{"unloaded", "closed"}));
  EXPECT_EQ(op->getResults(), winui::ContentDialogResult::None);
  EXPECT_TRUE(winui::openPopupsForXamlRoot(*window->xamlRoot()).empty());
  EXPECT_EQ(d->opacity(), 1) << "the next showing starts fully shown";
  EXPECT_NO_THROW(other->showAsync());
}

TEST_F(ContentDialogTest, OnlyOneDialogIsOpenPerWindow) {
  auto first = make({});
  auto second = make({});
  first->showAsync();
  try {
    second->showAsync();
    ADD_FAILURE() << "a second dialog opened";
  } catch (const winui::hresult_error& e) {
    EXPECT_EQ(e.code(), winui::asyncOperationNotStarted);
  }
  EXPECT_THROW(first->showAsync(), winui::hresult_error);
  first->hide();
  closeOut();
  EXPECT_NO_THROW(second->showAsync());
}

TEST_F(ContentDialogTest, ButtonTextHelpersChangeOnlyWhatTheyMust) {
  auto d = make({});
  setDialogButtonText(*d, u"Save", false);  // before showing: only the property
  EXPECT_EQ(d->primaryButtonText(), u"Save");
  d->showAsync();
  auto primary = part(d, u"PrimaryButton");
  const auto before = primary->content();
  setDialogButtonText(*d, u"Save", false);
  EXPECT_EQ(primary->content().get<std::u16string>(), before.get<std::u16string>());
  EXPECT_TRUE(winui::AutomationProperties::getName(*primary).empty()) << "same text, empty name: nothing changes";
  setDialogButtonText(*d, u"Save", true);
  EXPECT_FALSE(primary->content().holds<std::u16string>()) << "the loading look even with the same text";
  setDialogButtonText(*d, u"Saved", false);
  EXPECT_EQ(primary->content().get<std::u16string>(), u"Saved");
  EXPECT_EQ(winui::AutomationProperties::getName(*primary), u"Saved");
  setDialogCloseButtonEnabled(*d, false);
  EXPECT_FALSE(part(d, u"CloseButton")->isEnabled());
}

}  // namespace
}  // namespace murmurquill::winUI
