/*
 * Checks what a start request turns into, with scripted fakes in place of the services. The first
 * two tests run tables: a row gets a fresh Opening, may alter its complete request or its fakes,
 * opens it, and has the session compared with the row, in the first test along with the harness's
 * call log. The third hands an opened session to registerToneApplication and looks at what
 * ChosenTones recorded. The last stands apart: it checks the capture request built before an
 * attempt confirms it.
 */
#include "Services/Dictation/AttemptOpening.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Services/Dictation/AttemptRequests.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Dictation/SessionIdTestSupport.h"

namespace murmurquill {
namespace {

const SessionId kOpening = testing::taggedSessionId(4);

// What the tone service chose for each application, and what it was told.
class ChosenTones final : public IToneDataSession {
 public:
  bool available = true;
  std::map<std::string, ToneSelection> chosen;
  // Kept in the order submitted, so a test can see what was registered and also that nothing more
  // was.
  std::vector<ToneChange> changes;
  ToneCatalog toneState() override { return {}; }
  bool isToneSessionAvailable() override { return available; }
  ObserverConnection addObserver(std::weak_ptr<IToneObserver>) override { return {}; }
  void submitToneChange(ToneChange change) override { changes.push_back(std::move(change)); }
  // An application without an entry gets an empty selection, which the session shows as toneId "".
  // The lookup uses find, so asking about an application adds nothing to chosen.
  ToneSelection toneForApp(const std::string& appId) override {
    const auto it = chosen.find(appId);
    return it == chosen.end() ? ToneSelection{} : it->second;
  }
  // The queries from here down drop their callback uncalled; code that waited for an answer from
  // this fake would get none.
  void readToneModels(ToneQueryCallback<ToneModels>) override {}
  void readSharedTone(std::string, ToneQueryCallback<SharedToneResult>) override {}
  void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>>) override {}
  void readToneEvidence(std::int64_t, ToneQueryCallback<std::vector<ToneTextExample>>) override {}
  void removeToneRule(std::int64_t, ToneQueryCallback<bool>) override {}
  void toneLearningSetting(std::optional<bool>, ToneQueryCallback<ToneLearningSetting>) override {}
  void readToneExamples(std::string, std::string, ToneQueryCallback<std::vector<ToneTextExample>>) override {}
  void shareTone(std::string, std::string, ToneTextExample, ToneQueryCallback<ToneShareResult>) override {}
};

// The neighbours the harness of the controller's tests scripts, with its editor in front.
struct Opening {
  dictationtest::Harness h;
  ChosenTones tones;
  // A complete request for the focused field, which a case then alters. Its tone points into this
  // Opening, so the request must not be used once the Opening is gone.
  AttemptOpening::Request request() {
    AttemptOpening::Request r;
    r.id = kOpening;
    r.source = ActivationSource::toolkitClick;
    r.interaction = RecordingInteraction::handsFree;
    r.foreground = h.focus.foreground;
    r.settings = transcriptionSettingsFrom(h.configuration.value);
    r.tone = &tones;
    return r;
  }
  // Without focus the opening gets a null focus service while the request still carries its
  // foreground. AttemptOpening::open takes the request by value, so the caller can go on comparing
  // with r afterwards.
  std::optional<AttemptOpening::Opened> open(const AttemptOpening::Request& r, bool withFocus = true) {
    return AttemptOpening(withFocus ? &h.focus : nullptr, &h.edits, h.factory).open(r);
  }
};

TEST(AttemptOpening, TheStartRequestsTargetAndSelectionAreReadWhereTheyCanBe) {
  struct Case {
    const char* name;
    std::function<void(Opening&, AttemptOpening::Request&)> arrange;
    bool withFocus;
    bool targetRead;
    bool selectionRead;
    bool deferred;
    // Delivered by hand; none where the case does not tell.
    std::optional<bool> manual;
  };
  // After arrange, the values in a row are withFocus, targetRead, selectionRead, deferred and
  // manual, in that order.
  const Case cases[] = {
      {"the focused field, its selection read at once", [](Opening&, AttemptOpening::Request&) {}, true, true, true,
       false, false},
      {"a practice uses the page's own field", [](Opening&, AttemptOpening::Request& r) { r.practice = true; }, true,
       false, false, false, std::nullopt},
      {"no foreground: an unknown target, delivered by hand",
       [](Opening&, AttemptOpening::Request& r) { r.foreground.reset(); }, true, false, false, false, true},
      {"no focus service: the foreground, delivered by hand", [](Opening&, AttemptOpening::Request&) {}, false, false,
       false, false, true},
      {"a hotkey over a field whose selection is copied: read while the capture runs",
       [](Opening& o, AttemptOpening::Request& r) {
         r.source = ActivationSource::hotkey;
         // Set on the harness's own target, so it must happen before the open. The row then
         // expects one captureTarget, no captureSelection and deferSelection true: the field is
         // known at once, its text comes later.
         o.h.focus.target->traits.canReadSelection = false;
       },
       true, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opening opening;
    // There is a selection to read in every case, so a count of 0 below means the opening did not
    // ask, not that nothing was selected. The value has to be put in before the arrow reaches into
    // it.
    opening.h.edits.selection = EditSelection{};
    opening.h.edits.selection->text = "old words";
    AttemptOpening::Request request = opening.request();
    c.arrange(opening, request);
    const auto opened = opening.open(request, c.withFocus);
    ASSERT_TRUE(opened.has_value());
    // Exact counts: a second read of the same target or selection fails the case just as a skipped
    // one does.
    EXPECT_EQ(opening.h.log.count("focus.captureTarget"), c.targetRead ? 1 : 0);
    EXPECT_EQ(opening.h.log.count("edits.captureSelection"), c.selectionRead ? 1 : 0);
    EXPECT_EQ(opened->deferSelection, c.deferred);
    EXPECT_EQ(opened->session.sessionId, kOpening);
    EXPECT_EQ(opened->session.practice, request.practice ? 1 : 0);
    if (c.selectionRead && c.targetRead) EXPECT_EQ(opened->session.target.text.selectedText, "old words");
    // Tests whether the row has an expectation, not what it is: the rows with manual false are
    // compared too, and only the practice row, with nullopt, is left out.
    if (c.manual) EXPECT_EQ(opened->session.target.manualRequired, *c.manual);
  }
}

TEST(AttemptOpening, TheToneChosenForTheApplicationShapesTheSession) {
  struct Case {
    const char* name;
    std::function<void(ChosenTones&)> arrange;
    bool withTone;
    std::string toneId;
    std::string toneName;
    bool contextEnabled;
  };
  const Case cases[] = {
      {"a preset of the user's, named",
       [](ChosenTones& t) {
         t.chosen["editor.exe"] = {"formal-7", "Formal"};
       },
       true, "formal-7", "Formal", true},
      {"a built-in preset goes unnamed",
       [](ChosenTones& t) {
         // The id is kept and the name dropped: {"default", "Default"} gives toneId "default" and
         // toneName "", where the row above keeps "Formal" beside "formal-7".
         t.chosen["editor.exe"] = {"default", "Default"};
       },
       true, "default", "", true},
      {"no choice for the application", [](ChosenTones&) {}, true, "", "", true},
      {"a tone session not available turns the context off", [](ChosenTones& t) { t.available = false; }, true, "", "",
       false},
      {"no tone session at all", [](ChosenTones&) {}, false, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opening opening;
    c.arrange(opening.tones);
    AttemptOpening::Request request = opening.request();
    // No tone session is not the same as an unavailable one: with a null pointer the context stays
    // enabled, with available false it is turned off.
    if (!c.withTone) request.tone = nullptr;
    const auto opened = opening.open(request);
    ASSERT_TRUE(opened.has_value());
    const std::optional<std::string> key = toneAppKey(opened->session);
    // The row with the context off makes no claim about the key.
    if (c.contextEnabled) EXPECT_EQ(key, std::optional<std::string>("editor.exe"));
    EXPECT_EQ(opened->session.toneId, c.toneId);
    EXPECT_EQ(opened->session.toneName, c.toneName);
    EXPECT_EQ(opened->session.toneContextEnabled, c.contextEnabled);
  }
}

TEST(AttemptOpening, TheToneServiceLearnsOfADictationsApplicationByItsName) {
  Opening opening;
  const auto opened = opening.open(opening.request());
  ASSERT_TRUE(opened.has_value());
  registerToneApplication(&opening.tones, opened->session);
  // Stops the test here unless exactly one change came, since the lines below index changes[0].
  ASSERT_EQ(opening.tones.changes.size(), 1u);
  EXPECT_EQ(opening.tones.changes[0].kind, ToneChangeKind::registerApp);
  EXPECT_EQ(opening.tones.changes[0].appId, "editor.exe");
  EXPECT_EQ(opening.tones.changes[0].preset.name, "Editor");

  // A copy that differs from the session just registered in its practice flag alone, so that flag
  // must be what keeps the count at 1. The null service after it must be accepted and do nothing.
  DictationSession practice = opened->session;
  practice.practice = 1;
  registerToneApplication(&opening.tones, practice);
  registerToneApplication(nullptr, opened->session);
  EXPECT_EQ(opening.tones.changes.size(), 1u);
}

// Only its identity matters: the test compares the pointer in the request with the one it passed
// in, and no audio is pushed.
class DiscardingChunkSink final : public IAudioChunkSink {
 public:
  void push(SessionId, std::vector<std::int16_t>) override {}
};

TEST(AttemptRequests, ACaptureAskedAheadIsUnconfirmedAndContinuesFromTheOneBefore) {
  struct Case {
    const char* name;
    std::optional<std::string> deviceId;
    std::optional<SessionId> previous;
    std::string requestedDevice;
  };
  const Case cases[] = {
      {"the first capture, on the system's device", std::nullopt, std::nullopt, ""},
      {"a named device, after another capture", std::string("usb-mic"), testing::taggedSessionId(2), "usb-mic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sink = std::make_shared<DiscardingChunkSink>();
    const AudioCaptureRequest request =
        unconfirmedCaptureRequest(testing::taggedSessionId(1), c.deviceId, sink, c.previous);
    EXPECT_EQ(request.sessionId, testing::taggedSessionId(1));
    EXPECT_FALSE(request.confirmed) << "the attempt confirms it once it adopts the capture";
    EXPECT_EQ(request.deviceId, c.requestedDevice);
    EXPECT_EQ(request.audioSink, sink);
    // Whether there was a capture before is told by the flag; the id is compared only when the row
    // names one, as taggedSessionId(2) in the second.
    EXPECT_EQ(request.hasPreviousSession, c.previous.has_value());
    if (c.previous) EXPECT_EQ(request.previousSessionId, *c.previous);
  }
}

}  // namespace
}  // namespace murmurquill
