#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardSync.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModelTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

using nlohmann::json;
using widgettest::WidgetRig;

class RecordingSink final : public IHostEventSink {
 public:
  void onHostEvent(const std::string& id, std::uint64_t generation, const std::string& event,
                   const json& payload) override {
    {
      std::lock_guard lock(mutex);
      events.push_back({id, generation, event, payload});
    }
    arrived.notify_all();
  }
  void onApplicationRequest(const std::string& method, const json& params) override {
    std::lock_guard lock(mutex);
    requests.emplace_back(method, params);
  }
  struct Event {
    std::string id;
    std::uint64_t generation;
    std::string name;
    json payload;
  };
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Event> out;
    for (const Event& event : events) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  // Waits until an event of that name arrived; real time bounds it only as a safety net.
  bool waitFor(const std::string& name) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(events.begin(), events.end(), [&](const Event& event) { return event.name == name; });
    });
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;
  std::vector<std::pair<std::string, json>> requests;
};

std::shared_ptr<IViewSession> openSession(WidgetRig& rig, RecordingSink& sink) {
  return createDesktopWidgetSession("desktopWidget-1", 1, sink,
                                    DesktopWidgetSessionServices{rig.services(), nullptr, rig.ui, 0});
}

TEST(DesktopWidgetSessionTest, OnlyTheNewestStateBeforeActivationReachesThePage) {
  WidgetRig rig;
  RecordingSink sink;
  auto session = openSession(rig, sink);
  rig.settle();
  rig.dictation.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  rig.settle();
  EXPECT_TRUE(sink.named("desktopWidget.stateChanged").empty()) << "nothing before the page is active";

  json initial;
  session->snapshot(initial);
  EXPECT_EQ(initial["contentKind"], "recording");
  session->activate();
  auto states = sink.named("desktopWidget.stateChanged");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].payload["contentKind"], "recording");
  EXPECT_EQ(states[0].id, "desktopWidget-1");
  EXPECT_EQ(states[0].generation, 1u);

  EXPECT_EQ(session->invoke("desktopWidget.setExpanded", {{"expanded", true}}), json::object());
  rig.settle();
  EXPECT_EQ(sink.named("desktopWidget.stateChanged").size(), 2u) << "the state is sent again after an expansion";
  EXPECT_EQ(session->invoke("desktopWidget.clipboardMenu", json::object()), nullptr) << "no clipboard sync, no submenu";

  session->close();
  session->close();
  rig.dictation.controller->cancel(CancelReason::escape);
  rig.settle();
  EXPECT_EQ(sink.named("desktopWidget.stateChanged").size(), 2u) << "nothing after close";
}

// The page is told its state again after an expansion (the pointer over the capsule). A state the
// controller reaches before that is delivered must be the page's last word: the page followed an
// earlier copy and showed the recording (or the spinner) until the next change of anything.
TEST(DesktopWidgetSessionTest, AStateReachedAfterAnExpansionIsThePagesLastState) {
  WidgetRig rig;
  RecordingSink sink;
  auto session = openSession(rig, sink);
  session->activate();
  rig.dictation.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  rig.settle();
  ASSERT_EQ(sink.named("desktopWidget.stateChanged").back().payload["contentKind"], "recording");

  for (const bool expanded : {true, false}) {
    SCOPED_TRACE(expanded ? "expanded" : "collapsed");
    EXPECT_EQ(session->invoke("desktopWidget.setExpanded", {{"expanded", expanded}}), json::object());
    // The controller moves on before the UI thread delivers anything.
    if (expanded) {
      rig.dictation.controller->cancel(CancelReason::escape);
    } else {
      rig.dictation.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    }
    rig.dictation.run();
    rig.ui.runUntilIdle();
    json now;
    session->snapshot(now);
    EXPECT_NE(now["contentKind"], expanded ? "recording" : "ready") << "the controller's change reached the model";
    const json last = sink.named("desktopWidget.stateChanged").back().payload;
    EXPECT_TRUE(last == now) << "the page was left on " << last["contentKind"] << ", the model shows "
                             << now["contentKind"];
  }
  session->close();
}

// A page started anew (a new scale) takes its session up with a snapshot while a newer state
// still waits for the UI thread. When the model comes back to the state the old page heard last
// before that delivery, the new page must still hear it: it was left on the snapshot's state.
TEST(DesktopWidgetSessionTest, APageThatTakesTheSessionUpAgainHearsAStateThatCameBack) {
  WidgetRig rig;
  RecordingSink sink;
  auto session = openSession(rig, sink);
  session->activate();
  const auto notifyForeground = [&](std::string key, std::u16string name, std::uint32_t pid) {
    ForegroundContext context;
    context.processId = pid;
    context.displayName = std::move(name);
    context.appKey = std::move(key);
    context.targetId = std::to_string(pid) + ":10";
    context.window = 0x10;
    rig.dictation.focus.observers.notify(&IForegroundObserver::onForegroundChanged, std::optional(context));
  };
  notifyForeground("editor.exe", u"Editor", 41);
  rig.settle();
  ASSERT_FALSE(sink.named("desktopWidget.stateChanged").empty());
  const json heardLast = sink.named("desktopWidget.stateChanged").back().payload;

  notifyForeground("mail.exe", u"Mail", 42);
  json taken;
  session->snapshot(taken);
  ASSERT_NE(taken, heardLast) << "the snapshot shows the newer application";
  const std::size_t before = sink.named("desktopWidget.stateChanged").size();
  notifyForeground("editor.exe", u"Editor", 41);
  rig.settle();

  const auto states = sink.named("desktopWidget.stateChanged");
  ASSERT_GT(states.size(), before) << "the page was left on the snapshot";
  EXPECT_EQ(states.back().payload, heardLast);
  session->close();
}

TEST(DesktopWidgetSessionTest, TheRecordingsLevelsReachThePageAsLevelEvents) {
  WidgetRig rig;
  RecordingSink sink;
  auto session = openSession(rig, sink);
  session->activate();
  rig.dictation.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  rig.settle();
  rig.dictation.reportCaptureStarted();
  rig.settle();
  const SessionId recording = rig.dictation.capture.lastId();
  rig.dictation.capture.levels.notify(&IAudioLevelObserver::onAudioLevel,
                                      AudioLevelSample{recording, 0.25f, 0.5f, 0.75f});
  rig.dictation.clock.advance(std::chrono::milliseconds(34));
  ASSERT_TRUE(sink.waitFor("desktopWidget.audioLevel")) << "the level never reached the page";
  const auto levels = sink.named("desktopWidget.audioLevel");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].payload, (json{{"rms", 0.25}, {"peak", 0.5}, {"normalizedDrive", 0.75}}));
  session->close();
}

TEST(DesktopWidgetSessionTest, TheOpenAttachesTheHostWindowOfThisProcessOnly) {
  WidgetRig rig;
  RecordingSink sink;
  platform::winmsg::registerWindowClass(u"MurmurQuill.SessionTest",
                                        [](platform::winmsg::MessageOnlyWindow& w, const platform::winmsg::Message& m) {
                                          return platform::winmsg::defaultWindowProcedure(w, m);
                                        });
  const auto window = platform::winmsg::createWindow(u"MurmurQuill.SessionTest", u"widget", 0,
                                                     platform::winmsg::wsPopup, {0, 0, 32, 32});
  const auto foreign = platform::winmsg::createWindow(u"MurmurQuill.SessionTest", u"other", 0,
                                                      platform::winmsg::wsPopup, {0, 0, 32, 32});
  rig.desktop.setWindowProcess(foreign, platform::currentProcessId() + 1);

  ViewSessionRegistry registry([] { return true; },
                               [&](const std::string& id, std::uint64_t generation, const json& params) {
                                 const json& platformParams = params.at("platform");
                                 return createDesktopWidgetSession(
                                     id, generation, sink,
                                     DesktopWidgetSessionServices{rig.services(), nullptr, rig.ui, 0}, &platformParams);
                               });
  try {
    registry.open("desktopWidget", json{{"platform", {{"hwnd", std::to_string(foreign)}}}});
    ADD_FAILURE() << "a window of another process was attached";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Invalid Widget HWND");
  }
  EXPECT_TRUE(registry.empty()) << "no session is listed for a refused window";

  const OpenedView opened = registry.open("desktopWidget", json{{"platform", {{"hwnd", std::to_string(window)}}}});
  EXPECT_EQ(opened.viewSessionId, "desktopWidget-2");
  const WidgetBounds expected = rig.placement.restorePlacement({153, 48}).bounds;
  EXPECT_EQ(
      platform::winmsg::getWindowRect(window),
      (platform::winmsg::Rect{expected.x, expected.y, expected.x + expected.width, expected.y + expected.height}));

  // The page drags the capsule 30 pixels right and drops it: the place is stored for the monitor.
  rig.desktop.setCursor({expected.x + 10, expected.y + 10});
  EXPECT_EQ(registry.invoke(opened.viewSessionId, "desktopWidget.dragBegin",
                            json{{"capsuleBounds", {{"x", 0}, {"y", 0}, {"width", 153}, {"height", 48}}}}),
            json::object());
  rig.desktop.setCursor({expected.x + 40, expected.y + 10});
  registry.continueDrag(opened.viewSessionId);
  EXPECT_EQ(platform::winmsg::getWindowRect(window)->left, expected.x + 30);
  EXPECT_EQ(registry.invoke(opened.viewSessionId, "desktopWidget.dragEnded",
                            json{{"capsuleBounds", {{"x", 0}, {"y", 0}, {"width", 153}, {"height", 48}}}}),
            json::object());
  EXPECT_EQ(rig.placement.restorePlacement({153, 48}).bounds.x, expected.x + 30) << "the dropped place is remembered";
  registry.closeAll();
  platform::winmsg::destroyWindow(window);
  platform::winmsg::destroyWindow(foreign);
}

TEST(DesktopWidgetSessionTest, ClipboardNoticesOfferPromptsAndAHistoryChangeClearsThePagesClips) {
  WidgetRig rig;
  RecordingSink sink;
  auto session = openSession(rig, sink);
  session->activate();
  rig.settle();
  auto& observer = dynamic_cast<IClipboardWidgetObserver&>(*session);

  observer.onClipboardContentDelivered("android");
  rig.settle();
  json state;
  session->snapshot(state);
  EXPECT_EQ(state["contentKind"], "clipboardDelivery");
  EXPECT_EQ(state["primaryText"], "Text from Android") << "the delivering device's platform, not the clip's text";
  const auto serial = state["clipboardPromptSerial"];

  observer.onClipboardHistoryChanged();
  rig.settle();
  const auto cleared = sink.named("desktopWidget.clearClipboard");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].payload, nullptr);
  session->snapshot(state);
  EXPECT_EQ(state["contentKind"], "ready") << "the prompt is dropped with the history it spoke of";
  EXPECT_NE(state["clipboardPromptSerial"], serial);

  observer.onClipboardTransferPending();
  rig.settle();
  session->snapshot(state);
  EXPECT_EQ(state["contentKind"], "clipboardIntroduction");

  session->close();
  observer.onClipboardHistoryChanged();
  EXPECT_EQ(sink.named("desktopWidget.clearClipboard").size(), 1u) << "nothing reaches the page after close";
}

// A clipboard sync that does nothing: only its lifetime matters here.
class IdleSyncBackend final : public IClipboardSyncBackend {
 public:
  void syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat>, std::chrono::milliseconds) override {}
  void uploadClipboardClip(ClipboardTransfer, std::function<bool()>,
                           std::unique_ptr<ClipboardUploadCallback>) override {}
  void queueClipboardClip(ClipboardTransfer) override {}
  void readOutboxClips(std::int64_t, std::unique_ptr<ClipboardOutboxCallback>) override {}
  void readImage(ClipboardHistoryEntry, std::unique_ptr<ClipboardImageCallback>) override {}
};
class IdleSyncAccess final : public IClipboardSyncAccess {
 public:
  std::uint32_t sequenceNumber() override { return 0; }
  std::optional<ClipboardTransfer> captureForSync(std::uint32_t&,
                                                  std::future<std::optional<ClipboardTransfer>>&) override {
    return std::nullopt;
  }
  bool writeText(std::uint32_t, std::u16string_view) override { return false; }
  bool writeImage(std::uint32_t, std::string_view) override { return false; }
  void setChangeHandler(std::function<void()>) override {}
  void scheduleChangeHandler(std::chrono::milliseconds) override {}
  std::function<void()> changeHandlerWaker() override { return [] {}; }
};

// The application ends its clipboard sync with the signed-in runtime, possibly while a widget
// session is still open: the session neither keeps the runtime alive nor reaches it afterwards.
TEST(DesktopWidgetSessionTest, TheClipboardSyncMayEndBeforeTheSession) {
  WidgetRig rig;
  RecordingSink sink;
  IdleSyncBackend backend;
  IdleSyncAccess access;
  testing::RecordingMetrics metrics;
  auto runtime = ClipboardSyncRuntime::create(
      {backend, access, [] { return false; }, std::make_shared<ClipboardRuntimePolicy>(), metrics});
  std::weak_ptr<ClipboardSyncRuntime> watch = runtime;
  auto session =
      createDesktopWidgetSession("desktopWidget-1", 1, sink,
                                 DesktopWidgetSessionServices{rig.services(), nullptr, rig.ui, 0,
                                                              widgetClipboardSyncOf(runtime, nullptr, metrics)});
  session->activate();
  rig.settle();
  EXPECT_EQ(runtime.use_count(), 1) << "the session holds no share of the runtime";
  runtime.reset();
  EXPECT_TRUE(watch.expired());
  // What the page asks of the clipboard now finds no runtime, and closing finds none either.
  dynamic_cast<IClipboardWidgetObserver&>(*session).onClipboardHistoryChanged();
  rig.settle();
  EXPECT_EQ(session->invoke("desktopWidget.clipboardMenu", json::object()), nullptr);
  EXPECT_EQ(session->invoke("desktopWidget.selectClip", {{"expectedBindingGeneration", rig.revision()}, {"id", "x"}}),
            nullptr);
  session->close();
  session.reset();
  rig.settle();
}

}  // namespace
}  // namespace murmurquill
