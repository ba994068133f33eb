/*
 * Drives the clipboard settings view model against a scripted service, with its posted work held
 * back until a test runs it. A test feeds a snapshot to the shared presentation, gives the model a
 * command, looks at the calls the service recorded, then answers and checks completions and
 * guards. What is checked before an answer is therefore the state while the request is under way.
 * Snapshots carry a sequence number, 1 unless given, and tests raise it for later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsTestSupport.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsViewModel.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill {
namespace {

using namespace clipboard_settings_testing;

class ClipboardSettingsViewModelTest : public ::testing::Test {
 protected:
  // The model is made in the body, once all members exist, since it takes references to `service`
  // and `localizer` and a callback that writes `changes`.
  ClipboardSettingsViewModelTest() {
    presentation = std::make_shared<ClipboardHistoryPresentation>();
    model = ClipboardSettingsViewModel::forPresentation(
        service, localizer, work.poster(), [this] { ++changes; }, presentation);
  }
  // The presentation holds `snapshot`, as the runtime would have fed it.
  void show(ClipboardHistorySnapshot snapshot) { presentation->update(snapshot); }
  // Two steps, because the model only posts the service's result: until `work.run()` nothing in
  // the model or the presentation has changed. An empty `result` stands for a failed request.
  void answer(std::optional<ClipboardHistorySnapshot> result) {
    service.answer(std::move(result));
    work.run();
  }

  platform::ManualClock clock{1765872000000};  // 2025-12-16T08:00:00Z
  // Must follow `clock`: members are destroyed in reverse order, so the override ends before the
  // clock it was given.
  platform::ScopedClockOverride clockOverride{clock};
  platform::ScopedLocaleOverride locale{{.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}}};
  // Declared ahead of `model`, as the localizer is, so that both outlive the view model that
  // refers to them.
  ScriptedClipboardHistory service;
  ReadableLocalizer localizer;
  PostedWork work;
  std::shared_ptr<ClipboardHistoryPresentation> presentation;
  std::shared_ptr<ClipboardSettingsViewModel> model;
  int changes = 0;
};

TEST(ClipText, ValidityFollowsTheUnitByteAndCharacterLimits) {
  struct Case {
    const char* what;
    std::u16string text;
    bool valid;
  };
  // The euro sign is one UTF-16 unit but three UTF-8 bytes: 21,845 of them make 65,535 bytes and
  // pass, 21,846 make 65,538 and fail, though both are far below the unit limit. The NUL row gives
  // its length, 3, because a string built from the pointer alone would end after "a".
  const Case cases[] = {
      {"plain", u"hello", true},
      {"empty", u"", false},
      {"spaces only", u" \t\n ", false},
      {"with NUL", std::u16string(u"a\0b", 3), false},
      {"65,536 units", std::u16string(65536, u'a'), true},
      {"65,537 units", std::u16string(65537, u'a'), false},
      {"65,538 bytes as UTF-8 in 21,846 units", std::u16string(21846, u'\u20AC'), false},
      {"65,535 bytes as UTF-8", std::u16string(21845, u'\u20AC'), true},
      {"unpaired surrogate", u"a\xD800", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidClipText(c.text), c.valid) << c.what;
}

TEST_F(ClipboardSettingsViewModelTest, SaveRefusesInvalidTextWithoutAskingTheService) {
  show(history({clip("c1", u"one")}));
  for (const auto& text : {std::u16string(u"   "), std::u16string(u"a\0b", 3), std::u16string(65537, u'x'),
                           std::u16string(21846, u'\u20AC')}) {
    // Made anew for each text, so an outcome left by the previous round can't pass for this one.
    // The posted work is never run here: the refusal has to arrive before `save` returns.
    std::optional<bool> outcome;
    model->save(newPinnedEntry(), text, [&](bool ok) { outcome = ok; });
    EXPECT_EQ(outcome, false);
  }
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(ClipboardSettingsViewModelTest, SaveAddsPinnedPhrasesAndEditsClips) {
  show(history({clip("c1", u"one")}));
  std::vector<bool> outcomes;
  model->save(newPinnedEntry(), u"added", [&](bool ok) { outcomes.push_back(ok); });
  // An added phrase goes out as a pin, not as an edit. The assertion stops the test here if no
  // call was made, since the next lines read `calls[0]`.
  ASSERT_EQ(service.kinds(), std::vector<std::string>{"pin"});
  EXPECT_EQ(service.calls[0].text, u"added");
  EXPECT_EQ(service.calls[0].entry.id.size(), 36U);
  EXPECT_TRUE(service.calls[0].entry.pinned);
  // The creation time comes from the overridden clock, which is what makes an exact comparison
  // possible.
  EXPECT_EQ(service.calls[0].entry.at, "2025-12-16T08:00:00.000Z");
  EXPECT_FALSE(model->canChange(service.calls[0].entry)) << "busy while the save runs";
  answer(history({clip(service.calls[0].entry.id, u"added", true), clip("c1", u"one")}, 2));
  // This entry is not pinned, so the same `save` takes the edit path.
  model->save(clip("c1", u"one"), u"edited", [&](bool ok) { outcomes.push_back(ok); });
  ASSERT_EQ(service.calls.size(), 2U);
  EXPECT_EQ(service.calls[1].action, ClipboardHistoryAction::Edit);
  EXPECT_EQ(service.calls[1].entry.text, u"edited");
  EXPECT_EQ(service.calls[1].revision, 7);
  // An answer can arrive and still not confirm anything: `servedAfterFailure` turns it into a
  // false completion and sets `actionFailed`.
  auto refused = history({});
  refused.servedAfterFailure = true;
  answer(refused);
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false})) << "an unconfirmed answer is a failure";
  EXPECT_TRUE(model->actionFailed());
}

TEST_F(ClipboardSettingsViewModelTest, SearchTrimsIgnoresCaseAndShowsNothingWhileOff) {
  // The image has no text, so only its label can match a search.
  ClipboardHistoryEntry image;
  image.id = "img";
  image.image = true;
  show(history({clip("a", u"xaby"), clip("b", u"other"), image}));
  const auto ids = [&](std::u16string_view search) {
    std::vector<std::string> out;
    for (const auto& e : model->visibleEntries(search)) out.push_back(e.id);
    return out;
  };
  // Trimmed to "AB", the search matches inside "xaby" whatever the case; a search of spaces alone,
  // below, trims to nothing and filters nothing.
  EXPECT_EQ(ids(u"  AB  "), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(u" iMA "), std::vector<std::string>{"img"}) << "images are found by their label";
  EXPECT_EQ(ids(u"   "), (std::vector<std::string>{"a", "b", "img"}));
  // The snapshot still holds an entry, so the empty list below is due to the switch and not to
  // missing data.
  auto off = history({clip("a", u"xaby")}, 2);
  off.enabled = false;
  show(off);
  EXPECT_TRUE(ids(u"").empty());
}

TEST_F(ClipboardSettingsViewModelTest, PinLimitTextAppearsAtOneHundredPinned) {
  std::vector<ClipboardHistoryEntry> entries;
  // Ids run from p0 to p98, 99 pinned entries and one short of the limit; p99 below is the
  // hundredth.
  for (int n = 0; n < 99; ++n) entries.push_back(clip("p" + std::to_string(n), u"p", true));
  show(history(entries));
  EXPECT_EQ(model->pinLimitMessage(), u"");
  entries.push_back(clip("p99", u"p", true));
  show(history(entries, 2));
  EXPECT_EQ(model->pinLimitMessage(), u"Pinned clips are full");
}

TEST_F(ClipboardSettingsViewModelTest, SubtitleNamesThePlatformAndTheAge) {
  struct Case {
    const char* platform;
    const char* at;
    std::u16string subtitle;
  };
  // Ages are counted from the fixture's 08:00:00Z. 06:30 is 90 minutes back and shows as whole
  // hours, 1 h; 07:59:30 is under a minute, and 09:00, still to come, also reads "just now". A
  // platform without a label or a time that can't be parsed drops its half together with the
  // separator.
  const Case cases[] = {
      {"windows", "2025-12-16T07:55:00.000Z", u"Windows \u00B7 5 min ago"},
      {"mac", "2025-12-16T07:59:30Z", u"Mac \u00B7 just now"},
      {"ios", "2025-12-16T09:00:00Z", u"iOS \u00B7 just now"},
      {"linux", "2025-12-16T06:30:00Z", u"1 h ago"},
      {"android", "yesterday", u"Android"},
      {"", "", u""},
  };
  for (const auto& c : cases) {
    auto entry = clip("c", u"t");
    entry.platform = c.platform;
    entry.at = c.at;
    EXPECT_EQ(model->entrySubtitle(entry), c.subtitle) << c.platform << " " << c.at;
  }
}

TEST_F(ClipboardSettingsViewModelTest, RowActionsFollowPinStateAndDataSync) {
  show(history({clip("p", u"pinned", true), clip("c", u"clip")}));
  auto pinned = model->rowActions(clip("p", u"pinned", true));
  EXPECT_TRUE(pinned.canEdit && pinned.canDelete);
  EXPECT_EQ(pinned.pinAction, ClipboardHistoryAction::Unpin);
  EXPECT_EQ(pinned.pinLabel, u"Clipboard_Unpin");
  auto noSync = history({clip("p", u"pinned", true), clip("c", u"clip")}, 2);
  noSync.dataSyncEnabled = false;
  show(noSync);
  // The entry is the same as before; only the snapshot's data sync flag has changed, so the
  // actions depend on the presentation's state as well as on the row.
  pinned = model->rowActions(clip("p", u"pinned", true));
  EXPECT_FALSE(pinned.canDelete || pinned.pinAction) << "pinned phrases need data sync";
  const auto unpinned = model->rowActions(clip("c", u"clip"));
  EXPECT_TRUE(unpinned.canEdit && unpinned.canDelete);
  EXPECT_FALSE(unpinned.pinAction);
  std::optional<bool> outcome;
  // The command checks the same rule as the row, so a pin asked for from an outdated menu is
  // refused at once.
  model->change(ClipboardHistoryAction::Pin, clip("c", u"clip"), [&](bool ok) { outcome = ok; });
  EXPECT_EQ(outcome, false);
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(ClipboardSettingsViewModelTest, DeleteOfAChangedRowFailsAndADeleteCarriesTheUndoDeadline) {
  // The row as the page drew it, before the text changed under the same id. Matching the id alone
  // would delete text the user never saw.
  auto drawn = clip("c", u"old");
  show(history({clip("c", u"new")}));
  std::vector<std::pair<bool, std::int64_t>> results;
  const auto record = [&](bool ok, std::int64_t deadline) { results.emplace_back(ok, deadline); };
  model->changeWithReceipt(ClipboardHistoryAction::Delete, drawn, record);
  EXPECT_TRUE(service.calls.empty());
  model->changeWithReceipt(ClipboardHistoryAction::Delete, clip("c", u"new"), record);
  ASSERT_EQ(service.kinds(), std::vector<std::string>{"action"});
  EXPECT_TRUE(model->rowActions(clip("c", u"new")).busy);
  auto after = history({}, 2);
  // Three seconds after the fixture's clock. The completion passes the deadline on as it is, while
  // the refused delete reports 0.
  after.undoDeadline = 1765872003000;
  answer(after);
  EXPECT_EQ(results, (std::vector<std::pair<bool, std::int64_t>>{{false, 0}, {true, 1765872003000}}));
  EXPECT_FALSE(model->rowActions(clip("c", u"new")).busy);
}

TEST_F(ClipboardSettingsViewModelTest, PinShowsAtOnceAndAnUnconfirmedReceiptWaitsForAFreshPinList) {
  show(history({clip("abc", u"abc")}));
  std::optional<bool> outcome;
  model->change(ClipboardHistoryAction::Pin, clip("abc", u"abc"), [&](bool ok) { outcome = ok; });
  ASSERT_EQ(service.kinds(), std::vector<std::string>{"pin"});
  // The pinned copy has an id of its own, different from the clip's; the fresh pin list further
  // down is recognized by it.
  const std::string pinnedId = service.calls[0].entry.id;
  auto shown = model->displaySnapshot().entries;
  // One row, not two: the pending pin changes how the clip is shown and keeps its id "abc" until
  // the service confirms.
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_TRUE(shown[0].pinned);
  EXPECT_EQ(shown[0].id, "abc");
  auto receipt = history({clip("abc", u"abc")}, 2);
  receipt.servedAfterFailure = true;
  answer(receipt);
  // Checks that the optional is still empty, so the completion has not run at all; a false outcome
  // would fail the next check on `outcome` instead.
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(model->displaySnapshot().entries[0].pinned) << "still shown pinned";
  // Confirmation comes through the presentation, not as an answer to the call: a fresh pin list
  // containing `pinnedId` completes the pin with true and clears the pending change.
  auto fresh = history({clip(pinnedId, u"abc", true), clip("abc", u"abc")}, 3);
  fresh.pinListFresh = true;
  show(fresh);
  EXPECT_EQ(outcome, true);
  EXPECT_TRUE(presentation->pendingChanges.empty());
}

TEST_F(ClipboardSettingsViewModelTest, ASecondRefreshWhileOneIsInFlightAsksNothing) {
  model->refresh();
  model->refresh();
  EXPECT_EQ(service.kinds(), std::vector<std::string>{"settings"});
  // A refresh uses the same kind of call as a switch write; `userChange` being false marks it as a
  // read.
  EXPECT_FALSE(service.calls[0].change.userChange);
  // A failed read must also end the in-flight state, or the `refresh` below would be swallowed
  // like the second one above.
  answer(std::nullopt);
  EXPECT_TRUE(presentation->loadFailed);
  model->refresh();
  answer(history({clip("c", u"one")}));
  EXPECT_FALSE(presentation->loadFailed);
  EXPECT_EQ(model->visibleEntries(u"").size(), 1U);
}

TEST_F(ClipboardSettingsViewModelTest, SwitchingOffFailsDeferredActionsAndARepeatedWishSendsNothing) {
  show(history({clip("c", u"one")}));
  model->setSyncEnabled(true);  // the value already shown: a write that confirms it
  ASSERT_EQ(service.kinds(), std::vector<std::string>{"settings"});
  EXPECT_TRUE(service.calls[0].change.userChange);
  const int before = changes;
  model->setSyncEnabled(true);
  EXPECT_EQ(service.calls.size(), 1U);
  EXPECT_EQ(changes, before) << "the pending wish repeated changes nothing";
  EXPECT_FALSE(model->canUseEntries()) << "no copies while the write runs";
  std::vector<std::pair<bool, std::int64_t>> results;
  // Neither sent nor refused: the delete waits for the switch write, and its completion is kept
  // with it.
  model->changeWithReceipt(ClipboardHistoryAction::Delete, clip("c", u"one"),
                           [&](bool ok, std::int64_t d) { results.emplace_back(ok, d); });
  EXPECT_EQ(model->deferredActionCount(), 1U);
  // The opposite wish fails the waiting delete immediately, without an answer from the service,
  // and is recorded by a "sync" call while the first write is still out.
  model->setSyncEnabled(false);
  EXPECT_EQ(results, (std::vector<std::pair<bool, std::int64_t>>{{false, 0}}));
  EXPECT_EQ(service.kinds(), (std::vector<std::string>{"settings", "sync"})) << "the new wish is stored at once";
  EXPECT_FALSE(service.calls[1].change.enabled);
  // The first write's answer: history still on, so the new wish is sent.
  answer(history({clip("c", u"one")}, 2));
  // The answer says history is on but the wish is now off, so the model sends another write
  // instead of settling for the answer.
  ASSERT_EQ(service.calls.size(), 3U);
  EXPECT_FALSE(service.calls[2].change.enabled);
  auto off = history({}, 3);
  off.enabled = false;
  answer(off);
  EXPECT_FALSE(presentation->policyWritePending);
  EXPECT_FALSE(model->syncEnabled());
}

TEST_F(ClipboardSettingsViewModelTest, SwitchingOnShowsTheSetAsideEntriesAtOnce) {
  auto off = history({});
  off.enabled = false;
  off.setAsideEntries = {clip("kept", u"kept")};
  show(off);
  // Nothing has been answered when the checks below run: the switch and the set-aside entries are
  // shown from the wish alone.
  model->setSyncEnabled(true);
  EXPECT_TRUE(model->syncEnabled());
  ASSERT_EQ(model->visibleEntries(u"").size(), 1U);
  EXPECT_EQ(model->visibleEntries(u"")[0].id, "kept");
  answer(history({clip("kept", u"kept")}, 2));
  EXPECT_TRUE(model->canUseEntries());
}

TEST_F(ClipboardSettingsViewModelTest, AnOlderGenerationsPolicyAnswerEndsThePendingWriteAndFailsDeferredActions) {
  auto current = history({clip("c", u"one")});
  current.generation = 4;
  show(current);
  model->setSyncEnabled(true);
  std::optional<bool> outcome;
  model->change(ClipboardHistoryAction::Restore, clip("c", u"one"), [&](bool ok) { outcome = ok; });
  // Sequence 9 is higher than the current 1, but generation 3 is behind 4, and the generation
  // decides.
  auto stale = history({}, 9);
  stale.generation = 3;
  answer(stale);
  EXPECT_EQ(outcome, false);
  EXPECT_FALSE(presentation->policyWritePending);
  EXPECT_FALSE(presentation->policyBaseline);
}

TEST_F(ClipboardSettingsViewModelTest, AFailedPolicyWriteIsUnconfirmedAndRefusesEntryActions) {
  show(history({clip("c", u"one")}));
  model->setSyncEnabled(false);
  answer(std::nullopt);
  EXPECT_TRUE(presentation->policyUnconfirmed);
  // The wish stays pending after the failure, so the page can keep showing it and offer it again.
  EXPECT_TRUE(presentation->policyWritePending);
  std::optional<bool> outcome;
  model->save(newPinnedEntry(), u"x", [&](bool ok) { outcome = ok; });
  EXPECT_EQ(outcome, false);
  // Repeating a pending wish normally sends nothing; after a failed write the same value goes out
  // again and clears the unconfirmed mark.
  model->setSyncEnabled(false);  // Retry
  EXPECT_EQ(service.calls.back().kind, "settings");
  EXPECT_FALSE(presentation->policyUnconfirmed);
}

TEST_F(ClipboardSettingsViewModelTest, DetachFailsDeferredActionsAndEndsEveryGuard) {
  show(history({clip("c", u"one")}));
  model->setSyncEnabled(true);
  std::optional<bool> outcome;
  model->change(ClipboardHistoryAction::Restore, clip("c", u"one"), [&](bool ok) { outcome = ok; });
  // Completions run inside `detach`, so the waiting action gets its false without any posted work.
  presentation->detach();
  EXPECT_EQ(outcome, false);
  EXPECT_FALSE(model->policyWriteInFlight());
  EXPECT_FALSE(model->canEdit() || model->canUseEntries());
  const auto calls = service.calls.size();
  model->setSyncEnabled(false);
  EXPECT_EQ(service.calls.size(), calls);
  // The answer to the write sent before the detach arrives late; had it been applied, the sequence
  // would be 2.
  answer(history({clip("c", u"one")}, 2));
  EXPECT_EQ(presentation->current.sequence, 1U) << "the detached write's answer is not applied";
}

TEST_F(ClipboardSettingsViewModelTest, APageMadeAgainReusesTheLiveViewModel) {
  // Counts calls to the second page's callback, which replaces the fixture's on the shared model.
  int later = 0;
  auto again = ClipboardSettingsViewModel::forPresentation(
      service, localizer, work.poster(), [&] { ++later; }, presentation);
  EXPECT_EQ(again, model);
  show(history({clip("c", u"one")}));
  EXPECT_EQ(later, 1) << "the presentation's listener is the new page's";
  // Without a presentation there is nothing to look a live model up by, so a new one is made with
  // a presentation of its own.
  const auto privateModel = ClipboardSettingsViewModel::forPresentation(
      service, localizer, work.poster(), [] {}, nullptr);
  EXPECT_NE(privateModel, model);
  EXPECT_NE(privateModel->presentation(), presentation);
}

}  // namespace
}  // namespace murmurquill
