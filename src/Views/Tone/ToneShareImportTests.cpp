/*
 * Drives a ToneView with shared-tone links, from receiveShareLink to the dialog that results. The
 * fixture loads a four-app catalogue into a scripted session, whose shareReads keep a code and a
 * callback for each read until answer() completes it. The tests then look at the editor or the
 * message dialog, and at the receipts, which record the links marked opened. Work runs on the
 * fixture's queue, so most checks come only after that queue has been pumped.
 */
#include <gtest/gtest.h>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Tone/ToneTestSupport.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/ToneView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonetest::app;
using tonetest::loadedCatalog;

class ToneShareImportTest : public winUI::testing::KitFixture {
 protected:
  ToneShareImportTest() {
    window->appWindow().resize({1000, 800});
    ToneApp mail = app("mail.exe", "Mail");
    ToneApp notesA = app("notes-a.exe", "Notes");
    // Two apps share the name Notes, so a draft matched by name alone cannot choose between them;
    // the Tone_ShareAmbiguous case depends on this.
    ToneApp notesB = app("notes-b.exe", "Notes");
    session.catalog = loadedCatalog({mail, notesA, notesB, app("chat.exe", "Chat")});
    view = ToneView::create(makeTonePageModel(session, localizer, receipts, "key", {},
                                              std::make_shared<DispatcherQueueSerialExecutor>(
                                                  winui::DispatcherQueue::getForCurrentThread())),
                            tonepage::AppPathsSources{});
    show(view->root());
    view->setActive(true);
    // Runs the work queued by the activation before a test sends its first link.
    ui.queue().runUntilIdle();
  }
  ~ToneShareImportTest() override {
    // close() hides an open dialog, and settling here lets its closed handlers run while session,
    // localizer and receipts still exist: members are destroyed only after this body.
    view->close();
    settle();
  }
  // Runs what is ready, moves the queue's clock on, then runs what fell due meanwhile. A single
  // idle pass would leave delayed work waiting.
  void settle() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(winui::TimeSpan{830'000});
    ui.queue().runUntilIdle();
  }
  static SharedToneDraft draft(std::string source, std::string appId, std::string display) {
    SharedToneDraft d;
    d.appSource = std::move(source);
    d.appId = std::move(appId);
    d.appDisplayName = std::move(display);
    d.tone.name = "Shared calm";
    d.tone.prompt = "Be calm.";
    d.example = {"um so hi", "Hi.", ""};
    return d;
  }
  // Completes the oldest pending read; nullopt plays a failed one. The entry is moved out and
  // erased before its callback runs, because the callback may start another read and so change
  // shareReads. With no read pending, the assertion leaves only this helper and the test itself
  // goes on.
  void answer(std::optional<SharedToneResult> result) {
    ASSERT_FALSE(session.shareReads.empty());
    auto read = std::move(session.shareReads.front());
    session.shareReads.erase(session.shareReads.begin());
    read.second(std::move(result));
    settle();
  }
  // An empty result means either that no message dialog is open or that its content is not a
  // TextBlock.
  std::u16string messageText() {
    auto dialog = view->shareMessageDialog();
    if (!dialog) return u"";
    auto block = dialog->content().get<std::shared_ptr<winui::TextBlock>>();
    return block ? block->text() : u"";
  }

  tonetest::ScriptedToneSession session;
  tonetest::KeyLocalizer localizer;
  tonetest::RecordedReceipts receipts;
  // Declared last so that it is destroyed first, before the three objects its model was built
  // with.
  std::shared_ptr<ToneView> view;
};

TEST_F(ToneShareImportTest, LinksOfOneCodeOpenOneShareInTheEditorAndAreAllMarkedOpened) {
  view->receiveShareLink("ABCD1234", "calm");
  view->receiveShareLink("ABCD1234", "calm");
  view->receiveShareLink("ABCD1234", "other");
  ASSERT_EQ(session.shareReads.size(), 1u) << "one read for the code";
  EXPECT_EQ(session.shareReads[0].first, "ABCD1234");
  // The id chat.exe decides here: the display name in the draft matches no app, yet the editor
  // must open.
  answer(SharedToneResult{draft("windows", "chat.exe", "Something else")});
  ASSERT_TRUE(view->openDialog());
  ASSERT_TRUE(view->editor().name) << "the editor, for the application of that id";
  EXPECT_EQ(view->editor().name->text(), u"Shared calm");
  EXPECT_EQ(view->editor().prompt->text(), u"Be calm.");
  // Three links give two receipts, because the repeated "calm" counts once.
  EXPECT_EQ(receipts.opened,
            (std::vector<std::vector<std::string>>{{"ABCD1234", "calm", "key"}, {"ABCD1234", "other", "key"}}));
  view->receiveShareLink("ABCD1234", "late");
  EXPECT_EQ(receipts.opened.size(), 3u) << "a link of the open code joins it and is marked at once";
  EXPECT_TRUE(session.shareReads.empty());
}

TEST_F(ToneShareImportTest, DraftsMatchByTrimmedDisplayNameOrExplainWhyNot) {
  const struct {
    const char* name;
    std::optional<SharedToneResult> result;
    std::u16string message;  // empty: the editor opens
    bool final;              // the outcome is the answer: the link is reported opened
  } cases[] = {
      {"another platform, spaced name", SharedToneResult{draft("mac", "x", " \tMail\r\n")}, u"", true},
      {"windows id not in the catalogue", SharedToneResult{draft("windows", "gone.exe", "Mail")}, u"", true},
      {"two of that name", SharedToneResult{draft("mac", "", "Notes")}, u"Tone_ShareAmbiguous", true},
      {"case differs", SharedToneResult{draft("mac", "", "mail")}, u"Tone_ShareNoMatch", false},
      {"no name", SharedToneResult{draft("mac", "", "  ")}, u"Tone_ShareMissingApp", true},
      {"unknown code", SharedToneResult{UnavailableToneShare{}}, u"Tone_ShareUnavailable", true},
      {"failed read", std::nullopt, u"Common_ErrorGeneric", false},
  };
  // Each case gets its own code, CODE0000 to CODE0006, so the receipts check below cannot be met
  // by an entry left from an earlier case.
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = "CODE000" + std::to_string(n++);
    view->receiveShareLink(code, "n");
    answer(c.result);
    ASSERT_TRUE(view->openDialog()) << c.name;
    if (c.message.empty()) {
      EXPECT_TRUE(view->editor().name) << c.name;
    } else {
      EXPECT_FALSE(view->editor().name) << c.name;
      EXPECT_EQ(messageText(), c.message) << c.name;
    }
    const bool opened = !receipts.opened.empty() && receipts.opened.back()[0] == code;
    EXPECT_EQ(opened, c.final) << c.name;
    // All cases share one page, so the dialog has to be closed before the next link arrives.
    view->openDialog()->hide();
    settle();
    EXPECT_FALSE(view->openDialog()) << c.name;
  }
}

TEST_F(ToneShareImportTest, RetryReadsAgainShowingRetryingWhileDisabled) {
  view->receiveShareLink("RETRY001", "n");
  answer(std::nullopt);
  const auto dialog = view->shareMessageDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->primaryButtonText(), u"Common_Retry");
  const auto retry = winUI::findTemplatePart<winui::Button>(dialog, u"PrimaryButton");
  ASSERT_TRUE(retry);
  retry->invoke();
  // The queue is only run to idle and the new read is left unanswered, since the state while
  // retrying is what gets checked.
  ui.queue().runUntilIdle();
  EXPECT_EQ(dialog->primaryButtonText(), u"History_Retrying");
  EXPECT_FALSE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty())) << "not twice";
  // answer() took the failed read off the list, so the one entry here is the read started by the
  // retry.
  EXPECT_EQ(session.shareReads.size(), 1u) << "the share is read again";
  answer(SharedToneResult{UnavailableToneShare{}});
  EXPECT_EQ(messageText(), u"Tone_ShareUnavailable");
  EXPECT_EQ(dialog->primaryButtonText(), u"") << "a final answer offers no retry";
  ASSERT_FALSE(receipts.opened.empty());
  EXPECT_EQ(receipts.opened.back()[0], "RETRY001");
}

TEST_F(ToneShareImportTest, ALinkForAnInactivePageWaitsUntilItIsShown) {
  view->setActive(false);
  view->receiveShareLink("ABCD1234", "calm");
  EXPECT_TRUE(session.shareReads.empty());
  view->setActive(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(session.shareReads.size(), 1u) << "the render of the activation moves it on";
}

}  // namespace
}  // namespace murmurquill
