/*
 * Checks the onboarding page from the outside: a test moves the flow through the rig's controller,
 * hotkeys and model or gives input to the window, then reads the page's state, its parts and the
 * artwork column. News travels from the model to the page through queued work, so a test settles
 * both sides before it reads a result. Settling does not move the clock: what waits for the 60 ms
 * report, a fallback deadline or a closing dialog also needs `advanceBy`. Some tests skip the
 * model and hand the page an edited copy of its own state, to vary one field at a time. Parts are
 * replaced as the page renders, so they are read anew after a change, and a pointer is kept only
 * to compare or inspect the old element.
 */
#include "Views/Onboarding/OnboardingView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "ViewModels/Onboarding/OnboardingViewModelTestSupport.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/winui/Media.h"
#include "platform/winui/SoftwareBitmapSource.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebView.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/AutoSuggestBox.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DebugOutput.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ListView.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace std::chrono_literals;

// Holds one rig and at most one current page. The page is not made by the constructor, so a test
// can first bring the model to the step it wants and have the page open there.
class OnboardingViewTest : public winUI::testing::KitFixture {
 protected:
  // The rig is opened before any page exists because `create` applies the model's current state
  // before it returns.
  OnboardingViewTest() {
    window->appWindow().resize({1200, 900});
    rig.open();
  }
  // `view` is null when a test never made a page or has reset it. Closing a page that the test
  // already closed is allowed here, since `close` does its work once.
  ~OnboardingViewTest() override {
    if (view) view->close();
  }
  // Without an argument the page gets pictures that have finished loading, so artwork tests pass
  // their own holder. A test that makes a second page closes and resets the first, because this
  // assignment alone does not call `close` on it.
  void make(std::shared_ptr<entryVisuals::EntryArtwork> artwork = nullptr) {
    view = OnboardingView::create(rig.model, artwork ? std::move(artwork) : loadedArtwork());
    show(view->root());
  }
  // A holder whose load is still reading: its file work waits in `reads` until the test runs it.
  static std::shared_ptr<entryVisuals::EntryArtwork> loadingArtwork(std::vector<std::function<void()>>& reads) {
    auto artwork = std::make_shared<entryVisuals::EntryArtwork>();
    // The callback keeps a reference to the caller's vector and may be called again when a later
    // picture is due, so `reads` has to outlive the load and not just this call.
    entryVisuals::loadArtwork(artwork, {}, {},
                              [&reads](std::function<void()> work) { reads.push_back(std::move(work)); });
    return artwork;
  }
  // The packaged pictures, loaded with the file work run in place; `withoutFile` leaves one out.
  std::shared_ptr<entryVisuals::EntryArtwork> loadedArtwork(std::string_view withoutFile = {}) {
    // The file goes before the load starts, so that one picture fails while the others load. It is
    // removed from the test's package directory, so a later load in the same test would miss it
    // too.
    if (!withoutFile.empty()) std::filesystem::remove(package.path() / "assets" / std::filesystem::path(withoutFile));
    auto artwork = std::make_shared<entryVisuals::EntryArtwork>();
    entryVisuals::loadArtwork(artwork, {}, {}, [](std::function<void()> work) { work(); });
    // Running the file work in place is only half of the load: its answers come back through the
    // window's queue. Draining it here lets callers look at `loaded` or `failed` at once.
    ui.queue().runUntilIdle();
    return artwork;
  }
  // The panel's place: 1 on top (and drawn), 0 beneath (and transparent).
  std::int32_t zIndex(std::size_t panel) const {
    auto element = std::dynamic_pointer_cast<winui::UIElement>(p().artworkColumn->children().at(panel));
    // Reading the order also checks that opacity agrees with it: a panel at 1 must have opacity
    // 1.0, and one at any other index 0.0. The stacked panels fill the same column, so a lower one
    // that stayed opaque could show around the top one.
    const auto z = winui::Canvas::getZIndex(*element);
    EXPECT_EQ(element->opacity(), z == 1 ? 1.0 : 0.0) << "panel " << panel;
    return z;
  }
  std::shared_ptr<winui::FrameworkElement> named(std::u16string_view name) const {
    return winUI::findNamed<winui::FrameworkElement>(p().artworkColumn, name);
  }
  // Lets the view model and the page's queue run until both are idle.
  void settle() {
    // Work on the page's queue can give the model something new to do, and the model can queue
    // more for the page. The loop therefore ends only after a pass in which the queue ran nothing.
    // Timers whose time has not come stay pending.
    do {
      rig.settle();
    } while (ui.queue().runUntilIdle() > 0);
  }
  // Needs a page. The reference follows the page's current parts, so `p().primaryButton` can name
  // a different button after a render, and parts that the current step does not use are null.
  const OnboardingView::Parts& p() const { return view->parts(); }
  // Steps 0 and 1 done (the right Alt key confirmed), standing on the dictation practice.
  void toDictationPractice() {
    // Confirming the shortcut already takes the flow from step 0 to step 1; `advance(1)` then
    // finishes step 1 and leads to step 2. No page is needed, so this also works before `make`.
    rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
    rig.controller->advance(1);
    settle();
  }
  // Goes through the dictation practice because the editing practice follows from its end: the
  // finished text takes the flow from step 2 to step 3.
  void toEditingPractice() {
    toDictationPractice();
    rig.controller->finishDictationPractice("hello");
    settle();
  }
  // Sends a key down and no key up, so what a test sees after it cannot depend on a key-up
  // handler.
  void press(winui::VirtualKey key) { winui::keyDown(*window->xamlRoot(), key); }
  // The add-language list's rows: each row's code (from its name), enabled flag and tag.
  struct LanguageRow {
    std::u16string code;
    bool enabled;
    winui::Value tag;
    bool operator==(const LanguageRow&) const = default;
  };
  // Reads the rows as they are listed now, after filtering and in display order. The rows are
  // compared whole, so a wrong tag or enabled flag fails just as a wrong code does.
  std::vector<LanguageRow> languageRows() const {
    std::vector<LanguageRow> rows;
    for (const auto& item : p().languageList->items()) {
      auto row = item.get<std::shared_ptr<winui::ListViewItem>>();
      EXPECT_TRUE(row) << "every item is its own row";
      // The failed expectation above does not stop the function, so an empty row is skipped rather
      // than dereferenced.
      if (!row) continue;
      // Cuts the fixed prefix off the name: "AddLanguageRow.fr" gives "fr". A name shorter than
      // the prefix would make `substr` throw.
      rows.push_back({row->name().substr(std::u16string(u"AddLanguageRow.").size()), row->isEnabled(), row->tag()});
    }
    return rows;
  }
  // Null when the filter has left the language out, so a caller checks the result or first makes
  // sure that the row is listed.
  std::shared_ptr<winui::ListViewItem> languageRow(std::u16string_view code) const {
    return winUI::findNamed<winui::ListViewItem>(p().languageList, u"AddLanguageRow." + std::u16string(code));
  }
  // A left click in the middle of the element, as the pointer gives it.
  void click(const winui::FrameworkElement& e) {
    // Layout is brought up to date first because the click point comes from the element's actual
    // size and place. A row that was just added would otherwise have no size yet, and the click
    // would miss it.
    window->xamlRoot()->updateLayout();
    const auto at = winui::transformPoint(e, nullptr, {e.actualWidth() / 2, e.actualHeight() / 2});
    winui::pointerMoved(*window->xamlRoot(), at);
    winui::pointerPressed(*window->xamlRoot(), at);
    winui::pointerReleased(*window->xamlRoot(), at);
  }

  testing::OnboardingPageRig rig;
  // Declared after `rig`, so it is released before the rig and the model it was made from.
  std::shared_ptr<OnboardingView> view;
};

TEST_F(OnboardingViewTest, EachStepRendersItsFormAndItsButtonsDriveTheModel) {
  make();
  ASSERT_EQ(view->currentState().step, 0);
  ASSERT_TRUE(p().changeHotkeyButton && p().primaryButton && p().backButton);
  EXPECT_FALSE(p().primaryButton->isEnabled()) << "Yes waits for the shortcut to be held";
  EXPECT_FALSE(p().captureBox);

  // Change mode: the capture box replaces the confirm row, and a tap starts a capture.
  p().changeHotkeyButton->invoke();
  settle();
  ASSERT_TRUE(view->currentState().changingHotkey);
  ASSERT_TRUE(p().captureBox);
  // The two parts exclude each other: the confirm row's button is null while the capture box
  // exists, and the reverse was checked above.
  EXPECT_FALSE(p().changeHotkeyButton);
  winui::RoutedEventArgs tap;
  p().captureBox->raiseEvent(winui::UIElement::TappedEvent(), tap);
  settle();
  EXPECT_TRUE(view->currentState().capturingShortcut);

  // The shortcut is taken: languages, dictation practice, editing practice, completion.
  rig.hotkeys.finishCapture(RecordingHotkeyCaptureStatus::captured, RecordingShortcut{{testing::rightAltInput}});
  settle();
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  settle();
  ASSERT_EQ(view->currentState().step, 1);
  EXPECT_TRUE(p().addLanguageButton);
  EXPECT_EQ(p().removeButtons.size(), view->currentState().selectedLanguages.size());
  ASSERT_TRUE(p().primaryButton);
  // `invoke` runs the button's click path without the pointer or layout, so this test covers the
  // commands alone.
  p().primaryButton->invoke();
  settle();
  ASSERT_EQ(view->currentState().step, 2);
  // The practice box is kept in the parts on the other steps too, as the check after going back
  // shows. Its visual parent, not a null pointer, tells whether it is on the form.
  EXPECT_EQ(p().practiceBox->visualParent() != nullptr, true) << "the practice box is placed on the practice card";
  EXPECT_EQ(p().practiceBox->focusState() != winui::FocusState::Unfocused, true) << "the dictation box takes focus";
  auto avatar = winUI::findNamed<winui::Image>(p().formStack, u"PracticeAvatar");
  ASSERT_TRUE(avatar) << "the recipient's picture beside the recipient";
  EXPECT_TRUE(winUI::findNamed<winui::FrameworkElement>(p().formStack, u"PracticeRecipient"));
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::SvgImageSource>(avatar->source()));
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::SvgImageSource>(avatar->source())->decoded());

  p().backButton->invoke();
  settle();
  EXPECT_EQ(view->currentState().step, 1) << "back goes one step back";
  EXPECT_FALSE(p().practiceBox->visualParent()) << "the box leaves the form off the practice steps";

  // Going back left the flow on step 1, so that step has to be finished again before the dictation
  // practice can be.
  rig.controller->advance(1);
  rig.controller->finishDictationPractice("hello");
  settle();
  ASSERT_EQ(view->currentState().step, 3);
  EXPECT_EQ(p().practiceBox->text(), view->currentState().practiceText);
  rig.controller->finishEditingPractice("edited");
  settle();
  ASSERT_EQ(view->currentState().step, 4);
  // Step 4 has no form stack, yet it keeps a primary button, which ends the onboarding. Code that
  // takes parts from the form has to allow for this null.
  EXPECT_FALSE(p().formStack) << "the completion step shows its summary, not the form";
  ASSERT_TRUE(p().primaryButton);
  p().primaryButton->invoke();
  settle();
  EXPECT_EQ(rig.controller->state().phase, onboarding::completedPhase);
}

TEST_F(OnboardingViewTest, TheArtworkPlaysItsAnimationsAndTheLastStepWaitsForTheSummary) {
  // Scripted pages are kept in the order in which web views ask for them: the front one belongs to
  // the select-all animation and the back one to the newest summary. The vector is declared before
  // the runtime whose callback refers to it, so it lives longer.
  std::vector<std::shared_ptr<platform::webview::ScriptedWebPage>> pages;
  platform::webview::ScopedWebViewRuntime runtime(
      [&](const std::u16string&) -> std::shared_ptr<platform::webview::IWebViewPage> {
        pages.push_back(std::make_shared<platform::webview::ScriptedWebPage>());
        return pages.back();
      });
  // Climbs from the animation's root through its visual parents, so it is true at any depth below
  // the artwork column. An animation that does not exist counts as not being there.
  const auto inColumn = [&](const std::shared_ptr<AnimationView>& animation) {
    if (!animation) return false;
    for (auto e = animation->root()->visualParent(); e; e = e->visualParent()) {
      if (e == p().artworkColumn) return true;
    }
    return false;
  };
  make();
  toEditingPractice();
  ASSERT_EQ(view->currentState().step, 3);
  ASSERT_TRUE(inColumn(view->selectAllAnimation())) << "the editing panel shows selecting all";
  // The step has changed already, but its panel comes on top only after the animation reports
  // ready, so `shownArtworkPanel` can lag behind `step`.
  EXPECT_NE(view->shownArtworkPanel(), 3) << "the editing panel waits for its animation";
  ASSERT_FALSE(pages.empty());
  // The inner quotes belong to the message: the page posts the JSON string "ready", not the bare
  // word.
  pages.front()->context()->postMessageFrom(u"about:blank", u"\"ready\"");
  settle();
  ASSERT_TRUE(view->selectAllAnimation()->isReady());
  EXPECT_EQ(view->shownArtworkPanel(), 3);
  EXPECT_EQ(view->selectAllAnimation()->root()->visibility(), winui::Visibility::Visible);
  rig.controller->finishEditingPractice("edited");
  settle();
  ASSERT_EQ(view->currentState().step, 4);
  // A copy of the pointer, since the page drops its own when the user goes back. The test needs
  // the old animation then, to see that its web view was closed.
  const auto completion = view->completionAnimation();
  ASSERT_TRUE(inColumn(completion));
  EXPECT_FALSE(inColumn(view->selectAllAnimation()));
  ASSERT_TRUE(p().primaryButton);
  EXPECT_EQ(p().primaryButton->visibility(), winui::Visibility::Collapsed) << "the button waits for the summary";
  // The summary's texts reach the page as its data.
  const std::u16string& wrapper = completion->wrapperDocument();
  EXPECT_NE(wrapper.find(u"headlineText"), std::u16string::npos);
  EXPECT_NE(wrapper.find(u"fasterText"), std::u16string::npos);
  // Ready is not enough to show the button. It stays collapsed through this message and appears
  // after "complete", so both are sent and checked apart.
  pages.back()->context()->postMessageFrom(u"about:blank", u"\"ready\"");
  settle();
  EXPECT_EQ(p().primaryButton->visibility(), winui::Visibility::Collapsed);
  pages.back()->context()->postMessageFrom(u"about:blank", u"\"complete\"");
  settle();
  EXPECT_EQ(p().primaryButton->visibility(), winui::Visibility::Visible);

  // Back to the editing practice: the summary is closed and the panels return.
  p().backButton->invoke();
  settle();
  ASSERT_EQ(view->currentState().step, 3);
  EXPECT_FALSE(view->completionAnimation());
  EXPECT_TRUE(completion->webView()->isClosed());

  // A summary that never reports ready falls back at its deadline and reveals the button.
  rig.controller->finishEditingPractice("edited");
  settle();
  ASSERT_EQ(view->currentState().step, 4);
  EXPECT_EQ(p().primaryButton->visibility(), winui::Visibility::Collapsed);
  // The new summary gets no message at all, so moving the clock to the deadline is the one thing
  // that can end the wait. Without that fallback the user would be left on the last step with no
  // button.
  ui.queue().advanceBy(
      std::chrono::duration_cast<winui::TimeSpan>(std::chrono::seconds(AnimationView::deadlineSeconds)));
  settle();
  EXPECT_TRUE(view->completionAnimation()->isDegraded());
  EXPECT_EQ(p().primaryButton->visibility(), winui::Visibility::Visible);
  const auto selectAll = view->selectAllAnimation();
  view->close();
  EXPECT_TRUE(selectAll->webView()->isClosed()) << "closing the page closes its animations";
}

TEST_F(OnboardingViewTest, TheArtworkPanelForAStepComesOnTopOnceItsPicturesHaveLoaded) {
  // The root window's load is still reading when the page opens.
  std::vector<std::function<void()>> reads;
  auto artwork = loadingArtwork(reads);
  // Confirmed before the page is made, so the page opens straight on step 1 while no picture is
  // ready.
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  make(artwork);
  settle();
  ASSERT_EQ(view->currentState().step, 1);
  ASSERT_EQ(p().artworkColumn->children().size(), 4u);
  EXPECT_EQ(zIndex(0), 1) << "the shortcut panel stays on top while the pictures load";
  EXPECT_EQ(zIndex(1), 0);
  // The shortcut panel lies on top by default, as its index shows, but -1 says that no panel has
  // yet been brought up for a step. The two values answer different questions.
  EXPECT_EQ(view->shownArtworkPanel(), -1);
  const auto renders = view->renderCount();
  // Finishing one picture can ask for the next, which appends to `reads`. The work is therefore
  // moved out and erased before it runs, and the queue is drained before the loop tests for more.
  while (!reads.empty()) {
    auto work = std::move(reads.front());
    reads.erase(reads.begin());
    work();
    ui.queue().runUntilIdle();
  }
  ASSERT_TRUE(artwork->loaded);
  settle();
  EXPECT_EQ(view->shownArtworkPanel(), 1) << "the languages panel, once its picture is there";
  EXPECT_EQ(zIndex(1), 1);
  EXPECT_EQ(zIndex(0), 0);
  // The count was taken before the pictures arrived, so an equal count shows that the artwork was
  // updated in place, with the form and its focus left alone.
  EXPECT_EQ(view->renderCount(), renders) << "the form is not rebuilt for it";
  // Each panel's card paints its picture.
  for (auto [card, image] : {std::pair{u"ArtworkCard.0", entryVisuals::firstBackground},
                             std::pair{u"ArtworkCard.1", entryVisuals::languagesPicture},
                             std::pair{u"ArtworkCard.2", entryVisuals::secondBackground}}) {
    auto border = std::dynamic_pointer_cast<winui::Border>(named(card));
    ASSERT_TRUE(border);
    auto brush = std::dynamic_pointer_cast<winui::ImageBrush>(border->background());
    ASSERT_TRUE(brush);
    // Compares pointers: the card must paint the source object held by the shared artwork, not an
    // equal picture decoded a second time.
    EXPECT_EQ(brush->imageSource(), artwork->sources[image]);
    EXPECT_EQ(border->width(), 508);
    EXPECT_EQ(border->height(), 640);
  }
  EXPECT_TRUE(artwork->sources[entryVisuals::languagesPicture]->decoded());
}

TEST_F(OnboardingViewTest, AnArtworkLoadThatEndsInAnErrorGoesToTheDebuggerAndChangesNoPanel) {
  auto artwork = std::make_shared<entryVisuals::EntryArtwork>();
  std::vector<std::function<void()>> reads;
  // The first request is stored and never erased, so the second one finds the vector filled and
  // throws. The load thus fails half way, after one read has been answered.
  entryVisuals::loadArtwork(artwork, {}, {}, [&](std::function<void()> work) {
    if (!reads.empty()) throw std::runtime_error("no thread for the next picture");
    reads.push_back(std::move(work));
  });
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  make(artwork);
  settle();
  ASSERT_EQ(view->currentState().step, 1);
  // Takes away whatever was written so far, so that the exact comparison below sees the output of
  // this failure alone.
  winui::takeDebugOutput();
  // Runs the one stored read. Its answer makes the load ask for the next picture, and that request
  // throws.
  reads.front()();
  settle();
  EXPECT_FALSE(artwork->loaded);
  EXPECT_EQ(winui::takeDebugOutput(), u"Entry artwork decode failed: no thread for the next picture\n");
  // An error that ends the load differs from a picture that fails by itself: `loaded` stays false,
  // so the page goes on waiting and the languages panel does not come up.
  EXPECT_EQ(view->shownArtworkPanel(), -1);
  EXPECT_EQ(zIndex(0), 1) << "the shortcut panel stays on top";
}

// A load that never comes back (its reads still going when the window's queue shut down, which
// then refuses their answers) must not keep the pictures alive: the page's wait holds neither the
// holder nor, through it, the loader and the window's queue.
TEST_F(OnboardingViewTest, APageWaitingForArtworkThatNeverArrivesLetsTheArtworkGo) {
  std::vector<std::function<void()>> reads;
  auto artwork = loadingArtwork(reads);
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  make(artwork);
  settle();
  ASSERT_FALSE(artwork->loaded);
  // Makes sure that the page really is waiting. Without its entry in the list the expiry check
  // below would pass and prove nothing.
  ASSERT_EQ(artwork->waiting.size(), 2u) << "the load's starter and the page wait for the pictures";
  // A weak pointer watches the holder without keeping it alive, so it expires as soon as the last
  // owner lets go.
  const std::weak_ptr<entryVisuals::EntryArtwork> held = artwork;
  // The order matters: the page is closed and released, the queue is drained of work that might
  // still refer to the holder, and the test's own pointer goes last. An owner that remains after
  // that must be one the page left behind.
  view->close();
  view.reset();
  settle();
  artwork.reset();
  EXPECT_TRUE(held.expired()) << "the page's wait kept the artwork, its loader and the queue alive";
  // Cleared after the check, so the check also shows that the waiting reads do not own the holder.
  reads.clear();  // the reads that never ran
}

TEST_F(OnboardingViewTest, APictureThatFailedShowsTheBrokenImageCardAndItsPanelStillComesOnTop) {
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  auto artwork = loadedArtwork(entryVisuals::artworkImagePaths[entryVisuals::languagesPicture]);
  // Confirms the setup: the languages picture is marked as failed, while the load as a whole has
  // ended. That is why its panel may come on top at once.
  ASSERT_TRUE(artwork->failed[entryVisuals::languagesPicture]);
  make(artwork);
  settle();
  ASSERT_EQ(view->currentState().step, 1);
  EXPECT_EQ(view->shownArtworkPanel(), 1);
  auto card = std::dynamic_pointer_cast<winui::Border>(named(u"ArtworkCard.1"));
  ASSERT_TRUE(card);
  // A card without its picture takes its background from the style, so the test looks for the
  // absence of an image brush and not for an empty background.
  EXPECT_FALSE(std::dynamic_pointer_cast<winui::ImageBrush>(card->background())) << "no picture";
  EXPECT_TRUE(card->style()) << "the surface colour from its style";
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::ImageIcon>(card->child())) << "the broken-image icon";
  auto other = std::dynamic_pointer_cast<winui::Border>(named(u"ArtworkCard.0"));
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::ImageBrush>(other->background()));
}

TEST_F(OnboardingViewTest, TheHotkeyFramesShowTheKeyboardPictureForTheDefaultKeyAndKeyCapsOtherwise) {
  make();
  settle();
  ASSERT_TRUE(view->currentState().usesDefaultAltKey);
  EXPECT_EQ(view->shownArtworkPanel(), 0);
  auto overlay = named(u"HotkeyPressed.0");
  auto frame1 = named(u"HotkeyFrame.1");
  ASSERT_TRUE(overlay && frame1);
  // Reads the grid inside a frame by the frame's name. Both casts are dereferenced unchecked, so
  // the name must be that of an existing frame.
  const auto frameContent = [&](std::u16string_view name) {
    return std::dynamic_pointer_cast<winui::Grid>(std::dynamic_pointer_cast<winui::Border>(named(name))->child());
  };
  // The number of children tells the two drawings apart: the picture and its overlay make 2, and
  // key caps add a third. The picture is collapsed, not removed, when key caps replace it.
  EXPECT_EQ(frameContent(u"HotkeyFrame.0")->children().size(), 2u) << "picture and pressed overlay, no key caps";
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed);
  rig.hotkeys.key(testing::rightAltInput, true);
  settle();
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Visible) << "holding the key shows it pressed";
  rig.hotkeys.key(testing::rightAltInput, false);
  settle();
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed);

  // Another shortcut: key caps in both frames, the practice frame smaller.
  auto previous = rig.hotkeys.configuration;
  // Writing the configuration is followed by a key report, and the new shortcut is expected in the
  // state only after that. The same pair of steps restores the old shortcut below.
  rig.hotkeys.configuration.dictation = {RecordingShortcut{{{0x1D, 0, 0}, {0x39, 0, 0}}}};
  rig.hotkeys.key(testing::rightAltInput, false);
  settle();
  ASSERT_FALSE(view->currentState().usesDefaultAltKey);
  for (auto name : {u"HotkeyFrame.0", u"HotkeyFrame.1"}) {
    auto content = frameContent(name);
    ASSERT_EQ(content->children().size(), 3u) << "key caps added";
    EXPECT_EQ(std::dynamic_pointer_cast<winui::UIElement>(content->children().at(0))->visibility(),
              winui::Visibility::Collapsed)
        << "no keyboard picture";
  }
  // The practice frame shrinks from 440 by 320 to 396 by 240 for key caps, while the first frame
  // keeps its width of 440. `frame1` was fetched before the change, so the same element must have
  // been resized.
  EXPECT_EQ(frame1->width(), 396);
  EXPECT_EQ(frame1->height(), 240);
  EXPECT_EQ(named(u"HotkeyFrame.0")->width(), 440);

  rig.hotkeys.configuration = previous;
  rig.hotkeys.key(testing::rightAltInput, false);
  settle();
  ASSERT_TRUE(view->currentState().usesDefaultAltKey);
  EXPECT_EQ(frameContent(u"HotkeyFrame.1")->children().size(), 2u) << "key caps removed again";
  EXPECT_EQ(frame1->width(), 440);
  EXPECT_EQ(frame1->height(), 320);
}

TEST_F(OnboardingViewTest, WithoutTheKeyPicturesTheFramesDrawKeyCapsForTheDefaultKey) {
  // Only the pressed picture is missing. The frames still give up the keyboard drawing as a whole,
  // because without the overlay a held key could not be shown.
  auto artwork = loadedArtwork(entryVisuals::artworkImagePaths[entryVisuals::defaultKeyPressedPicture]);
  make(artwork);
  settle();
  ASSERT_TRUE(view->currentState().usesDefaultAltKey);
  auto content = std::dynamic_pointer_cast<winui::Grid>(
      std::dynamic_pointer_cast<winui::Border>(named(u"HotkeyFrame.0"))->child());
  EXPECT_EQ(content->children().size(), 3u);
  EXPECT_EQ(view->shownArtworkPanel(), 0) << "the failed picture counts as loaded";
}

TEST_F(OnboardingViewTest, APrimaryEnabledChangeIsAppliedInPlaceAndKeepsFocus) {
  make();
  const auto renders = view->renderCount();
  // Kept to compare pointers afterwards: a rebuilt form would hold a new button that looks the
  // same but has lost the focus.
  const auto button = p().primaryButton;
  ASSERT_TRUE(button->focus(winui::FocusState::Keyboard));
  rig.hotkeys.key(testing::rightAltInput, true);
  settle();
  ASSERT_TRUE(view->currentState().primaryEnabled);
  EXPECT_EQ(view->renderCount(), renders) << "no rebuild of the form";
  EXPECT_EQ(p().primaryButton, button);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_NE(button->focusState(), winui::FocusState::Unfocused);
}

TEST_F(OnboardingViewTest, TheLanguageButtonsFollowTheNumberOfChosenLanguages) {
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  make();
  settle();
  ASSERT_EQ(view->currentState().step, 1);
  const auto chosen = view->currentState().selectedLanguages.size();
  ASSERT_EQ(chosen, 1u);
  ASSERT_EQ(p().removeButtons.size(), 1u);
  EXPECT_FALSE(p().removeButtons[0]->isEnabled()) << "the only language cannot be removed";
  EXPECT_TRUE(p().addLanguageButton->isEnabled());
  // With the one language chosen at the start, these two make three, which is the limit. Each goes
  // through the dialog's full open, choose and add cycle and is settled before the next one opens.
  for (const char* code : {"fr", "de"}) {
    rig.model->openLanguageDialog();
    rig.model->chooseDialogLanguage(code);
    rig.model->addChosenLanguage();
    settle();
  }
  ASSERT_EQ(view->currentState().selectedLanguages.size(), 3u);
  EXPECT_FALSE(p().addLanguageButton->isEnabled()) << "three languages are the limit";
  for (const auto& remove : p().removeButtons) EXPECT_TRUE(remove->isEnabled());
  // Removing the middle one of three leaves two, so the add button must come back. The buttons are
  // read from the parts again because the form may have been drawn anew.
  p().removeButtons[1]->invoke();
  settle();
  EXPECT_EQ(view->currentState().selectedLanguages.size(), 2u);
  EXPECT_TRUE(p().addLanguageButton->isEnabled());
}

TEST_F(OnboardingViewTest, ThePracticeBoxTakesDeletionsOnly) {
  toEditingPractice();
  make();
  settle();
  const std::u16string start = p().practiceBox->text();
  // One case removes the characters at 1 and 2 and expects the rest from index 3 on. With at least
  // four characters there is a tail, so the test can see that it survives.
  ASSERT_GE(start.size(), 4u);
  ASSERT_TRUE(p().practiceBox->focus(winui::FocusState::Keyboard));
  // Each case sets a selection, gives one input and names the full text expected. For a text
  // "abcd", Backspace with start 1 and length 2 must leave "ad", while typing over a selection
  // must leave all of "abcd", not even deleting the selected part.
  struct Case {
    const char* what;
    std::int32_t selectStart;
    std::int32_t selectLength;
    std::function<void()> input;
    std::u16string expected;
  };
  const std::int32_t n = static_cast<std::int32_t>(start.size());
  const Case cases[] = {
      {"typing", n, 0, [&] { winui::typeText(*window->xamlRoot(), u"x"); }, start},
      {"typing over a selection", 0, 2, [&] { winui::typeText(*window->xamlRoot(), u"x"); }, start},
      {"paste", 1, 0,
       [&] {
         // The clipboard source is shared by the process, so it is set for this one paste and
         // cleared right after, or later tests would read this text.
         winui::setClipboardTextSource([] { return std::optional<std::u16string>(u"pasted"); });
         winui::pasteText(*window->xamlRoot());
         winui::setClipboardTextSource(nullptr);
       },
       start},
      {"Backspace at the caret", n, 0, [&] { press(winui::VirtualKey::Back); }, start.substr(0, n - 1)},
      {"Delete after the caret", 0, 0, [&] { press(winui::VirtualKey::Delete); }, start.substr(1)},
      {"Backspace on a selection", 1, 2, [&] { press(winui::VirtualKey::Back); }, start.substr(0, 1) + start.substr(3)},
  };
  for (const auto& c : cases) {
    p().practiceBox->select(0, 0);
    // Each case starts from the original text, restored as the page restores it on a new revision.
    p().practiceBox->setText(start);
    p().practiceBox->select(c.selectStart, c.selectLength);
    c.input();
    EXPECT_EQ(p().practiceBox->text(), c.expected) << c.what;
  }
}

TEST_F(OnboardingViewTest, DeletionsReachTheModelAfterTheDelayOrOnLeavingAndSurviveStatesOfTheSameRevision) {
  toEditingPractice();
  make();
  settle();
  const std::u16string start = p().practiceBox->text();
  ASSERT_TRUE(p().practiceBox->focus(winui::FocusState::Keyboard));
  // Puts the caret at the end, so that Backspace removes the last character and the expected text
  // is the start without it.
  p().practiceBox->select(static_cast<std::int32_t>(start.size()), 0);
  press(winui::VirtualKey::Back);
  settle();
  EXPECT_EQ(rig.model->uiState().practiceText, start) << "nothing before the delay";
  // 59 ms and then 1 ms more bracket the delay: the model must still hold the old text at 59 and
  // have the new one at 60.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(59ms));
  settle();
  EXPECT_EQ(rig.model->uiState().practiceText, start);
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(1ms));
  settle();
  EXPECT_EQ(rig.model->uiState().practiceText, start.substr(0, start.size() - 1)) << "reported 60 ms after the key";
  EXPECT_EQ(p().practiceBox->text(), start.substr(0, start.size() - 1));

  // Another deletion, then the box loses focus: reported at once.
  press(winui::VirtualKey::Back);
  // The clock does not move between the key and this focus change, so the report can only come
  // from leaving the box. Two deletions have now been made, hence the text is two characters
  // shorter.
  ASSERT_TRUE(p().backButton->focus(winui::FocusState::Keyboard));
  settle();
  EXPECT_EQ(rig.model->uiState().practiceText, start.substr(0, start.size() - 2));

  // A state of the same revision (a hotkey press) leaves the user's text alone.
  rig.hotkeys.key(testing::rightAltInput, true);
  rig.hotkeys.key(testing::rightAltInput, false);
  settle();
  EXPECT_EQ(p().practiceBox->text(), start.substr(0, start.size() - 2));
}

TEST_F(OnboardingViewTest, OnlyANewPracticeRevisionReplacesTheBoxTextAndSelection) {
  toEditingPractice();
  make();
  settle();
  const auto base = view->currentState();
  const std::u16string kept = p().practiceBox->text();
  struct Case {
    const char* what;
    std::uint64_t revision;
    std::u16string text;
    std::uint64_t selectionStart;
    std::uint64_t selectionEnd;
    std::u16string shown;
    std::int32_t shownStart;
    std::int32_t shownLength;
  };
  // The cases build on each other, as each new revision must differ from the last one applied. The
  // state gives a start and an end, the box a start and a length: 2 to 6 becomes start 2, length
  // 4, and 1 to 99 over the three characters of "abc" is cut to 1 to 3, so length 2.
  const Case cases[] = {
      {"same revision, other text", base.practiceRevision, u"replaced", 0, 3, kept, 0, 0},
      {"new revision", base.practiceRevision + 1, u"replaced text", 2, 6, u"replaced text", 2, 4},
      {"selection past the end is clamped", base.practiceRevision + 2, u"abc", 1, 99, u"abc", 1, 2},
  };
  p().practiceBox->select(0, 0);
  for (const auto& c : cases) {
    // Starts from the page's current state, so only the practice fields differ and no change of
    // step or stage can explain a new text.
    auto next = view->currentState();
    next.practiceRevision = c.revision;
    next.practiceText = c.text;
    next.practiceSelectionStart = c.selectionStart;
    next.practiceSelectionEnd = c.selectionEnd;
    // Given to the page directly and checked without settling: outside a focus-loss report a state
    // is applied before the call returns.
    view->onOnboardingUiStateChanged(next);
    EXPECT_EQ(p().practiceBox->text(), c.shown) << c.what;
    EXPECT_EQ(p().practiceBox->selectionStart(), c.shownStart) << c.what;
    EXPECT_EQ(p().practiceBox->selectionLength(), c.shownLength) << c.what;
  }
}

TEST_F(OnboardingViewTest, AStatePublishedWhileReportingOnFocusLossIsAppliedOnALaterTurn) {
  toEditingPractice();
  make();
  settle();
  const std::u16string start = p().practiceBox->text();
  ASSERT_TRUE(p().practiceBox->focus(winui::FocusState::Keyboard));
  p().practiceBox->select(0, 0);
  press(winui::VirtualKey::Delete);
  const auto renders = view->renderCount();
  ASSERT_TRUE(p().backButton->focus(winui::FocusState::Keyboard));
  // Deliberately the rig's own settle and not the fixture's, which would also drain the page's
  // queue. The deferred state would then be applied already, and the check below could not tell a
  // postponed state from an immediate one.
  rig.settle();
  // The report reached the model, which published at once; the page applies that state later.
  ASSERT_EQ(rig.model->uiState().practiceText, start.substr(1));
  EXPECT_EQ(view->currentState().practiceText, start) << "not applied inside the focus change";
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->currentState().practiceText, start.substr(1));
  // The deferred state may cause one rebuild or be applied in place, but publishing it must not
  // set off a chain of renders.
  EXPECT_LE(view->renderCount(), renders + 1);
}

TEST_F(OnboardingViewTest, TheAddLanguageDialogFiltersAndListsChosenLanguagesFirst) {
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  make();
  settle();
  p().addLanguageButton->invoke();
  settle();
  ASSERT_TRUE(p().languageDialog);
  auto rows = [&] { return languageRows(); };
  const auto all = rows();
  ASSERT_EQ(all.size(), view->currentState().availableLanguages.size());
  ASSERT_FALSE(all.empty());
  EXPECT_FALSE(all[0].enabled) << "the chosen language comes first, disabled";
  // `mustList` and `mustHide` name one code each, and an empty one is not checked. `saysNoMatch`
  // is the expected visibility of the message, which appears although the chosen languages are
  // still listed.
  struct Query {
    std::u16string text;
    std::u16string mustList;
    std::u16string mustHide;
    bool saysNoMatch;  // nothing but the chosen languages is left
  };
  // Upper case makes no difference, but accents do: "franç" finds French and "francais" does not.
  // A blank query filters nothing, just like an empty one.
  for (const auto& q : {Query{u"FRENCH", u"fr", u"de", false}, Query{u"franç", u"fr", u"de", false},
                        Query{u"francais", u"", u"fr", true}, Query{u" ", u"de", u"", false},
                        Query{u"zz", u"", u"fr", true}, Query{u"", u"de", u"", false}}) {
    p().languageSearch->setText(q.text);
    settle();
    const auto listed = rows();
    auto has = [&](std::u16string_view code) {
      return std::any_of(listed.begin(), listed.end(), [&](const auto& r) { return r.code == code; });
    };
    if (!q.mustList.empty()) {
      EXPECT_TRUE(has(q.mustList)) << std::string(q.text.begin(), q.text.end());
    }
    if (!q.mustHide.empty()) {
      EXPECT_FALSE(has(q.mustHide)) << std::string(q.text.begin(), q.text.end());
    }
    EXPECT_EQ(listed[0], all[0]) << "the chosen language is never filtered";
    ASSERT_TRUE(p().languageNoMatch);
    EXPECT_EQ(p().languageNoMatch->visibility() == winui::Visibility::Visible, q.saysNoMatch)
        << std::string(q.text.begin(), q.text.end());
    EXPECT_EQ(p().languageNoMatch->text(), view->currentState().noLanguageMatchText);
  }

  // Pick French, hide it with the query: still pending, Add adds it.
  p().languageSearch->setText(u"");
  settle();
  ASSERT_TRUE(languageRow(u"fr"));
  click(*languageRow(u"fr"));
  settle();
  ASSERT_EQ(view->currentState().pendingLanguage, std::optional<std::string>("fr"));
  // The query hides the row that was just picked. The choice belongs to the model, so losing its
  // row in the list must not clear it.
  p().languageSearch->setText(u"deutsch");
  settle();
  EXPECT_EQ(view->currentState().pendingLanguage, std::optional<std::string>("fr"));

  // Typing into the search box filters as the user types; listing French again shows it picked.
  p().languageSearch->setText(u"");
  settle();
  // Asks both the row and the list, which must agree: the row is marked as selected and the list's
  // selected index is that row's. A row that is filtered out counts as not picked.
  const auto picked = [&](std::u16string_view code) {
    auto row = languageRow(code);
    return row && row->isSelected() && p().languageList->selectedIndex() == p().languageList->indexFromContainer(*row);
  };
  ASSERT_TRUE(picked(u"fr")) << "the pending row is the list's selection";
  ASSERT_FALSE(picked(u"de"));
  ASSERT_TRUE(p().languageSearch->textBox());
  ASSERT_TRUE(p().languageSearch->textBox()->focus(winui::FocusState::Keyboard));
  // Typed one character at a time with a settle after each, so the list is refilled between keys.
  // If a refill took the focus from the search box, the next character would be lost and the final
  // list would differ.
  for (char16_t c : std::u16string_view(u"Fra")) {
    winui::typeText(*window->xamlRoot(), std::u16string(1, c));
    settle();
  }
  {
    const auto listed = rows();
    ASSERT_EQ(listed.size(), 2u) << "the chosen language and French";
    EXPECT_EQ(listed[1].code, u"fr");
    EXPECT_TRUE(picked(u"fr"));
  }
  EXPECT_EQ(view->currentState().pendingLanguage, std::optional<std::string>("fr"));
  EXPECT_TRUE(p().languageDialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()))
      << "Add stays on for the hidden, then shown, choice";

  // The search box: placeholder, name and the query icon from the package.
  EXPECT_EQ(p().languageSearch->placeholderText(), view->currentState().languageSearchPlaceholder);
  EXPECT_EQ(winui::AutomationProperties::getName(*p().languageSearch->textBox()),
            view->currentState().languageSearchPlaceholder);
  ASSERT_TRUE(p().languageSearch->queryIcon());
  EXPECT_EQ(p().languageSearch->queryIcon()->width(), 16);
  EXPECT_EQ(p().languageSearch->horizontalAlignment(), winui::HorizontalAlignment::Stretch);

  // Escape closes the dialog and clears the pending choice, also from the search box.
  ASSERT_TRUE(p().languageSearch->textBox()->focus(winui::FocusState::Keyboard));
  EXPECT_TRUE(winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape)) << "escape handled";
  settle();
  ui.queue().advanceBy(winui::TimeSpan{830'000});  // the dialog's closing transition
  settle();
  EXPECT_FALSE(p().languageDialog);
  EXPECT_FALSE(view->currentState().languageDialogOpen);
  EXPECT_FALSE(view->currentState().pendingLanguage);
  EXPECT_EQ(view->currentState().selectedLanguages.size(), 1u);
  EXPECT_NE(p().addLanguageButton->focusState(), winui::FocusState::Unfocused) << "focus back on the add button";

  // Add: the pending language joins the chosen ones and the dialog closes.
  p().addLanguageButton->invoke();
  settle();
  ASSERT_TRUE(p().languageDialog);
  // Chosen through the model instead of a click, so this part depends only on the Add button and
  // on the dialog following the state.
  rig.model->chooseDialogLanguage("de");
  settle();
  auto add = winUI::findTemplatePart<winui::Button>(p().languageDialog, u"PrimaryButton");
  ASSERT_TRUE(add);
  EXPECT_TRUE(add->invoke());
  settle();
  // Draining the queue does not move its clock, so the closing transition has to be passed by hand
  // before the page lets go of the dialog.
  ui.queue().advanceBy(winui::TimeSpan{830'000});
  settle();
  EXPECT_FALSE(p().languageDialog);
  ASSERT_EQ(view->currentState().selectedLanguages.size(), 2u);
  EXPECT_EQ(view->currentState().selectedLanguages[1].code, "de");
}

TEST_F(OnboardingViewTest, TheLanguageListTagsItsRowsAndChoosesByClickOrKeyboard) {
  rig.controller->selectHotkey(RecordingShortcut{{testing::rightAltInput}});
  make();
  settle();
  p().addLanguageButton->invoke();
  settle();
  ASSERT_TRUE(p().languageDialog && p().languageList);
  const auto& list = *p().languageList;
  EXPECT_EQ(winui::AutomationProperties::getName(list), view->currentState().languagesTitleText);
  EXPECT_EQ(list.selectionMode(), winui::ListViewSelectionMode::Single);
  EXPECT_EQ(list.maxHeight(), 284);
  EXPECT_EQ(list.horizontalAlignment(), winui::HorizontalAlignment::Stretch);

  // One row per language, in the view model's order, tagged with its code; chosen ones disabled.
  const auto& languages = view->currentState().availableLanguages;
  const auto rows = languageRows();
  ASSERT_EQ(rows.size(), languages.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Widens the code character by character, which is right for plain ASCII codes. The row's name
    // and its tag both carry this wide form, while the model keeps the narrow one.
    const std::u16string code(languages[i].code.begin(), languages[i].code.end());
    EXPECT_EQ(rows[i], (LanguageRow{code, !languages[i].added, winui::Value(code)})) << languages[i].code;
  }
  ASSERT_TRUE(languages[0].added);
  ASSERT_FALSE(languages[1].added);
  const std::u16string chosen(languages[0].code.begin(), languages[0].code.end());
  const std::u16string first(languages[1].code.begin(), languages[1].code.end());
  const std::u16string second(languages[2].code.begin(), languages[2].code.end());

  // A click on the chosen language's row picks nothing.
  click(*languageRow(chosen));
  settle();
  EXPECT_FALSE(view->currentState().pendingLanguage);
  EXPECT_EQ(p().languageList->selectedIndex(), -1);
  EXPECT_FALSE(p().languageDialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));

  // A click picks a row: it becomes the pending choice and Add turns on.
  click(*languageRow(second));
  settle();
  EXPECT_EQ(view->currentState().pendingLanguage, std::optional<std::string>(languages[2].code));
  EXPECT_TRUE(p().languageDialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  EXPECT_TRUE(languageRow(second)->isSelected());
  // The picked row's texts are drawn in the selected row's foreground, the others in their own.
  const auto textColours = [&](std::u16string_view code) {
    std::vector<std::uint32_t> colours;
    auto grid = languageRow(code)->content().get<std::shared_ptr<winui::Grid>>();
    for (std::size_t i = 0; grid && i < grid->children().size(); ++i)
      if (auto text = std::dynamic_pointer_cast<winui::TextBlock>(grid->children().at(i)))
        colours.push_back(winui::testing::argbOf(text->getValue(winui::TextBlock::ForegroundProperty())));
    return colours;
  };
  // Read from the row after it was picked, so the expected colour is whatever the selected style
  // gives and no fixed value is needed.
  const auto selectedForeground =
      winui::testing::argbOf(winUI::findTemplatePart<winui::ContentPresenter>(languageRow(second), u"ContentPresenter")
                                 ->getValue(winui::ContentPresenter::ForegroundProperty()));
  const auto picked = textColours(second);
  const auto other = textColours(first);
  ASSERT_FALSE(picked.empty() || other.empty());
  EXPECT_TRUE(std::all_of(picked.begin(), picked.end(), [&](auto c) { return c == selectedForeground; }));
  EXPECT_TRUE(std::none_of(other.begin(), other.end(), [&](auto c) { return c == selectedForeground; }))
      << "an unpicked row keeps its own shades";

  // The keyboard: Tab from the search box reaches the list, whose rows are no tab stops;
  // Home goes to the first language that is not chosen, Down to the next.
  ASSERT_TRUE(p().languageSearch->textBox()->focus(winui::FocusState::Keyboard));
  // Rows as tab stops would make the user tab through every language to reach the dialog's
  // buttons. The list is one stop, and the arrow keys move within it.
  const auto stops = winui::tabStops(*window->xamlRoot());
  EXPECT_TRUE(std::find(stops.begin(), stops.end(), p().languageList) != stops.end()) << "the list is a tab stop";
  EXPECT_TRUE(std::none_of(stops.begin(), stops.end(), [](const auto& e) {
    return std::dynamic_pointer_cast<winui::ListViewItem>(e) != nullptr;
  })) << "no row is a tab stop";
  ASSERT_TRUE(p().languageList->focus(winui::FocusState::Keyboard));
  struct Step {
    winui::VirtualKey key;
    std::string pending;
  };
  // The click left position 2 pending. Home goes to 1 because position 0 is disabled, Down goes to
  // 2, Up returns to 1, and the second Up stays there, since nothing above it can be chosen.
  // Moving with the keys also sets the pending choice.
  for (const auto& step :
       {Step{winui::VirtualKey::Home, languages[1].code}, Step{winui::VirtualKey::Down, languages[2].code},
        Step{winui::VirtualKey::Up, languages[1].code}, Step{winui::VirtualKey::Up, languages[1].code}}) {
    press(step.key);
    settle();
    EXPECT_EQ(view->currentState().pendingLanguage, std::optional<std::string>(step.pending))
        << static_cast<int>(step.key);
    ASSERT_TRUE(languageRow(std::u16string(step.pending.begin(), step.pending.end())));
    EXPECT_TRUE(languageRow(std::u16string(step.pending.begin(), step.pending.end()))->isSelected());
  }
  EXPECT_FALSE(languageRow(chosen)->isSelected()) << "Up stops short of the chosen language";

  // Add adds the row the keys left selected.
  auto add = winUI::findTemplatePart<winui::Button>(p().languageDialog, u"PrimaryButton");
  ASSERT_TRUE(add);
  EXPECT_TRUE(add->invoke());
  settle();
  ui.queue().advanceBy(winui::TimeSpan{830'000});
  settle();
  EXPECT_FALSE(p().languageDialog);
  ASSERT_EQ(view->currentState().selectedLanguages.size(), 2u);
  EXPECT_EQ(view->currentState().selectedLanguages[1].code, languages[1].code);
}

TEST_F(OnboardingViewTest, AfterCloseNothingReachesTheModelAndNoStateRenders) {
  make();
  // The buttons are copied while the page is open, because closing empties the root. Invoking them
  // afterwards shows that a click handler no longer reaches the model.
  const auto back = p().backButton;
  const auto change = p().changeHotkeyButton;
  view->close();
  change->invoke();
  back->invoke();
  settle();
  EXPECT_FALSE(rig.model->uiState().changingHotkey);
  EXPECT_EQ(view->root()->children().size(), 0u);
}

TEST_F(OnboardingViewTest, ThePracticeCardsDrawTheHotkeyAsKeyCapsTheSelectIconAndTheSuccessBadge) {
  toDictationPractice();
  make();
  settle();
  auto base = view->currentState();
  ASSERT_EQ(base.step, onboarding::dictationPracticeStep);
  EXPECT_EQ(p().practiceBox->height(), 36) << "one line to dictate into";
  auto placeholder = std::dynamic_pointer_cast<winui::StackPanel>(p().practicePlaceholder);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->get<winui::AccessibilityView>(winui::AutomationProperties::AccessibilityViewProperty()),
            winui::AccessibilityView::Raw)
      << "assistive technology reads the box's name, not the prompt";
  // The prompt is built from separate pieces with key caps among them, so its automation name
  // carries the instruction as one text.
  EXPECT_EQ(winui::AutomationProperties::getName(*placeholder), base.instruction);
  const bool runsHaveHotkey = std::any_of(base.instructionRuns.begin(), base.instructionRuns.end(),
                                          [](const auto& run) { return run.kind == StyledRunKind::hotkey; });
  ASSERT_TRUE(runsHaveHotkey) << "the dictation prompt names the hotkey";
  EXPECT_TRUE(winUI::findNamed<winui::FrameworkElement>(placeholder, u"PracticePlaceholderKeycaps"))
      << "as key caps in the line, not in words";
  // Key caps are not text blocks and are passed over, so a hotkey found here would have been
  // spelled out in words beside its caps.
  for (std::size_t i = 0; i < placeholder->children().size(); ++i)
    if (auto piece = std::dynamic_pointer_cast<winui::TextBlock>(placeholder->children().at(i))) {
      EXPECT_EQ(piece->text().find(base.hotkeyText), std::u16string::npos) << "no piece spells the hotkey";
    }
  EXPECT_FALSE(winUI::findNamed<winui::FrameworkElement>(p().formStack, u"PracticeSuccessBadge"));

  // The same record with the practice done: the badge and its sparkle sit over the card.
  auto done = base;
  done.practiceSucceeded = true;
  done.successBadgeText = u"Well done";
  view->onOnboardingUiStateChanged(done);
  settle();
  auto badge = winUI::findNamed<winui::Border>(p().formStack, u"PracticeSuccessBadge");
  ASSERT_TRUE(badge);
  EXPECT_TRUE(winui::PageLayer::isOverlay(*winUI::findNamed<winui::Grid>(p().formStack, u"PracticeSuccess")))
      << "laid over the card on purpose";
  EXPECT_TRUE(winUI::findNamed<winui::FrameworkElement>(p().formStack, u"PracticeSparkle"));
  auto text = winUI::findNamed<winui::TextBlock>(p().formStack, u"PracticeSuccessText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), u"Well done");

  // The editing practice: a taller box, and in the select stage the select-text icon leads the
  // instruction; in the speak stage it goes.
  view->close();
  view.reset();
  rig.controller->finishDictationPractice("hello");
  settle();
  make();
  settle();
  auto editing = view->currentState();
  ASSERT_EQ(editing.step, onboarding::editingPracticeStep);
  EXPECT_EQ(p().practiceBox->height(), 112);
  EXPECT_FALSE(p().practicePlaceholder);
  // The recipient header is the dictation practice's message; the editing practice has none.
  EXPECT_FALSE(winUI::findNamed<winui::Image>(p().formStack, u"PracticeAvatar"));
  EXPECT_FALSE(winUI::findNamed<winui::FrameworkElement>(p().formStack, u"PracticeRecipient"));
  struct Case {
    const char* name;
    bool speakStage;
    bool icon;
  };
  for (const Case c : {Case{"select stage", false, true}, Case{"speak stage", true, false}}) {
    SCOPED_TRACE(c.name);
    // Both cases start from the same saved state, so the speak stage is not affected by what the
    // select stage showed.
    auto next = editing;
    next.editingSpeakStage = c.speakStage;
    next.practiceSucceeded = false;
    view->onOnboardingUiStateChanged(next);
    settle();
    auto instruction = winUI::findNamed<winui::Grid>(p().formStack, u"PracticeInstruction");
    ASSERT_TRUE(instruction);
    EXPECT_EQ(static_cast<bool>(winUI::findNamed<winui::FrameworkElement>(instruction, u"PracticeSelectTextIcon")),
              c.icon);
    auto words = winUI::findNamed<winui::FrameworkElement>(instruction, u"PracticeInstructionText");
    ASSERT_TRUE(words);
    // The words move right by 36 to leave room for the icon and return to 0 without it, so no gap
    // remains in the speak stage.
    EXPECT_EQ(words->margin().left, c.icon ? 36 : 0);
  }
}

TEST_F(OnboardingViewTest, ACaretMoveIsReportedWithoutAKeyUpAndCodeMovesReportNothing) {
  toEditingPractice();
  make();
  settle();
  const auto length = static_cast<std::int32_t>(p().practiceBox->text().size());
  ASSERT_GT(length, 2);
  // Moved by code while the box is not focused: nothing is reported.
  ASSERT_TRUE(p().backButton->focus(winui::FocusState::Keyboard));
  // 100 ms is more than the 60 ms delay, so a report left over from opening the page is delivered
  // now and cannot be mistaken for one caused by the move below.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(100ms));  // what the first render queued
  settle();
  const auto before = rig.model->uiState().practiceSelectionStart;
  // Picks a caret position that surely differs from the model's: 2 if the model has 1, otherwise
  // 1. Both lie inside the text because its length is above 2. An equal position would hide an
  // unwanted report.
  const std::int32_t elsewhere = before == 1 ? 2 : 1;
  p().practiceBox->select(elsewhere, 0);
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(100ms));
  settle();
  EXPECT_EQ(rig.model->uiState().practiceSelectionStart, before);

  ASSERT_TRUE(p().practiceBox->focus(winui::FocusState::Keyboard));
  p().practiceBox->select(length, 0);
  settle();
  // The caret goes from the end to one before it, so a text of 5 characters reports 4. Start and
  // end are both 4, as nothing is selected.
  press(winui::VirtualKey::Left);  // a key down only: no key-up follows
  settle();
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(60ms));
  settle();
  EXPECT_EQ(rig.model->uiState().practiceSelectionStart, static_cast<std::uint64_t>(length - 1));
  EXPECT_EQ(rig.model->uiState().practiceSelectionEnd, static_cast<std::uint64_t>(length - 1));
}

TEST_F(OnboardingViewTest, TheShortcutHeadlineShowsTheHotkeyAsKeyCapsInItsLineAndNamesItInWords) {
  make();
  ASSERT_EQ(view->currentState().step, 0);
  auto headline = std::dynamic_pointer_cast<winui::RichTextBlock>(p().formStack->children().at(0));
  ASSERT_TRUE(headline);
  ASSERT_EQ(headline->blocks().size(), 1u);
  auto paragraph = std::dynamic_pointer_cast<winui::Paragraph>(headline->blocks().at(0));
  ASSERT_TRUE(paragraph);
  std::shared_ptr<winui::InlineUIContainer> caps;
  std::size_t at = 0;
  // Looks for the inline that hosts an element and remembers its position, because the text runs
  // on either side of it are checked below. `at` means something only if `caps` was found.
  for (std::size_t i = 0; i < paragraph->inlines().size(); ++i)
    if (auto host = std::dynamic_pointer_cast<winui::InlineUIContainer>(paragraph->inlines().at(i))) {
      caps = host;
      at = i;
    }
  ASSERT_TRUE(caps) << "the hotkey run is drawn as key caps";
  ASSERT_TRUE(caps->child());
  // Being in the paragraph's list is not enough to be drawn. The visual parent shows that the
  // headline has really taken the caps into its layout.
  EXPECT_EQ(caps->child()->visualParent(), headline) << "the caps are laid out in the headline";
  // The caps keep their own margins; the text beside them brings no spaces of its own.
  if (at > 0) {
    const auto before = paragraph->inlines().at(at - 1)->plainText();
    EXPECT_TRUE(before.empty() || before.back() != u' ');
  }
  // The caps may stand first or last in the headline, depending on the wording, so a neighbour is
  // checked only where there is one, and an empty run is accepted.
  if (at + 1 < paragraph->inlines().size()) {
    const auto after = paragraph->inlines().at(at + 1)->plainText();
    EXPECT_TRUE(after.empty() || after.front() != u' ');
  }
  // Assistive technology hears the shortcut's name where the caps are drawn.
  const auto name = winui::AutomationProperties::getName(*headline);
  EXPECT_NE(name.find(view->currentState().hotkeyText), std::u16string::npos);
  // U+FFFC is the character that stands for an embedded object in plain text. A name taken
  // straight from the paragraph could contain it where the caps are, and a screen reader would
  // then not say the shortcut.
  EXPECT_EQ(name.find(u'\uFFFC'), std::u16string::npos);
}

}  // namespace
}  // namespace murmurquill
