#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/Backend/ClipboardHistoryPresentation.h"

namespace murmurquill {
namespace {

ClipboardHistoryEntry textEntry(std::string id, std::u16string text, bool pinned = false) {
  ClipboardHistoryEntry entry;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.pinned = pinned;
  entry.platform = "windows";
  return entry;
}

ClipboardHistoryEntry imageEntry(std::string id, bool pinned = false) {
  ClipboardHistoryEntry entry;
  entry.id = std::move(id);
  entry.image = true;
  entry.pinned = pinned;
  return entry;
}

ClipboardHistorySnapshot snapshotOf(std::vector<ClipboardHistoryEntry> entries, std::uint64_t sequence = 1,
                                    std::uint64_t generation = 1) {
  ClipboardHistorySnapshot snapshot;
  snapshot.enabled = true;
  snapshot.dataSyncEnabled = true;
  snapshot.revision = 3;
  snapshot.entries = std::move(entries);
  snapshot.sequence = sequence;
  snapshot.generation = generation;
  return snapshot;
}

struct PresentationTest : ::testing::Test {
  PresentationTest() {
    presentation.listener = [this] { ++heard; };
  }
  ClipboardHistoryPresentation presentation;
  int heard = 0;
};

TEST_F(PresentationTest, InvalidateMovesOnlyToNewerGenerationsAndDropsPendingChangesSilently) {
  presentation.update(snapshotOf({textEntry("a", u"abc")}, 1, 2));
  bool told = false;
  presentation.addPendingChange(presentation.current.entries[0], "p", [&](bool) { told = true; });
  heard = 0;
  for (const std::uint64_t older : {0U, 1U, 2U}) {
    presentation.invalidate(older);
    EXPECT_EQ(heard, 0) << older;
    EXPECT_TRUE(presentation.hasSnapshot) << older;
  }
  presentation.invalidate(3);
  EXPECT_EQ(heard, 1);
  EXPECT_FALSE(presentation.hasSnapshot);
  EXPECT_TRUE(presentation.current.entries.empty());
  EXPECT_EQ(presentation.current.generation, 3U);
  EXPECT_TRUE(presentation.pendingChanges.empty());
  EXPECT_FALSE(told);
}

TEST_F(PresentationTest, UpdateOrdersByGenerationAndSequence) {
  presentation.update(snapshotOf({textEntry("a", u"one")}, 5, 2));
  struct Case {
    const char* what;
    std::uint64_t sequence;
    std::uint64_t generation;
    bool merged;
  };
  const Case cases[] = {
      {"lower sequence", 4, 2, false}, {"lower generation", 9, 1, false}, {"equal sequence and generation", 5, 2, true},
      {"higher sequence", 6, 2, true}, {"higher generation", 6, 3, true},
  };
  std::u16string text = u"a";
  for (const auto& c : cases) {
    text += u"x";
    presentation.update(snapshotOf({textEntry("a", text)}, c.sequence, c.generation));
    EXPECT_EQ(presentation.current.entries[0].text == text, c.merged) << c.what;
  }
}

TEST_F(PresentationTest, RepeatedSnapshotIsSilentUnlessTheFirstReadHadFailed) {
  const auto snapshot = snapshotOf({textEntry("a", u"one")});
  presentation.update(snapshot);
  EXPECT_EQ(heard, 1);
  presentation.update(snapshot);
  EXPECT_EQ(heard, 1) << "nothing visible changed";
  presentation.loadFailed = true;
  presentation.update(snapshot);
  EXPECT_EQ(heard, 2);
  EXPECT_FALSE(presentation.loadFailed);
}

TEST_F(PresentationTest, PendingPinShowsAtOnceAndSettlesOnlyWithALaterFreshPinList) {
  presentation.update(snapshotOf({textEntry("pinned-new", u"abc", true), textEntry("clip", u"abc")}, 4));
  std::vector<bool> outcomes;
  const auto token =
      presentation.addPendingChange(textEntry("clip", u"abc"), "pinned-new", [&](bool ok) { outcomes.push_back(ok); });
  EXPECT_EQ(token, presentation.changeCount);
  const auto shown = presentation.snapshot();
  ASSERT_EQ(shown.entries.size(), 1U) << "the clip and the entry with the new id are hidden";
  EXPECT_EQ(shown.entries[0].id, "clip");
  EXPECT_TRUE(shown.entries[0].pinned);
  EXPECT_TRUE(presentation.hasPendingChange(textEntry("clip", u"")));
  EXPECT_TRUE(presentation.hasPendingChange(textEntry("pinned-new", u"")));

  presentation.pendingChanges[0].awaitingSnapshot = true;
  presentation.pendingChanges[0].receiptSequence = 5;
  auto later = snapshotOf({textEntry("pinned-new", u"abc", true)}, 5);
  later.pinListFresh = true;
  presentation.update(later);
  EXPECT_TRUE(outcomes.empty()) << "a snapshot of the receipt's own sequence does not settle it";
  later.sequence = 6;
  later.pinListFresh = false;
  presentation.update(later);
  EXPECT_TRUE(outcomes.empty()) << "a snapshot without a fresh pin list does not settle it";
  later.sequence = 7;
  later.pinListFresh = true;
  presentation.update(later);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_TRUE(presentation.pendingChanges.empty());
}

TEST_F(PresentationTest, PendingChangesDropWithoutCompletionOnRevisionChangeOrHistoryOff) {
  struct Case {
    const char* what;
    void (*edit)(ClipboardHistorySnapshot&);
    bool dropped;
  };
  const Case cases[] = {
      {"same revision", [](ClipboardHistorySnapshot&) {}, false},
      {"new revision", [](ClipboardHistorySnapshot& s) { s.revision = 4; }, true},
      {"history off", [](ClipboardHistorySnapshot& s) { s.enabled = false; }, true},
      {"data sync off", [](ClipboardHistorySnapshot& s) { s.dataSyncEnabled = false; }, true},
      {"history off, built offline",
       [](ClipboardHistorySnapshot& s) {
         s.enabled = false;
         s.offline = true;
       },
       false},
  };
  for (const auto& c : cases) {
    ClipboardHistoryPresentation p;
    p.update(snapshotOf({textEntry("clip", u"abc")}));
    bool told = false;
    p.addPendingChange(p.current.entries[0], "x", [&](bool) { told = true; });
    auto next = snapshotOf({textEntry("clip", u"abc")}, 2);
    c.edit(next);
    p.update(next);
    EXPECT_EQ(p.pendingChanges.empty(), c.dropped) << c.what;
    EXPECT_FALSE(told) << c.what;
  }
}

TEST_F(PresentationTest, SnapshotOfDisabledHistoryShowsNoOverlayAndCurrentEntryIsTheServiceCopy) {
  auto off = snapshotOf({textEntry("clip", u"abc")});
  off.enabled = false;
  presentation.update(off);
  presentation.addPendingChange(textEntry("clip", u"old text"), "p", nullptr);
  EXPECT_EQ(presentation.snapshot().entries, off.entries);
  EXPECT_EQ(presentation.currentEntry(textEntry("clip", u"abc")).text, u"old text");
  EXPECT_EQ(presentation.currentEntry(textEntry("other", u"z")).text, u"z");
}

TEST(OrderedEntries, PinnedFirstThenTwentyDistinctUnpinned) {
  ClipboardHistorySnapshot snapshot;
  for (int n = 0; n < 30; ++n) {
    snapshot.entries.push_back(textEntry(
        "c" + std::to_string(n), u"text " + std::u16string(1, u'a' + n % 26) + std::u16string(1, u'A' + n / 26)));
  }
  for (int n = 0; n < 3; ++n) snapshot.entries.push_back(textEntry("p" + std::to_string(n), u"pin", true));
  const auto ordered = snapshot.orderedEntries();
  ASSERT_EQ(ordered.size(), 23U);
  EXPECT_TRUE(ordered[0].pinned && ordered[1].pinned && ordered[2].pinned) << "pinned duplicates are all kept";
  EXPECT_EQ(ordered[3].id, "c0");
  EXPECT_EQ(ordered[22].id, "c19");
}

TEST(OrderedEntries, DuplicatesAndSupersededEntriesAreLeftOut) {
  auto hidden = textEntry("local", u"hidden");
  hidden.supersededByCloud = true;
  ClipboardHistorySnapshot snapshot;
  snapshot.entries = {textEntry("p", u"Same", true), textEntry("a", u"same"), textEntry("b", u"same"),
                      textEntry("c", u"Same"),       imageEntry("i"),         imageEntry("i"),
                      imageEntry("j", true),         imageEntry("j"),         hidden};
  std::vector<std::string> ids;
  for (const auto& e : snapshot.orderedEntries()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p", "j", "a", "i"}));
}

TEST(PresentationDetach, RunsTheHookOnceAndForgetsTheViewModel) {
  ClipboardHistoryPresentation presentation;
  int runs = 0;
  presentation.detachHook = [&] { ++runs; };
  presentation.policyWritePending = true;
  presentation.policyBaseline = ClipboardHistorySnapshot{};
  presentation.detach();
  presentation.detach();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(presentation.epoch, 2U);
  EXPECT_FALSE(presentation.policyWritePending);
  EXPECT_FALSE(presentation.policyBaseline);
  EXPECT_TRUE(presentation.viewModel.expired());
}

}  // namespace
}  // namespace murmurquill
