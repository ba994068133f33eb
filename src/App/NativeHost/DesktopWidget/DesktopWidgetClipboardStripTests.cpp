/*
 * Drives a desktop widget session through its clipboard prompts, clip submenu, thumbnails and
 * copies, with a scripted sync in place of the clipboard history. A fixture opens and activates
 * the session over one text clip and one image clip; a test then pushes notices in through the
 * session's observer interface, lets the rig settle and invokes commands as the page would.
 * Results are read in three places: the session's snapshot, what the sync recorded, and what
 * reached the sink. The submenu has to be built before a listed clip is selected or thumbnails are
 * asked for, since the session works from the ids it last handed out.
 */
#include <gtest/gtest.h>

#include <deque>

#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardSync.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModelTestSupport.h"
#include "platform/imaging/Image.h"

namespace murmurquill {
namespace {

using nlohmann::json;
using widgettest::WidgetRig;

// The clipboard sync as the session sees it, played by the test: the history it shows, the
// images and copies it holds until the test answers them, the marks it was given.
class ScriptedClipboardSync final : public IWidgetClipboardSync {
 public:
  bool syncAllowed() override { return allowed; }
  ClipboardHistorySnapshot snapshot() override { return history; }
  ClipboardHistoryEntry currentEntry(const ClipboardHistoryEntry& entry) override { return entry; }
  // The read stays open until the test calls the completion, so a test decides when it is
  // answered, on which thread, and whether the session has been closed by then.
  void readPinnedImage(const ClipboardHistoryEntry& entry, std::function<void(std::string)> completion) override {
    imageReads.push_back({entry.id, std::move(completion)});
  }
  // A refused copy both completes with false and returns false, so the session hears of one
  // failure twice; the copy test expects a single result event from it. The id is recorded before
  // the refusal, so `copied` counts attempts while `copies` holds the completions of accepted
  // ones.
  bool copyEntry(const ClipboardHistoryEntry& entry, SettingsCompletion<bool> completion) override {
    copied.push_back(entry.id);
    if (!acceptCopies) {
      completion.complete(false);
      return false;
    }
    copies.push_back(std::move(completion));
    return true;
  }
  void markIntroductionSeen() override { ++introMarks; }
  void muteNotifications() override { ++muteMarks; }
  IMetrics& metrics() override { return recorded; }
  // Registrations are accepted, but the tests notify the session directly, so no notice goes
  // through this list.
  ObserverConnection addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver> observer) override {
    return observers.add(observer);
  }

  bool allowed = true;
  bool acceptCopies = true;
  ClipboardHistorySnapshot history;
  std::deque<std::pair<std::string, std::function<void(std::string)>>> imageReads;
  std::deque<SettingsCompletion<bool>> copies;
  std::vector<std::string> copied;
  int introMarks = 0;
  int muteMarks = 0;
  testing::RecordingMetrics recorded;
  ObserverList<IClipboardWidgetObserver> observers;
};

// Collects what the session sends out. The mutex is there because a thumbnail is sent when its
// image read is answered, and a test answers from threads of its own.
class StripSink final : public IHostEventSink {
 public:
  void onHostEvent(const std::string&, std::uint64_t, const std::string& event, const json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  void onApplicationRequest(const std::string& method, const json& params) override {
    std::lock_guard lock(mutex);
    requests.emplace_back(method, params);
  }
  // Returns copies in arrival order, so the caller can keep the payloads after the lock is
  // released and while more events come in.
  std::vector<json> named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::pair<std::string, json>> requests;
};

// Platform and time are fixed, so clips differ by id, text and image flag alone.
ClipboardHistoryEntry clipEntry(const char* id, std::u16string text, bool image = false) {
  ClipboardHistoryEntry entry;
  entry.id = id;
  entry.text = std::move(text);
  entry.image = image;
  entry.platform = "windows";
  entry.at = "2026-12-19T10:00:00Z";
  return entry;
}

// A PNG that really decodes, since bytes that do not are dropped without an event: 4 by 2 pixels
// of 4 bytes each, so 32 bytes of 255, which is opaque white.
std::string smallPng() {
  namespace imaging = platform::imaging;
  imaging::BgraImage image{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 255)};
  const auto png = imaging::encodePng(image, imaging::AlphaMode::keep);
  return std::string(png->begin(), png->end());
}

struct StripFixture {
  StripFixture() {
    // The history is filled before the session exists, so the session finds both clips in place
    // from its activation on.
    sync->history.enabled = true;
    sync->history.entries = {clipEntry("0b3f5c7e-0000-4000-8000-000000000001", u"first words"),
                             clipEntry("0b3f5c7e-0000-4000-8000-000000000002", u"", true)};
    session = createDesktopWidgetSession("desktopWidget-1", 1, sink,
                                         DesktopWidgetSessionServices{rig.services(), nullptr, rig.ui, 0, sync});
    session->activate();
    rig.settle();
  }
  // Closes the session while the rig, sink and sync are still alive; being declared last, it is
  // also destroyed before them. The thumbnail test closes it earlier itself, so a second close has
  // to be harmless.
  ~StripFixture() { session->close(); }

  json state() {
    json out;
    session->snapshot(out);
    return out;
  }
  // The cast is to a reference, so a session that does not observe the clipboard throws
  // std::bad_cast and fails the test instead of giving a null pointer.
  IClipboardWidgetObserver& observer() { return dynamic_cast<IClipboardWidgetObserver&>(*session); }
  // `serial` is raw JSON so that a test can send a wrong number, a string or a double.
  json answer(const std::string& action, const json& serial) {
    return session->invoke("desktopWidget.clipboardPromptAction", {{"action", action}, {"serial", serial}});
  }
  // The submenu's clip ids, in its order.
  std::vector<std::string> menuClips() {
    const json menu = session->invoke("desktopWidget.clipboardMenu", json::object());
    std::vector<std::string> ids;
    // The command answers null while sync is off, which reads here as no clips.
    if (menu.is_null()) return ids;
    for (const json& child : menu.at("children")) {
      const std::string id = child.at("id").get<std::string>();
      // The item that opens the settings shares the clips' prefix, so it is left out by name.
      if (id.starts_with("clip:") && id != "clip:open") ids.push_back(id);
    }
    return ids;
  }
  json select(const std::string& id) {
    // Sends the rig's current binding generation, so the selection is not ignored as stale; the
    // stale case invokes the command by hand.
    return session->invoke("desktopWidget.selectClip", {{"expectedBindingGeneration", rig.revision()}, {"id", id}});
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const MetricEvent& event : sync->recorded.events()) names.push_back(event.name);
    return names;
  }

  WidgetRig rig;
  StripSink sink;
  std::shared_ptr<ScriptedClipboardSync> sync = std::make_shared<ScriptedClipboardSync>();
  std::shared_ptr<IViewSession> session;
};

TEST(DesktopWidgetClipboardStripTest, TheIntroductionsAnswersDismissRecordAndOpenTheSettings) {
  struct Case {
    const char* action;
    bool dismissed;
    int introMarks;
    bool opensSettings;
  };
  // Each case gets a fixture of its own, so the counts below start from zero. "shown" is recorded
  // but leaves the prompt up; "mute" is an answer to the delivery prompt, so here it changes and
  // records nothing.
  for (const Case& c :
       {Case{"accepted", true, 1, false}, Case{"settings", true, 1, true}, Case{"dismissed", true, 1, false},
        Case{"shown", false, 0, false}, Case{"mute", false, 0, false}}) {
    SCOPED_TRACE(c.action);
    StripFixture f;
    f.observer().onClipboardTransferPending();
    f.rig.settle();
    ASSERT_EQ(f.state()["contentKind"], "clipboardIntroduction");
    // An answer has to carry the serial of the prompt on view, so one meant for another prompt
    // cannot dismiss this one.
    const std::uint64_t serial = f.state()["clipboardPromptSerial"].get<std::uint64_t>();

    // Another prompt's serial, or the right digits as a string, change nothing.
    EXPECT_EQ(f.answer(c.action, serial + 1), nullptr);
    EXPECT_EQ(f.answer(c.action, std::to_string(serial)), nullptr);
    EXPECT_EQ(f.state()["contentKind"], "clipboardIntroduction");
    EXPECT_TRUE(f.sync->recorded.events().empty());

    EXPECT_EQ(f.answer(c.action, static_cast<double>(serial)), nullptr) << "a number matches by value";
    f.rig.settle();
    EXPECT_EQ(f.state()["contentKind"] != "clipboardIntroduction", c.dismissed);
    EXPECT_EQ(f.sync->introMarks, c.introMarks);
    const auto events = f.sync->recorded.events();
    if (std::string(c.action) == "mute") {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "clipboard_intro_action");
      EXPECT_EQ(std::get<std::string>(events[0].properties.at("action")), c.action);
      EXPECT_EQ(std::get<std::string>(events[0].properties.at("entry")), "prompt");
    }
    EXPECT_EQ(f.sink.requests.size(), c.opensSettings ? 1u : 0u);
    if (c.opensSettings) {
      EXPECT_EQ(f.sink.requests[0],
                (std::pair<std::string, json>{"application.openSettings", {{"focusClipboard", true}}}));
    }
  }
}

TEST(DesktopWidgetClipboardStripTest, TheDeliveryPromptIsMutedOrDismissedAndNothingWhileSyncIsOff) {
  for (const char* action : {"mute", "dismissed"}) {
    SCOPED_TRACE(action);
    StripFixture f;
    f.observer().onClipboardContentDelivered("macos");
    f.rig.settle();
    ASSERT_EQ(f.state()["contentKind"], "clipboardDelivery");
    const json serial = f.state()["clipboardPromptSerial"];
    EXPECT_EQ(f.answer(action, serial), nullptr);
    f.rig.settle();
    EXPECT_EQ(f.state()["contentKind"], "ready");
    const bool mute = std::string(action) == "mute";
    EXPECT_EQ(f.sync->muteMarks, mute ? 1 : 0);
    // Dismissing a delivery leaves no metric, unlike dismissing the introduction.
    EXPECT_EQ(f.eventNames(),
              mute ? std::vector<std::string>{"clipboard_setting_changed"} : std::vector<std::string>{});
    if (mute) {
      const MetricProperties p = f.sync->recorded.events()[0].properties;
      EXPECT_EQ(std::get<std::string>(p.at("setting")), "notifications");
      EXPECT_EQ(std::get<bool>(p.at("enabled")), false);
      EXPECT_EQ(std::get<std::string>(p.at("result")), "success");
    }
  }

  // Sync is turned off after the prompt is up, so even the right serial is not acted on: the
  // prompt stays and no mark is made.
  StripFixture f;
  f.observer().onClipboardTransferPending();
  f.rig.settle();
  const json serial = f.state()["clipboardPromptSerial"];
  f.sync->allowed = false;
  EXPECT_EQ(f.answer("accepted", serial), nullptr);
  EXPECT_EQ(f.state()["contentKind"], "clipboardIntroduction") << "a sync that is off answers nothing";
  EXPECT_EQ(f.sync->introMarks, 0);
  EXPECT_THROW(f.session->invoke("desktopWidget.clipboardPromptAction", {{"serial", serial}}), json::exception)
      << "the action is read before anything else";
  EXPECT_TRUE(f.menuClips().empty()) << "no submenu while sync is off";
}

TEST(DesktopWidgetClipboardStripTest, TheSubmenuListsClipsAndSendsThumbnailsOfItsImagesOnly) {
  StripFixture f;
  const auto ids = f.menuClips();
  ASSERT_EQ(ids.size(), 2u);
  // Answers null at once; the thumbnails follow as events when the reads are answered.
  EXPECT_EQ(f.session->invoke("desktopWidget.clipboardThumbnails", json::object()), nullptr);
  ASSERT_EQ(f.sync->imageReads.size(), 1u) << "only the image clip is read";
  EXPECT_EQ(f.sync->imageReads[0].first, "0b3f5c7e-0000-4000-8000-000000000002");

  // Answered on another thread, as the history service's worker does; bytes that decode to
  // nothing send nothing.
  auto [entryId, completion] = std::move(f.sync->imageReads.front());
  f.sync->imageReads.pop_front();
  // The thread is joined before the sink is read, so the check needs no waiting. The completion is
  // copied into the thread because it is called a second time below.
  std::thread([&, c = completion] { c(std::string()); }).join();
  EXPECT_TRUE(f.sink.named("desktopWidget.clipboardThumbnail").empty());
  std::thread([&, c = completion] { c(smallPng()); }).join();
  const auto thumbnails = f.sink.named("desktopWidget.clipboardThumbnail");
  ASSERT_EQ(thumbnails.size(), 1u);
  std::string imageClip;
  for (const auto& id : ids) {
    if (id == thumbnails[0]["id"]) imageClip = id;
  }
  EXPECT_FALSE(imageClip.empty()) << "the thumbnail names the submenu's clip id";
  // The page gets a BMP data URI although the bytes read were a PNG, so the image is converted on
  // the way.
  EXPECT_TRUE(thumbnails[0]["source"].get<std::string>().starts_with("data:image/bmp;base64,"));

  // A history change empties the clip map: no more reads; a thumbnail after close is dropped.
  f.session->invoke("desktopWidget.clipboardThumbnails", json::object());
  // The first read was popped above, so one entry here means the second request read the image
  // again: asking for thumbnails does not use up the submenu's ids.
  ASSERT_EQ(f.sync->imageReads.size(), 1u);
  auto late = std::move(f.sync->imageReads.front().second);
  f.observer().onClipboardHistoryChanged();
  f.session->invoke("desktopWidget.clipboardThumbnails", json::object());
  // Still the entry from before the notice; its completion was moved out but it was not popped.
  EXPECT_EQ(f.sync->imageReads.size(), 1u);
  f.session->close();
  late(smallPng());
  EXPECT_EQ(f.sink.named("desktopWidget.clipboardThumbnail").size(), 1u);
}

TEST(DesktopWidgetClipboardStripTest, ASelectedClipIsCopiedAndOnlyTheNewestCopyReportsItsResult) {
  StripFixture f;
  auto ids = f.menuClips();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(f.select(ids[0]), nullptr);
  ASSERT_EQ(f.sync->copied, std::vector<std::string>{"0b3f5c7e-0000-4000-8000-000000000001"});
  // Both metrics are present while the copy is still unanswered, so the result is recorded without
  // waiting for the completion.
  EXPECT_EQ(f.eventNames(), (std::vector<std::string>{"clipboard_paste_started", "clipboard_paste_result"}));

  // Two copies in quick succession: the first's late answer is not shown.
  ids = f.menuClips();
  f.select(ids[0]);
  ASSERT_EQ(f.sync->copies.size(), 2u);
  // Answered newest first: the second copy's success gives the one event, and the first copy's
  // completion is then dropped although it succeeded too.
  f.sync->copies[1].complete(true);
  f.sync->copies[0].complete(true);
  auto results = f.sink.named("desktopWidget.clipboardCopyResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (json{{"title", "DesktopWidget_FallbackCopied"}}));

  // The selection consumed the clip map, and after a history change the clip is gone too.
  f.select(ids[0]);
  // A fresh submenu makes the id valid again, so the next failure comes from the history change
  // alone.
  ids = f.menuClips();
  f.observer().onClipboardHistoryChanged();
  f.select(ids[0]);
  results = f.sink.named("desktopWidget.clipboardCopyResult");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1], (json{{"title", "Clipboard_CopyFailed"}}));
  EXPECT_EQ(results[2], (json{{"title", "Clipboard_CopyFailed"}}));
  EXPECT_EQ(f.sync->copied.size(), 2u) << "nothing more was copied";

  // A refused copy reports the failure; an old binding generation is ignored; "clip:open"
  // opens the settings.
  f.sync->acceptCopies = false;
  // The history change emptied the map, so a new submenu is needed for the failure to come from
  // the sync's refusal.
  ids = f.menuClips();
  f.select(ids[1]);
  EXPECT_EQ(f.sink.named("desktopWidget.clipboardCopyResult").size(), 4u);
  EXPECT_EQ(f.session->invoke("desktopWidget.selectClip",
                              {{"expectedBindingGeneration", f.rig.revision() + 1}, {"id", "clip:open"}}),
            nullptr);
  EXPECT_TRUE(f.sink.requests.empty());
  f.select("clip:open");
  ASSERT_EQ(f.sink.requests.size(), 1u);
  EXPECT_EQ(f.sink.requests[0].second, (json{{"focusClipboard", true}}));
  // A missing generation throws, where a wrong one is quietly ignored.
  EXPECT_THROW(f.session->invoke("desktopWidget.selectClip", {{"id", "clip:open"}}), json::exception);
}

TEST(DesktopWidgetClipboardStripTest, SerialsAndGenerationsCompareAsExactWholeNumbers) {
  struct Case {
    json value;
    bool matchesSeven;
  };
  // 7.0 equals seven but 7.5 does not, so the comparison does not truncate. The last value is
  // 2^64, one past the largest std::uint64_t, and has to be ruled out before any conversion.
  for (const Case& c :
       {Case{7, true}, Case{7u, true}, Case{7.0, true}, Case{7.5, false}, Case{-7, false}, Case{"7", false},
        Case{nullptr, false}, Case{json::array({7}), false}, Case{8, false}, Case{1.8446744073709552e19, false}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(widgetNumberEquals(c.value, 7), c.matchesSeven);
    // For numbers the generation check agrees with the plain comparison; a value of another type
    // throws there instead of counting as a mismatch.
    if (c.value.is_number()) {
      EXPECT_EQ(selectClipGenerationMatches({{"expectedBindingGeneration", c.value}}, 7), c.matchesSeven);
    } else {
      EXPECT_THROW(selectClipGenerationMatches({{"expectedBindingGeneration", c.value}}, 7), json::exception);
    }
  }
  // Converted to std::uint64_t, -1 is 2^64 - 1, exactly ~0, so the sign has to be looked at before
  // the conversion.
  EXPECT_FALSE(widgetNumberEquals(json(-1), ~std::uint64_t{0})) << "a negative never wraps to a large serial";
}

}  // namespace
}  // namespace murmurquill
