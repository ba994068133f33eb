// The accessibility tree of a real desktop, in a private desktop session: another process's
// toolkit window with an entry, a text view and a password entry, read through the accessibility
// bus behind Automation as the field readers read it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/input/InputTypes.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/Automation.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/uia/DesktopWindows.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::uia {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the real desktop, never what a test checks.
constexpr auto desktopHungLimit = 30s;

template <class Done>
bool waitUntil(Done done) {
  // Other applications answer over the accessibility bus on their own: asked again in turn.
  return becomesTrue(done, desktopHungLimit, 10ms);
}

// The same guard for waits on what another application tells this thread's queue (focus hooks).
template <class Done>
bool pumpQueueUntil(winmsg::MessageQueue& queue, Done done) {
  const auto limit = std::chrono::steady_clock::now() + desktopHungLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    queue.waitAndDispatch(10ms);
  }
  return true;
}

// Lower-case letters and spaces typed as the user would, each a press and a release through XTest.
bool typeLetters(input::X11Keyboard& keyboard, const std::string& text) {
  for (const char c : text) {
    const auto vk = static_cast<std::uint16_t>(c == ' ' ? input::vk::space : c - 'a' + 'A');
    const input::KeyboardInput press[] = {{vk, 0, 0, 0, 0}, {vk, 0, input::keyeventfKeyUp, 0, 0}};
    if (keyboard.send(press, nullptr) != 2u) return false;
  }
  return true;
}

// Why the browser page could not be shown on this machine, when it said so.
std::optional<std::string> browserUnavailable(const DesktopFieldsApplication& page) {
  for (const auto& line : page.lines()) {
    if (line.starts_with("unavailable ")) return line.substr(12);
  }
  return std::nullopt;
}

// Brings a window of another application to the front, as the window manager reports it.
bool bringToFront(input::X11Display& display, std::uint64_t window) {
  display.activate(window);
  return waitUntil([&] { return display.activeWindow() == window; });
}

struct TextChangeCounter final : IAutomationEventHandler {
  std::atomic<int> changes{0};
  hresult handleAutomationEvent(const Element&, std::int32_t eventId) override {
    if (eventId == eventId::textChanged) ++changes;
    return hr::ok;
  }
};

// The accessible names the fields application gives its fields.
const std::map<std::string, std::u16string> fieldNames{
    {"entry", u"Entry field"}, {"text", u"Text view"}, {"password", u"Password field"}};

// The bus library keeps one connection per process, so the suite shares one session and bus.
class AtspiDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new ScopedDesktopSession();
    if (session_->started()) bus_ = new std::shared_ptr<AtspiBus>(AtspiBus::connect(10s));
    // As the program's start does: the applications the tests start plainly publish their fields.
    if (session_->started()) switch_ = DesktopAccessibilitySwitch::turnOn(10s, nullptr).release();
  }
  static void TearDownTestSuite() {
    delete switch_;
    switch_ = nullptr;
    delete bus_;
    bus_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(bus_ && *bus_) << "the session's accessibility bus does not answer";
    installed_ = std::make_unique<ScopedAtspiBus>(*bus_);
    auto automation = Automation::create();
    ASSERT_TRUE(automation.ok());
    automation_ = automation.value;
    fields_ = std::make_unique<DesktopFieldsApplication>(MQ_DESKTOP_FIELDS_SCRIPT);
    ASSERT_TRUE(fields_->started()) << "the fields application did not show its window";
  }

  void TearDown() override {
    if (fields_) fields_->close();
    automation_.reset();
    installed_.reset();
  }

  // Focuses `field` and waits until the bus reports an element of the fields' process with that
  // focus, of the expected kind.
  Element focus(const std::string& field, bool password = false) {
    EXPECT_TRUE(fields_->command("focus " + field));
    Element found;
    const bool reached = waitUntil([&] {
      const auto focused = automation_->focusedElement();
      if (!focused.ok() || !focused.value) return false;
      const auto pid = focused.value.processId();
      const auto secret = focused.value.isPassword();
      const auto name = focused.value.name();
      if (!pid.ok() || pid.value != static_cast<std::uint32_t>(fields_->pid()) || !secret.ok() ||
          secret.value != password || !name.ok() || name.value != fieldNames.at(field))
        return false;
      found = focused.value;
      return true;
    });
    EXPECT_TRUE(reached) << "the focus never reached the " << field;
    return found;
  }

  std::u16string documentText(const Element& element) {
    const auto pattern = element.textPattern();
    if (!pattern.ok() || !pattern.value) return u"(no text pattern)";
    const auto range = pattern.value.documentRange();
    if (!range.ok()) return u"(no document range)";
    return range.value.text(-1).value;
  }

  static ScopedDesktopSession* session_;
  static std::shared_ptr<AtspiBus>* bus_;
  static DesktopAccessibilitySwitch* switch_;
  std::unique_ptr<ScopedAtspiBus> installed_;
  std::shared_ptr<Automation> automation_;
  std::unique_ptr<DesktopFieldsApplication> fields_;
};

ScopedDesktopSession* AtspiDesktop::session_ = nullptr;
std::shared_ptr<AtspiBus>* AtspiDesktop::bus_ = nullptr;
DesktopAccessibilitySwitch* AtspiDesktop::switch_ = nullptr;

TEST_F(AtspiDesktop, EachFieldReadsAsTheEditItIsWithTheFieldsProcessAndState) {
  struct Case {
    const char* field;
    bool password;
    const char* text;
  };
  for (const Case& c :
       {Case{"entry", false, "one line"}, Case{"text", false, "first\\nsecond"}, Case{"password", true, "hunter2"}}) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(fields_->command(std::string("set ") + c.field + " " + c.text));
    const Element element = focus(c.field, c.password);
    ASSERT_TRUE(element);
    EXPECT_EQ(element.controlType().value, controlType::edit);
    EXPECT_TRUE(element.hasKeyboardFocus().value);
    EXPECT_TRUE(element.isKeyboardFocusable().value);
    EXPECT_TRUE(element.isEnabled().value);
    EXPECT_FALSE(element.isOffscreen().value);
    EXPECT_EQ(element.frameworkId().value, u"gtk");
    const auto value = element.valuePattern();
    ASSERT_TRUE(value.ok() && value.value);
    EXPECT_FALSE(value.value.isReadOnly().value);
    const auto legacy = element.legacyAccessiblePattern();
    ASSERT_TRUE(legacy.ok() && legacy.value);
    EXPECT_EQ(legacy.value.role().value, roleSystemText);
    EXPECT_EQ((legacy.value.state().value & stateSystemProtected) != 0, c.password);
    if (c.password) {
      // The secret is never read off the bus.
      EXPECT_EQ(documentText(element), u"");
      EXPECT_EQ(value.value.value().value, u"");
    } else {
      const std::u16string expected = std::string_view(c.field) == "text" ? u"first\nsecond" : u"one line";
      EXPECT_EQ(documentText(element), expected);
      EXPECT_EQ(value.value.value().value, expected);
    }
  }
}

TEST_F(AtspiDesktop, TheSelectionOfTheTextViewIsReadInUtf16UnitsAndTheCaretAsAnEmptySelection) {
  // "🎤" is one character on the bus and two UTF-16 units here.
  ASSERT_TRUE(fields_->command("set text 🎤 say hello world"));
  const Element element = focus("text");
  ASSERT_TRUE(element);
  const auto pattern = element.textPattern();
  ASSERT_TRUE(pattern.ok() && pattern.value);
  auto selection = pattern.value.selection();
  ASSERT_TRUE(selection.ok());
  ASSERT_EQ(selection.value.size(), 1u);
  EXPECT_EQ(selection.value[0].start(), 18u) << "the caret at the end";
  EXPECT_EQ(selection.value[0].end(), 18u);

  ASSERT_TRUE(fields_->command("select 6 11"));
  ASSERT_TRUE(waitUntil([&] {
    selection = pattern.value.selection();
    return selection.ok() && selection.value.size() == 1 && selection.value[0].end() != selection.value[0].start();
  }));
  EXPECT_EQ(selection.value[0].start(), 7u);
  EXPECT_EQ(selection.value[0].end(), 12u);
  EXPECT_EQ(selection.value[0].text(-1).value, u"hello");
}

TEST_F(AtspiDesktop, FocusChangesAreToldOnAThreadOfTheBackendWithTheNewlyFocusedField) {
  struct Told {
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, Element>> calls;
  };
  auto told = std::make_shared<Told>();
  ASSERT_TRUE(succeeded(automation_->addFocusChangedHandler([told](const Element& element) {
    std::lock_guard lock(told->mutex);
    told->calls.emplace_back(std::this_thread::get_id(), element);
  })));
  // The fields' application hears of a new listener over the bus after the registration returns,
  // and drops the events it sends before then: move the focus between two fields until one is told,
  // and only then check each field.
  ASSERT_TRUE(waitUntil([&] {
    for (const char* field : {"entry", "text"}) {
      if (!focus(field)) return false;
      std::lock_guard lock(told->mutex);
      if (!told->calls.empty()) return true;
    }
    return false;
  })) << "no focus change reached the handler";
  {
    std::lock_guard lock(told->mutex);
    told->calls.clear();
  }
  for (const auto& [field, password] :
       {std::pair{"password", true}, std::pair{"text", false}, std::pair{"entry", false}}) {
    SCOPED_TRACE(field);
    const Element focused = focus(field, password);
    ASSERT_TRUE(focused);
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(told->mutex);
      for (const auto& [thread, element] : told->calls) {
        if (element.sameAs(focused)) return true;
      }
      return false;
    })) << "the handler was told of the focused field, the same element focusedElement answers";
  }
  automation_->removeFocusChangedHandler();
  std::lock_guard lock(told->mutex);
  for (const auto& [thread, element] : told->calls) EXPECT_NE(thread, std::this_thread::get_id());
}

// The notifier holds a thread only while notifications wait: once its idle time has passed with
// no event its thread has ended, and the next focus change starts another, told after those
// before it.
TEST_F(AtspiDesktop, TheNotifierEndsAfterItsIdleTimeAndTheNextFocusChangeStartsAnother) {
  ManualClock clock;
  ScopedClockOverride over(clock);
  struct Told {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::u16string>> calls;  // the thread, the field's name
    std::size_t count() {
      std::lock_guard lock(mutex);
      return calls.size();
    }
  };
  auto told = std::make_shared<Told>();
  ASSERT_TRUE(succeeded(automation_->addFocusChangedHandler([told](const Element& element) {
    const auto name = element.name();
    std::lock_guard lock(told->mutex);
    told->calls.emplace_back(currentThreadId(), name.ok() ? name.value : u"");
  })));
  // As above: the application drops the events it sends before it heard of the listener.
  ASSERT_TRUE(waitUntil([&] {
    for (const char* field : {"entry", "text"}) {
      if (!focus(field)) return false;
      if (told->count() > 0) return true;
    }
    return false;
  })) << "no focus change reached the handler";
  ASSERT_TRUE(focus("entry"));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(told->mutex);
    return !told->calls.empty() && told->calls.back().second == fieldNames.at("entry");
  }));
  std::uint32_t notifier = 0;
  {
    std::lock_guard lock(told->mutex);
    notifier = told->calls.back().first;
  }
  ASSERT_NE(notifier, currentThreadId());
  // An event still on its way (the application's own, after the focus) rightly starts the idle
  // time again: the clock moves on until one idle time passes quiet.
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(5001ms);
    return threadHasEnded(notifier, 100ms);
  })) << "the notifier stayed after the events stopped";
  const std::size_t before = told->count();

  ASSERT_TRUE(focus("text"));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(told->mutex);
    return std::any_of(told->calls.begin() + static_cast<std::ptrdiff_t>(before), told->calls.end(),
                       [](const auto& call) { return call.second == fieldNames.at("text"); });
  })) << "the focus change after the rest was not told";
  automation_->removeFocusChangedHandler();
  std::lock_guard lock(told->mutex);
  for (std::size_t i = before; i < told->calls.size(); ++i) {
    EXPECT_NE(told->calls[i].first, notifier) << "told by a notifier that had ended";
    EXPECT_NE(told->calls[i].first, currentThreadId());
  }
}

TEST_F(AtspiDesktop, TextChangesOfARegisteredFieldRaiseTheTextChangedEvent) {
  const Element entry = focus("entry");
  ASSERT_TRUE(entry);
  struct Counter final : IAutomationEventHandler {
    std::atomic<int> changes{0};
    hresult handleAutomationEvent(const Element&, std::int32_t eventId) override {
      if (eventId == eventId::textChanged) ++changes;
      return hr::ok;
    }
  };
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(succeeded(
      automation_->addAutomationEventHandler(eventId::textChanged, entry, TreeScope::element, nullptr, counter)));
  // The registry tells the other application of a new listener by a signal of its own, and the
  // application sends only the events someone listens for: a change it makes before that signal
  // reached it is not sent. The user types on until a change is heard.
  int typed = 0;
  EXPECT_TRUE(waitUntil([&] {
    if (counter->changes.load() > 0) return true;
    if (typed < 50) {
      EXPECT_TRUE(fields_->command("set entry typed by the user" + std::string(typed % 2 ? "" : " ")));
      ++typed;
      std::this_thread::sleep_for(100ms);
    }
    return counter->changes.load() > 0;
  }));
  ASSERT_TRUE(fields_->command("set entry typed by the user"));
  EXPECT_TRUE(waitUntil([&] { return documentText(entry) == u"typed by the user"; }));
  automation_->removeAutomationEventHandler(eventId::textChanged, entry, counter);
}

TEST_F(AtspiDesktop, TheFieldsParentsLeadToTheFrameOfItsWindowWhichItsWindowHandleFinds) {
  const Element entry = focus("entry");
  ASSERT_TRUE(entry);
  auto display = input::X11Display::connect();
  ASSERT_TRUE(display);
  input::ScopedX11Display installedDisplay(display);

  Element current = entry;
  Element frame;
  for (int depth = 0; depth < 20 && current; ++depth) {
    const auto type = current.controlType();
    if (type.ok() && type.value == controlType::pane && current.name().value == u"Desktop fields") {
      frame = current;
      break;
    }
    const auto walked = automation_->controlViewWalker().parent(current);
    ASSERT_TRUE(walked.ok());
    current = walked.value;
  }
  ASSERT_TRUE(frame) << "no frame named after the window above the entry";
  const auto fromHandle = automation_->elementFromHandle(fields_->window());
  ASSERT_TRUE(fromHandle.ok());
  EXPECT_TRUE(fromHandle.value.sameAs(frame));

  const auto found = frame.findFirst(TreeScope::descendants, Condition::property(propertyId::isPassword, true));
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found.value) << "a search of the frame finds the password entry";
  EXPECT_EQ(found.value.controlType().value, controlType::edit);

  // The same walk as a browser page's read makes it: each parent's window and kind cached with
  // the move to it. The first element that names the window is the same frame.
  const CacheRequest request{{propertyId::nativeWindowHandle, propertyId::controlType}};
  auto cached = entry.buildUpdatedCache(request);
  ASSERT_TRUE(cached.ok());
  current = cached.value;
  Element named;
  std::vector<PropertyValue> kinds;
  for (int depth = 0; depth < 20 && current && !named; ++depth) {
    const auto handle = current.cachedPropertyValue(propertyId::nativeWindowHandle);
    const auto type = current.cachedPropertyValue(propertyId::controlType);
    ASSERT_TRUE(handle.ok() && type.ok()) << "both cached, at depth " << depth;
    kinds.push_back(type.value);
    if (handle.value == PropertyValue(static_cast<std::int32_t>(fields_->window()))) {
      named = current;
      break;
    }
    EXPECT_EQ(handle.value, PropertyValue(std::int32_t{0}))
        << "an element inside the window owns none, at depth " << depth;
    const auto walked = automation_->controlViewWalker().parentBuildCache(current, request);
    ASSERT_TRUE(walked.ok());
    current = walked.value;
  }
  ASSERT_TRUE(named) << "the cached walk reached the window";
  EXPECT_TRUE(named.sameAs(frame));
  EXPECT_EQ(kinds.front(), PropertyValue(controlType::edit));
  EXPECT_EQ(kinds.back(), PropertyValue(controlType::pane));
}

TEST_F(AtspiDesktop, AFieldWhoseApplicationClosedReadsAsNotAvailable) {
  const Element entry = focus("entry");
  ASSERT_TRUE(entry);
  fields_->close();
  EXPECT_TRUE(waitUntil([&] { return entry.processId().hr == elementNotAvailable; }));
  EXPECT_EQ(entry.textPattern().hr, elementNotAvailable);
}

// The process lives for weeks beside programs the user opens and closes all day: what the bus
// keeps of the applications it met (and each one's objects with it) stays with those still on the
// desktop, and comes back to what it was at rest once a program it read has gone.
TEST_F(AtspiDesktop, WhatTheBusKeepsOfApplicationsIsNoMoreThanTheDesktopStillLists) {
  AtspiBus& bus = **bus_;
  const auto reach = [&](const DesktopFieldsApplication& application) {
    return bus.applicationReach(static_cast<std::uint32_t>(application.pid()), 2s);
  };
  ASSERT_TRUE(waitUntil([&] { return reach(*fields_) == AtspiBus::Reach::published; }));
  const auto atRest = bus.notedApplications(2s);
  ASSERT_TRUE(atRest);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("program " + std::to_string(round));
    DesktopFieldsApplication other(MQ_DESKTOP_FIELDS_SCRIPT);
    ASSERT_TRUE(other.started()) << "the fields application did not show its window";
    ASSERT_TRUE(waitUntil([&] { return reach(other) == AtspiBus::Reach::published; }));
    // Its field read as the field readers read it, so the library holds objects of it as well.
    ASSERT_TRUE(other.command("focus entry"));
    EXPECT_TRUE(waitUntil([&] {
      const auto focused = automation_->focusedElement();
      if (!focused.ok() || !focused.value) return false;
      const auto pid = focused.value.processId();
      return pid.ok() && pid.value == static_cast<std::uint32_t>(other.pid());
    }));
    const auto whileRunning = bus.notedApplications(2s);
    ASSERT_TRUE(whileRunning);
    EXPECT_LE(*whileRunning, *atRest + 1) << "one program more is on the desktop";
    other.close();
    ASSERT_TRUE(waitUntil([&] { return reach(other) == AtspiBus::Reach::notOnBus; }));
    // The library hears of its leaving on its own time: each look at the desktop after it may be
    // the one that forgets it.
    std::optional<std::size_t> afterItLeft;
    EXPECT_TRUE(waitUntil([&] {
      if (reach(*fields_) != AtspiBus::Reach::published) return false;
      afterItLeft = bus.notedApplications(2s);
      return afterItLeft && *afterItLeft <= *atRest;
    })) << "the programs that left are kept no longer: " << afterItLeft.value_or(0) << " kept, " << *atRest
        << " at rest";
  }
}

TEST_F(AtspiDesktop, AFocusMoveBetweenTwoFieldsOfOneWindowIsAFocusEventOfThatWindow) {
  auto display = input::X11Display::connect();
  ASSERT_TRUE(display);
  input::ScopedX11Display installedDisplay(display);
  {
    // X tells only which window is active: without the bus a focus move inside one goes unseen,
    // so no hook pretends to track it.
    ScopedAtspiBus none(nullptr);
    EXPECT_FALSE(installFocusEventHook([](WindowHandle, std::int32_t, std::int32_t) {}));
  }
  struct Event {
    WindowHandle window = 0;
    std::int32_t objectId = 0;
    std::int32_t childId = 0;
  };
  std::vector<Event> events;
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto hook = installFocusEventHook([&](WindowHandle window, std::int32_t objectId, std::int32_t childId) {
    events.push_back({window, objectId, childId});
  });
  ASSERT_TRUE(hook) << "with the bus in use the focus is tracked";
  ASSERT_TRUE(bringToFront(*display, fields_->window()));
  ASSERT_TRUE(focus("text"));

  // The object number of a field's focus events is the one its runtime identifier ends with.
  const auto objectOf = [](const Element& element) {
    const auto id = element.runtimeId();
    return id.ok() && id.value.size() == 2 ? id.value[1] : childIdSelf;
  };
  // Moves the focus to `field` and waits for the focus event of the window that names it.
  const auto focusEventFor = [&](const char* field) {
    const Element element = focus(field);
    const auto object = objectOf(element);
    EXPECT_NE(object, childIdSelf);
    return pumpQueueUntil(*queue, [&] {
      return std::any_of(events.begin(), events.end(), [&](const Event& event) {
        return event.window == fields_->window() && event.objectId == objidClient && event.childId == object;
      });
    });
  };
  EXPECT_TRUE(focusEventFor("entry")) << "moving the focus to the entry raised a focus event of the window";
  EXPECT_TRUE(focusEventFor("text")) << "and so did moving it on to the text view, in the same window";
  EXPECT_TRUE(focusEventFor("entry")) << "and back";
  EXPECT_NE(objectOf(focus("entry")), objectOf(focus("text"))) << "each field is an object of its own";

  hook.reset();
  events.clear();
  ASSERT_TRUE(fields_->command("focus text"));
  ASSERT_TRUE(focus("text"));
  queue->dispatchPending();
  EXPECT_TRUE(events.empty()) << "a removed hook hears nothing more";
}

TEST_F(AtspiDesktop, AnotherApplicationsTypingReachesThisProcessOnlyWhileAFieldIsWatched) {
  auto display = input::X11Display::connect();
  auto keyboard = input::X11Keyboard::connect();
  ASSERT_TRUE(display && keyboard);
  input::ScopedX11Display installedDisplay(display);
  AtspiBus& bus = **bus_;
  ASSERT_TRUE(fields_->command("set entry start "));
  const Element entry = focus("entry");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(bringToFront(*display, fields_->window()));
  ASSERT_TRUE(waitUntil([&] { return !bus.listensForChanges(); })) << "no field is watched";
  EXPECT_TRUE(bus.listensForFocus()) << "a reader of other applications' focus wants it";

  // Counted inside this process: every text, selection and caret event the bus brought it, and
  // every read of an object such an event caused.
  const auto heard = bus.changeEventsHeard();
  const auto reads = bus.changeEventReads();
  std::string typed;
  for (int i = 0; i < 100; ++i) typed += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(typeLetters(*keyboard, typed));
  ASSERT_TRUE(fields_->waitFor("changed entry start " + typed).has_value()) << "the entry took all 100 keys";
  // A read of the entry answers after whatever its application sent before.
  EXPECT_EQ(documentText(entry), u"start " + std::u16string(typed.begin(), typed.end()));
  EXPECT_EQ(bus.changeEventsHeard(), heard) << "100 keys typed in another application woke nothing here";
  EXPECT_EQ(bus.changeEventReads(), reads) << "and read nothing of its field";

  auto counter = std::make_shared<TextChangeCounter>();
  ASSERT_TRUE(succeeded(
      automation_->addAutomationEventHandler(eventId::textChanged, entry, TreeScope::element, nullptr, counter)));
  EXPECT_TRUE(bus.listensForChanges()) << "listened for from the registration on";
  // The entry's application hears of the new listener over the bus a moment later: a key at a time
  // until its change is told.
  EXPECT_TRUE(waitUntil([&] { return typeLetters(*keyboard, "x") && counter->changes.load() > 0; }))
      << "the watched field's typing reached its handler";
  EXPECT_GT(bus.changeEventsHeard(), heard);
  EXPECT_GT(bus.changeEventReads(), reads);
  automation_->removeAutomationEventHandler(eventId::textChanged, entry, counter);
  EXPECT_TRUE(waitUntil([&] { return !bus.listensForChanges(); }))
      << "the last subscriber gone, nothing is listened for";
}

TEST_F(AtspiDesktop, AConnectionWithoutAReaderOfOtherApplicationsListensForNothing) {
  AtspiBus& bus = **bus_;
  ASSERT_TRUE(focus("entry"));
  EXPECT_TRUE(bus.listensForFocus());
  // What is left is the connection alone, as a process that only publishes its own windows (the
  // launcher) holds it.
  installed_.reset();
  ASSERT_TRUE(waitUntil([&] { return !bus.listensForFocus(); })) << "the focus is no longer listened for";
  EXPECT_FALSE(bus.listensForChanges());
  const auto told = bus.focusChanges();
  ASSERT_TRUE(fields_->command("focus text"));
  ASSERT_TRUE(fields_->command("focus entry"));
  (void)bus.focusedNode(5s);  // a round trip to the fields' application, after its focus events
  EXPECT_EQ(bus.focusChanges(), told) << "no focus event reached this process";
  installed_ = std::make_unique<ScopedAtspiBus>(*bus_);
  EXPECT_TRUE(bus.listensForFocus()) << "a reader again, listened for again before it reads";
}

// A browser keeps its page's focus while its window is in the background. With the focus moved to
// another application's window while no reader listened, the focused element is the one in the
// window in front: neither the browser's field the bus told last nor the one an application
// listed before it holds.
TEST_F(AtspiDesktop, AfterAFocusMoveNobodyHeardTheFocusedElementIsTheOneInTheActiveWindow) {
  auto display = input::X11Display::connect();
  ASSERT_TRUE(display);
  input::ScopedX11Display installedDisplay(display);
  DesktopFieldsApplication page(MQ_DESKTOP_BROWSER_SCRIPT);
  if (const auto reason = browserUnavailable(page)) GTEST_SKIP() << "no browser on this machine: " << *reason;
  ASSERT_TRUE(page.started()) << "the browser shows its page (chromium)";
  ASSERT_TRUE(bringToFront(*display, page.window()));
  ASSERT_TRUE(page.command("focus textarea"));
  ASSERT_TRUE(waitUntil([&] {
    const auto focused = automation_->focusedElement();
    return focused.ok() && focused.value && focused.value.name().value == u"Text area";
  })) << "the page's text area has the focus";

  installed_.reset();  // nobody listens from here
  DesktopFieldsApplication front(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(front.started());
  ASSERT_TRUE(bringToFront(*display, front.window()));
  // The window manager's active window is told before the application has the display's focus and
  // moves its own focus, and with it the bus's focused state, into the entry: the move is over once
  // the application says its entry holds the focus.
  ASSERT_TRUE(waitUntil([&] {
    return front.command("focused") && front.lines().size() >= 2 &&
           front.lines()[front.lines().size() - 2] == "focused entry";
  })) << "the front application's entry takes the focus";
  installed_ = std::make_unique<ScopedAtspiBus>(*bus_);
  // The application's own focus reaches the bus on the bus's time, as its answers do: until the
  // front application says which of its fields is focused there is no focused element (on a
  // loaded machine that is a while), and the first one named must be its entry, never the
  // browser's field told last.
  Element focused;
  ASSERT_TRUE(waitUntil([&] {
    const auto read = automation_->focusedElement();
    if (!read.ok() || !read.value) return false;
    focused = read.value;
    return true;
  })) << "the bus never named a focused element";
  EXPECT_EQ(focused.processId().value, static_cast<std::uint32_t>(front.pid()));
  EXPECT_EQ(focused.name().value, u"Entry field");
}

// The other way round: the field told last, and a search that meets the fields of applications
// behind before the page's (deep in the browser's tree), would be another application's field
// still focused in it. The toolkits clear the state when their window goes behind; were one to
// keep it, the focused element would be a field the user is not typing in.
TEST_F(AtspiDesktop, AFieldThatKeepsItsFocusBehindTheActiveWindowIsNotTheFocusedElement) {
  auto display = input::X11Display::connect();
  ASSERT_TRUE(display);
  input::ScopedX11Display installedDisplay(display);
  fields_->close();
  for (const char* script : {MQ_DESKTOP_FIELDS_SCRIPT, MQ_DESKTOP_FIELDS_QT_SCRIPT}) {
    SCOPED_TRACE(script);
    installed_.reset();
    installed_ = std::make_unique<ScopedAtspiBus>(*bus_);
    DesktopFieldsApplication behind(script);
    ASSERT_TRUE(behind.started());
    ASSERT_TRUE(bringToFront(*display, behind.window()));
    ASSERT_TRUE(behind.command("focus entry"));
    // Heard: the bus's last focused object is the entry.
    ASSERT_TRUE(waitUntil([&] {
      const auto focused = automation_->focusedElement();
      return focused.ok() && focused.value &&
             focused.value.processId().value == static_cast<std::uint32_t>(behind.pid());
    })) << "the entry takes the focus";

    installed_.reset();  // nobody listens from here
    DesktopFieldsApplication page(MQ_DESKTOP_BROWSER_SCRIPT);
    if (const auto reason = browserUnavailable(page)) GTEST_SKIP() << "no browser on this machine: " << *reason;
    ASSERT_TRUE(page.started()) << "the browser shows its page (chromium)";
    ASSERT_TRUE(bringToFront(*display, page.window()));
    ASSERT_TRUE(waitUntil([&] {
      return page.command("focused") && !page.lines().empty() && page.lines().back() == "done focused textarea";
    })) << "the page's text area holds the focus of the window in front: " << page.lines().back();
    installed_ = std::make_unique<ScopedAtspiBus>(*bus_);
    // The page's script started the browser: its window names the browser's own process. Its
    // tree may say the field is focused a little after its page does: until then there is no
    // answer, and never the entry behind.
    const auto browser = display->processId(page.window());
    ASSERT_TRUE(browser);
    std::vector<std::uint32_t> answers;
    const bool found = waitUntil([&] {
      const auto focused = automation_->focusedElement();
      if (!focused.ok() || !focused.value) return false;
      const auto pid = focused.value.processId().value;
      answers.push_back(pid);
      return pid == *browser && focused.value.name().value == u"Text area";
    });
    for (const auto pid : answers) EXPECT_NE(pid, static_cast<std::uint32_t>(behind.pid())) << "the entry behind";
    EXPECT_TRUE(found) << "the page's text area is the focused element";
  }
}

// A browser page: the walk from its focused field up to its window meets the page's document,
// whose value is the page's address, and only the frame of the window carries the window's handle.
TEST_F(AtspiDesktop, ABrowserPagesAddressIsTheValueOfItsDocumentOnTheWayFromTheFieldToTheWindow) {
  const std::u16string address = u"http://notes.murmurquill.net/drafts/today";
  ::setenv("DESKTOP_BROWSER_ADDRESS", "http://notes.murmurquill.net/drafts/today", 1);
  DesktopFieldsApplication page(MQ_DESKTOP_BROWSER_SCRIPT);
  ::unsetenv("DESKTOP_BROWSER_ADDRESS");
  if (const auto reason = browserUnavailable(page)) GTEST_SKIP() << "no browser on this machine: " << *reason;
  ASSERT_TRUE(page.started()) << "the browser shows its page (chromium)";
  auto display = input::X11Display::connect();
  ASSERT_TRUE(display);
  input::ScopedX11Display installedDisplay(display);
  ASSERT_TRUE(bringToFront(*display, page.window()));
  ASSERT_TRUE(page.command("focus textarea"));
  Element field;
  ASSERT_TRUE(waitUntil([&] {
    const auto focused = automation_->focusedElement();
    if (!focused.ok() || !focused.value || focused.value.name().value != u"Text area") return false;
    field = focused.value;
    return true;
  })) << "the page's text area has the focus";

  std::vector<std::optional<std::u16string>> documents;
  bool reached = false;
  Element current = field;
  for (int depth = 0; depth < 128 && current && !reached; ++depth) {
    const auto handle = current.nativeWindowHandle();
    const auto type = current.controlType();
    ASSERT_TRUE(handle.ok() && type.ok());
    if (handle.value == page.window()) {
      reached = true;
      EXPECT_EQ(type.value, controlType::pane) << "the window's frame";
      break;
    }
    EXPECT_EQ(handle.value, 0u) << "an element inside the window owns none, at depth " << depth;
    if (type.value == controlType::document) {
      const auto legacy = current.legacyValue();
      const auto value = current.valueProperty();
      ASSERT_TRUE(legacy.ok() && value.ok());
      EXPECT_EQ(legacy.value, value.value);
      documents.push_back(legacy.value);
    }
    const auto parent = current.parent();
    ASSERT_TRUE(parent.ok());
    current = parent.value;
  }
  EXPECT_TRUE(reached) << "the walk reached the page's window";
  ASSERT_EQ(documents.size(), 1u) << "one document between the field and the window";
  EXPECT_EQ(documents.front(), std::optional<std::u16string>(address));
  const auto fieldValue = field.valueProperty();
  ASSERT_TRUE(fieldValue.ok());
  EXPECT_NE(fieldValue.value, std::optional<std::u16string>(address)) << "the field's value is its own text";
}

// The desktop session behind the process may be replaced while the process lives on (the user
// logs out and in again; here a second private session starts after the first ended): the
// accessibility bus of the first ends with it, and a field of the second is read through a
// connection made anew for the bus that is there now.
TEST(AtspiBusSessions, AFieldOfTheSessionAfterAnEndedOneIsReadThroughTheNewSessionsBus) {
  for (const std::string text : {"first session", "second session"}) {
    SCOPED_TRACE(text);
    ScopedDesktopSession session;
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    const auto bus = AtspiBus::connect(10s);
    ASSERT_TRUE(bus) << "the session's accessibility bus does not answer";
    const auto turnedOn = DesktopAccessibilitySwitch::turnOn(10s, nullptr);
    const ScopedAtspiBus installed(bus);
    const auto automation = Automation::create();
    ASSERT_TRUE(automation.ok());
    DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
    ASSERT_TRUE(fields.started()) << "the fields application did not show its window";
    ASSERT_TRUE(fields.command("set entry " + text));
    ASSERT_TRUE(fields.command("focus entry"));
    std::optional<std::u16string> read;
    const bool reached = waitUntil([&] {
      const auto focused = automation.value->focusedElement();
      if (!focused.ok() || !focused.value) return false;
      const auto pid = focused.value.processId();
      if (!pid.ok() || pid.value != static_cast<std::uint32_t>(fields.pid())) return false;
      const auto value = focused.value.valuePattern();
      if (!value.ok() || !value.value) return false;
      read = value.value.value().value;
      return read == std::optional<std::u16string>(utf8ToUtf16(text));
    });
    EXPECT_TRUE(reached) << "the entry of this session is read over the bus, last read: "
                         << (read ? utf16ToUtf8(*read).value_or("?") : std::string("nothing"));
    fields.close();
  }
}

}  // namespace
}  // namespace murmurquill::platform::uia
