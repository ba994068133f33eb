/*
 * Pins the exact bytes of the client messages, so that a changed member order, a stray comma or a
 * missing member fails a comparison. Two request factories give a plain dictation and a plain
 * edit; each table case changes a fresh request and compares the built message with a literal. The
 * start message cases share a common head and the session's audio id, and spell out what follows.
 * Further tests check the constant messages, the string escaping and malformed text inside a full
 * message.
 */
#include "Services/Transcription/SttClientMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace murmurquill {
namespace {

// A dictation as the controller builds it with the shipped settings.
TranscriptionRequest dictation() {
  // The intent, the dictionary flag and the sample rate keep their defaults. The expected texts
  // below rely on these being a dictation, true and 16000.
  TranscriptionRequest request;
  // These bytes must agree with sessionAudioId below: each becomes two lower-case hex digits, with
  // dashes after bytes 4, 6, 8 and 10, so 0x4d, 0xef is written as "4def".
  request.sessionId.bytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef,
                             0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  request.scenario = "default";
  request.language = "en";
  return request;
}

TranscriptionRequest edit() {
  TranscriptionRequest request = dictation();
  request.intent = RecordingIntent::edit;
  // The values are positional: application name, bundle id, selected text, text before the cursor,
  // text after it, language. Reordering the fields of EditContext would silently mix up the
  // strings here.
  request.editContext = EditContext{u"Notes", "com.example.notes", "old text", "before", "after", "de"};
  return request;
}

// Expected whenever a request carries no audio id of its own, because the id is then derived from
// the session id.
constexpr std::string_view sessionAudioId = R"("audio_id":"12345678-9abc-4def-8001-020304050607")";

struct Case {
  std::string_view name;
  // A factory rather than a finished request, so a case can adjust its own copy inside a lambda
  // without affecting its neighbours.
  std::function<TranscriptionRequest()> request;
  // Owns its text, because the start message cases join theirs at run time from head, id and a
  // tail.
  std::string expected;
};

TEST(SttConfigMessage, IsWrittenByteForByte) {
  const Case cases[] = {
      {"defaults ask for the dictionary", dictation,
       R"({"type":"config","scenario":"default","languages":["en"],"model":"","use_dictionary":true,"source":"windows"})"},
      {"an edit never asks for the dictionary", edit,
       R"({"type":"config","scenario":"default","languages":["en"],"model":"","use_dictionary":false,"source":"windows"})"},
      {"a cleared dictionary flag is sent as false",
       [] {
         auto r = dictation();
         r.useDictionary = false;
         return r;
       },
       R"({"type":"config","scenario":"default","languages":["en"],"model":"","use_dictionary":false,"source":"windows"})"},
      {"two joined languages stay one element",
       [] {
         auto r = dictation();
         // The comma inside the setting must not split it: the result is ["en,de"], not
         // ["en","de"].
         r.language = "en,de";
         r.model = "fast-v2";
         return r;
       },
       R"({"type":"config","scenario":"default","languages":["en,de"],"model":"fast-v2","use_dictionary":true,"source":"windows"})"},
      {"empty settings are sent as empty strings", [] { return TranscriptionRequest{}; },
       R"({"type":"config","scenario":"","languages":[""],"model":"","use_dictionary":true,"source":"windows"})"},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure. EXPECT_EQ does not stop the loop, so one run can report
    // several broken cases.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeConfigMessage(c.request()), c.expected);
  }
}

TEST(SttAudioStartMessage, IsWrittenByteForByte) {
  // Ends with a comma so that either "history_id" or "audio_id" can follow directly.
  const std::string head = R"({"type":"audio_start","format":"ogg","sample_rate":16000,)";
  const std::string id(sessionAudioId);
  const Case cases[] = {
      {"a plain dictation ends after its mode", dictation, head + id + R"(,"mode":"dictate"})"},
      {"a tone app without tone id, field kind or text gives a context with the bundle id only",
       [] {
         auto r = dictation();
         r.toneAppId = "com.example.mail";
         return r;
       },
       head + id +
           R"(,"mode":"dictate","tone_app_id":"com.example.mail","context":{"app":{"bundle_id":"com.example.mail"}}})"},
      {"a tone id follows the tone app",
       [] {
         auto r = dictation();
         r.toneAppId = "com.example.mail";
         r.toneId = "formal";
         // The kind with the number 0 must come out as "text", the name fieldKindName gives to
         // every kind other than search.
         r.fieldKind = TargetFieldKind{0};
         return r;
       },
       head + id +
           R"(,"mode":"dictate","tone_app_id":"com.example.mail","tone_id":"formal","context":{"app":{"bundle_id":"com.example.mail","field_kind":"text"}}})"},
      {"a tone id without tone app is not sent",
       [] {
         auto r = dictation();
         // Without a tone app writesTone is false, so the tone id is dropped and no context is
         // written.
         r.toneId = "formal";
         return r;
       },
       head + id + R"(,"mode":"dictate"})"},
      {"only a search field kind gives an app object with it",
       [] {
         auto r = dictation();
         r.fieldKind = TargetFieldKind::search;
         return r;
       },
       head + id + R"(,"mode":"dictate","context":{"app":{"field_kind":"search"}}})"},
      {"text before the cursor and a field kind are separated by one comma",
       [] {
         auto r = dictation();
         r.fieldKind = TargetFieldKind::search;
         r.textBeforeCursor = "Dear Sam,";
         return r;
       },
       head + id + R"(,"mode":"dictate","context":{"text_before_cursor":"Dear Sam,","app":{"field_kind":"search"}}})"},
      {"text before the cursor alone has no app object",
       [] {
         auto r = dictation();
         r.textBeforeCursor = "Hi";
         return r;
       },
       head + id + R"(,"mode":"dictate","context":{"text_before_cursor":"Hi"}})"},
      {"onboarding practice never carries the tone",
       [] {
         auto r = dictation();
         // This alone makes writesTone false. With no field kind or text either, the whole context
         // disappears along with the tone members.
         r.invocationContext = InvocationContext::onboardingPractice;
         r.toneAppId = "com.example.mail";
         r.toneId = "formal";
         return r;
       },
       head + id + R"(,"mode":"dictate","invocation_context":"onboarding_practice"})"},
      {"an edit writes its six texts in order with the field kind last",
       [] {
         auto r = edit();
         // Must leave no trace: tone members belong to dictations, and the "bundle_id" of an edit
         // comes from its edit context.
         r.toneAppId = "com.example.mail";
         r.fieldKind = TargetFieldKind::search;
         return r;
       },
       head + id +
           R"(,"mode":"edit","context":{"selected_text":"old text","text_before_cursor":"before","text_after_cursor":"after","language":"de","app":{"name":"Notes","bundle_id":"com.example.notes","field_kind":"search"}}})"},
      {"an edit with empty texts and a broken application name writes empty strings",
       [] {
         auto r = dictation();
         r.intent = RecordingIntent::edit;
         r.editContext = EditContext{};
         // 0xD800 is a high surrogate with no partner, so the conversion to UTF-8 yields no value
         // and the name is sent as "".
         r.editContext->appName = std::u16string(1, char16_t{0xD800});
         return r;
       },
       head + id +
           R"(,"mode":"edit","context":{"selected_text":"","text_before_cursor":"","text_after_cursor":"","language":"","app":{"name":"","bundle_id":""}}})"},
      {"an edit without its context has none",
       [] {
         auto r = edit();
         r.editContext.reset();
         return r;
       },
       head + id + R"(,"mode":"edit"})"},
      {"a present audio id replaces the session's and a negative history id keeps its sign",
       [] {
         auto r = dictation();
         r.audioId = "history-audio-7";
         // Also fixes the position: the history id is written ahead of the audio id.
         r.historyEntryId = -1;
         return r;
       },
       head + R"("history_id":-1,"audio_id":"history-audio-7","mode":"dictate"})"},
      {"an empty audio id is sent as it is",
       [] {
         auto r = dictation();
         // Present but empty differs from absent. Only an absent audio id falls back to the
         // session's.
         r.audioId = "";
         return r;
       },
       head + R"("audio_id":"","mode":"dictate"})"},
      {"the sample rate comes from the audio",
       [] {
         auto r = dictation();
         r.audio.sampleRate = 48000;
         // This is 2^53 + 1, which a double cannot hold. A detour through floating point would
         // send 9007199254740992 instead.
         r.historyEntryId = 9007199254740993;
         return r;
       },
       R"({"type":"audio_start","format":"ogg","sample_rate":48000,"history_id":9007199254740993,)" + id +
           R"(,"mode":"dictate"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeAudioStartMessage(c.request()), c.expected);
  }
}

TEST(SttConstantMessages, HaveTheirFixedBytes) {
  EXPECT_EQ(makeAudioEndMessage(), R"({"type":"audio_end"})");
  EXPECT_EQ(makeAudioEndMessage().size(), 20u);
  EXPECT_EQ(makeAudioCancelMessage(), R"({"type":"audio_cancel"})");
  EXPECT_EQ(makeAudioCancelMessage().size(), 23u);
}

TEST(SttJsonString, EscapesOnlyWhatJsonRequires) {
  struct StringCase {
    std::string_view name;
    // A std::string rather than a C string, because one input holds a zero byte and states its
    // length of 3 explicitly.
    std::string input;
    std::string expected;
  };
  // In the last case the literals are split before the "b", since a hex escape takes every hex
  // digit that follows and "\xffb" would be read as a single escape.
  const StringCase cases[] = {
      {"quote, backslash, tab, control byte and a two-byte letter", std::string("a\"b\\c\td\x01\xc3\xa9"),
       "\"a\\\"b\\\\c\\td\\u0001\xc3\xa9\""},
      {"named control escapes", "\b\f\n\r", R"("\b\f\n\r")"},
      {"other control bytes in lower-case hex", std::string("\x1b\x1f\0", 3), R"("\u001b\u001f\u0000")"},
      {"solidus and DEL pass unchanged", "a/b\x7f", "\"a/b\x7f\""},
      {"four-byte letters pass unchanged", "\xf0\x9f\x8e\xa4", "\"\xf0\x9f\x8e\xa4\""},
      {"empty text", "", R"("")"},
      {"a malformed sequence becomes the replacement character",
       "a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty to show that the literal is appended and the existing content stays.
    std::string out = "x:";
    appendJsonString(out, c.input);
    EXPECT_EQ(out, "x:" + c.expected);
  }
}

TEST(SttAudioStartMessage, MalformedUserTextStillGivesValidUtf8) {
  // Selected text reaches the edit context from another application; a broken byte in it must
  // not turn the text message into one the service drops the connection for.
  TranscriptionRequest r = edit();
  // 0xC3 opens a two-byte sequence whose second byte never comes, so this one byte becomes one
  // U+FFFD, the bytes EF BF BD.
  r.editContext->selectedText = "caf\xc3";
  const std::string message = makeAudioStartMessage(r);
  // Searches for the fragment up to the closing quote, which also shows that the broken byte did
  // not swallow the end of the string.
  EXPECT_NE(message.find(R"("selected_text":"caf)"
                         "\xef\xbf\xbd"
                         R"(")"),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace murmurquill
