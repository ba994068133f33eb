/*
 * Drives a DictionaryView in a test window over a scripted session and checks its rows, banner,
 * editor dialog and focus through the view's accessors. A test arranges session.current and then
 * calls make or makeWithTerms, because the view model is created over the session at that point;
 * later changes are announced with session.publish or session.finish. The view's work runs on the
 * thread's dispatcher queue, so a test runs ui.queue() or settle before it reads most results. The
 * fixture owns the session, localizer, executor and view, and closes the view before any of them
 * goes.
 */
#include "Views/Dictionary/DictionaryView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Views/Dictionary/DictionaryViewTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlRoot.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using dictionaryviewtest::entry;

// Each key as its own text, unless a test gives it one.
class KeyLocalizer final : public IStringLocalizer {
 public:
  // Widening char by char is a true conversion only for ASCII keys such as Dictionary_TooLong.
  std::u16string localize(std::string_view key) const override {
    if (const auto it = texts.find(std::string(key)); it != texts.end()) return it->second;
    return std::u16string(key.begin(), key.end());
  }
  // Filled before make(), so that the text is there whenever the view model first asks for it.
  std::map<std::string, std::u16string> texts;
};

// Tests that call make() index rows in the order of the entries set here: 0 is the mapping, 1 the
// word and 2 the learned mapping. Changing that order or number breaks their row indexes and
// counts.
class DictionaryViewTest : public winUI::testing::KitFixture {
 protected:
  DictionaryViewTest() {
    // The window's 800 px height is repeated by the host in makeWithTerms; the two belong
    // together.
    window->appWindow().resize({1100, 800});
    session.current.loaded = true;
    auto learned = entry(3, "mapping", u"murmur quill", u"MurmurQuill", "learned");
    // The sentence before and after the correction, from which the editor's evidence is drawn in
    // the learned-entry test.
    learned.learnFrom = R"({"originalText":"I use murmur quill daily","correctedText":"I use MurmurQuill daily"})";
    session.current.entries = {entry(1, "mapping", u"cube control", u"kubectl"), entry(2, "word", u"", u"Quill"),
                               learned};
  }
  // The body of a destructor runs before members are destroyed, so close() still finds the
  // session, localizer and executor alive. The view is null if a test ends before it makes one.
  ~DictionaryViewTest() override {
    if (view) view->close();
  }
  void make() {
    view = DictionaryView::create(DictionaryViewModel::create(session, localizer, executor), nullptr);
    show(view->root());
  }
  // A page of `terms` words ("Term 1", …) in a host of the window's height, settled.
  void makeWithTerms(std::int64_t terms) {
    session.current.entries.clear();
    // Ids start at 1, so "Term n" has id n and terms + 1 is free for an entry added later.
    for (std::int64_t id = 1; id <= terms; ++id) {
      session.current.entries.push_back(
          entry(id, "word", u"", u"Term " + platform::utf8ToUtf16(std::to_string(id)).value()));
    }
    // The fixed height gives the list a bounded viewport. Without a bound a list can grow to its
    // full content, and then no row would count as far from the view.
    auto host = std::make_shared<winui::Grid>();
    host->setHeight(800);
    show(host);
    view = DictionaryView::create(DictionaryViewModel::create(session, localizer, executor), nullptr);
    host->children().append(view->root());
    settle();
  }
  // The rows whose controls are built (the others are frames).
  std::ptrdiff_t builtRows() const {
    // One snapshot is taken so that begin and end belong to the same sequence.
    const auto rows = view->rowViews();
    // A row that is still only a frame has no edit button, so a null edit tells the two kinds
    // apart.
    return std::count_if(rows.begin(), rows.end(), [](const DictionaryView::RowView& row) { return row.edit != nullptr; });
  }
  // Runs what is queued, moves the queue's clock on by 200 ms so that delayed work within that
  // time falls due, then runs what that work queued in turn.
  void settle() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(std::chrono::milliseconds(200));
    ui.queue().runUntilIdle();
  }
  std::shared_ptr<winui::UIElement> focused() const {
    return winui::FocusManager::getFocusedElement(*window->xamlRoot());
  }

  KeyLocalizer localizer;
  dictionaryviewtest::ScriptedSession session;
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  // Declared last and so destroyed first: the objects its view model was created with outlive it.
  std::shared_ptr<DictionaryView> view;
};

TEST_F(DictionaryViewTest, RowsAreReconciledByEntryIdAndTheFiltersFollowTheChips) {
  make();
  ASSERT_EQ(view->rowViews().size(), 3u);
  // Entry 2, the word, passes both the unfiltered list and the next filter, so its row can be
  // compared across the change.
  const auto kept = view->rowViews()[1].row;
  // Entries 1 and 2 remain. The word stays at index 1 but is now last, so it must lose its divider
  // while its controls are kept.
  view->filterChips()[2].button->invoke();  // manual
  ui.queue().runUntilIdle();
  ASSERT_EQ(view->rowViews().size(), 2u);
  EXPECT_EQ(view->rowViews()[1].row, kept) << "an unchanged entry keeps its controls";
  EXPECT_EQ(view->rowViews()[1].frame->borderThickness().bottom, 0) << "the last row has no divider";
  EXPECT_EQ(view->rowViews()[0].frame->borderThickness().bottom, 1);
  view->filterChips()[1].button->invoke();  // learned
  ui.queue().runUntilIdle();
  ASSERT_EQ(view->rowViews().size(), 1u);
  // Entry 3 is a mapping like entry 1, so the filter must go by its learned origin and not by its
  // type.
  EXPECT_EQ(view->rowViews()[0].entryId, 3);
}

// Hundreds of terms cost what the rows seen cost: the list realises the containers near its
// viewport, the rows beyond the first screenful are frames until a layout brings them near the
// view, and a row scrolled to gets its controls (kept from then on), hover and actions included.
TEST_F(DictionaryViewTest, OnlyTheRowsNearTheViewAreBuiltAndARowScrolledToGetsItsControls) {
  constexpr std::int64_t terms = 300;
  makeWithTerms(terms);
  ASSERT_EQ(view->rowViews().size(), static_cast<std::size_t>(terms));
  // The count is checked against loose bounds, not an exact number, so a change in row height does
  // not break the test; the lower bound rules out a list that builds nothing.
  const auto first = builtRows();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 40) << "the rows far below the window are not built";
  EXPECT_LE(view->listView()->realizedCount(), 40u) << "nor do they have containers";

  // A copy of the row's state before scrolling. Its edit stays null even after the view builds the
  // row, so the row has to be fetched again below.
  const auto last = view->rowViews().back();
  EXPECT_EQ(last.edit, nullptr);
  EXPECT_EQ(winui::AutomationProperties::getName(*last.frame), u"Term 300") << "a frame names its term";
  ASSERT_TRUE(view->listView()->scrollIntoView(view->listView()->items().back()));
  // Layout, container preparation and row building can each queue more work, so a single pass may
  // not bring the list to rest.
  for (int pass = 0; pass < 4; ++pass) settle();
  const auto shown = view->rowViews().back();
  EXPECT_EQ(shown.frame, last.frame) << "the row keeps its element";
  ASSERT_NE(shown.edit, nullptr) << "the row scrolled to was built";
  EXPECT_EQ(shown.text->text(), u"Term 300");
  EXPECT_EQ(shown.frame->borderThickness().bottom, 0) << "the last row has no divider";
  // Rows built earlier are kept, so the bound is the first count plus one more screenful: with 15
  // built at first, at most 55 of the 300.
  EXPECT_LE(builtRows(), first + 40) << "only the rows near the new view were added";

  // Invoking the button proves that a row built late is wired up, not just drawn.
  shown.edit->invoke();
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view->editor()) << "its edit button opens the editor";
}

// Out of sight (another page shows, the window is put away) the page lets go of every row it
// built and its list holds no item; a record that arrives meanwhile builds nothing, and shown
// again the list is the one a first showing builds, with the latest record.
TEST_F(DictionaryViewTest, OutOfSightThePageHoldsNoRowAndShownAgainBuildsTheLatestRows) {
  constexpr std::int64_t terms = 120;
  makeWithTerms(terms);
  ASSERT_EQ(view->rowViews().size(), static_cast<std::size_t>(terms));
  const auto firstBuilt = builtRows();
  ASSERT_GE(firstBuilt, 1);
  // Weak pointers watch the row without keeping it alive; a shared pointer held here would make
  // the expiry checks below fail.
  const std::weak_ptr<winui::Border> frame = view->rowViews().front().frame;
  const std::weak_ptr<winui::Button> edit = view->rowViews().front().edit;
  const std::weak_ptr<winui::Border> unbuilt = view->rowViews().back().frame;
  ASSERT_TRUE(view->searchBox());
  // Every term contains this text, the later "Term new" included, so the expected row counts hold
  // with the search in place.
  view->searchBox()->setText(u"Term");

  view->setShown(false);
  // Queued work may still hold a row, so the queue is run before expiry is checked.
  settle();
  EXPECT_FALSE(view->isShown());
  EXPECT_TRUE(view->rowViews().empty());
  EXPECT_TRUE(view->listView()->items().empty()) << "the list holds no item out of sight";
  EXPECT_EQ(view->listView()->realizedCount(), 0u);
  EXPECT_TRUE(frame.expired()) << "a built row's frame is let go";
  EXPECT_TRUE(edit.expired()) << "and its controls";
  EXPECT_TRUE(unbuilt.expired()) << "a row not yet built is let go too";
  EXPECT_EQ(view->searchBox()->text(), u"Term") << "what the page shows beside the list stays";

  // Taken after hiding, so any difference later can come only from the record published out of
  // sight.
  const auto renders = view->rowRenders();
  session.current.entries.push_back(entry(terms + 1, "word", u"", u"Term new"));
  session.publish();
  settle();
  EXPECT_TRUE(view->rowViews().empty()) << "a record out of sight builds no row";
  EXPECT_EQ(view->rowRenders(), renders);

  view->setShown(true);
  settle();
  const auto rows = view->rowViews();
  // The 120 first terms and the one added while hidden make 121.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(terms + 1)) << "shown again, the latest record's rows";
  // An equal count shows that the rows are built lazily again and not all at once. That the first
  // row has its text shows the list starts from the top.
  EXPECT_EQ(builtRows(), firstBuilt) << "built as on the first showing: the first screenful";
  ASSERT_NE(rows.front().text, nullptr);
  EXPECT_EQ(rows.front().text->text(), u"Term 1");
  EXPECT_EQ(winui::AutomationProperties::getName(*rows.back().frame), u"Term new");
  EXPECT_EQ(rows.back().frame->borderThickness().bottom, 0) << "the last row has no divider";
  EXPECT_EQ(rows.front().frame->borderThickness().bottom, 1);
}

TEST_F(DictionaryViewTest, TheBannerArtworkFollowsTheThemeAndTheListGivesWayToTheEmptyPanel) {
  make();
  // Reads the property anew on each call, because a theme change may put another image there.
  auto source = [&] {
    return view->bannerArtwork()->get<std::shared_ptr<winui::BitmapImage>>(winui::Image::SourceProperty());
  };
  ASSERT_TRUE(source());
  EXPECT_EQ(source()->uriSource(), u"ms-appx:///assets/Illustrations/Dictionary/dictionary-banner-light.png");
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  EXPECT_EQ(source()->uriSource(), u"ms-appx:///assets/Illustrations/Dictionary/dictionary-banner-dark.png");

  // An empty record has to swap the two: the list card goes and the empty panel takes its place.
  session.current.entries.clear();
  session.publish();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->listCard()->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->emptyPanel()->visibility(), winui::Visibility::Visible);
}

// The running application gives the window's content the user's appearance, and builds this page
// when its tab is first chosen: in the application's light theme, before it enters that content.
TEST_F(DictionaryViewTest, TheBannerArtworkFollowsTheAppearanceOfTheContentThePageEnters) {
  auto content = std::make_shared<winui::Grid>();
  // Set before the page exists, so the page is created under the light application theme and meets
  // the dark one only when it is appended.
  content->setRequestedTheme(winui::ElementTheme::Dark);
  show(content);
  view = DictionaryView::create(DictionaryViewModel::create(session, localizer, executor), nullptr);
  content->children().append(view->root());
  ui.queue().runUntilIdle();
  window->xamlRoot()->updateLayout();
  ui.queue().runUntilIdle();
  auto artwork = [&] {
    auto source = view->bannerArtwork()->get<std::shared_ptr<winui::BitmapImage>>(winui::Image::SourceProperty());
    // With no source the result is an empty text, which fails the comparison instead of
    // dereferencing null.
    return source ? source->uriSource() : u"";
  };
  const std::u16string dark = u"ms-appx:///assets/Illustrations/Dictionary/dictionary-banner-dark.png";
  const std::u16string light = u"ms-appx:///assets/Illustrations/Dictionary/dictionary-banner-light.png";
  EXPECT_EQ(artwork(), dark) << "the dark appearance the page entered";
  // Light comes first because the content is already dark, so every step is a real change. Default
  // falls back to the application's theme, which is light here.
  for (const auto& [theme, expected] :
       {std::pair{winui::ElementTheme::Light, light}, std::pair{winui::ElementTheme::Dark, dark},
        std::pair{winui::ElementTheme::Default, light}}) {
    content->setRequestedTheme(theme);
    ui.queue().runUntilIdle();
    EXPECT_EQ(artwork(), expected) << "after the appearance became " << static_cast<int>(theme);
  }
}

// The banner is as wide as the content column below it, with rounded corners: its artwork, which
// reaches 8 px past it on either side, shows only within the banner's own box.
TEST_F(DictionaryViewTest, TheBannerArtworkStaysWithinTheBannersRoundedBox) {
  make();
  settle();
  window->xamlRoot()->updateLayout();
  const auto banner = view->bannerHost();
  const auto origin = banner->transformToVisual(nullptr).transformPoint({0, 0});
  const auto size = banner->renderSize();
  const auto image = winui::renderToImage(*window->xamlRoot());
  // Coordinates are cut to whole pixels, and window positions are used directly as image
  // positions.
  const auto at = [&](double x, double y) { return image.pixel(static_cast<int>(x), static_cast<int>(y)); };
  const double middle = origin.y + size.height / 2;
  // The reference colour is taken 24 px left of the banner, well beyond the 8 px the artwork could
  // reach.
  const auto page = at(origin.x - 24, middle);
  struct Case {
    const char* where;
    double x, y;
  };
  // The points 4 px left and 3 px right lie within the 8 px overhang, so unclipped artwork would
  // show there. A point 2 px in from both edges is outside the curve of any corner with a radius
  // above about 7 px.
  for (const auto& c :
       {Case{"left of the banner", origin.x - 4, middle},
        Case{"right of the banner", origin.x + size.width + 3, middle},
        Case{"above it", origin.x + size.width / 2, origin.y - 3},
        Case{"in its rounded top-left corner", origin.x + 2, origin.y + 2},
        Case{"in its rounded bottom-right corner", origin.x + size.width - 3, origin.y + size.height - 3}}) {
    EXPECT_EQ(at(c.x, c.y), page) << c.where << " the page shows, not the artwork";
  }
  // Without this check a render that showed no artwork at all would pass every case above.
  EXPECT_NE(at(origin.x + 30, middle), page) << "the artwork shows inside the banner";
}

TEST_F(DictionaryViewTest, AddingAWordAndACorrectionThroughTheEditorThenFocusReturnsToAdd) {
  make();
  view->addButton()->invoke();
  settle();
  auto dialog = view->editor();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(view->editorTypeSwitch());
  EXPECT_EQ(view->editorTermBox()->visibility(), winui::Visibility::Collapsed) << "a new word has no heard form";
  // Spanning all 3 columns, the box fills the row alone; as a correction it moves to column 2 and
  // leaves room for the heard form.
  EXPECT_EQ(winui::Grid::getColumnSpan(*view->editorInputBox()), 3);
  EXPECT_EQ(focused(), view->editorInputBox());
  view->editorTypeSwitch()->setIsOn(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->editorTermBox()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(winui::Grid::getColumn(*view->editorInputBox()), 2);
  view->editorTermBox()->setText(u"em queue");
  view->editorInputBox()->setText(u"MQ");
  ui.queue().runUntilIdle();
  ASSERT_TRUE(view->viewModel()->state().canSave);
  // The event is raised directly, so cancel shows what the handler decided: the dialog must stay
  // open until the save is answered.
  winui::ContentDialogButtonClickEventArgs args;
  dialog->primaryButtonClick.invoke(dialog, args);
  EXPECT_TRUE(args.cancel) << "the dialog waits for the view model";
  // The queue has not run since the click, so the save was requested within the handler itself.
  ASSERT_EQ(session.saves.size(), 1u);
  EXPECT_EQ(session.saves[0].first.key, u"em queue");
  EXPECT_EQ(session.saves[0].first.value, u"MQ");
  session.publish();
  ui.queue().runUntilIdle();
  // The save has no answer yet, so even an explicit hide must leave the dialog showing.
  dialog->hide();
  settle();
  EXPECT_TRUE(dialog->isShowing()) << "a saving editor does not close";
  // The new entry is in the record before the save is answered, so the view finds it there when
  // the editor closes.
  session.current.entries.push_back(entry(9, "mapping", u"em queue", u"MQ"));
  session.finish({});
  settle();
  EXPECT_FALSE(view->editor());
  EXPECT_EQ(focused(), view->addButton());
}

TEST_F(DictionaryViewTest, ATooLongWordIsRefusedInTheEditorWithItsReason) {
  localizer.texts["Dictionary_TooLong"] = u"Keep each word or phrase to 100 characters or fewer.";
  make();
  view->addButton()->invoke();
  settle();
  auto dialog = view->editor();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(view->editorDraftProblem());
  EXPECT_EQ(view->editorDraftProblem()->visibility(), winui::Visibility::Collapsed);
  // Where the editor's parts lie: the reason's coming moves none of them.
  const auto placeOf = [&](const winui::FrameworkElement& e) {
    window->xamlRoot()->updateLayout();
    const auto at = e.transformToVisual(nullptr).transformPoint({0, 0});
    // The height is left out on purpose: position and width are what must not change.
    return std::tuple{at.x, at.y, e.renderSize().width};
  };
  const auto input = placeOf(*view->editorInputBox());
  const auto kind = placeOf(*view->editorTypeSwitch());
  // Two million characters are far past the limit of 100, so the check also has to cope with a
  // huge paste.
  view->editorInputBox()->setText(std::u16string(2'000'000, u'x'));
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->editorDraftProblem()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view->editorDraftProblem()->text(), u"Keep each word or phrase to 100 characters or fewer.");
  EXPECT_EQ(placeOf(*view->editorInputBox()), input) << "the box moved or widened";
  EXPECT_EQ(placeOf(*view->editorTypeSwitch()), kind) << "the switch moved";
  EXPECT_FALSE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  winui::ContentDialogButtonClickEventArgs args;
  // The click is raised although the button is disabled, to show that the handler refuses a bad
  // draft by itself.
  dialog->primaryButtonClick.invoke(dialog, args);
  EXPECT_TRUE(session.saves.empty());
  // Nine characters are within the limit, so the reason must go and the button come back without
  // reopening the editor.
  view->editorInputBox()->setText(u"Quillwork");
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->editorDraftProblem()->visibility(), winui::Visibility::Collapsed);
  EXPECT_TRUE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
}

TEST_F(DictionaryViewTest, DeleteConfirmationDefaultsToCancelAndFocusReturnsToTheRowOnlyInTheForeground) {
  make();
  view->rowViews()[1].remove->invoke();
  settle();
  auto dialog = view->editor();
  ASSERT_TRUE(dialog);
  // With Close as the default, pressing Enter by habit does not delete the entry.
  EXPECT_EQ(dialog->defaultButton(), winui::ContentDialogButton::Close);
  // editor() returns the confirmation as well as the editing dialog; the missing input box tells
  // them apart.
  EXPECT_FALSE(view->editorInputBox());
  winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape);
  settle();
  EXPECT_FALSE(view->editor());
  EXPECT_TRUE(session.deletes.empty());
  EXPECT_EQ(focused(), view->rowViews()[1].remove);

  window->setActivationState(winui::WindowActivationState::Deactivated);
  // Focus is parked on another control first, so a wrong return to the edit button would be
  // noticed.
  view->addButton()->focus(winui::FocusState::Programmatic);
  view->rowViews()[0].edit->invoke();
  settle();
  ASSERT_TRUE(view->editor());
  view->editor()->hide();
  settle();
  EXPECT_NE(focused(), view->rowViews()[0].edit) << "no focus moves while the window is in the background";
}

TEST_F(DictionaryViewTest, EditingALearnedEntryShowsItsEvidence) {
  make();
  view->rowViews()[2].edit->invoke();
  settle();
  ASSERT_TRUE(view->editor());
  EXPECT_FALSE(view->editorTypeSwitch()) << "an existing entry keeps its type";
  ASSERT_TRUE(view->editorEvidence());
  auto sentence = std::dynamic_pointer_cast<winui::TextBlock>(view->editorEvidence()->child());
  ASSERT_TRUE(sentence);
  EXPECT_NE(sentence->text().find(u"\u2192"), std::u16string::npos);
  // The heard words are struck through in the muted colour and the correction is semibold.
  winui::measureElement(*sentence, {480, 200});
  // The checks in the loop pass by default when no span has the look, so the flags require at
  // least one of each.
  bool struck = false, strong = false;
  for (const auto& look : sentence->textLayout().spans) {
    // A span gives a start and a length into the whole text, from which its own words are cut.
    const auto shown = sentence->text().substr(look.start, look.length);
    if (look.strikethrough) {
      struck = true;
      EXPECT_TRUE(look.foreground) << "muted";
      EXPECT_EQ(look.font.fontWeight, winui::FontWeights::Normal);
    }
    if (look.font.fontWeight == winui::FontWeights::SemiBold) {
      strong = true;
      EXPECT_FALSE(look.strikethrough);
      EXPECT_EQ(shown.find(u"\u2192"), std::u16string::npos) << "only the correction";
    }
  }
  EXPECT_TRUE(struck);
  EXPECT_TRUE(strong);
}

}  // namespace
}  // namespace murmurquill
