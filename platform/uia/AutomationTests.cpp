/*
 * Checks the scripted accessibility tree through the client interface of Automation.h: how long
 * calls may wait, what walkers, searches and caches see, and how change events arrive. A test
 * scripts elements through the control, fetches a client element by giving it the focus, then
 * changes the script and looks at what that same client element answers. Provider latency and
 * steadyNow() run on one manual clock, so waits are compared exactly. Handlers run on other
 * threads, but update() returns only after they were told, so a test can look at the results
 * straight after it.
 */
#include "platform/uia/Automation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill::platform::uia {
namespace {

class AutomationModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new control starts on real time, so the clock has to be handed over again for each test.
    control.setProviderClock(&clock);
    automation = Automation::create().value;
  }
  // Moves the focus to the element as a side effect. The provider must answer at this moment, so
  // the tests call it before they make an element slow, hung or failing.
  Element elementOf(ElementId id) {
    control.setFocusedElement(id);
    return automation->focusedElement().value;
  }
  // Members are destroyed in reverse order: the automation object, the control, the override and
  // last the clock. The control and the override refer to the clock, so it must stay declared
  // above them.
  ManualClock clock;
  ScopedClockOverride clockOverride{clock};
  AutomationTestControl control;
  std::shared_ptr<Automation> automation;
};

// The connection time-out (100 ms) ends a call to a provider that never answers, the transaction
// time-out (200 ms) one to a provider that is too slow. They differ so that the elapsed time shows
// which one applied.
TEST_F(AutomationModelTest, SlowAndHungProvidersAreBoundByTheTimeOuts) {
  automation->setConnectionTimeout(std::chrono::milliseconds(100));
  automation->setTransactionTimeout(std::chrono::milliseconds(200));
  struct Case {
    std::string_view name;
    std::chrono::milliseconds latency;
    bool hung;
    hresult expected;
    std::chrono::milliseconds elapsed;
    std::chrono::milliseconds counted;  // as waiting for an answer: only an answer's time
  };
  const Case cases[] = {
      {"answers within the transaction time-out", std::chrono::milliseconds(150), false, hr::ok,
       std::chrono::milliseconds(150), std::chrono::milliseconds(150)},
      {"slower than the transaction time-out", std::chrono::milliseconds(5000), false, uiaTimeout,
       std::chrono::milliseconds(200), std::chrono::milliseconds(0)},
      {"hung", std::chrono::milliseconds(0), true, uiaTimeout, std::chrono::milliseconds(100),
       std::chrono::milliseconds(0)},
  };
  ScriptedElement field;
  field.runtimeId = {4};
  field.name = u"Body";
  const auto id = control.addElement(field);
  const Element element = elementOf(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control.update(id, [&](ScriptedElement& e) {
      e.latency = c.latency;
      e.hung = c.hung;
    });
    const auto before = steadyNow();
    auto account = std::make_shared<AnsweredWaitAccount>();
    std::optional<UiaRead<std::u16string>> name;
    {
      // Counts for this thread and only while it lives, so of the three name() calls in a round
      // just the first reaches the account.
      const ScopedAnsweredWaitAccount counting(account);
      name = element.name();
      // Another thread's calls go to its own account, if any.
      std::thread([&] { (void)element.name(); }).join();
    }
    (void)element.name();  // after the account was closed
    EXPECT_EQ(name->hr, c.expected);
    EXPECT_EQ(name->ok() ? name->value : u"", c.expected == hr::ok ? u"Body" : u"");
    // Three calls were made, so the clock moves by 3 * 150 = 450 ms when answered, 3 * 200 = 600
    // ms when too slow and 3 * 100 = 300 ms when hung.
    EXPECT_EQ(steadyNow() - before, 3 * c.elapsed);
    EXPECT_EQ(account->waited(), c.counted);
  }
  // Another automation object keeps its own (default) time-outs.
  auto patient = Automation::create().value;
  EXPECT_EQ(patient->transactionTimeout(), std::chrono::milliseconds(20000));
  // The last case left the element hung. Its new latency of 5000 ms is over the first object's 200
  // ms but under this one's 20000 ms, so a successful read shows whose time-outs applied.
  control.update(id, [](ScriptedElement& e) {
    e.hung = false;
    e.latency = std::chrono::milliseconds(5000);
  });
  control.setFocusedElement(id);
  EXPECT_TRUE(patient->focusedElement().value.name().ok());
}

// In the raw view 1 has the children 2 and 4, and 3 sits under 2. The control view drops 2 and
// lifts 3 into its place, so 1 has the children 3 and 4. One script object is reused, so a field
// that is not set again carries over to the next element.
TEST_F(AutomationModelTest, WalkersSearchesAndCachesFollowTheirView) {
  ScriptedElement node;
  node.runtimeId = {1};
  const auto root = control.addElement(node);
  node.runtimeId = {2};
  node.controlElement = false;  // a layout node only the raw view shows
  const auto layout = control.addElement(node, root);
  node.controlElement = true;
  node.runtimeId = {3};
  node.controlType = controlType::tab;
  node.className = u"strip";
  const auto stripId = control.addElement(node, layout);
  node.runtimeId = {4};
  node.controlType = controlType::edit;
  node.className = u"field";
  control.addElement(node, root);
  const Element top = elementOf(root);

  const auto raw = automation->rawViewWalker();
  const auto controls = automation->controlViewWalker();
  EXPECT_EQ(runtimeIdText(raw.firstChild(top).value), "2");
  EXPECT_EQ(runtimeIdText(controls.firstChild(top).value), "3");
  const Element strip = controls.firstChild(top).value;
  EXPECT_EQ(runtimeIdText(controls.nextSibling(strip).value), "4");
  EXPECT_FALSE(raw.nextSibling(strip).value) << "in the raw view the strip is alone under its layout node";
  EXPECT_EQ(runtimeIdText(controls.parent(strip).value), "1");
  EXPECT_EQ(runtimeIdText(raw.parent(strip).value), "2");
  EXPECT_FALSE(controls.firstChild(strip).value);

  // 1 and 2 are edits too, by the default type. 1 is not its own descendant and 2 is not in the
  // control view, which leaves 4.
  const auto found =
      top.findFirst(TreeScope::descendants, Condition::property(propertyId::controlType, controlType::edit));
  EXPECT_EQ(runtimeIdText(found.value), "4");
  // 3 is a tab of class "strip" and 4 an edit of class "field": each meets one condition, neither
  // meets both.
  Condition both = Condition::property(propertyId::controlType, controlType::tab);
  both.all.push_back({propertyId::className, std::u16string(u"field")});
  EXPECT_FALSE(top.findFirst(TreeScope::subtree, both).value) << "every condition must hold";
  EXPECT_TRUE(top.findFirst(TreeScope::children, Condition::property(propertyId::controlType, controlType::tab)).value)
      << "a layout node's children count as children in the control view";

  // The cache keeps what was read when it was built. After the rename the cached read still gives
  // the old class, while propertyValue() on the same object gives the new one.
  const auto cached = strip.buildUpdatedCache(CacheRequest{{propertyId::className}}).value;
  control.update(stripId, [](ScriptedElement& e) { e.className = u"renamed"; });
  EXPECT_EQ(cached.cachedPropertyValue(propertyId::className).value, PropertyValue(std::u16string(u"strip")));
  EXPECT_EQ(cached.propertyValue(propertyId::className).value, PropertyValue(std::u16string(u"renamed")));
  EXPECT_EQ(cached.cachedPropertyValue(propertyId::name).hr, hr::invalidArg) << "not in the request";

  // A move to the parent that builds its cache: the parent of the view, as it is at the move.
  const CacheRequest kind{{propertyId::controlType, propertyId::className}};
  const auto up = controls.parentBuildCache(strip, kind);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(runtimeIdText(up.value), "1") << "past the layout node";
  EXPECT_EQ(up.value.cachedPropertyValue(propertyId::controlType).value, PropertyValue(controlType::edit));
  EXPECT_EQ(up.value.cachedPropertyValue(propertyId::name).hr, hr::invalidArg) << "not in the request";
  EXPECT_EQ(runtimeIdText(raw.parentBuildCache(strip, kind).value), "2");
  const auto atRoot = controls.parentBuildCache(top, kind);
  EXPECT_TRUE(atRoot.ok());
  EXPECT_FALSE(atRoot.value) << "nothing above the root";
  control.update(stripId, [](ScriptedElement& e) { e.failures["parent"] = hr::fail; });
  EXPECT_EQ(controls.parentBuildCache(strip, kind).hr, hr::fail) << "the parent's read fails as the move";
  // The strip's own failure is cleared before the call so that the move works and only a read on
  // the parent fails. That read does not fail the move; the property then looks as if it had not
  // been requested.
  control.update(root, [](ScriptedElement& e) { e.failures["controlType"] = hr::fail; });
  control.update(stripId, [](ScriptedElement& e) { e.failures.clear(); });
  EXPECT_EQ(controls.parentBuildCache(strip, kind).value.cachedPropertyValue(propertyId::controlType).hr,
            hr::invalidArg)
      << "a property that fails to read is left out of the parent's cache";
}

// Puts both kinds of callback into one list, so their order can be checked across kinds; event ids
// (20014, 20015) and property ids (30019, 30045) do not clash there. The lock is needed because
// callbacks come on threads other than the test's.
class Recorder final : public IAutomationEventHandler, public IPropertyChangedEventHandler {
 public:
  hresult handleAutomationEvent(const Element&, std::int32_t eventId) override {
    std::lock_guard lock(mutex);
    events.push_back(eventId);
    threads.push_back(std::this_thread::get_id());
    return hr::ok;
  }
  hresult handlePropertyChangedEvent(const Element&, std::int32_t propertyId, const PropertyValue&) override {
    std::lock_guard lock(mutex);
    events.push_back(propertyId);
    threads.push_back(std::this_thread::get_id());
    return hr::ok;
  }
  std::mutex mutex;
  std::vector<std::int32_t> events;
  std::vector<std::thread::id> threads;
};

TEST_F(AutomationModelTest, EventsReachRegisteredHandlersOnModelThreadsUntilRemoved) {
  ScriptedElement field;
  field.runtimeId = {9};
  field.hasTextPattern = true;
  const auto id = control.addElement(field);
  const Element element = elementOf(id);
  auto recorder = std::make_shared<Recorder>();
  ASSERT_EQ(automation->addAutomationEventHandler(eventId::textChanged, element, TreeScope::element, nullptr, recorder),
            hr::ok);
  ASSERT_EQ(automation->addAutomationEventHandler(eventId::textSelectionChanged, element, TreeScope::element, nullptr,
                                                  recorder),
            hr::ok);
  ASSERT_EQ(automation->addPropertyChangedEventHandler(element, TreeScope::element, nullptr, recorder,
                                                       {propertyId::value, propertyId::isPassword}),
            hr::ok);
  // Five changes give four events, as the name is in no registration. The selection at 5 with
  // length 0 is a caret behind the five letters.
  control.update(id, [](ScriptedElement& e) {
    e.text = u"typed";
    e.selections = {{5, 0}};
    e.value = u"typed";
    e.password = true;
    e.name = u"not watched";
  });
  EXPECT_EQ(recorder->events, (std::vector<std::int32_t>{eventId::textChanged, eventId::textSelectionChanged,
                                                         propertyId::value, propertyId::isPassword}));
  for (const auto& thread : recorder->threads) EXPECT_NE(thread, std::this_thread::get_id());

  // Removal names the same event, element and handler as the registration. The property handler
  // goes as a whole, without its list of properties.
  automation->removeAutomationEventHandler(eventId::textChanged, element, recorder);
  automation->removeAutomationEventHandler(eventId::textSelectionChanged, element, recorder);
  automation->removePropertyChangedEventHandler(element, recorder);
  EXPECT_EQ(control.eventHandlers(), 0u);
  control.raiseAutomationEvent(id, eventId::textChanged);
  EXPECT_EQ(recorder->events.size(), 4u);

  // The element was fetched while the provider still answered, so the time-out comes from the
  // registration itself.
  control.update(id, [](ScriptedElement& e) { e.hung = true; });
  EXPECT_EQ(automation->addAutomationEventHandler(eventId::textChanged, element, TreeScope::element, nullptr, recorder),
            uiaTimeout)
      << "registering asks the provider too";
}

}  // namespace
}  // namespace murmurquill::platform::uia
