/*
 * Feeds scripted records to the real view and checks what its controls show and what it sends
 * back. Records and effects go down through ScriptedValidationModel's publish() and effect(),
 * while commands and e-mail edits come back up into two lists the tests read. Several tests plant
 * a value in a control by hand and see whether it survives, which tells a section that rendered
 * from one that was skipped. Text changes in the e-mail box are reported through the UI queue, so
 * tests about typing must run that queue before they look at the edits.
 */
#include "App/NativeShell/Auth/NativeAuthValidationView.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/NativeShell/Auth/NativeAuthValidationTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WinuiTestSupport.h"

// The view fed scripted records: no service, no view model of the real kind.
namespace murmurquill {
namespace {

namespace winui = platform::winui;

// Publishes what the test scripts and notes the commands the view sends.
class ScriptedValidationModel final : public INativeAuthValidationViewModel {
 public:
  ObserverConnection addObserver(std::weak_ptr<INativeAuthValidationObserver> observer) override {
    return observers.add(observer);
  }
  const NativeAuthValidationState& state() const noexcept override { return current; }
  void run(NativeAuthAction action, NativeAuthInput input) override {
    commands.push_back("run " + std::to_string(static_cast<int>(action)) + " " + input.email + "/" +
                       std::string(input.password.view()));
  }
  void refuseUnreadableInput() override { commands.push_back("refuse"); }
  void cancel() override { commands.push_back("cancel"); }
  void editEmail(std::u16string email) override { edits.push_back(std::move(email)); }
  void close() override { commands.push_back("close"); }

  void publish(NativeAuthValidationState next) {
    // The record is stored before the observers hear of it, so a view that reads state() during
    // the notification finds the same record.
    current = std::move(next);
    observers.notify(&INativeAuthValidationObserver::onNativeAuthValidationChanged, current);
  }
  void effect(NativeAuthValidationEffect e) {
    observers.notify(&INativeAuthValidationObserver::onNativeAuthValidationEffect, e);
  }

  NativeAuthValidationState current;
  ObserverList<INativeAuthValidationObserver> observers;
  std::vector<std::string> commands;
  std::vector<std::u16string> edits;  // what the user typed into the e-mail box
};

// The common starting point: host ready, not busy, empty e-mail draft. Tests alter one field of a
// fresh copy, so that the altered field is the only difference the view can see.
NativeAuthValidationState readyRecord() {
  NativeAuthValidationState s;
  s.texts.headline = u"Sign-in check";
  s.texts.description = u"Run one step at a time.";
  s.texts.emailLabel = u"E-mail";
  s.texts.passwordLabel = u"Password";
  s.texts.codeLabel = u"Code";
  s.texts.fullNameLabel = u"Full name";
  s.texts.actionListLabel = u"Step";
  s.texts.runLabel = u"Run";
  s.texts.cancelLabel = u"Cancel";
  // Three labels are enough, since the view takes its list of steps from the record and not from a
  // fixed count.
  s.texts.actionLabels = {u"Restore", u"Password sign-in", u"Google"};
  // The order is busy, hostReady, status text.
  s.progress = {false, true, u"Ready"};
  s.account.email = u"ann@example.com";
  s.bootstrap = {true, true};
  return s;
}

using auth_validation_testing::PageUiThread;

// The order of the members is needed: the UI thread must exist before the view makes its controls
// and must outlive them, and the model must exist before the view is created over it.
struct ViewRig {
  PageUiThread uiThread;
  // The record is filled in before the view exists, because the view renders the current state
  // while it is being created.
  std::shared_ptr<ScriptedValidationModel> model = [] {
    auto m = std::make_shared<ScriptedValidationModel>();
    m->current = readyRecord();
    return m;
  }();
  std::shared_ptr<NativeAuthValidationView> view = NativeAuthValidationView::create(model);
  const NativeAuthValidationView::Controls& c() const { return view->controls(); }
  // Delivers the change events the controls have queued.
  void runQueue() { uiThread.ui.queue().runUntilIdle(); }
};

TEST(NativeAuthValidationView, RendersTheCurrentRecordAtOnce) {
  ViewRig rig;
  const auto& c = rig.c();
  EXPECT_EQ(c.headline->text(), u"Sign-in check");
  EXPECT_EQ(c.status->text(), u"Ready");
  EXPECT_EQ(c.account->text(), u"ann@example.com");
  EXPECT_EQ(c.run->content().get<std::u16string>(), u"Run");
  EXPECT_EQ(c.email->header().get<std::u16string>(), u"E-mail");
  ASSERT_EQ(c.actions->items().size(), 3u);
  // The first step is selected from the start, and filling and selecting the list sent no command.
  EXPECT_EQ(c.actions->selectedIndex(), 0);
  EXPECT_TRUE(c.run->isEnabled());
  EXPECT_FALSE(c.cancel->isEnabled());
  EXPECT_TRUE(rig.model->commands.empty());
}

// Each element is given a value the view did not write; a record that changes another section
// must leave it as it is, because only changed sections render.
TEST(NativeAuthValidationView, AChangeInOneSectionLeavesTheOthersElementsUntouched) {
  // The three flags name the sections that must render again. The bootstrap row has none set,
  // since no control shows that section.
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(NativeAuthValidationState&);
    bool texts, progress, account;  // which sections must render again
  };
  const Case cases[] = {
      {"status line only", [](auto& s) { s.progress.statusText = u"Working"; }, false, true, false},
      {"busy only", [](auto& s) { s.progress.busy = true; }, false, true, false},
      {"account only", [](auto& s) { s.account.email = u"bob@example.com"; }, false, false, true},
      {"bootstrap only (the status file's)", [](auto& s) { s.bootstrap.succeeded = false; }, false, false, false},
      {"a label only", [](auto& s) { s.texts.runLabel = u"Go"; }, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewRig rig;
    const auto& parts = rig.c();
    // Planted after the first rendering and before the publish, so a planted text disappears only
    // if its section is written again.
    parts.headline->setText(u"planted");
    parts.status->setText(u"planted");
    parts.account->setText(u"planted");
    auto next = readyRecord();
    c.change(next);
    rig.model->publish(next);
    // Compares two truths, so it fails both when a section renders needlessly and when it fails to
    // render. In the last row only runLabel differs, yet the headline is rewritten too, because
    // the texts render as one section.
    EXPECT_EQ(parts.headline->text() == u"planted", !c.texts);
    EXPECT_EQ(parts.status->text() == u"planted", !c.progress);
    EXPECT_EQ(parts.account->text() == u"planted", !c.account);
  }
}

// The view compares a record with the one it last rendered, not with what the controls hold, so
// the planted text stays.
TEST(NativeAuthValidationView, TheSameRecordTwiceSetsNothing) {
  ViewRig rig;
  rig.c().status->setText(u"planted");
  rig.model->publish(readyRecord());
  EXPECT_EQ(rig.c().status->text(), u"planted");
}

TEST(NativeAuthValidationView, ARenderedValueDoesNotEchoBack) {
  ViewRig rig;
  rig.c().email->setText(u"ann@example.com");
  rig.c().password->setPassword(u"pw");
  auto next = readyRecord();
  next.progress = {true, true, u"Working"};
  // A fourth label makes the view rebuild the list, which could raise selection changes; these
  // must not be taken for the user's.
  next.texts.actionLabels.push_back(u"Sign out");
  rig.model->publish(next);
  rig.model->effect(NativeAuthValidationEffect::clearSecretInputs);
  next.progress = {false, true, u"Done"};
  rig.model->publish(next);
  EXPECT_TRUE(rig.model->commands.empty()) << "rendering and effects send no command";
  EXPECT_TRUE(rig.c().password->password().empty());
  EXPECT_EQ(rig.c().email->text(), u"ann@example.com") << "only the secrets go";

  rig.c().actions->setSelectedIndex(1);
  // Typed again because the effect above emptied the box. Selecting a step and typing send nothing
  // by themselves; only the click does.
  rig.c().password->setPassword(u"pw");
  rig.c().run->invoke();
  EXPECT_EQ(rig.model->commands, std::vector<std::string>{"run 1 ann@example.com/pw"});
}

// Follows a draft in both directions: written by the view it must not return as an edit, and typed
// by the user it must be sent exactly once.
TEST(NativeAuthValidationView, TheEmailBoxIsTwoWayWithoutEcho) {
  ViewRig rig;
  auto next = readyRecord();
  next.draft.email = u"bob@example.com";
  rig.model->publish(next);
  // Without this the empty edit list would prove nothing. As the event comes after the rendering
  // has ended, a mark set only while rendering could not recognise the view's own text.
  rig.runQueue();  // the box tells of its change only now, outside the rendering
  EXPECT_EQ(rig.c().email->text(), u"bob@example.com");
  EXPECT_TRUE(rig.model->edits.empty()) << "the draft the view wrote is not a user edit";

  rig.c().email->setText(u"carol@example.com");  // the user types
  rig.runQueue();
  EXPECT_EQ(rig.model->edits, std::vector<std::u16string>{u"carol@example.com"});
  next.draft.email = u"carol@example.com";  // the view model keeps what was typed
  rig.model->publish(next);
  rig.runQueue();
  EXPECT_EQ(rig.model->edits.size(), 1u) << "the typed draft coming back sends nothing";
  EXPECT_EQ(rig.c().email->text(), u"carol@example.com");

  next.progress.statusText = u"Working";  // another section: the box is left as the user has it
  rig.c().email->setText(u"dan@example.com");
  rig.model->publish(next);
  rig.runQueue();
  EXPECT_EQ(rig.c().email->text(), u"dan@example.com");
  EXPECT_EQ(rig.model->edits.back(), u"dan@example.com");
  EXPECT_TRUE(rig.model->commands.empty());
}

// The same status text has two places: the notice while the host is not ready, the status line
// afterwards. Exactly one of them is visible in each of the two records.
TEST(NativeAuthValidationView, TheHostsStatusIsAWarningUntilItIsReadyAndTheRingTurnsWhileBusy) {
  ViewRig rig;
  const auto& c = rig.c();
  auto waiting = readyRecord();
  // Neither busy nor ready: the ring stays hidden and Run is disabled, so readiness alone is
  // enough to block a step.
  waiting.progress = {false, false, u"Starting the sign-in host"};
  rig.model->publish(waiting);
  EXPECT_EQ(c.notice->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(winui::AutomationProperties::getName(*c.notice), u"Starting the sign-in host");
  EXPECT_EQ(c.status->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(c.busy->visibility(), winui::Visibility::Collapsed);
  EXPECT_FALSE(c.run->isEnabled());

  auto busy = readyRecord();
  busy.progress = {true, true, u"Working"};
  rig.model->publish(busy);
  EXPECT_EQ(c.notice->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(c.status->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(c.busy->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(winui::AutomationProperties::getName(*c.busy), u"Working");
  EXPECT_TRUE(c.cancel->isEnabled());
  EXPECT_EQ(winui::AutomationProperties::getName(*c.run), u"Run") << "names come with the labels";
  EXPECT_EQ(winui::AutomationProperties::getName(*c.email), u"E-mail");
}

TEST(NativeAuthValidationView, AFailingCommandEndsAsTheHandlersFailureNotAnEscape) {
  // Throws from cancel() alone and returns an empty connection, so the view has just the record it
  // reads at creation.
  class ThrowingModel final : public INativeAuthValidationViewModel {
   public:
    ObserverConnection addObserver(std::weak_ptr<INativeAuthValidationObserver>) override { return {}; }
    const NativeAuthValidationState& state() const noexcept override { return record; }
    void run(NativeAuthAction, NativeAuthInput) override {}
    void refuseUnreadableInput() override {}
    void cancel() override { throw std::runtime_error("host went away"); }
    void editEmail(std::u16string) override {}
    void close() override {}
    NativeAuthValidationState record = readyRecord();
  };
  PageUiThread ui;
  auto view = NativeAuthValidationView::create(std::make_shared<ThrowingModel>());
  // Takes away failures left from earlier work, so the list read below holds this click's failure
  // only.
  winui::takeHandlerFailures();
  // The record is not busy, so the view has disabled Cancel; it is enabled by hand for the click
  // to reach the handler.
  view->controls().cancel->setIsEnabled(true);
  view->controls().cancel->invoke();
  EXPECT_EQ(winui::takeHandlerFailures(), std::vector<std::u16string>{u"host went away"})
      << "it was swallowed without a trace before";
}

// Closing the view ends both directions, the rendering of records and the sending of clicks, but
// leaves the model open: a forwarded close would show up as "close" among the commands.
TEST(NativeAuthValidationView, AfterCloseNothingRendersAndNoCommandLeaves) {
  ViewRig rig;
  rig.view->close();
  // Closing twice must be harmless.
  rig.view->close();
  auto next = readyRecord();
  next.progress.statusText = u"Late";
  rig.model->publish(next);
  rig.model->effect(NativeAuthValidationEffect::clearSecretInputs);
  rig.c().password->setPassword(u"kept");
  rig.c().run->invoke();
  // "Ready" is the text from creation; the record with "Late" was published after the close and
  // did not reach the control.
  EXPECT_EQ(rig.c().status->text(), u"Ready");
  EXPECT_EQ(rig.c().password->password(), u"kept");
  EXPECT_TRUE(rig.model->commands.empty()) << "the view model is the page's to close, and clicks are revoked";
}

}  // namespace
}  // namespace murmurquill
