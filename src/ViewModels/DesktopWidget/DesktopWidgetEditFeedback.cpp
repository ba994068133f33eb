// The outcome of a voice edit as the widget shows it: a short confirmation, the word diff with an
// undo that stays usable for 30 seconds in the application the edit was made in, or a failure
// card; and the diff's display segments, cut by grapheme clusters.

#include <algorithm>

#include "Services/Foundation/Text/UnicodeText.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using Mode = DesktopWidgetLayoutMode;

// Serves both as the time left when no apply time is known and as the upper bound of the
// countdown.
constexpr std::int64_t undoWindowMs = 30000;
// Counts graphemes when a text is cut, but UTF-16 units when the segments are summed. A grapheme
// takes at least one unit, so a sum within 1200 units can't hold more than 1200 graphemes.
constexpr std::size_t wholeLimit = 1200;
constexpr std::size_t edgeLimit = 280;
// Twice edgeLimit, so the head and tail kept from a longer middle segment can't overlap.
constexpr std::size_t middleLimit = 560;
const std::u16string ellipsis = u"...";

std::u16string decimalText(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Joins a trailing surrogate pair, since back() alone would give only its low half: D83D DE00
// yields 0x1F600. An unpaired surrogate is returned as it is, and empty text gives 0.
char32_t lastCodePoint(std::u16string_view text) {
  if (text.empty()) return 0;
  const char16_t last = text.back();
  if (last >= 0xDC00 && last <= 0xDFFF && text.size() >= 2) {
    const char16_t high = text[text.size() - 2];
    if (high >= 0xD800 && high <= 0xDBFF)
      return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(last) - 0xDC00);
  }
  return last;
}

bool isCjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2CEAF);
}

bool hasNonSpace(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = firstCodePoint(text.substr(i));
    if (!isUnicodeWhiteSpace(c)) return true;
    // Code points above 0xFFFF occupy two UTF-16 units; a step of one would land on the low
    // surrogate.
    i += c > 0xFFFF ? 2 : 1;
  }
  return false;
}

// Relies on the boundary list having at least one entry, even for empty text; the unsigned
// subtraction would otherwise wrap to a huge count.
std::size_t graphemeCount(std::u16string_view text) { return graphemeBoundaries(text).size() - 1; }

}  // namespace

// The limit covers only the kept graphemes, so a cut result is longer by the three dots. With
// keepEnd the dots go in front, marking the removed start.
std::u16string truncateGraphemes(std::u16string_view text, std::size_t limit, bool keepEnd) {
  if (graphemeCount(text) <= limit) return std::u16string(text);
  return keepEnd ? ellipsis + trailingGraphemes(text, limit) : leadingGraphemes(text, limit) + ellipsis;
}

std::vector<EditChangeSegment> editDisplaySegments(const std::vector<WordDiffSegment>& changes) {
  std::vector<EditChangeSegment> out;
  for (const WordDiffSegment& change : changes) {
    // Applies only when an insertion directly follows a deletion. "cat" then "dog" gets a space
    // between them, "cat " then "dog" doesn't, and neither do two CJK characters meeting at the
    // join.
    if (change.kind == WordDiffKind::inserted && !out.empty() && out.back().kind == 1) {
      const std::u16string& deleted = out.back().text;
      const std::u16string& inserted = change.text;
      // Two words the diff split apart would otherwise run together on the card.
      const bool needsSpace = hasNonSpace(deleted) && hasNonSpace(inserted) &&
                              !isUnicodeWhiteSpace(lastCodePoint(deleted)) &&
                              !isUnicodeWhiteSpace(firstCodePoint(inserted)) &&
                              (!isCjk(lastCodePoint(deleted)) || !isCjk(firstCodePoint(inserted)));
      // Kind 0 keeps the space out of both the deleted and the inserted text. The push may
      // reallocate out, so the reference to the deleted text must not be used after it.
      if (needsSpace) out.push_back(EditChangeSegment{0, u" "});
    }
    out.push_back(EditChangeSegment{static_cast<std::uint32_t>(change.kind), change.text});
  }
  // A lone unchanged segment has no change to centre on, so it keeps its first 1200 graphemes. In
  // the loop below it would count as leading context and shrink to its last 280.
  if (out.size() == 1 && out.front().kind == 0) {
    out.front().text = truncateGraphemes(out.front().text, wholeLimit, false);
    return out;
  }
  std::size_t total = 0;
  for (const auto& segment : out) total += segment.text.size();
  if (total <= wholeLimit) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EditChangeSegment& segment = out[i];
    // Changed text gets the full limit of its own while context is cut harder, so the total can
    // still exceed 1200.
    if (segment.kind != 0) {
      segment.text = truncateGraphemes(segment.text, wholeLimit, false);
    } else if (i == 0) {
      // Keeps the end, the part that touches the first change.
      segment.text = truncateGraphemes(segment.text, edgeLimit, true);
    } else if (i + 1 == out.size()) {
      segment.text = truncateGraphemes(segment.text, edgeLimit, false);
    } else if (graphemeCount(segment.text) > middleLimit) {
      // Context between two changes keeps both ends: 1000 graphemes become the first 280, "...
      // ..." and the last 280, while 560 stay whole.
      segment.text = leadingGraphemes(segment.text, edgeLimit) + ellipsis + u" " + ellipsis +
                     trailingGraphemes(segment.text, edgeLimit);
    }
  }
  return out;
}

// Rebuilds the edit fields from editResult_, clearing them first so nothing survives from an
// earlier result. It reads editTargetTooltipText and foregroundApplicationKey from the state, so
// both must be current before the call.
void DesktopWidgetViewModel::buildEditFeedback() {
  DesktopWidgetUiState& s = uiState_;
  s.editing = editSessionKind_ == 1;
  s.showsEditTarget = s.editing && !s.editTargetTooltipText.empty() &&
                      (controllerPhase_ == ControllerPhase::arming || controllerPhase_ == ControllerPhase::recording ||
                       controllerPhase_ == ControllerPhase::processing);
  s.editFeedbackPresentation = EditFeedbackPresentation::none;
  s.selectedEditFeedback.reset();
  s.editFeedbackTitle.clear();
  s.editFeedbackBody.clear();
  s.editOriginalText.clear();
  s.editResultText.clear();
  s.editChangeSegments.clear();
  s.editChangesText.clear();
  s.showsUndoEdit = false;
  s.canUndoEdit = false;
  s.editUndoRemainingMilliseconds = 0;
  s.editViewChangesText = text("DesktopWidget_EditViewChanges");
  s.editCopyText = text("Common_Copy");
  s.editUndoText = text("DesktopWidget_EditUndo");
  s.editHelpfulAccessibleName = text("DesktopWidget_EditHelpfulAccessible");
  s.editNotHelpfulAccessibleName = text("DesktopWidget_EditNotHelpfulAccessible");
  // Without a result, contentKind and mode keep the values they had on entry.
  if (!editResult_) return;
  const EditOutcome& r = *editResult_;
  s.contentKind = DesktopWidgetViewKind::editFeedback;
  s.selectedEditFeedback = r.feedback;
  s.showsUndoEdit = r.undoAvailable;
  std::int64_t remaining = undoWindowMs;
  if (r.appliedAt) {
    // An edit applied 12 seconds ago leaves 18000; after 45 seconds the negative difference is
    // clamped to 0, which also keeps the unsigned cast below in range.
    const auto left = *r.appliedAt + std::chrono::milliseconds(undoWindowMs) - platform::steadyNow();
    remaining =
        std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0, undoWindowMs);
  }
  s.editUndoRemainingMilliseconds = static_cast<std::uint32_t>(remaining);
  // A result without a target key matches any application, but a known target with an unknown
  // foreground application doesn't match.
  const bool sameTarget = !r.targetKey || (s.foregroundApplicationKey && *s.foregroundApplicationKey == *r.targetKey);
  // Kept apart from showsUndoEdit, so undo can remain shown while it can't be used.
  s.canUndoEdit = s.showsUndoEdit && sameTarget && remaining > 0;
  if (r.hasDiff) {
    s.editOriginalText = r.originalText;
    s.editResultText = r.resultText;
    s.editChangeSegments = editDisplaySegments(r.changes);
    // A diff with a count of 0 is still reported as 1, with the singular template.
    const std::int64_t count = std::max<std::int64_t>(r.changeCount, 1);
    s.editChangesText = fillTemplate(
        text(r.changeCount < 2 ? "DesktopWidget_EditChangesCount" : "DesktopWidget_EditChangesCountPlural"),
        decimalText(count));
  }
  if (r.outcome == 0) {
    s.editFeedbackPresentation = EditFeedbackPresentation::complete;
    s.mode = Mode::textActionCapsule;
    s.editFeedbackTitle = text("DesktopWidget_EditDone");
    return;
  }
  // Outcome 2 counts as changes only when there is a diff to show; without one it falls through to
  // the failure card.
  if (r.outcome == 1 || (r.outcome == 2 && r.hasDiff)) {
    s.editFeedbackPresentation = EditFeedbackPresentation::changes;
    s.mode = Mode::detailCard;
    s.editFeedbackTitle = text("DesktopWidget_EditChangesTitle");
    return;
  }
  s.editFeedbackPresentation = EditFeedbackPresentation::failed;
  s.mode = Mode::messageCard;
  // A failure without a reason is treated as 0 and gets the "not understood" capsule.
  const std::int32_t reason = r.failureReason.value_or(0);
  const auto card = [&](std::string_view title, std::string_view body) {
    s.editFeedbackTitle = text(title);
    s.editFeedbackBody = body.empty() ? u"" : text(body);
  };
  switch (reason) {
    case 0:
    case 1:
      s.mode = Mode::statusCapsule;
      card("DesktopWidget_EditNotUnderstoodTitle", "");
      break;
    case 2:
      s.mode = Mode::statusCapsule;
      card("DesktopWidget_EditNotApplicableTitle", "");
      break;
    case 3:
    case 4:
      // Must run before the assignments below: they override the mode and take the body from
      // feedbackBodyText as this call leaves it.
      buildSavedRecordingCard(false);
      s.mode = Mode::messageCard;
      s.editFeedbackTitle = text("DesktopWidget_ErrorRequestFailed");
      s.editFeedbackBody = s.feedbackBodyText;
      break;
    case 5:
      s.mode = Mode::textActionCapsule;
      card("DesktopWidget_EditSelectionTooLongCompact", "");
      s.feedbackActionText = text("DesktopWidget_EditSelectionTooLongAction");
      s.feedbackPrompt = WidgetFeedbackPrompt::dismissSelectionLimit;
      break;
    case 6:
      card("DesktopWidget_EditTargetChangedTitle", "DesktopWidget_EditTargetChangedBody");
      break;
    case 7:
      card("DesktopWidget_EditApplyFailedTitle", "DesktopWidget_EditApplyFailedBody");
      break;
    // Reasons outside 0 to 7 end here, with the messageCard mode set above.
    default:
      card("DesktopWidget_EditCouldNotProcessTitle", "DesktopWidget_EditCouldNotProcessBody");
      break;
  }
}

}  // namespace murmurquill
