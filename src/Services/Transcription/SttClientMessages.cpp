/*
 * Builds the four JSON messages of a transcription stream and the string escaping behind them. The
 * config and start builders fill an ordered JSON object member by member, so the order of the
 * assignments is the order on the wire, and moving a line changes the bytes. A dictation and an
 * edit take different helpers for the "context" object, and both helpers can leave it out. The
 * functions share no state and work from the request alone.
 */
#include "Services/Transcription/SttClientMessages.h"

#include <nlohmann/json.hpp>

#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

const char* fieldKindName(TargetFieldKind kind) { return kind == TargetFieldKind::search ? "search" : "text"; }

// Tone members are written for ordinary dictations with a known target application only.
bool writesTone(const TranscriptionRequest& request) {
  // Any invocation context that is present turns the tone off, not just onboardingPractice.
  return request.intent == RecordingIntent::dictation && !request.invocationContext && !request.toneAppId.empty();
}

void addDictationContext(OrderedJson& message, const TranscriptionRequest& request, bool toneWritten) {
  const bool hasApp = toneWritten || request.fieldKind.has_value();
  // With neither app details nor text, the "context" member is left out rather than sent as an
  // empty object.
  if (!hasApp && request.textBeforeCursor.empty()) return;
  OrderedJson context = OrderedJson::object();
  if (!request.textBeforeCursor.empty()) context["text_before_cursor"] = request.textBeforeCursor;
  if (hasApp) {
    OrderedJson app = OrderedJson::object();
    if (toneWritten) app["bundle_id"] = request.toneAppId;
    if (request.fieldKind) app["field_kind"] = fieldKindName(*request.fieldKind);
    context["app"] = std::move(app);
  }
  message["context"] = std::move(context);
}

void addEditContext(OrderedJson& message, const TranscriptionRequest& request) {
  if (!request.editContext) return;
  const EditContext& edit = *request.editContext;
  OrderedJson app = OrderedJson::object();
  // The field is always sent; a name that is not valid UTF-16 goes as an empty one.
  app["name"] = platform::utf16ToUtf8(edit.appName).value_or(std::string());
  app["bundle_id"] = edit.bundleId;
  if (request.fieldKind) app["field_kind"] = fieldKindName(*request.fieldKind);
  OrderedJson context = OrderedJson::object();
  context["selected_text"] = edit.selectedText;
  context["text_before_cursor"] = edit.textBeforeCursor;
  context["text_after_cursor"] = edit.textAfterCursor;
  context["language"] = edit.language;
  context["app"] = std::move(app);
  message["context"] = std::move(context);
}

}  // namespace

std::string makeConfigMessage(const TranscriptionRequest& request) {
  OrderedJson message = OrderedJson::object();
  message["type"] = "config";
  message["scenario"] = request.scenario;
  message["languages"] = OrderedJson::array({request.language});
  message["model"] = request.model;
  // An edit sends false even when the request's flag is set.
  message["use_dictionary"] = request.useDictionary && request.intent == RecordingIntent::dictation;
  message["source"] = "windows";
  return dump(message);
}

std::string makeAudioStartMessage(const TranscriptionRequest& request) {
  OrderedJson message = OrderedJson::object();
  message["type"] = "audio_start";
  message["format"] = "ogg";
  message["sample_rate"] = request.audio.sampleRate;
  if (request.historyEntryId) message["history_id"] = *request.historyEntryId;
  message["audio_id"] = transcriptionAudioId(request);
  message["mode"] = request.intent == RecordingIntent::edit ? "edit" : "dictate";
  if (request.invocationContext == InvocationContext::onboardingPractice) {
    message["invocation_context"] = "onboarding_practice";
  }
  // Decided once, so that "tone_app_id" and the context's "bundle_id" are either both written or
  // both absent.
  const bool toneWritten = writesTone(request);
  if (toneWritten) {
    message["tone_app_id"] = request.toneAppId;
    if (!request.toneId.empty()) message["tone_id"] = request.toneId;
  }
  if (request.intent == RecordingIntent::dictation) {
    addDictationContext(message, request, toneWritten);
  } else if (request.intent == RecordingIntent::edit) {
    addEditContext(message, request);
  }
  return dump(message);
}

std::string makeAudioEndMessage() { return R"({"type":"audio_end"})"; }

std::string makeAudioCancelMessage() { return R"({"type":"audio_cancel"})"; }

void appendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 8);
  out += dump(OrderedJson(std::string(text)));
}

}  // namespace murmurquill
