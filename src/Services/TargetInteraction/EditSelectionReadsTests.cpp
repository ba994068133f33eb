/*
 * Checks how the service reads the selected text for an edit and how it later confirms that the
 * selection still stands. Each test opens a scripted field, takes a snapshot and captures the
 * selection with its offset. The revalidation tests then change the field, the snapshot or the
 * captured selection and ask again. A valid selection comes back as a refreshed snapshot; anything
 * else comes back empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;

// A fixed id: these tests need a session for the snapshot but compare nothing against it.
SessionId readsSession() {
  SessionId id;
  id.bytes[2] = 0x77;
  return id;
}

class EditSelectionReadsTest : public ::testing::Test {
 protected:
  // Paired with TearDown, which detaches the collector so that it receives nothing after the test
  // ends.
  void SetUp() override { recordingDiagnosticSink.store(lines); }
  void TearDown() override { recordingDiagnosticSink.store(nullptr); }

  uia::ScriptedField& open(std::u16string text, std::size_t start, std::size_t length) {
    uia::ScriptedFieldOptions options;
    options.text = std::move(text);
    options.selectionStart = start;
    options.selectionLength = length;
    return desktop.openEditor(options);
  }

  std::shared_ptr<testing::CollectedDiagnosticLines> lines = std::make_shared<testing::CollectedDiagnosticLines>();
  testing::DeliveryDesktop desktop;
  WindowsTargetInteractionService service{UiaBudgets{}};
  const CancelPredicate never = [] { return false; };
};

TEST_F(EditSelectionReadsTest, CaptureReadsTheSelectionWithItsOffset) {
  // `expected` is narrow text while the field holds UTF-16. An empty `expected` means that no
  // selection may come back, and `expectedStart` is then not looked at.
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t start;
    std::size_t length;
    std::optional<std::string> expected;
    std::uint64_t expectedStart;
  };
  // Long enough that the offset cannot be found in a single measuring step, so the steps have to
  // add up to exactly 9000.
  const std::u16string longPrefix(9000, u'a');
  // Only a carriage return that ends the document is dropped: "two\r" becomes "two", while "e\r"
  // in the middle stays. If nothing is left after dropping it, there is no selection. Above 262144
  // units the read gives nothing rather than a cut-off text.
  const std::vector<Case> cases = {
      {"word in the middle", u"one two three", 4, 3, "two", 4},
      {"offset beyond one measuring step", longPrefix + u"xyz", 9000, 3, "xyz", 9000},
      {"closing carriage return of the document is dropped", u"one two\r", 4, 4, "two", 4},
      {"carriage return inside the document is kept", u"one\r two", 2, 2, "e\r", 2},
      {"a lone closing carriage return is no selection", u"one\r", 3, 1, std::nullopt, 0},
      {"a caret is no selection", u"one two", 3, 0, std::nullopt, 0},
      {"262144 units are read whole", std::u16string(262144, u'b'), 0, 262144, std::string(262144, 'b'), 0},
      {"one unit more is not", std::u16string(262145, u'b'), 0, 262145, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.start, c.length);
    const auto selection = service.captureEditSelection(desktop.snapshot(readsSession()), never);
    ASSERT_EQ(selection.has_value(), c.expected.has_value());
    if (!selection) continue;
    EXPECT_EQ(selection->source, EditSelectionSource::Uia);
    EXPECT_EQ(selection->text, *c.expected);
    EXPECT_EQ(selection->start, c.expectedStart);
    // The length follows the text after the drop, so a selection of 4 units ending in the closing
    // return reports 3. Sizes can be compared directly because the cases are plain ASCII.
    EXPECT_EQ(selection->length, c.expected->size());
    EXPECT_TRUE(selection->rangeKnown);
  }
}

TEST_F(EditSelectionReadsTest, BrowserDocumentsAndGivenUpReadsAnswerNothing) {
  std::u16string text(20000, u'a');
  text += u"two";
  open(text, 20000, 3);
  auto snapshot = desktop.snapshot(readsSession());
  // Shows that the field is readable, so the refusals below come from the document id or the
  // caller giving up.
  EXPECT_TRUE(service.captureEditSelection(snapshot, never));

  auto document = snapshot;
  document.documentId = "doc-1";
  EXPECT_FALSE(service.captureEditSelection(document, never));

  // A caller giving up in the middle of the offset walk.
  int asked = 0;
  // Answers false three times and true from the fourth question on. The 20000 units before the
  // selection make the walk long enough to ask that often.
  const CancelPredicate giveUpSoon = [&] { return ++asked > 3; };
  EXPECT_FALSE(service.captureEditSelection(snapshot, giveUpSoon));
  // The predicate counts through a reference, so without the reset it would give up at the first
  // question of the revalidation.
  asked = 0;
  auto selection = service.captureEditSelection(snapshot, never);
  ASSERT_TRUE(selection);
  EXPECT_FALSE(service.revalidateEditSelection(snapshot, *selection, giveUpSoon));
}

TEST_F(EditSelectionReadsTest, RevalidationNeedsTheSameFieldAndSelection) {
  auto& field = open(u"one two two", 4, 3);
  // Snapshot and selection are taken once and reused by all the cases, as a caller would hold them
  // while an edit is being prepared.
  const auto snapshot = desktop.snapshot(readsSession());
  const auto selection = service.captureEditSelection(snapshot, never);
  ASSERT_TRUE(selection);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool stillValid;
  };
  // "two" stands at both 4 and 8, so comparing the text alone would accept the third case; the
  // offset has to match too. The last case keeps the offset and changes the text.
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, true},
      {"selection moved by one", [&] { field.setText(u"one two two", 5, 3); }, false},
      {"same text selected elsewhere", [&] { field.setText(u"one two two", 8, 3); }, false},
      {"selected text changed", [&] { field.setText(u"one six two", 4, 3); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's change, so each one starts from the captured state.
    field.setText(u"one two two", 4, 3);
    c.meanwhile();
    const auto refreshed = service.revalidateEditSelection(snapshot, *selection, never);
    EXPECT_EQ(refreshed.has_value(), c.stillValid);
    if (refreshed) {
      EXPECT_EQ(refreshed->elementKey, snapshot.elementKey);
      EXPECT_TRUE(refreshed->nativeFocus);
    }
  }

  // The field is unchanged here, but a selection read through the clipboard, or one whose range is
  // unknown, has no reliable position to compare and is turned down.
  EditSelection copied = *selection;
  copied.source = EditSelectionSource::Clipboard;
  EXPECT_FALSE(service.revalidateEditSelection(snapshot, copied, never));
  EditSelection unknownRange = *selection;
  unknownRange.rangeKnown = false;
  EXPECT_FALSE(service.revalidateEditSelection(snapshot, unknownRange, never));
}

TEST_F(EditSelectionReadsTest, RevalidationLooksAgainWhenOnlyTheNativeFocusBookkeepingMoved) {
  open(u"one two", 4, 3);
  auto snapshot = desktop.snapshot(readsSession());
  const auto selection = service.captureEditSelection(snapshot, never);
  ASSERT_TRUE(selection);
  // Captured before focus tracking knew the field: the first validation misses the focus context.
  snapshot.nativeFocus.reset();
  snapshot.traits.editability = Editability::undetermined;  // keyboard-only: continuity is checked
  // The selection is intact and only the focus record is absent, so the service is expected to
  // look again and return a snapshot with that record filled in.
  const auto refreshed = service.revalidateEditSelection(snapshot, *selection, never);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->nativeFocus);
  // Proves that the first validation really failed for the absent focus context; without this, a
  // pass on the first try would look the same.
  EXPECT_FALSE(lines->matching("reason=focus_context_missing").empty());
}

}  // namespace
}  // namespace murmurquill
