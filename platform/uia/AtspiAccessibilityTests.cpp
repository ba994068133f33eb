// The accessibility tree of a real desktop, in a private desktop session: another process's
// toolkit window with an entry, a text view and a password entry, read through the accessibility
// bus behind Automation as the field readers read it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/Automation.h"
#include "platform/uia/DesktopFieldsTestSupport.h"

namespace murmurquill::platform::uia {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the real desktop, never what a test checks.
constexpr auto desktopHungLimit = 30s;

template <class Done>
bool waitUntil(Done done) {
  const auto limit = std::chrono::steady_clock::now() + desktopHungLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // Other applications answer over the accessibility bus on their own: asked again in turn.
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The accessible names the fields application gives its fields.
const std::map<std::string, std::u16string> fieldNames{
    {"entry", u"Entry field"}, {"text", u"Text view"}, {"password", u"Password field"}};

// The bus library keeps one connection per process, so the suite shares one session and bus.
class AtspiDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new ScopedDesktopSession();
    if (session_->started()) bus_ = new std::shared_ptr<AtspiBus>(AtspiBus::connect(10s));
  }
  static void TearDownTestSuite() {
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
  std::unique_ptr<ScopedAtspiBus> installed_;
  std::shared_ptr<Automation> automation_;
  std::unique_ptr<DesktopFieldsApplication> fields_;
};

ScopedDesktopSession* AtspiDesktop::session_ = nullptr;
std::shared_ptr<AtspiBus>* AtspiDesktop::bus_ = nullptr;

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
  ASSERT_TRUE(fields_->command("set entry typed by the user"));
  EXPECT_TRUE(waitUntil([&] { return counter->changes.load() > 0; }));
  EXPECT_EQ(documentText(entry), u"typed by the user");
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
}

TEST_F(AtspiDesktop, AFieldWhoseApplicationClosedReadsAsNotAvailable) {
  const Element entry = focus("entry");
  ASSERT_TRUE(entry);
  fields_->close();
  EXPECT_TRUE(waitUntil([&] { return entry.processId().hr == elementNotAvailable; }));
  EXPECT_EQ(entry.textPattern().hr, elementNotAvailable);
}

}  // namespace
}  // namespace murmurquill::platform::uia
