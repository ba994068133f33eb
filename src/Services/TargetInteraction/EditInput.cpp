// Reads of the target field around an input and the key input itself: the insertion baseline, the
// verification of an edit or insertion, and the marked paste, copy, Delete and undo chords.

#include <algorithm>
#include <array>

#include "Services/Focus/BlankText.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/ProgramLists.h"
#include "Services/Focus/UiaFieldReader.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "Services/TargetInteraction/TargetValidation.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"
#include "Services/TextInjection/InsertionTextRules.h"
#include "platform/core/Clock.h"
#include "platform/input/Input.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill {

namespace uia = platform::uia;
namespace input = platform::input;

namespace {

// Reads the text around the caret before an input, sends the key chord, and later compares the
// field with what the input should have produced. captureInsertionBaseline splits the field into
// text before, selection and text after; verifyEdit rebuilds the expected text from those parts
// plus the replacement and reports matched, mismatch or unavailable. The baseline must therefore
// be taken before the chord is sent. Each sender validates its target first, and both public paste
// methods go through pasteIntoTarget, which checks focus once more just before sending. The chords
// carry ownInputMarker, and a chord accepted only in part is followed by key releases.
constexpr std::size_t insertionLimit = 20000;
// Also serves as the mark of an edit: the caret readers compare their limit with it to tell an
// edit from an insertion, so it must stay above insertionLimit.
constexpr std::size_t editLimit = 1048576;
// A selection longer than this fails the whole-field read, which then falls back to the bounded
// context.
constexpr std::size_t selectionLimit = 262144;
constexpr std::int32_t contextStep = 256;
// Longest stretch of field text, in UTF-16 units, that verifyEdit puts into its FieldRead.
constexpr std::size_t readbackWindow = 20000;
constexpr std::uint16_t vkControl = 0x11;
constexpr std::uint16_t vkShift = 0x10;
constexpr std::uint16_t vkV = 86;
constexpr std::uint16_t vkInsert = 0x2D;
constexpr std::uint16_t vkC = 67;
constexpr std::uint16_t vkZ = 90;
constexpr std::uint16_t vkDelete = 46;
constexpr std::uint32_t menuModes = uia::guiInMenuMode | uia::guiSystemMenuMode | uia::guiPopupMenuMode;

using Reason = InsertionFailureReason;

// A baseline describes one replaced stretch, so no selection and several selections both give
// nullopt.
std::optional<uia::TextRange> firstSelection(const uia::TextPattern& pattern) {
  auto ranges = pattern.selection();
  if (!ranges.ok() || ranges.value.size() != 1) return std::nullopt;
  return ranges.value.front();
}

// Asks for one unit more than the limit to tell a complete text from a cut one. With a limit of
// 20000 it requests 20001: 20000 units returned are the whole text, 20001 mean there is more, and
// the result is nullopt instead of a truncated string. The request is capped because UI Automation
// takes a signed 32-bit length.
std::optional<std::u16string> readAtMost(const uia::TextRange& range, std::size_t limit) {
  const auto request = static_cast<std::int32_t>(std::min<std::size_t>(limit + 1, 0x7FFFFFFF));
  const auto text = range.text(request);
  if (!text.ok() || text.value.size() > limit) return std::nullopt;
  return text.value;
}

// The text just around the caret of a field too long (or not readable) for a whole baseline.
void readBoundedCaretContext(uia::TextRange before, uia::TextRange after, const uia::TextRange& selection,
                             std::size_t limit, std::optional<InsertionBaseline>* bounded) {
  // Both clones arrive spanning the whole document. Pulling both endpoints to the selection start
  // leaves an empty range there, which the next step widens backwards only.
  if (platform::failed(before.moveEndpointByRange(uia::Endpoint::end, selection, uia::Endpoint::start)) ||
      platform::failed(before.moveEndpointByRange(uia::Endpoint::start, selection, uia::Endpoint::start))) {
    return;
  }
  // The result tells how far the endpoint really moved. Anything other than -256 means the start
  // of the document was reached, and that ends the loop below.
  auto moved = before.moveEndpointByUnit(uia::Endpoint::start, uia::TextUnit::character, -contextStep);
  if (!moved.ok()) return;
  if (platform::failed(after.moveEndpointByRange(uia::Endpoint::start, selection, uia::Endpoint::end)) ||
      platform::failed(after.moveEndpointByRange(uia::Endpoint::end, selection, uia::Endpoint::end))) {
    return;
  }
  if (!after.moveEndpointByUnit(uia::Endpoint::end, uia::TextUnit::character, 2).ok()) return;
  auto textBefore = before.text(2048);
  // Widens the context while it holds nothing but what trimTrailingPunctuation removes, so that
  // the caller gets some real text before the caret when there is any. The loop ends at the first
  // remaining text, at the start of the document, or on a failed read.
  while (textBefore.ok() && moved.value == -contextStep) {
    if (!trimTrailingPunctuation(textBefore.value).empty()) break;
    // A text read starts at the beginning of the range, so one cut at the limit would lose the
    // part next to the caret. The context is given up instead, and bounded stays as the caller
    // left it.
    if (textBefore.value.size() >= insertionLimit) return;
    moved = before.moveEndpointByUnit(uia::Endpoint::start, uia::TextUnit::character, -contextStep);
    if (!moved.ok()) return;
    textBefore = before.text(static_cast<std::int32_t>(insertionLimit));
  }
  const auto textAfter = after.text(256);
  if (!textBefore.ok() || !textAfter.ok()) return;
  // Only an edit needs the selected text here. For an insertion it stays unset, which
  // matchesRequestedEdit treats as no match.
  std::optional<std::u16string> selected;
  if (limit == editLimit) {
    if (auto s = selection.text(static_cast<std::int32_t>(selectionLimit)); s.ok()) selected = s.value;
  }
  if (bounded) *bounded = InsertionBaseline{textBefore.value, textAfter.value, selected, false};
}

// Returns the whole field as a baseline, or nullopt. When the field is too long or a text read
// fails, it fills bounded with the text near the caret as a substitute; without a text pattern or
// a single selection there is no caret position to read around, so bounded stays untouched.
std::optional<InsertionBaseline> readCaretContext(const uia::Element& element, std::size_t limit,
                                                  std::optional<InsertionBaseline>* bounded) {
  const auto pattern = element.textPattern();
  if (!pattern.ok() || !pattern.value) return std::nullopt;
  const auto document = pattern.value.documentRange();
  const auto selection = firstSelection(pattern.value);
  if (!document.ok() || !selection) return std::nullopt;
  uia::TextRange before = document.value.clone();
  uia::TextRange after = document.value.clone();
  if (platform::failed(before.moveEndpointByRange(uia::Endpoint::end, *selection, uia::Endpoint::start)) ||
      platform::failed(after.moveEndpointByRange(uia::Endpoint::start, *selection, uia::Endpoint::end))) {
    return std::nullopt;
  }
  const auto textBefore = readAtMost(before, limit);
  // Both sides share one limit: with 15000 units before the caret and a limit of 20000, at most
  // 5000 may follow it.
  const auto textAfter = textBefore ? readAtMost(after, limit - textBefore->size()) : std::nullopt;
  const auto atEnd = selection->compareEndpoints(uia::Endpoint::end, document.value, uia::Endpoint::end);
  const auto selected = readAtMost(*selection, std::min(limit, selectionLimit));
  if (!textBefore || !textAfter || !selected || !atEnd.ok()) {
    readBoundedCaretContext(document.value.clone(), document.value.clone(), *selection, limit, bounded);
    return std::nullopt;
  }
  // For an insertion the selection counts towards the limit too: 12000 before, 6000 after and 3000
  // selected make 21000, over 20000. An edit skips this test, so its selection has its own limit
  // beside the shared one.
  if (limit < editLimit && textBefore->size() + textAfter->size() + selected->size() > limit) {
    readBoundedCaretContext(document.value.clone(), document.value.clone(), *selection, limit, bounded);
    return std::nullopt;
  }
  InsertionBaseline baseline{*textBefore, *textAfter, *selected, false};
  // A selection that reaches the end of the document can include the final CR. The CR is then also
  // expected after the replacement: replacing a selected "abc\r" with "xyz" should leave "xyz\r".
  // selectedText keeps its own CR, so the three parts joined hold one CR more than the field;
  // lineBreakMoved records that for verifyEdit.
  const bool movedCr = atEnd.value == 0 && !selected->empty() && selected->back() == u'\r';
  if (movedCr && baseline.textAfter.empty()) {
    baseline.textAfter = u"\r";
    baseline.lineBreakMoved = true;
  }
  return baseline;
}

// False covers a different value as well as a control that is not an edit control or whose value
// can't be read, so only true is evidence.
bool editValueEquals(const uia::Element& element, std::u16string_view expected) {
  const auto type = element.controlType();
  if (!type.ok() || type.value != uia::controlType::edit) return false;
  const auto pattern = element.valuePattern();
  if (!pattern.ok() || !pattern.value) return false;
  const auto value = pattern.value.value();
  return value.ok() && value.value == expected;
}

bool isZeroWidthOrSpace(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF || c == 0xFFFC ||
         isUnicodeWhiteSpace(c);
}

// Joins surrogate pairs before testing, since a lone half is never blank: D83D DE00 becomes
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Empty text counts as blank, which lets
// matchesRequestedEdit treat an empty field like one with only invisible characters.
bool onlyBlank(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (!isZeroWidthOrSpace(c)) return false;
  }
  return true;
}

// Names the kind of unit at a position for the mismatch log. "end" appears when one text is a
// prefix of the other and the first difference lies just past the shorter one.
const char* characterShape(std::u16string_view text, std::size_t at) {
  if (at >= text.size()) return "end";
  switch (text[at]) {
    case 10:
      return "lf";
    case 13:
      return "cr";
    case 32:
      return "space";
    default:
      return "text";
  }
}

// Folds the detailed validation reasons into three: the window or process changed, the focus or
// element inside it changed, or the read failed for another cause.
std::string verifierReason(const TargetValidation& validation) {
  if (!validation.hasReason) return "readback_failed";
  switch (validation.reason) {
    case Reason::windowUnavailable:
    case Reason::foregroundChanged:
    case Reason::processChanged:
      return "target_app_changed";
    case Reason::nativeFocusChanged:
    case Reason::focusEventChanged:
    case Reason::uiaIdentityChanged:
      return "target_element_changed";
    default:
      return "readback_failed";
  }
}

ReadbackObservation unavailable(std::string reason) {
  return ReadbackObservation{ObservationVerdict::Unavailable, std::move(reason), std::nullopt, std::nullopt};
}

}  // namespace

// Decides whether the field shows the replacement in place of the selection. Text before and after
// must be unchanged unit for unit; only the middle may differ in the form of its line breaks.
bool matchesRequestedEdit(const InsertionBaseline& baseline, std::u16string_view replacement,
                          std::u16string_view actual) {
  if (!baseline.selectedText) return false;
  const std::u16string old = baseline.textBefore + *baseline.selectedText + baseline.textAfter;
  // A field that still holds its old content proves nothing about the input, even if the
  // replacement would produce the same text.
  if (equalByLineBreakForm(actual, old)) return false;
  // A field that held only spaces or zero-width characters may drop them once real text arrives,
  // so here the replacement alone is enough and the old prefix and suffix are not required.
  if (!replacement.empty() && onlyBlank(old)) {
    if (equalByLineBreakForm(actual, replacement)) return true;
    if (auto shorter = withoutTrailingLineBreak(replacement); shorter && equalByLineBreakForm(actual, *shorter))
      return true;
  }
  const auto& before = baseline.textBefore;
  const auto& after = baseline.textAfter;
  // Keeps prefix and suffix from overlapping: with "ab" before and "ba" after, the text "aba" fits
  // both tests although it has 3 units, not 4. The subtraction for the middle would also wrap
  // around.
  if (actual.size() < before.size() + after.size()) return false;
  if (actual.substr(0, before.size()) != before || actual.substr(actual.size() - after.size()) != after) return false;
  const std::u16string_view middle = actual.substr(before.size(), actual.size() - before.size() - after.size());
  if (equalByLineBreakForm(middle, replacement)) return true;
  // At the end of a field a final line break of the replacement may be missing: "hi\n" is accepted
  // as "hi". With text after it the break separates two parts, so its loss is a mismatch.
  if (after.empty()) {
    if (auto shorter = withoutTrailingLineBreak(replacement)) return equalByLineBreakForm(middle, *shorter);
  }
  return false;
}

// Sends key down and key up, enclosed by Ctrl if asked. Cancellation is tested only before
// anything is sent, because a chord stopped halfway would leave keys down; it is reported as
// failed.
DispatchOutcome sendKeyChord(std::uint16_t key, bool withControl, const CancelPredicate& cancel) {
  if (cancel()) return {DispatchStatus::failed, std::nullopt};
  std::vector<input::KeyboardInput> events;
  if (withControl) events.push_back({vkControl, 0, 0, 0, ownInputMarker});
  events.push_back({key, 0, 0, 0, ownInputMarker});
  events.push_back({key, 0, input::keyeventfKeyUp, 0, ownInputMarker});
  if (withControl) events.push_back({vkControl, 0, input::keyeventfKeyUp, 0, ownInputMarker});
  const auto sent = input::sendKeyboardInput(events);
  if (sent == events.size()) return {DispatchStatus::dispatched, std::nullopt};
  // If only 2 of 4 events went in, Ctrl and the key are both still held, and the user's next
  // keystrokes would act as shortcuts. The releases go out even when no event was accepted, and
  // their own result is not checked.
  std::vector<input::KeyboardInput> release{{key, 0, input::keyeventfKeyUp, 0, 0}};
  if (withControl) release.push_back({vkControl, 0, input::keyeventfKeyUp, 0, 0});
  input::sendKeyboardInput(release);
  return {sent > 0 ? DispatchStatus::partial : DispatchStatus::failed, std::nullopt};
}

// Gives the whole field around the caret, an empty baseline when the visible text is only a
// placeholder, or nullopt with the near context in bounded if that could be read. bounded is
// cleared first, so a value in it always comes from this call.
std::optional<InsertionBaseline> WindowsTargetInteractionService::captureInsertionBaseline(
    const TargetSnapshot& snapshot, bool editMode, std::optional<InsertionBaseline>* bounded) {
  if (bounded) bounded->reset();
  const UiaBudgets budgets = editMode ? budgets_ : budgets_.clamped();
  uia::Element element;
  const auto validation =
      murmurquill::validateTarget(snapshot, budgets, &element, nullptr, ValidationMode::capturedContext);
  // Without a baseline the delivery adapts and checks its text blind; the line says why, so that a
  // log of a delivery that took the wrong neighbourhood shows which read failed.
  const auto unavailable = [&](const char* reason) {
    writeRecordingDiagnostic("stage=insertion_baseline_unavailable session=", formatUuid(snapshot.sessionId),
                             " edit=", editMode, " reason=", reason);
  };
  if (!validation.valid() || !element) {
    unavailable("target_validation");
    return std::nullopt;
  }
  auto read = readCaretContext(element, editMode ? editLimit : insertionLimit, bounded);
  if (!read) unavailable(bounded && *bounded ? "bounded_context" : "text_unavailable");
  // A placeholder is looked for only when nothing is selected. With a selection, the text is taken
  // as the field's content.
  if (!read || !read->selectedText || !read->selectedText->empty()) return read;
  const std::u16string joined = read->textBefore + read->textAfter;
  // Logs lengths and the kind of blank text, and the unit itself only when the field holds exactly
  // one.
  writeRecordingDiagnostic(
      "stage=insertion_probe_baseline session=", formatUuid(snapshot.sessionId),
      " prefix_utf16=", read->textBefore.size(), " suffix_utf16=", read->textAfter.size(),
      " empty_shape=", isWellFormedUtf16(joined) ? std::string(classifyBlankText(joined)) : std::string("invalid_text"),
      " single_utf16_decimal=",
      joined.size() == 1 ? std::to_string(static_cast<unsigned>(joined[0])) : std::string("unavailable"));
  const InsertionBaseline empty{u"", u"", std::u16string(), false};
  if (joined.empty()) return read;
  // An insertion takes two shortcuts: text over 1000 units is accepted as content without a
  // placeholder check, and an edit control whose caret is at the start and whose value is empty
  // counts as empty, whatever its text pattern shows. An edit goes on to the full check.
  if (!editMode) {
    if (joined.size() > 1000) return read;
    if (read->textBefore.empty() && editValueEquals(element, u"")) return empty;
  }
  // The placeholder check uses an automation object of its own, so the timeouts set here come from
  // this call's budgets. If it can't be set up, the text is kept as read.
  auto automation = uia::Automation::create();
  if (!automation.ok() || !automation.value ||
      platform::failed(
          automation.value->setConnectionTimeout(std::chrono::milliseconds(budgets.connectionTimeoutMs))) ||
      platform::failed(
          automation.value->setTransactionTimeout(std::chrono::milliseconds(budgets.transactionTimeoutMs)))) {
    return read;
  }
  // Returning the placeholder as content would make verification expect it beside the inserted
  // text, though it disappears with the first input.
  if (isPlaceholderOnly(automation.value, element, joined, std::chrono::steady_clock::time_point::max())) return empty;
  return read;
}

// Reads the field again and compares it with the baseline plus replacement. Unavailable means that
// nothing can be said about the input; Mismatch means that the text was read and differs. The
// caller gets the read text in both the matched and the mismatch case.
ReadbackObservation WindowsTargetInteractionService::verifyEdit(const TargetSnapshot& snapshot,
                                                                const InsertionBaseline& baseline,
                                                                std::u16string_view replacement) {
  const auto startedAt = platform::steadyNow();
  const std::string id = formatUuid(snapshot.sessionId);
  uia::Element element;
  std::string focusKey;
  const auto validation =
      murmurquill::validateTarget(snapshot, budgets_, &element, &focusKey, ValidationMode::capturedContext);
  if (!validation.valid() || !element) {
    writeRecordingDiagnostic("stage=edit_verify session=", id, " readable=0 reason=target_validation");
    return unavailable(verifierReason(validation));
  }
  // If the replacement equals the selection apart from line break form, the field looks the same
  // with or without the edit, so no read can decide it.
  if (baseline.selectedText && equalByLineBreakForm(*baseline.selectedText, replacement)) {
    return unavailable("baseline_unavailable");
  }
  const auto pattern = element.textPattern();
  if (!pattern.ok() || !pattern.value) {
    writeRecordingDiagnostic("stage=edit_verify session=", id, " readable=0 reason=document_unavailable");
    constexpr platform::hresult noInterface = static_cast<platform::hresult>(0x80004002u);
    constexpr platform::hresult notSupported = static_cast<platform::hresult>(0x80040204u);
    // A call that succeeds but returns no pattern counts as unsupported, like the two error codes.
    // Other errors are reported as a failed read.
    const bool unsupported = pattern.ok() || pattern.hr == noInterface || pattern.hr == notSupported;
    return unavailable(unsupported ? "readback_unsupported" : "readback_failed");
  }
  const auto document = pattern.value.documentRange();
  if (!document.ok()) return unavailable("readback_failed");
  const auto actualRead = readAtMost(document.value, editLimit);
  if (!actualRead || !isWellFormedUtf16(*actualRead)) {
    writeRecordingDiagnostic("stage=edit_verify session=", id, " readable=0 reason=text_unavailable");
    return unavailable("readback_failed");
  }
  const std::u16string& actual = *actualRead;
  const std::u16string expected = baseline.textBefore + std::u16string(replacement) + baseline.textAfter;
  // The first comparison accepts any line break form across the whole field and also works for a
  // baseline without selected text. The second covers blank fields and a dropped final line break.
  const bool match = equalByLineBreakForm(expected, actual) || matchesRequestedEdit(baseline, replacement, actual);
  writeRecordingDiagnostic("stage=edit_verify session=", id, " readable=1 requested_match=", match);
  bool valueConfirmed = false;
  if (!match) {
    std::size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
    writeRecordingDiagnostic("stage=edit_readback_mismatch session=", id, " expected_utf16=", expected.size(),
                             " actual_utf16=", actual.size(), " prefix_utf16=", baseline.textBefore.size(),
                             " suffix_utf16=", baseline.textAfter.size(), " replacement_utf16=", replacement.size(),
                             " first_difference=", first, " expected_shape=", characterShape(expected, first),
                             " actual_shape=", characterShape(actual, first), " actual_unit=",
                             first < actual.size() ? std::to_string(static_cast<unsigned>(actual[first])) : "none");
    // The text pattern still shows the old content. If the control's value says the same, two
    // sources agree that the field is unchanged, and the read is labelled with the value pattern;
    // the verdict stays Mismatch. A moved line break is excluded because the joined parts then
    // hold an extra CR.
    if (baseline.selectedText && !baseline.lineBreakMoved && actual.size() <= readbackWindow &&
        actual == baseline.textBefore + *baseline.selectedText + baseline.textAfter) {
      valueConfirmed = editValueEquals(element, actual);
    }
  }
  const std::size_t n = actual.size();
  std::size_t start = 0;
  // Chooses a window around the edit, starting up to 10000 units before it. For 50000 units and an
  // edit at 30000 it covers 20000 to 40000; for an edit at 48000 the start is held at 30000 so
  // that the window stays full. The anchor is limited to n because the field may now be shorter
  // than the old prefix.
  if (n > readbackWindow) {
    const std::size_t anchor = std::min(n, baseline.textBefore.size());
    start = std::min(n - readbackWindow, anchor > 10000 ? anchor - 10000 : 0);
  }
  std::size_t length = std::min(n - start, readbackWindow);
  // The cut may fall inside a surrogate pair. A low half at the start and a high half at the end
  // are left out, so the slice remains well-formed UTF-16.
  if (start > 0 && actual[start] >= 0xDC00 && actual[start] <= 0xDFFF) {
    ++start;
    --length;
  }
  if (length > 0 && actual[start + length - 1] >= 0xD800 && actual[start + length - 1] <= 0xDBFF) --length;
  FieldRead read;
  read.text = actual.substr(start, length);
  read.textOffset = start;
  read.complete = start == 0 && length == n;
  read.startedAt = startedAt;
  read.readAt = platform::steadyNow();
  read.method = valueConfirmed ? "uia_value_pattern" : "uia_text_pattern";
  if (!focusKey.empty()) read.identity = focusKey;
  // Only a match passes on the entire field text; the FieldRead itself may be just the window.
  if (match) return ReadbackObservation{ObservationVerdict::Matched, "", read, actual};
  return ReadbackObservation{ObservationVerdict::Mismatch, "inserted_text_mismatch", read, std::nullopt};
}

// True means that the whole chord was accepted as input. Whether the target copied anything has to
// be learned from the clipboard.
bool WindowsTargetInteractionService::sendEditCopy(const TargetSnapshot& snapshot, const CancelPredicate& cancel) {
  // Ctrl+C in a terminal interrupts the program running there: a terminal's selection is not
  // copied.
  if (isTerminalTarget(snapshot)) {
    writeRecordingDiagnostic("stage=edit_input session=", formatUuid(snapshot.sessionId),
                             " method=copy sent=0 reason=terminal");
    return false;
  }
  bool sent = false;
  if (validateTarget(snapshot).valid()) sent = sendKeyChord(vkC, true, cancel).status == DispatchStatus::dispatched;
  writeRecordingDiagnostic("stage=edit_input session=", formatUuid(snapshot.sessionId), " method=copy sent=", sent);
  return sent;
}

DispatchOutcome WindowsTargetInteractionService::sendEditDelete(const TargetSnapshot& snapshot,
                                                                const CancelPredicate& cancel) {
  // A failed validation keeps the default status and adds the reason, if there is one. The log's
  // sent value is true only for a complete chord, so a partial one is logged as not sent.
  DispatchOutcome outcome;
  const auto validation = validateTarget(snapshot);
  if (!validation.valid()) {
    if (validation.hasReason) outcome.detail = std::string(insertionFailureReasonName(validation.reason));
  } else {
    outcome = sendKeyChord(vkDelete, false, cancel);
  }
  writeRecordingDiagnostic("stage=edit_input session=", formatUuid(snapshot.sessionId),
                           " method=delete sent=", outcome.status == DispatchStatus::dispatched);
  return outcome;
}

bool WindowsTargetInteractionService::sendEditUndo(const TargetSnapshot& snapshot, const CancelPredicate& cancel) {
  if (!validateTarget(snapshot).valid()) return false;
  return sendKeyChord(vkZ, true, cancel).status == DispatchStatus::dispatched;
}

// Settles the target, validates it, builds the chord and repeats the focus checks right before
// sending, because each earlier step takes time in which the user can switch windows. Refusals
// before the input return notDispatched; failed and partial come only from the sending itself.
DispatchOutcome WindowsTargetInteractionService::pasteIntoTarget(
    const TargetSnapshot& snapshot, const CancelPredicate& cancel, PasteKind kind, PasteReport* report,
    const std::optional<FocusedSelection>& expected, const BeforeDispatchPredicate& beforeDispatch,
    bool checkFormatContext, std::optional<WindowHandle> retryHint) {
  const auto notDispatched = [](std::optional<std::string> detail) {
    return DispatchOutcome{DispatchStatus::notDispatched, std::move(detail)};
  };
  const auto named = [](Reason reason) { return std::string(insertionFailureReasonName(reason)); };
  if (cancel()) return notDispatched(std::nullopt);
  // A queued paste must still meet the same selection in the same element. Not finding one and
  // finding another are reported as different reasons.
  if (expected) {
    const auto current = captureFocusedSelection(cancel, expected);
    if (cancel()) return notDispatched(std::nullopt);
    if (!current) return notDispatched(named(Reason::queuedTargetUnavailable));
    if (!(*current == *expected)) return notDispatched(named(Reason::queuedTargetChanged));
  }
  // A captured or queued paste stays with its snapshot; the other kinds take the target as it is
  // now.
  TargetSnapshot target =
      (kind == PasteKind::capturedTarget || expected) ? snapshot : resolveDeliveryTarget(snapshot.sessionId, false);
  // On the second attempt the window must be the one the first attempt had chosen.
  if (retryHint && *retryHint != target.window) return notDispatched(named(Reason::foregroundChanged));
  // A process id of 0 in the snapshot identifies no process, so it is refused rather than matched
  // with another 0.
  if (kind == PasteKind::sameProcess &&
      (snapshot.application.processId == 0 || target.application.processId != snapshot.application.processId)) {
    return notDispatched(named(Reason::processChanged));
  }
  // Requires the same window, process and native focus; a snapshot without an element key or focus
  // state never qualifies. The current focus is read only once the cheaper comparisons have
  // passed.
  const bool sameContext = target.window == snapshot.window &&
                           target.application.processId == snapshot.application.processId && snapshot.elementKey &&
                           snapshot.nativeFocus &&
                           sameNativeFocus(*snapshot.nativeFocus, readNativeFocusState(target.window));
  if (sameContext) target = snapshot;
  if (report) report->usedTarget = target;
  if (checkFormatContext && !sameContext) return notDispatched(std::string("format_context_changed"));
  const ValidationMode mode = kind == PasteKind::sameProcess      ? ValidationMode::focusedElement
                              : kind == PasteKind::capturedTarget ? ValidationMode::capturedContext
                                                                  : ValidationMode::keyboardFocus;
  // Taken before validation, so that a focus change during validation shows in the comparison
  // before sending. It is set for currentForeground only, the one kind that dereferences it later.
  std::optional<NativeFocusState> before;
  if (kind == PasteKind::currentForeground) before = readNativeFocusState(target.window);
  const auto validation = murmurquill::validateTarget(target, budgets_, nullptr, nullptr, mode);
  // Only a caller that takes a report can act on an advisory; without one an unsuitable field is
  // refused like any other failed validation.
  std::optional<Reason> advisory;
  if (report && validation.status == TargetValidationStatus::unsuitable && validation.hasReason &&
      (validation.reason == Reason::valueReadOnly || validation.reason == Reason::textReadOnly ||
       validation.reason == Reason::keyboardTargetUnavailable)) {
    advisory = validation.reason;
  }
  if (report) {
    report->sameContext = sameContext;
    report->advisory = advisory;
  }
  const std::string id = formatUuid(target.sessionId);
  // Read once and stored, so that the decision and the logged reason agree even if cancellation
  // arrives in between.
  const bool cancelled = cancel();
  if (cancelled || (!validation.valid() && !advisory)) {
    writeRecordingDiagnostic("stage=edit_input session=", id, " method=paste dispatched=0 reason=",
                             cancelled ? "cancelled" : "target_validation_failed");
    return notDispatched(validation.hasReason ? std::optional(named(validation.reason)) : std::nullopt);
  }
  // The input context of the target's thread, for diagnosing pastes that land in a menu or with a
  // modifier still held.
  std::optional<uia::GuiThreadInfo> gui;
  input::KeyboardLayout layout = 0;
  if (const auto owner = input::windowThreadProcessId(target.window)) {
    gui = uia::guiThreadInfo(owner->threadId);
    layout = input::keyboardLayout(owner->threadId);
  }
  // Only logged: an open menu does not stop the paste. It is also false when the thread's state
  // could not be read, which is why the log has gui_state_available beside it.
  const bool menu = gui && (gui->flags & menuModes) != 0;
  writeRecordingDiagnostic("stage=paste_input_context session=", id, " target_pid=", target.application.processId,
                           " keyboard_layout=", layout, " control_down=", input::asyncKeyState(vkControl),
                           " shift_down=", input::asyncKeyState(0x10), " alt_down=", input::asyncKeyState(0x12),
                           " windows_down=", input::asyncKeyState(0x5B) || input::asyncKeyState(0x5C),
                           " gui_state_available=", gui.has_value(), " menu_active=", menu);
  // A terminal reads Ctrl+V as a control character for the program running in it; it pastes the
  // clipboard with Shift added.
  const bool terminal = isTerminalTarget(target);
  // A terminal of the xterm family pastes only the primary selection, with Shift+Insert; the
  // delivery offers the text there too for it.
  const bool primaryOnly = terminal && pastesOnlyPrimarySelection(target);
  // Three chords are possible: Ctrl+V for ordinary windows, Ctrl+Shift+V for terminals, and
  // Shift+Insert for those that paste only the primary selection. Keys are released in the reverse
  // order of pressing, so the modifiers are down for the whole keystroke.
  const std::uint16_t first = primaryOnly ? vkShift : vkControl;
  const std::uint16_t key = primaryOnly ? vkInsert : vkV;
  std::vector<input::KeyboardInput> chord = {{first, 0, 0, 0, ownInputMarker}};
  if (terminal && !primaryOnly) chord.push_back({vkShift, 0, 0, 0, ownInputMarker});
  chord.push_back({key, 0, 0, 0, ownInputMarker});
  chord.push_back({key, 0, input::keyeventfKeyUp, 0, ownInputMarker});
  if (terminal && !primaryOnly) chord.push_back({vkShift, 0, input::keyeventfKeyUp, 0, ownInputMarker});
  chord.push_back({first, 0, input::keyeventfKeyUp, 0, ownInputMarker});
  if (cancel()) return notDispatched(std::nullopt);
  if (beforeDispatch && !beforeDispatch()) return notDispatched(named(Reason::clipboardChanged));
  // Comes after beforeDispatch so that a window switch during that callback is caught as well.
  if ((kind == PasteKind::currentForeground || kind == PasteKind::sameProcess) &&
      input::foregroundWindow() != target.window) {
    return notDispatched(named(Reason::foregroundChanged));
  }
  if (kind == PasteKind::currentForeground) {
    const NativeFocusState now = readNativeFocusState(target.window);
    // Another focused window ends the attempt. The sequence number below also catches a move
    // within the same window, but can be compared only if tracking was available at both readings.
    if (effectiveFocusWindow(now) != effectiveFocusWindow(*before))
      return notDispatched(named(Reason::nativeFocusChanged));
    if (now.trackingAvailable && before->trackingAvailable && now.focusSequence != before->focusSequence) {
      if (checkFormatContext) return notDispatched(std::string("format_context_changed"));
      // A set hint marks the second attempt, which ends the recursion after one repeat.
      if (retryHint) return notDispatched(named(Reason::nativeFocusChanged));
      // The focus moved inside the window since the check: check again from the start, once.
      return pasteIntoTarget(snapshot, cancel, kind, report, expected, beforeDispatch, false, target.window);
    }
  }
  platform::win32Error error = 0;
  // Stamped before the send, so that no reaction of the target can seem older than the input.
  if (report) report->inputSentAt = platform::steadyNow();
  const auto sent = input::sendKeyboardInput(chord, &error);
  writeRecordingDiagnostic("stage=edit_input session=", id, " method=paste sent=", sent, " expected=", chord.size(),
                           " win32_error=", sent == chord.size() ? 0 : error);
  if (sent == chord.size()) return {DispatchStatus::dispatched, std::nullopt};
  // Releases the key and every modifier this chord used, so that none stays down after a partial
  // send.
  std::vector<input::KeyboardInput> release = {{key, 0, input::keyeventfKeyUp, 0, 0}};
  if (terminal && !primaryOnly) release.push_back({vkShift, 0, input::keyeventfKeyUp, 0, 0});
  release.push_back({first, 0, input::keyeventfKeyUp, 0, 0});
  input::sendKeyboardInput(release);
  return {sent > 0 ? DispatchStatus::partial : DispatchStatus::failed, std::nullopt};
}

PasteReport WindowsTargetInteractionService::dispatchDeliveryPaste(const TargetSnapshot& snapshot,
                                                                   const CancelPredicate& cancel,
                                                                   const std::optional<FocusedSelection>& expected,
                                                                   const BeforeDispatchPredicate& beforeDispatch,
                                                                   bool checkFormatContext) {
  PasteReport report;
  // pasteIntoTarget can return before it has settled a target; the report then still names the
  // snapshot.
  report.usedTarget = snapshot;
  report.outcome = pasteIntoTarget(snapshot, cancel, PasteKind::currentForeground, &report, expected, beforeDispatch,
                                   checkFormatContext, std::nullopt);
  return report;
}

// Passes no report, so a read-only field or a missing keyboard target is refused here, where
// dispatchDeliveryPaste would go on with an advisory.
DispatchOutcome WindowsTargetInteractionService::dispatchPaste(const TargetSnapshot& snapshot,
                                                               const CancelPredicate& cancel, PasteKind kind,
                                                               const BeforeDispatchPredicate& beforeDispatch) {
  std::optional<FocusedSelection> expected;
  // The selection is checked again only if the snapshot recorded both a range and an element and
  // the caller supplied beforeDispatch. Otherwise the paste relies on target validation alone.
  if (kind == PasteKind::capturedTarget && snapshot.text.selectionRange && snapshot.elementKey && beforeDispatch) {
    expected = FocusedSelection{snapshot.application.processId,
                                snapshot.window,
                                *snapshot.elementKey,
                                snapshot.text.selectionRange->first,
                                snapshot.text.selectionRange->second,
                                snapshot.hostedEditor};
  }
  return pasteIntoTarget(snapshot, cancel, kind, nullptr, expected, beforeDispatch, false, std::nullopt);
}

}  // namespace murmurquill
