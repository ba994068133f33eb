/*
 * Drives the share dialog from the button press to the clipboard against a session whose reads and
 * link requests stay open until a test answers them. Time moves only through advanceMs, which lets
 * the 200 ms ring and the one-second repeat be checked to the millisecond. Link requests are
 * answered oldest first, so a test can deliver an outdated answer before the current one. After
 * each answer the queue has to be run, because results reach the view through it.
 */
#include <gtest/gtest.h>

#include "Views/Tone/ToneViewTestSupport.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace clip = platform::clipboard;

// Keeps the pressed button and the content it had before the press, so that tests can tell the
// original look from the ring.
class ToneShareDialogTest : public tonetest::TonePageFixture {
 protected:
  // Opens the Mail card and clicks the Share button of its "Warm" preset.
  void clickShare() {
    // A test may build the view itself beforehand or click Share twice; the existing view is then
    // used again.
    if (!view) make(twoApps());
    // A card without radios has not been opened yet. On a second click the header is left alone.
    if (view->card("mail.exe")->radios.empty()) {
      view->card("mail.exe")->header->invoke();
      run();
    }
    // The second preset's first action, which is Share for the preset with the id "warm".
    shareButton = view->card("mail.exe")->actions[1][0];
    look = shareButton->content().get<std::shared_ptr<winui::Object>>();
    shareButton->invoke();
    run();
  }
  static std::vector<ToneTextExample> examples() {
    // The second example has no creation time, so both forms of the line under a card get built.
    return {{"uh send it monday", "Send it Monday.", "2026-12-18T09:00:00Z"}, {"call me back", "Call me back.", ""}};
  }
  void openWithExamples() {
    clickShare();
    session.answerExamples(examples());
    run();
  }
  std::u16string placeholder() const {
    return view->sharePanel().link->get<std::u16string>(winui::TextBox::PlaceholderTextProperty());
  }

  clip::ClipboardTestControl clipboard;
  std::shared_ptr<winui::Button> shareButton;
  std::shared_ptr<winui::Object> look;
};

TEST_F(ToneShareDialogTest, ExamplesWithin200MsNeverShowTheRingAndLaterOnesShowIt) {
  clickShare();
  ASSERT_EQ(session.exampleReads.size(), 1u);
  EXPECT_EQ(session.exampleReads.front().appId, "mail.exe");
  EXPECT_EQ(session.exampleReads.front().toneId, "warm");
  EXPECT_FALSE(shareButton->isEnabled());
  // One millisecond short of the ring's timer.
  advanceMs(199);
  session.answerExamples(examples());
  run();
  for (const auto& f : winui::takeHandlerFailures()) ADD_FAILURE() << platform::utf16ToUtf8(f).value_or("?");
  EXPECT_TRUE(view->openDialog());
  // Goes well past the 200 ms mark, where a timer that still acted would have swapped in the ring.
  advanceMs(500);
  EXPECT_EQ(shareButton->content().get<std::shared_ptr<winui::Object>>(), look) << "never the ring";
  EXPECT_TRUE(shareButton->isEnabled());
  // The dialog has to be gone before the second click, because share does nothing while one is
  // open.
  view->openDialog()->hide();
  settle();

  clickShare();
  advanceMs(200);
  EXPECT_TRUE(shareButton->content().get<std::shared_ptr<winui::ProgressRing>>()) << "the ring from 200 ms";
  session.answerExamples(examples());
  run();
  EXPECT_EQ(shareButton->content().get<std::shared_ptr<winui::Object>>(), look);
  EXPECT_TRUE(shareButton->isEnabled());
}

TEST_F(ToneShareDialogTest, TheFirstExampleAsksForALinkShownWithoutTheSchemeAndCopiedWhole) {
  openWithExamples();
  ASSERT_TRUE(view->openDialog());
  ASSERT_EQ(view->sharePanel().radios.size(), 2u);
  EXPECT_TRUE(view->sharePanel().radios[0]->isChecked());
  // Child 1 of the holder is the overlay. Its border thickness is set nowhere in the dialog's code
  // but through the style, so this also fails when the style was not found.
  const auto selectedLook = [&](std::size_t card) {
    auto holder = std::dynamic_pointer_cast<winui::Grid>(view->sharePanel().examples->children().at(card));
    auto look = std::dynamic_pointer_cast<winui::Border>(holder->children().at(1));
    return look->visibility() == winui::Visibility::Visible && look->borderThickness() == winui::Thickness{1, 1, 1, 1};
  };
  EXPECT_TRUE(selectedLook(0)) << "the checked card wears the selected look";
  EXPECT_FALSE(selectedLook(1));
  ASSERT_EQ(session.shareRequests.size(), 1u);
  // The example has a creation time, yet the request must carry an empty one.
  EXPECT_EQ(session.shareRequests.front().example, (ToneTextExample{"uh send it monday", "Send it Monday.", ""}));
  EXPECT_EQ(placeholder(), u"Tone_CreatingLink");
  EXPECT_FALSE(view->sharePanel().copy->isEnabled());
  session.answerShare(ToneShareResult{std::string("https://murmur.test/t/AB12CD34")});
  run();
  EXPECT_EQ(view->sharePanel().link->text(), u"murmur.test/t/AB12CD34");
  ASSERT_TRUE(view->sharePanel().copy->isEnabled());
  view->sharePanel().copy->invoke();
  run();
  EXPECT_EQ(clip::ClipboardTestControl::textOf(clip::ClipboardTestControl::currentData(clip::cfUnicodeText)),
            u"https://murmur.test/t/AB12CD34");
  EXPECT_EQ(view->sharePanel().hint->text(), u"Tone_Copied");
}

TEST_F(ToneShareDialogTest, OnlyALeadingHttpsIsLeftOutOfTheBox) {
  // Covers the edges of the prefix test: another scheme, a text shorter than the scheme, and
  // capitals, which do not match.
  const struct {
    std::string link;
    std::u16string shown;
  } cases[] = {
      {"https://x.test/a", u"x.test/a"},
      {"http://x.test/a", u"http://x.test/a"},
      {"https:/", u"https:/"},
      {"HTTPS://x.test", u"HTTPS://x.test"},
  };
  openWithExamples();
  for (const auto& c : cases) {
    // Radio 0 is already checked, so going to radio 1 and back is what produces a new request for
    // each case.
    view->sharePanel().radios[1]->setIsChecked(true);
    view->sharePanel().radios[0]->setIsChecked(true);
    run();
    while (session.shareRequests.size() > 1) session.answerShare(ToneShareResult{std::string("stale")});
    // The one request left is the latest, whose generation still matches. The older ones got an
    // answer that the dialog ignores.
    session.answerShare(ToneShareResult{c.link});
    run();
    EXPECT_EQ(view->sharePanel().link->text(), c.shown) << c.link;
  }
}

TEST_F(ToneShareDialogTest, ARateLimitIsAskedAgainOnceAfterASecond) {
  openWithExamples();
  session.answerShare(ToneShareResult{ToneShareRateLimited{}});
  run();
  EXPECT_TRUE(session.shareRequests.empty());
  // At 999 ms the repeat must still be waiting; the next millisecond sends it.
  advanceMs(999);
  EXPECT_TRUE(session.shareRequests.empty());
  advanceMs(1);
  ASSERT_EQ(session.shareRequests.size(), 1u);
  session.answerShare(ToneShareResult{ToneShareRateLimited{}});
  run();
  // Twice the repeat delay, so a second automatic request would have shown up by now.
  advanceMs(2000);
  EXPECT_TRUE(session.shareRequests.empty()) << "only once";
  EXPECT_EQ(placeholder(), u"Tone_LinkUnavailable");
  EXPECT_EQ(view->openDialog()->primaryButtonText(), u"Common_Retry");
  press(u"PrimaryButton");
  ASSERT_EQ(session.shareRequests.size(), 1u) << "the retry asks at once";
  EXPECT_EQ(placeholder(), u"Tone_CreatingLink");
}

TEST_F(ToneShareDialogTest, AnotherExampleChosenWhileALinkIsComingDropsTheEarlierLink) {
  openWithExamples();
  view->sharePanel().radios[1]->setIsChecked(true);
  run();
  // Choosing another example does not withdraw the first request; both stay open and the first
  // answer has to be ignored.
  ASSERT_EQ(session.shareRequests.size(), 2u);
  EXPECT_EQ(session.shareRequests[1].example.before, "call me back");
  session.answerShare(ToneShareResult{std::string("https://t/first")});
  run();
  EXPECT_TRUE(view->sharePanel().link->text().empty());
  EXPECT_FALSE(view->sharePanel().copy->isEnabled());
  session.answerShare(ToneShareResult{std::string("https://t/second")});
  run();
  EXPECT_EQ(view->sharePanel().link->text(), u"t/second");
}

TEST_F(ToneShareDialogTest, ALinkArrivingAfterTheDialogClosedIsDropped) {
  openWithExamples();
  // Hiding raises closed, which moves the generation on before the link arrives.
  view->openDialog()->hide();
  settle();
  session.answerShare(ToneShareResult{std::string("https://t/late")});
  settle();
  EXPECT_FALSE(view->openDialog());
  // The panel keeps its controls after closing, so the box can still be read here.
  EXPECT_TRUE(view->sharePanel().link->text().empty());
}

TEST_F(ToneShareDialogTest, FailedExamplesOfferARetryThatBuildsTheDialogAgain) {
  clickShare();
  session.answerExamples(std::nullopt);
  run();
  ASSERT_TRUE(view->openDialog());
  EXPECT_EQ(placeholder(), u"Tone_LinkUnavailable");
  EXPECT_EQ(view->sharePanel().hint->text(), u"Common_ErrorGeneric");
  // Holding the first dialog keeps it alive, so the new one cannot be given the same address and
  // pass for it.
  auto first = view->openDialog();
  press(u"PrimaryButton");
  ASSERT_EQ(session.exampleReads.size(), 1u) << "read again";
  session.answerExamples(examples());
  run();
  ASSERT_TRUE(view->openDialog());
  EXPECT_NE(view->openDialog(), first);
  EXPECT_EQ(view->sharePanel().radios.size(), 2u);
}

TEST_F(ToneShareDialogTest, NoExamplesShowTheEmptyStateInsteadOfTheLink) {
  clickShare();
  // An empty list is a successful read, unlike the nullopt of a failed one.
  session.answerExamples(std::vector<ToneTextExample>{});
  run();
  ASSERT_TRUE(view->openDialog());
  ASSERT_TRUE(view->sharePanel().emptyState);
  EXPECT_EQ(view->sharePanel().linkRow->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->sharePanel().examplesArea->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(textsOf(view->sharePanel().emptyState),
            (std::vector<std::u16string>{u"Tone_NoExamples", u"Dictate with Warm first."}));
  EXPECT_TRUE(session.shareRequests.empty());
}

TEST_F(ToneShareDialogTest, AClipboardThatCannotBeWrittenShowsTheErrorAndKeepsTheLink) {
  openWithExamples();
  session.answerShare(ToneShareResult{std::string("https://t/kept")});
  run();
  clipboard.failAllocations(true);
  view->sharePanel().copy->invoke();
  run();
  EXPECT_EQ(view->sharePanel().hint->text(), u"Common_ErrorGeneric");
  EXPECT_EQ(view->sharePanel().link->text(), u"t/kept");
  clipboard.failAllocations(false);
}

TEST_F(ToneShareDialogTest, NothingOpensWhileAnotherDialogIsShown) {
  make(twoApps());
  // Puts a different dialog on screen, so share has to return before it reads any examples.
  view->confirmDelete(tonepage::toPage(session.catalog.apps[0]), tonepage::toPage(session.catalog.apps[0].tones[1]),
                      false);
  run();
  clickShare();
  EXPECT_TRUE(session.exampleReads.empty());
}

}  // namespace
}  // namespace murmurquill
