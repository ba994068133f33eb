#include "Services/Dictation/DictationAttempt.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

bool isCSpace(unsigned char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string_view triggerSourceName(ActivationSource source, bool pushToTalk) noexcept {
  if (source == ActivationSource::toolkitClick) return "toolkit_click";
  return pushToTalk ? "hotkey" : "hands_free";
}

std::string_view editTriggerSourceName(const DictationSession& session) noexcept {
  const bool pushToTalk = session.interaction == RecordingInteraction::pushToTalk;
  if (session.intent == RecordingIntent::edit && session.activationSource == ActivationSource::hotkey) {
    return pushToTalk ? "edit_hotkey" : "edit_hands_free";
  }
  return triggerSourceName(session.activationSource, pushToTalk);
}

std::string_view recordingModeName(const DictationSession& session) noexcept {
  if (session.activationSource == ActivationSource::toolkitClick) return "click_to_record";
  if (session.intent == RecordingIntent::edit) return "edit";
  return session.interaction == RecordingInteraction::pushToTalk ? "push_to_talk" : "hands_free";
}

AttemptContext attemptContextOf(const DictationSession& session) {
  AttemptContext context;
  context.sessionId = session.sessionId;
  context.startTime = session.startedAt;
  context.intent = session.intent;
  context.practice = session.practice;
  context.triggerSource = std::string(editTriggerSourceName(session));
  context.recordingMode = std::string(recordingModeName(session));
  context.language = session.settings.language;
  context.model = session.settings.sttModel;
  context.scenario = session.settings.scenario;
  context.sourceApplication = session.target.application;
  context.sourceWindow = session.target.window;
  context.sourceFieldIdentity = session.target.elementKey;
  context.sourcePage = session.target.browserPage;
  return context;
}

bool isBlankText(std::string_view text) noexcept {
  for (const char c : text) {
    if (!isCSpace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::vector<std::string> splitCommaSeparated(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    std::string_view piece =
        text.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    while (!piece.empty() && isCSpace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && isCSpace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return pieces;
}

std::uint64_t countSelectionWords(std::string_view text) noexcept {
  std::uint64_t words = 0;
  bool afterSpace = true;
  for (const char c : text) {
    if (c == ' ') {
      afterSpace = true;
    } else {
      if (afterSpace) ++words;
      afterSpace = false;
    }
  }
  return words;
}

std::uint64_t countUtf8CodePoints(std::string_view text) noexcept {
  std::uint64_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
      length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      length = 4, minimum = 0x10000, value = lead & 0x07;
    }
    bool wellFormed = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        wellFormed = false;
      } else {
        value = (value << 6) | (next & 0x3F);
      }
    }
    if (wellFormed && (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) wellFormed = false;
    ++count;
    i += wellFormed ? length : 1;
  }
  return count;
}

std::string transcriptionErrorKey(std::int32_t kind) {
  switch (kind) {
    case 0:
    case 5:
      return "Transcription.InvalidResponse";
    case 1:
      return "Transcription.AuthenticationFailed";
    case 2:
      return "Transcription.ConnectionTimeout";
    case 3:
      return "Transcription.NetworkFailed";
    case 4:
      return "Transcription.ServerFailed";
    case 6:
      return "Transcription.ResultTimeout";
    case 7:
      return "Transcription.Cancelled";
    default:
      return "Transcription.Failed";
  }
}

std::string errorReasonName(std::string_view errorKey) {
  struct Entry {
    std::string_view key;
    std::string_view name;
  };
  static constexpr Entry table[] = {
      {"Transcription.AuthenticationFailed", "authentication"},
      {"Transcription.ConnectionTimeout", "connection_timeout"},
      {"Transcription.ResultTimeout", "transcription_timeout"},
      {"Transcription.InvalidResponse", "invalid_response"},
      {"Transcription.ServerFailed", "server"},
      {"Transcription.NetworkFailed", "network"},
      {"Transcription.Unavailable", "unavailable"},
      {"Insertion.InvalidTarget", "invalid_target"},
      {"Insertion.InvalidText", "invalid_text"},
      {"Insertion.PasteFailed", "paste_failed"},
      {"Insertion.PasteUnverified", "paste_unverified"},
      {"Insertion.ManualCopyAvailable", "automatic_insert_unavailable"},
      {"Insertion.RestartApplication", "automatic_insert_unavailable"},
      {"Insertion.Failed", "insertion_failed"},
  };
  for (const auto& entry : table) {
    if (entry.key == errorKey) return std::string(entry.name);
  }
  return "unknown";
}

std::string transcriptionModeName(std::string_view transport) {
  if (transport.empty() || transport == "websocket" || transport == "websocket-v2") return "streaming_ogg";
  return std::string(transport);
}

std::string_view editFailureKindName(EditFailureKind kind) noexcept {
  switch (kind) {
    case EditFailureKind::couldNotEdit:
      return "could_not_edit";
    case EditFailureKind::notUnderstood:
      return "not_understood";
    case EditFailureKind::notApplicable:
      return "not_applicable";
    case EditFailureKind::processingFailed:
      return "processing_failed";
    case EditFailureKind::invalidResponse:
      return "invalid_response";
    case EditFailureKind::selectionTooLong:
      return "selection_too_long";
    case EditFailureKind::targetChanged:
      return "target_changed";
    case EditFailureKind::applyFailed:
      break;
  }
  return "apply_failed";
}

EditFailureKind editFailureKindFromReason(std::int32_t editAction, const std::optional<std::string>& reason) {
  if (editAction == static_cast<std::int32_t>(TranscriptionEditAction::unclear)) return EditFailureKind::couldNotEdit;
  if (!reason) return EditFailureKind::notUnderstood;
  const std::string& r = *reason;
  if (r == "not_applicable") return EditFailureKind::notApplicable;
  if (r == "processing_failed") return EditFailureKind::processingFailed;
  if (r == "selection_too_long" || r == "text_too_long" || r == "too_many_words" || r == "max_words_exceeded") {
    return EditFailureKind::selectionTooLong;
  }
  return EditFailureKind::notUnderstood;
}

HistoryMetadata editMetadata(const SessionEditSelection& selection, std::int64_t nowMs) {
  HistoryMetadata metadata;
  if (selection.selectedText.empty()) return metadata;
  const std::string now = std::to_string(nowMs);
  metadata["edit_original_text"] = selection.selectedText;
  metadata["edit_selected_text"] = selection.selectedText;
  metadata["edit_original_text_updated_at_ms"] = now;
  metadata["edit_selected_text_updated_at_ms"] = now;
  metadata["edit_target_source"] =
      selection.source == EditSelectionSource::Clipboard ? "clipboard_selection" : "selection";
  if (!selection.textBeforeCursor.empty()) metadata["edit_text_before_cursor"] = selection.textBeforeCursor;
  if (!selection.textAfterCursor.empty()) metadata["edit_text_after_cursor"] = selection.textAfterCursor;
  const auto appName = platform::utf16ToUtf8(selection.application.displayName);
  if (appName && !appName->empty()) metadata["edit_target_app_name"] = *appName;
  if (!selection.application.appUserModelId.empty()) {
    metadata["edit_target_bundle_id"] = selection.application.appUserModelId;
  } else if (!selection.application.normalizedExecutablePath.empty()) {
    metadata["edit_target_bundle_id"] = selection.application.normalizedExecutablePath;
  }
  return metadata;
}

std::optional<SessionEditSelection> editSelectionFromMetadata(const HistoryMetadata& metadata) {
  const auto value = [&](const char* key) {
    const auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
  };
  SessionEditSelection selection;
  selection.selectedText = value("edit_selected_text");
  if (selection.selectedText.empty()) selection.selectedText = value("edit_original_text");
  if (isBlankText(selection.selectedText)) return std::nullopt;
  selection.source =
      value("edit_target_source") == "clipboard_selection" ? EditSelectionSource::Clipboard : EditSelectionSource::Uia;
  selection.textBeforeCursor = value("edit_text_before_cursor");
  selection.textAfterCursor = value("edit_text_after_cursor");
  // Metadata is read back from storage: a name that no longer converts is left out, not guessed.
  selection.application.displayName = platform::utf8ToUtf16(value("edit_target_app_name")).value_or(std::u16string());
  selection.application.normalizedExecutablePath = value("edit_target_bundle_id");
  return selection;
}

TranscriptionResult withDictionaryTerms(TranscriptionResult result, IDictionaryDataSession* dictionary) {
  if (!dictionary || !result.text) return result;
  std::optional<std::string> applied;
  try {
    applied = dictionary->applyTerms(*result.text);
  } catch (...) {
    writeRecordingDiagnostic("stage=dictionary_terms_failed kept=transcript reason=", platform::currentExceptionKind());
  }
  if (applied && platform::isWellFormedUtf8(*applied)) {
    result.dictionaryTermsApplied = *applied != *result.text;
    result.text = std::move(*applied);
  }
  return result;
}

}  // namespace murmurquill
