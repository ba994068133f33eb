/*
 * Turns the widget's state structures into the JSON the page reads, and checks the JSON the page
 * sends back. `writeViewState` is the widest path: it builds the nested arrays and objects first,
 * takes the menu from `buildWidgetContextMenu` and the prompt from `writeLearningPrompt`, then
 * puts them into one object. The menu's item list and the availability check share one table, so
 * they cannot disagree. In the other direction, `parseLearningPrompt` and
 * `validateMenuCommandParameters` throw on malformed input, and the text of the error depends on
 * the order of their checks. Nothing here keeps state between calls.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"

#include <array>
#include <limits>
#include <optional>
#include <stdexcept>

#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Base64.h"

namespace murmurquill {
namespace {

using nlohmann::json;

// Up to this value a double holds each whole number exactly, so a generation survives a reader
// that keeps numbers as doubles. 9007199254740991 passes and 9007199254740992 is refused.
constexpr std::uint64_t largestGeneration = 9007199254740991ULL;  // 2^53 - 1

// One unpaired surrogate empties the whole text, not just the bad unit. The JSON library throws
// when it serializes a string that is not valid UTF-8, so UTF-16 texts have to pass through here
// before they enter a document.
std::string utf8(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

json texts(const std::vector<std::u16string>& values) {
  // Starting from an array makes an empty list come out as [], where a default-constructed json
  // would be null.
  json out = json::array();
  for (const auto& value : values) out.push_back(utf8(value));
  return out;
}

// `id` is a view, so it must point at text that outlives the table, as the string literals below
// do.
struct MenuItem {
  std::string_view id;
  bool duringOnboarding;
};
// The order here is the order of "items" in the document. An entry marked true stays available
// when the scene is not 0.
constexpr std::array<MenuItem, 6> menuItems{{{"hideTemporarily", false},
                                             {"openSettings", false},
                                             {"microphone", true},
                                             {"openTranscriptHistory", false},
                                             {"pasteLastTranscript", false},
                                             {"clipboard", false}}};

// `at` throws 403 for a missing key and 304 for a value that is not an object. The const
// operator[] requires the key to exist, so it would not do for input from the page.
const json& member(const json& params, const char* key) { return params.at(key); }

void checkGeneration(const json& params, const char* key) {
  const json& value = member(params, key);
  // Parsed JSON stores 5 as unsigned, while a json built from a C++ int stores it as signed; both
  // forms pass. A double is refused even when whole, such as 5.0. The type test comes first so
  // that a string gets the error below and not the library's type error.
  const bool integer = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!integer || value.get<std::uint64_t>() > largestGeneration) {
    throw std::invalid_argument("Invalid DesktopWidget menu generation");
  }
}

}  // namespace

nlohmann::json writeLearningPrompt(const std::optional<LearningPrompt>& prompt) {
  if (!prompt) return nullptr;
  // Kind 0 is "learned", and any other kind is written as "selfLearningOff". The kind also decides
  // the name of the number's member, and `parseLearningPrompt` relies on the same pairing.
  if (prompt->kind == 0) {
    return json{{"kind", "learned"}, {"itemId", static_cast<std::int64_t>(prompt->value)}};
  }
  return json{{"kind", "selfLearningOff"}, {"sentences", static_cast<std::int64_t>(prompt->value)}};
}

LearningPrompt parseLearningPrompt(const nlohmann::json& value) {
  const std::string kind = value.at("kind").get<std::string>();
  // The kind is settled before the number is looked up, so an unknown kind fails with the prompt
  // error even if a valid "itemId" is present.
  const char* key = kind == "learned" ? "itemId" : kind == "selfLearningOff" ? "sentences" : nullptr;
  if (key == nullptr) throw std::invalid_argument("Invalid dictionary learning prompt");
  const json& number = value.at(key);
  // Called for its exception alone: the result is dropped, and "4" as a string fails here with the
  // library's own text instead of the prompt error.
  if (!number.is_number()) number.get<std::int64_t>();  // the library's type error 302
  // The prompt is written back as a signed number, so its value stays within one.
  const std::optional<std::uint64_t> read = widgetWholeNumber(number);
  // The upper bound matters for values that fit unsigned but not signed: 9.3e18 is below 2^64 yet
  // above 9223372036854775807, and the cast in `writeLearningPrompt` would turn it negative.
  if (!read || *read == 0 || *read > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw std::invalid_argument("Invalid dictionary learning prompt");
  }
  return LearningPrompt{*read, static_cast<std::uint8_t>(kind == "learned" ? 0 : 1)};
}

// An id outside the table is unavailable in each scene. With scene 1, "microphone" gives true and
// "openSettings" false; with scene 0 both give true.
bool isContextMenuItemAvailable(const WidgetContextMenuState& menu, std::string_view id) {
  for (const MenuItem& item : menuItems) {
    if (item.id == id) return menu.scene == 0 || item.duringOnboarding;
  }
  return false;
}

nlohmann::json buildWidgetContextMenu(const WidgetContextMenuState& menu) {
  json tones = json::array();
  for (const WidgetToneOption& tone : menu.toneOptions) {
    tones.push_back({{"id", tone.id}, {"name", tone.name}, {"selected", tone.selected}});
  }
  json items = json::array();
  for (const MenuItem& item : menuItems) {
    // Going through the public check keeps the list the page shows equal to what
    // `isContextMenuItemAvailable` answers for the same state.
    if (isContextMenuItemAvailable(menu, item.id)) items.push_back(item.id);
  }
  json microphones = json::array();
  for (const WidgetMicrophoneOption& option : menu.microphoneOptions) {
    microphones.push_back({{"optionId", option.optionId},
                           {"labelText", utf8(option.labelText)},
                           {"accessibleName", utf8(option.accessibleName)},
                           {"isEnabled", option.isEnabled},
                           {"isSelected", option.isSelected}});
  }
  // The braces make an object because each element is a pair that starts with a string. The three
  // arrays are moved in and must not be used afterwards. Any scene other than 0 is written
  // "onboarding".
  return json{{"hideTemporarilyText", utf8(menu.hideTemporarilyText)},
              {"settingsText", utf8(menu.settingsText)},
              {"toneOptions", std::move(tones)},
              {"toneApp", menu.toneApp},
              {"toneTitle", utf8(menu.toneTitle)},
              {"toneTooltip", utf8(menu.toneTooltip)},
              {"scene", menu.scene != 0 ? "onboarding" : "regular"},
              {"items", std::move(items)},
              {"pasteLastTranscriptText", utf8(menu.pasteLastTranscriptText)},
              {"microphoneText", utf8(menu.microphoneText)},
              {"transcriptHistoryText", utf8(menu.transcriptHistoryText)},
              {"microphoneInUseText", utf8(menu.microphoneInUseText)},
              {"effectiveMicrophoneText", utf8(menu.effectiveMicrophoneText)},
              {"effectiveMicrophoneAccessibleName", utf8(menu.effectiveMicrophoneAccessibleName)},
              {"bindingGeneration", menu.bindingGeneration},
              {"microphoneRevision", menu.microphoneRevision},
              {"canHideTemporarily", menu.canHideTemporarily},
              {"microphoneOptions", std::move(microphones)}};
}

nlohmann::json writeClipboardMenu(const ClipboardCardModel& card) {
  json children = json::array();
  for (const ClipboardCardItem& item : card.items) {
    json child{{"id", item.id},
               {"labelText", utf8(item.labelText)},
               {"isSectionHeading", item.isSectionHeading},
               {"hasSeparatorBefore", item.hasSeparatorBefore}};
    // A row of kind `none` gets no "previewKind" member at all, not a null, so a reader has to
    // test for its presence. Without a default label, a compiler that checks enum switches can
    // report a new kind.
    switch (item.previewKind) {
      case ClipboardPreviewKind::text:
        child["previewKind"] = "text";
        break;
      case ClipboardPreviewKind::link:
        child["previewKind"] = "link";
        break;
      case ClipboardPreviewKind::image:
        child["previewKind"] = "image";
        break;
      case ClipboardPreviewKind::none:
        break;
    }
    // The row is moved away here, so members have to be added before this step.
    children.push_back(std::move(child));
  }
  return json{{"id", "clipboard"}, {"labelText", utf8(card.title)}, {"children", std::move(children)}};
}

// Checks the form of the parameters alone; whether the generation is current or an id exists is
// not decided here.
bool validateMenuCommandParameters(std::string_view command, const nlohmann::json& params) {
  if (command == "desktopWidget.selectTone") {
    // The count and the three lookups below together demand exactly these keys: a fourth member
    // fails the count, and a misspelled one among three fails in `member` with 403.
    if (!params.is_object() || params.size() != 3) throw std::invalid_argument("Invalid Tone menu parameters");
    const json& generation = member(params, "expectedBindingGeneration");
    // Unlike `checkGeneration`, this sets no upper bound and has its own error text. The sign is
    // tested because -1 would otherwise pass as an integer.
    if (!generation.is_number_unsigned() && !(generation.is_number_integer() && generation.get<std::int64_t>() >= 0)) {
      throw std::invalid_argument("Invalid Tone menu parameters");
    }
    for (const char* key : {"appId", "toneId"}) {
      // `get_ref` reads the string without copying it. For a value that is not a string it throws
      // type error 303, where `get` would throw 302.
      const std::string& id = member(params, key).get_ref<const std::string&>();
      // The length counts UTF-8 bytes, not characters: 128 pass and 129 fail.
      if (id.empty() || id.size() > 128) throw std::invalid_argument("Invalid Tone menu ID");
    }
    return true;
  }
  if (command == "desktopWidget.selectContextMenuMicrophone") {
    if (!params.is_object() || params.size() != 3) throw std::invalid_argument("Invalid DesktopWidget menu parameters");
    checkGeneration(params, "expectedBindingGeneration");
    // The revision follows the generation's rules and shares its error text, so the message alone
    // does not tell which of the two was wrong.
    checkGeneration(params, "expectedMicrophoneRevision");
    const std::string id = member(params, "optionId").get<std::string>();
    if (id.empty() || id.size() > 4096) throw std::invalid_argument("Invalid microphone option ID");
    return true;
  }
  if (command == "desktopWidget.activateContextMenuAction") {
    if (!params.is_object() || params.size() != 2) throw std::invalid_argument("Invalid DesktopWidget menu parameters");
    checkGeneration(params, "expectedBindingGeneration");
    const std::string action = member(params, "action").get<std::string>();
    // These are the actions of this command, not the ids of `menuItems`: "openTone" is accepted
    // although the table lacks it, while "microphone" and "clipboard" are refused.
    for (const char* known :
         {"hideTemporarily", "openSettings", "openTone", "openTranscriptHistory", "pasteLastTranscript"}) {
      if (action == known) return true;
    }
    throw std::invalid_argument("Unknown DesktopWidget menu action");
  }
  // For other commands the parameters are not looked at, so they may have any JSON type.
  return false;
}

void trackWidgetClipboardPaste(IMetrics& metrics, const std::string& operationId, std::optional<bool> carriedOut) {
  MetricEvent event;
  // The presence of `carriedOut` picks the event, and its value fills "result": nothing gives a
  // start without a result, false gives "failure", true gives "unknown". Both events of one paste
  // need the same operation id to be matched.
  event.name = carriedOut ? "clipboard_paste_result" : "clipboard_paste_started";
  event.properties["operation_id"] = operationId;
  // The explicit std::string fixes the type the property holds; readers fetch it with
  // std::get<std::string>.
  event.properties["entry"] = std::string("ball_menu");
  if (carriedOut) event.properties["result"] = std::string(*carriedOut ? "unknown" : "failure");
  metrics.track(std::move(event));
}

nlohmann::json writeViewState(const DesktopWidgetUiState& s) {
  json segments = json::array();
  for (const EditChangeSegment& segment : s.editChangeSegments) {
    // `pageName` receives the whole segment, and a kind outside its table, such as 9, comes out as
    // "unchanged".
    segments.push_back({{"kind", pageName(segment)}, {"text", utf8(segment.text)}});
  }
  json groups = json::array();
  for (const auto& group : s.tooltipShortcutKeyGroups) groups.push_back(texts(group));
  json suffixParts = json::array();
  for (const LearnedSuffixPart& part : s.learnedSuffixParts) {
    suffixParts.push_back({{"text", utf8(part.text)}, {"corrected", part.corrected}});
  }
  // Stays null when no reminder is set, so the member is present either way.
  json reminder = nullptr;
  if (s.learnedLanguageReminder) {
    reminder = {{"id", s.learnedLanguageReminder->id},
                {"isRemoving", s.learnedLanguageReminder->isRemoving},
                {"hasError", s.learnedLanguageReminder->hasError}};
  }
  // Sizes are raised to 0 before the cast, since -1 as an unsigned 32-bit number would be
  // 4294967295.
  json icon{{"key", s.appIcon.key},
            {"width", static_cast<std::uint32_t>(std::max(s.appIcon.width, 0))},
            {"height", static_cast<std::uint32_t>(std::max(s.appIcon.height, 0))},
            {"bgraBase64", platform::crypto::encodeBase64(std::span<const std::uint8_t>(s.appIcon.bgra))},
            {"isFallback", s.appIcon.isFallback}};
  json selected = nullptr;
  // The condition asks whether an answer exists, not what it is: a stored false must be written as
  // false, and null means no answer yet.
  if (s.selectedEditFeedback) selected = *s.selectedEditFeedback;
  // Three members are derived from the view kind and not stored in the state: `recording` feeds
  // the indicator, `fallback` both the actions and the layout. For any other kind all three are
  // false.
  const bool recording = s.contentKind == DesktopWidgetViewKind::recording;
  const bool fallback = s.contentKind == DesktopWidgetViewKind::lastDictationFallback;
  // The order of the lines does not reach the page, because the library keeps object keys sorted.
  // A member added or removed here changes the count of 84 that the tests pin.
  return json{
      {"mode", pageName(s.mode)},
      {"contentKind", pageName(s.contentKind)},
      {"editFeedbackPresentation", pageName(s.editFeedbackPresentation)},
      {"feedbackPrompt", pageName(s.feedbackPrompt)},
      {"selectedEditFeedback", std::move(selected)},
      {"appIcon", std::move(icon)},
      {"applicationName", utf8(s.applicationName)},
      {"primaryText", utf8(s.primaryText)},
      {"feedbackActionText", utf8(s.feedbackActionText)},
      {"isFeedbackActionEnabled", s.isFeedbackActionEnabled},
      {"feedbackBodyText", utf8(s.feedbackBodyText)},
      {"openHistoryText", utf8(s.openHistoryText)},
      {"contextMenu", buildWidgetContextMenu(s.contextMenu)},
      {"showsErrorCard", s.showsErrorCard},
      {"showsOpenHistory", s.showsOpenHistory},
      {"stillWorkingText", utf8(s.stillWorkingText)},
      {"editTargetTooltipText", utf8(s.editTargetTooltipText)},
      {"editFeedbackTitle", utf8(s.editFeedbackTitle)},
      {"editFeedbackBody", utf8(s.editFeedbackBody)},
      {"editOriginalText", utf8(s.editOriginalText)},
      {"editResultText", utf8(s.editResultText)},
      {"editChangeSegments", std::move(segments)},
      {"editChangesText", utf8(s.editChangesText)},
      {"editViewChangesText", utf8(s.editViewChangesText)},
      {"editCopyText", utf8(s.editCopyText)},
      {"editUndoText", utf8(s.editUndoText)},
      {"editHelpfulAccessibleName", utf8(s.editHelpfulAccessibleName)},
      {"editNotHelpfulAccessibleName", utf8(s.editNotHelpfulAccessibleName)},
      {"shortcutText", utf8(s.shortcutText)},
      {"tooltipPrefix", utf8(s.tooltipPrefix)},
      {"tooltipShortcut", utf8(s.tooltipShortcut)},
      {"tooltipShortcutKeyGroups", std::move(groups)},
      {"tooltipShortcutSeparator", utf8(s.tooltipShortcutSeparator)},
      {"tooltipSuffix", utf8(s.tooltipSuffix)},
      {"tooltipText", utf8(s.tooltipText)},
      {"accessibleName", utf8(s.accessibleName)},
      {"endRecordingButtonAccessibleName", utf8(s.endRecordingButtonAccessibleName)},
      {"dismissButtonAccessibleName", utf8(s.dismissButtonAccessibleName)},
      {"fallbackTitle", utf8(s.fallbackTitle)},
      {"fallbackText", utf8(s.fallbackText)},
      {"fallbackDictationId", s.fallbackDictationId},
      {"fallbackBodyText", utf8(s.fallbackBodyText)},
      {"fallbackCopyText", utf8(s.fallbackCopyText)},
      {"fallbackCopiedText", utf8(s.fallbackCopiedText)},
      {"fallbackCloseAccessibleName", utf8(s.fallbackCloseAccessibleName)},
      {"newMicrophoneOptionId", s.newMicrophoneOptionId},
      {"newMicrophonePromptRevision", s.newMicrophonePromptRevision},
      {"clipboardPromptSerial", s.clipboardPromptSerial},
      {"newMicrophoneTitle", utf8(s.newMicrophoneTitle)},
      {"learningPrompt", writeLearningPrompt(s.learningPrompt)},
      {"learnedBody", utf8(s.learnedBody)},
      {"learnedAction", utf8(s.learnedAction)},
      {"learnedSuppress", utf8(s.learnedSuppress)},
      {"learnedLanguageReminder", std::move(reminder)},
      {"learnedPrefix", utf8(s.learnedPrefix)},
      {"learnedRemoved", utf8(s.learnedRemoved)},
      {"learnedInserted", utf8(s.learnedInserted)},
      {"learnedSuffix", utf8(s.learnedSuffix)},
      {"learnedSuffixParts", std::move(suffixParts)},
      {"newMicrophoneBody", utf8(s.newMicrophoneBody)},
      {"useNewMicrophoneText", utf8(s.useNewMicrophoneText)},
      {"keepCurrentMicrophoneText", utf8(s.keepCurrentMicrophoneText)},
      {"microphoneNoticeId", s.microphoneNoticeId},
      {"actionKind", pageName(s.actionKind)},
      {"actionText", utf8(s.actionText)},
      {"isVisible", s.isVisible},
      {"isExpanded", s.isExpanded},
      {"allowsPrimaryAction", s.allowsPrimaryAction},
      {"isTooltipVisible", s.isTooltipVisible},
      {"followsPointerScreen", s.followsPointerScreen},
      {"expandsToReadyOnHover", s.expandsToReadyOnHover},
      {"pausesTransientDismissOnHover", s.pausesTransientDismissOnHover},
      {"preservesTransientDismissRemaining", s.preservesTransientDismissRemaining},
      {"showsEndRecordingButton", s.showsEndRecordingButton},
      {"isWaveformMuted", s.isWaveformMuted},
      {"showsEditTarget", s.showsEditTarget},
      {"showsUndoEdit", s.showsUndoEdit},
      {"canUndoEdit", s.canUndoEdit},
      {"showsNewMicrophonePrompt", s.showsNewMicrophonePrompt},
      {"editUndoRemainingMilliseconds", s.editUndoRemainingMilliseconds},
      {"showsRecordingIndicator", recording},
      {"showsFallbackActions", fallback},
      {"usesFallbackLayout", fallback},
      {"transientDismissDelayMilliseconds", s.transientDismissDelayMilliseconds},
  };
}

}  // namespace murmurquill
