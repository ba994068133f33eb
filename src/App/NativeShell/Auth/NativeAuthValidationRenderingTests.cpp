#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "App/NativeShell/Auth/NativeAuthValidationTestSupport.h"
#include "App/NativeShell/Auth/NativeAuthValidationView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/PageCheckTestSupport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

// The page drawn in a window from scripted records, in every theme and scale, under the page checks.
namespace murmurquill {
namespace {

namespace winui = platform::winui;
using auth_validation_testing::PageUiThread;

class StillValidationModel final : public INativeAuthValidationViewModel {
 public:
  explicit StillValidationModel(NativeAuthValidationState state) : record(std::move(state)) {}
  ObserverConnection addObserver(std::weak_ptr<INativeAuthValidationObserver> observer) override {
    return observers.add(observer);
  }
  const NativeAuthValidationState& state() const noexcept override { return record; }
  void run(NativeAuthAction, NativeAuthInput) override {}
  void refuseUnreadableInput() override {}
  void cancel() override {}
  void editEmail(std::u16string) override {}
  void close() override {}
  void publish(NativeAuthValidationState next) {
    record = std::move(next);
    observers.notify(&INativeAuthValidationObserver::onNativeAuthValidationChanged, record);
  }
  NativeAuthValidationState record;
  ObserverList<INativeAuthValidationObserver> observers;
};

NativeAuthValidationState shownRecord() {
  NativeAuthValidationState s;
  s.texts.headline = u"Sign-in check";
  s.texts.description = u"Run one step of the sign-in at a time against the live host.";
  s.texts.emailLabel = u"E-mail";
  s.texts.passwordLabel = u"Password";
  s.texts.codeLabel = u"Verification code";
  s.texts.fullNameLabel = u"Full name";
  s.texts.actionListLabel = u"Step";
  s.texts.runLabel = u"Continue";
  s.texts.cancelLabel = u"Cancel";
  s.texts.actionLabels = {u"Restore the session", u"Sign in with a password", u"Sign in with Google"};
  s.draft.email = u"ann@example.com";
  s.progress = {false, true, u"Signed in."};
  s.account.email = u"ann@example.com";
  return s;
}

struct RenderRig {
  RenderRig() {
    window = winui::Window::create();
    window->setContent(view->root());
    window->activate();
    ui.ui.queue().runUntilIdle();
  }
  ~RenderRig() { window->close(); }
  PageUiThread ui;
  std::shared_ptr<StillValidationModel> model = std::make_shared<StillValidationModel>(shownRecord());
  std::shared_ptr<NativeAuthValidationView> view = NativeAuthValidationView::create(model);
  std::shared_ptr<winui::Window> window;
};

TEST(NativeAuthValidationRendering, EveryStatePassesThePageChecksInEveryThemeAndScale) {
  struct Case {
    std::string_view name;
    NativeAuthValidationState::Progress progress;
  };
  const Case cases[] = {
      {"idle with an account", {false, true, u"Signed in."}},
      {"a step running", {true, true, u"Working on it…"}},
      {"waiting for the host", {false, false, u"The sign-in host is starting."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRig rig;
    auto next = shownRecord();
    next.progress = c.progress;
    rig.model->publish(next);
    rig.ui.ui.queue().runUntilIdle();
    EXPECT_TRUE(winui::testing::pageHasNoDefects(rig.ui.ui.app(), rig.ui.ui.queue(), *rig.window, {{1080, 720}}));
  }
}

TEST(NativeAuthValidationRendering, TheRunButtonWearsTheAccentFill) {
  RenderRig rig;
  const auto& run = *rig.view->controls().run;
  auto image = winui::renderToImage(*rig.window->xamlRoot(), {1.0});
  rig.window->xamlRoot()->updateLayout();
  const auto at = winui::transformPoint(run, nullptr, {run.actualWidth() / 2, 3});
  ASSERT_GT(run.actualWidth(), 0);
  const auto fill = image.pixel(static_cast<int>(at.x), static_cast<int>(at.y));
  const auto page = image.pixel(2, 2);
  EXPECT_NE(fill, page) << "the accent button stands out from the page";
}

}  // namespace
}  // namespace murmurquill
