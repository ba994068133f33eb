/*
 * Tests the suggestion box in a live window, driving it through simulated keys, typing and taps as
 * well as direct calls. The fixture logs the box's three events as strings in one list, so a test
 * checks both their content and their order. The key and type helpers run the queue after their
 * input, because textChanged comes on a later turn; after a direct call or a tap the test runs the
 * queue itself.
 */
#include "platform/winui/AutoSuggestBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

using Reason = AutoSuggestionBoxTextChangeReason;

// A log entry for a text change gives the reason as its number, then the text: "text 1 fr" is a
// programmatic change to fr. The box sits at the top left, 240 wide, so horizontal distances
// inside it are also window coordinates.
class AutoSuggestBoxTest : public ::testing::Test {
 protected:
  AutoSuggestBoxTest() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    box = std::make_shared<AutoSuggestBox>();
    box->setWidth(240);
    box->setHorizontalAlignment(HorizontalAlignment::Left);
    box->setVerticalAlignment(VerticalAlignment::Top);
    box->textChanged.add([this](const std::shared_ptr<Object>&, AutoSuggestBoxTextChangedEventArgs& a) {
      heard.push_back("text " + std::to_string(static_cast<int>(a.reason)) + " " + narrow(box->text()));
    });
    box->querySubmitted.add([this](const std::shared_ptr<Object>&, AutoSuggestBoxQuerySubmittedEventArgs& a) {
      heard.push_back("query " + narrow(a.queryText) +
                      (a.chosenSuggestion ? " chose " + narrow(*a.chosenSuggestion) : ""));
    });
    box->suggestionChosen.add([this](const std::shared_ptr<Object>&, AutoSuggestBoxSuggestionChosenEventArgs& a) {
      heard.push_back("chosen " + narrow(a.selectedItem));
    });
    auto grid = std::make_shared<Grid>();
    grid->children().append(box);
    window->setContent(grid);
    window->activate();
    // By the end of these two steps the template is built, so textBox() and the popup exist when a
    // test starts.
    ui.queue().runUntilIdle();
    std::static_pointer_cast<Grid>(window->content())->updateLayout();
  }
  ~AutoSuggestBoxTest() override { window->close(); }

  // Cuts each UTF-16 unit to a char, which suits the ASCII texts used here and no others.
  static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
  XamlRoot& root() { return *window->xamlRoot(); }
  // ASSERT macros return from the function they stand in, hence void; a failure here ends the
  // helper, not the test.
  void focusBox() {
    ASSERT_TRUE(box->textBox());
    ASSERT_TRUE(box->textBox()->focus(FocusState::Keyboard));
  }
  void key(VirtualKey k) {
    keyDown(root(), k);
    ui.queue().runUntilIdle();
  }
  void type(std::u16string_view text) {
    typeText(root(), text);
    ui.queue().runUntilIdle();
  }
  // Empties the log as it reads it, so a check covers what came since the last one.
  std::vector<std::string> take() { return std::exchange(heard, {}); }

  // Declared first, so it is built before the window and destroyed after it.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<AutoSuggestBox> box;
  std::vector<std::string> heard;
};

TEST_F(AutoSuggestBoxTest, TextChangesCarryWhoMadeThem) {
  focusBox();
  type(u"d");
  type(u"e");
  EXPECT_EQ(take(), (std::vector<std::string>{"text 0 d", "text 0 de"}));
  box->setText(u"fr");
  ui.queue().runUntilIdle();
  EXPECT_EQ(take(), (std::vector<std::string>{"text 1 fr"}));
  // Had this call queued a reason, the choice below would take it and be logged as 1 instead of 2.
  box->setText(u"fr");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(take().empty()) << "the same text is no change";
  box->setSuggestions({u"French", u"Frisian"});
  box->chooseSuggestion(1);
  ui.queue().runUntilIdle();
  EXPECT_EQ(take(), (std::vector<std::string>{"chosen Frisian", "query Frisian chose Frisian", "text 2 Frisian"}));
  type(u"x");
  EXPECT_EQ(take(), (std::vector<std::string>{"text 0 Frisianx"})) << "typing after a choice is the user's again";
}

TEST_F(AutoSuggestBoxTest, TextSetBeforeThePartsExistIsShownWithoutAnEvent) {
  auto early = std::make_shared<AutoSuggestBox>();
  early->setText(u"kept");
  early->setPlaceholderText(u"Search");
  early->setValue(AutomationProperties::NameProperty(), std::u16string(u"Search languages"));
  int changes = 0;
  early->textChanged.add([&](const std::shared_ptr<Object>&, AutoSuggestBoxTextChangedEventArgs&) { ++changes; });
  EXPECT_FALSE(early->textBox());
  EXPECT_EQ(early->text(), u"kept");
  // Entering the live tree is what gets the template built; the kept text, placeholder and name
  // then reach the text box.
  std::static_pointer_cast<Grid>(window->content())->children().append(early);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(early->textBox());
  EXPECT_EQ(early->textBox()->text(), u"kept");
  EXPECT_EQ(early->textBox()->get<std::u16string>(TextBox::PlaceholderTextProperty()), u"Search");
  EXPECT_EQ(AutomationProperties::getName(*early->textBox()), u"Search languages") << "the text box carries the name";
  EXPECT_EQ(changes, 0);
  early->setValue(AutomationProperties::NameProperty(), std::u16string(u"Find"));
  EXPECT_EQ(AutomationProperties::getName(*early->textBox()), u"Find");
  // Only the text box is a tab stop.
  int stops = 0;
  for (const auto& stop : tabStops(root())) {
    EXPECT_NE(stop, std::static_pointer_cast<UIElement>(early));
    if (stop == std::static_pointer_cast<UIElement>(early->textBox())) ++stops;
  }
  EXPECT_EQ(stops, 1);
}

TEST_F(AutoSuggestBoxTest, KeysMoveThroughTheListSubmitAndClose) {
  focusBox();
  box->setSuggestions({u"Dutch", u"Danish", u"German"});
  box->setIsSuggestionListOpen(true);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(box->suggestionsPopup()->isOpen());
  EXPECT_EQ(box->suggestionRows()->children().size(), 3u);
  struct Step {
    VirtualKey key;
    std::int32_t highlighted;
    std::vector<std::string> heard;
  };
  const std::vector<Step> steps = {
      {VirtualKey::Down, 0, {"chosen Dutch", "text 2 Dutch"}},
      {VirtualKey::Down, 1, {"chosen Danish", "text 2 Danish"}},
      {VirtualKey::Up, 0, {"chosen Dutch", "text 2 Dutch"}},
      {VirtualKey::Up, 2, {"chosen German", "text 2 German"}},  // round to the last
      {VirtualKey::Down, 0, {"chosen Dutch", "text 2 Dutch"}},  // and back to the first
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.key));
    key(step.key);
    EXPECT_EQ(box->highlightedIndex(), step.highlighted);
    EXPECT_EQ(take(), step.heard);
  }
  // The text is already Dutch from the last move, so submitting logs no text change.
  key(VirtualKey::Enter);
  EXPECT_EQ(take(), (std::vector<std::string>{"query Dutch chose Dutch"}));
  EXPECT_FALSE(box->isSuggestionListOpen());
  EXPECT_FALSE(box->suggestionsPopup()->isOpen());

  // Closed list: arrows and Escape are left to the page; Enter submits the text alone.
  bool escapeReachedPage = false;
  // Bubbling brings the text box's keys to this handler unless they were handled, so it stands in
  // for the page.
  box->addHandler(UIElement::KeyDownEvent(), [&](const std::shared_ptr<Object>&, RoutedEventArgs& a) {
    if (static_cast<KeyRoutedEventArgs&>(a).key == VirtualKey::Escape) escapeReachedPage = true;
  });
  key(VirtualKey::Down);
  EXPECT_TRUE(take().empty());
  key(VirtualKey::Escape);
  EXPECT_TRUE(escapeReachedPage);
  // The list closed with the last Enter, which dropped the highlight, so no chosen suggestion goes
  // along.
  key(VirtualKey::Enter);
  EXPECT_EQ(take(), (std::vector<std::string>{"query Dutch"}));

  // Open list: Escape closes it and stops there.
  box->setIsSuggestionListOpen(true);
  escapeReachedPage = false;
  key(VirtualKey::Escape);
  EXPECT_FALSE(box->isSuggestionListOpen());
  EXPECT_FALSE(escapeReachedPage);
}

TEST_F(AutoSuggestBoxTest, TheListOpensOnlyWithSuggestionsAndTapsChooseFromIt) {
  box->setIsSuggestionListOpen(true);
  EXPECT_FALSE(box->isSuggestionListOpen()) << "nothing to show";
  box->setSuggestions({u"Italian", u"Icelandic"});
  box->setIsSuggestionListOpen(true);
  ui.queue().runUntilIdle();
  // The rows need a layout pass before transformPoint can say where the second one lies.
  std::static_pointer_cast<Grid>(window->content())->updateLayout();
  ASSERT_TRUE(box->suggestionsPopup()->isOpen());
  auto second = std::dynamic_pointer_cast<FrameworkElement>(box->suggestionRows()->children().at(1));
  const Point at = transformPoint(*second, nullptr, {4, 4});
  tap(root(), at);
  ui.queue().runUntilIdle();
  EXPECT_EQ(take(),
            (std::vector<std::string>{"chosen Icelandic", "query Icelandic chose Icelandic", "text 2 Icelandic"}));
  EXPECT_FALSE(box->isSuggestionListOpen());
  box->setIsSuggestionListOpen(true);
  box->setSuggestions({});
  EXPECT_FALSE(box->isSuggestionListOpen()) << "emptied suggestions close the list";
}

TEST_F(AutoSuggestBoxTest, TheQueryIconSitsAtTheRightAndSubmitsOnATap) {
  auto icon = std::make_shared<ImageIcon>();
  icon->setWidth(16);
  icon->setHeight(16);
  box->setQueryIcon(icon);
  focusBox();
  type(u"pt");
  // Drops the typing's own entries, leaving the tap's event alone to check.
  take();
  std::static_pointer_cast<Grid>(window->content())->updateLayout();
  // The centre of the 16 by 16 icon. The 32 wide host ends 2 before the box's right edge, spanning
  // 206 to 238, so the centre falls at 222, between the bounds 208 and 240.
  const Point iconAt = transformPoint(*icon, nullptr, {8, 8});
  EXPECT_GT(iconAt.x, 240 - 32);
  EXPECT_LT(iconAt.x, 240);
  tap(root(), iconAt);
  ui.queue().runUntilIdle();
  EXPECT_EQ(take(), (std::vector<std::string>{"query pt"}));
  EXPECT_GE(box->textBox()->padding().right, 32) << "typed text stops before the icon";
}

}  // namespace
}  // namespace murmurquill::platform::winui
