/*
 * Runs the root window view against scripted sources and checks what ends up in its root grid and
 * page host. In the first fixture a real page model sits between: a test publishes a sign-in,
 * onboarding or runtime state, the model turns it into a window state, and the view renders it.
 * Counters in the factory callbacks show whether a page or picture was made again or kept. Tests
 * drain the UI queue where deferred work has to finish before they look. The last test swaps in a
 * scripted page model, so the frame is checked against a bare record without sign-in or runtime.
 */
#include "Views/RootWindow/Root/RootWindowView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewModels/Authentication/AuthenticationViewModelTestSupport.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Authentication/AuthenticationView.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

// The page factories not set here stay empty, so those pages come up as placeholders; this is why
// onboarding shows as "EntryPlaceholder.Onboarding". The callbacks capture this fixture, so the
// view must not outlive it.
class RootWindowViewTest : public winUI::testing::KitFixture {
 protected:
  // Onboarding is put at {4, 0} before the model is made, so a signed-in session leads on to the
  // main content. Tests that want the onboarding page publish {3, 1} themselves.
  RootWindowViewTest() {
    onboarding.current = {4, 0};
    RootWindowView::Services services;
    services.model = RootWindowViewModel::create(authentication, onboarding, localizer, &runtime);
    // Kept here because services is moved into the view below; the tests drive the update state
    // through this pointer.
    model = services.model;
    services.makeMainModel = [this] {
      ++mainModels;
      return MainViewModel::create(authentication, localizer, {&metrics, true});
    };
    services.requestUpdate = [this] { ++updateRequests; };
    services.makeAuthenticationModel = [this] {
      ++signInModels;
      return AuthenticationViewModel::create(authentication, pageCommands, onboarding, noWelcomeBack, localizer);
    };
    // Runs the work in place, so a read has finished when this returns and no test waits for a
    // thread. The count goes up once per file, which makes a full load 8.
    services.artworkRunner = [this](std::function<void()> work) {
      ++artworkReads;
      work();
    };
    view = RootWindowView::create(std::move(services));
    show(view->root());
  }
  // Closes while the sources and counters the callbacks use are still alive. A test may have
  // closed the view already, since closing again has no effect.
  ~RootWindowViewTest() override { view->close(); }

  // Compares by identity and looks at direct children only. A page inside the page host is not
  // found this way; entryName looks there.
  bool rootHolds(const std::shared_ptr<winui::UIElement>& element) const {
    auto& children = view->root()->children();
    for (std::size_t n = 0; n < children.size(); ++n) {
      if (children.at(n) == element) return true;
    }
    return false;
  }
  // Gives an empty name both when the host is empty and when its content is no framework element,
  // so a test expecting a page name fails in either case.
  std::u16string entryName() const {
    const auto content = view->parts().pageHost->content();
    if (content.empty()) return u"";
    auto element = std::dynamic_pointer_cast<winui::FrameworkElement>(content.get<std::shared_ptr<winui::Object>>());
    return element ? element->name() : u"";
  }
  // Reaches the main content only while onboarding stands at {4, 0}. Signing in alone is not
  // enough: the main view comes with the running state.
  void signInAndRun() {
    authentication.publish(snapshotIn(AuthenticationState::signedIn));
    runtime.publish(AuthenticatedRuntimeState::running);
    ui.queue().runUntilIdle();
  }

  // Members are destroyed in reverse order, so the view goes before the model, and both go before
  // the sources they were built on.
  testing::ScriptedAuthenticationStateSource authentication;
  ScriptedOnboarding onboarding;
  ScriptedRuntimePhase runtime;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  authentication_page_testing::RecordingPageCommands pageCommands;
  FixedOnboardingStateSource noWelcomeBack;
  std::shared_ptr<IRootWindowPageModel> model;
  std::shared_ptr<RootWindowView> view;
  // The initializers run before the constructor body, so calls made while the view is being
  // created are counted too.
  int mainModels = 0, updateRequests = 0, signInModels = 0, artworkReads = 0;
};

// Nothing is published first: this is the render done by create itself. The overlay is hidden by
// zero opacity and not by removal, so it keeps its width of 640 in the tree.
TEST_F(RootWindowViewTest, StartShowsTheBrandWhileTheSessionIsRestored) {
  EXPECT_EQ(entryName(), u"SignInProgress");
  EXPECT_EQ(artworkReads, 0) << "the brand shows no entry picture";
  EXPECT_TRUE(rootHolds(view->parts().updateButton));
  EXPECT_TRUE(rootHolds(view->parts().downloadRing));
  EXPECT_TRUE(rootHolds(view->parts().entryPage));
  EXPECT_TRUE(rootHolds(view->overlayPlaceholder()));
  EXPECT_EQ(view->overlayPlaceholder()->width(), 640);
  EXPECT_EQ(view->overlayPlaceholder()->opacity(), 0);
  EXPECT_TRUE(view->isContentReady());
}

TEST_F(RootWindowViewTest, SignedOutShowsTheSignInPageAndSignInTheMainContent) {
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  EXPECT_EQ(entryName(), u"SignInPage");
  EXPECT_EQ(view->content(), RootWindowContent::Authentication);
  ASSERT_NE(view->authenticationView(), nullptr);
  // Held weakly so the test does not keep the page alive; the expiry check further down then
  // proves that the view let it go.
  const std::weak_ptr<AuthenticationView> page = view->authenticationView()->shared_from_this();
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  EXPECT_EQ(view->mainView(), nullptr) << "the sign-in page stays until the runtime runs";
  EXPECT_EQ(entryName(), u"SignInPage");
  // Signed in but with no runtime yet, the old page is still up, and the window does not count as
  // ready until the main view has replaced it.
  EXPECT_FALSE(view->isContentReady());
  runtime.publish(AuthenticatedRuntimeState::running);
  ASSERT_NE(view->mainView(), nullptr);
  EXPECT_EQ(view->authenticationView(), nullptr);
  EXPECT_TRUE(page.expired()) << "the sign-in page is closed and released with its content";
  // Still one model after signed out and signed in, so the page was kept through the wait and not
  // made again.
  EXPECT_EQ(signInModels, 1);
  EXPECT_TRUE(rootHolds(view->mainView()->root()));
  EXPECT_EQ(view->mainView()->root()->margin().top, 48);
  EXPECT_FALSE(rootHolds(view->parts().entryPage));
  EXPECT_TRUE(view->isContentReady());
}

// A start that restores the session goes from the brand to the main content: no page of either
// shows an entry picture, so none is read or decoded.
TEST_F(RootWindowViewTest, ARestoredSessionReadsNoEntryPicture) {
  signInAndRun();
  ASSERT_NE(view->mainView(), nullptr);
  EXPECT_EQ(artworkReads, 0);
  // Accepts a missing holder as well as an unloaded one; what matters is that no pictures were
  // loaded.
  EXPECT_FALSE(view->artwork() && view->artwork()->loaded);
}

// The pictures are read when the first page that shows them comes, once however often it renders.
TEST_F(RootWindowViewTest, TheEntryArtworkLoadsOnceForTheSignInPageAndReachesIt) {
  EXPECT_EQ(artworkReads, 0);
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  ui.queue().runUntilIdle();
  ASSERT_EQ(entryName(), u"SignInPage");
  auto artwork = view->artwork();
  ASSERT_TRUE(artwork);
  EXPECT_TRUE(artwork->loaded);
  EXPECT_EQ(artworkReads, 8) << "six pictures and two vector images, read once";
  for (std::size_t i = 0; i < entryVisuals::artworkImageCount; ++i) EXPECT_FALSE(artwork->failed[i]) << i;
  // The same state once more: a second load would take the count from 8 to 16.
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  ui.queue().runUntilIdle();
  auto frame = winUI::findNamed<winui::Border>(view->root(), u"SignInIllustration");
  ASSERT_TRUE(frame);
  auto brush = std::dynamic_pointer_cast<winui::ImageBrush>(frame->background());
  ASSERT_TRUE(brush);
  // Same object, not merely an equal picture: the page draws from the shared holder.
  EXPECT_EQ(brush->imageSource(), artwork->sources[entryVisuals::signInIllustration]);
  EXPECT_EQ(view->artwork(), artwork);
  EXPECT_EQ(artworkReads, 8);
}

// The decoded pictures are let go while the main content shows (no page of it shows them) and
// read again for the sign-in page after a sign-out.
TEST_F(RootWindowViewTest, TheEntryArtworkIsLetGoWhileTheMainContentShowsAndReadAgainForTheSignInPage) {
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  ui.queue().runUntilIdle();
  // Weak, and the checks below use only temporaries. A local shared pointer would keep the
  // pictures alive and make the expiry check fail.
  const std::weak_ptr<entryVisuals::EntryArtwork> first = view->artwork();
  ASSERT_TRUE(view->artwork() && view->artwork()->loaded);
  EXPECT_EQ(artworkReads, 8);
  signInAndRun();
  ASSERT_NE(view->mainView(), nullptr);
  EXPECT_TRUE(first.expired()) << "nothing holds the decoded pictures any more";
  ASSERT_TRUE(view->artwork());
  // The holder is replaced by an empty one, not by null, so artwork() can still be dereferenced
  // here.
  EXPECT_FALSE(view->artwork()->loaded);
  EXPECT_EQ(view->artwork()->images[entryVisuals::signInIllustration], nullptr);
  // Renders of the main content read nothing.
  runtime.publish(AuthenticatedRuntimeState::running);
  // Drained before counting, so a read waiting in the queue would show up in the number.
  ui.queue().runUntilIdle();
  EXPECT_EQ(artworkReads, 8);

  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  runtime.publish(AuthenticatedRuntimeState::stopped);
  ui.queue().runUntilIdle();
  ASSERT_EQ(entryName(), u"SignInPage");
  ASSERT_TRUE(view->artwork()->loaded);
  // 8 for the first sign-in page, none during the main content, 8 for the second page.
  EXPECT_EQ(artworkReads, 16) << "read again, once";
  auto frame = winUI::findNamed<winui::Border>(view->root(), u"SignInIllustration");
  ASSERT_TRUE(frame);
  auto brush = std::dynamic_pointer_cast<winui::ImageBrush>(frame->background());
  ASSERT_TRUE(brush);
  EXPECT_EQ(brush->imageSource(), view->artwork()->sources[entryVisuals::signInIllustration]);
}

TEST_F(RootWindowViewTest, ActivatingTheWindowReportsTheSignInPageAsViewed) {
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  ui.queue().runUntilIdle();
  // Taken as a baseline because the page may report more than once while it comes up; from here
  // the exact change is checked. Activation adds one, deactivation none.
  const int loaded = pageCommands.viewedReports;
  EXPECT_GE(loaded, 1) << "the page reports itself once it is on screen";
  view->setWindowActive(true);
  EXPECT_EQ(pageCommands.viewedReports, loaded + 1);
  view->setWindowActive(false);
  EXPECT_EQ(pageCommands.viewedReports, loaded + 1);
  // Releasing runtime content closes the sign-in page too, although the session is signed out and
  // no main view exists.
  view->releaseRuntimeContent();
  EXPECT_EQ(view->authenticationView(), nullptr);
  view->setWindowActive(true);
  EXPECT_EQ(pageCommands.viewedReports, loaded + 1) << "no page, no report";
}

TEST_F(RootWindowViewTest, ReleasedContentIsRebuiltOnlyWhenTheRuntimeRunsAgain) {
  signInAndRun();
  ASSERT_EQ(mainModels, 1);
  view->releaseRuntimeContent();
  // Everything leaves the root, the update button and the overlay included, not just the main
  // view.
  EXPECT_EQ(view->root()->children().size(), 0U);
  EXPECT_EQ(view->mainView(), nullptr);
  // A state change other than running must not bring the content back.
  runtime.publish(AuthenticatedRuntimeState::stopping);
  EXPECT_EQ(view->mainView(), nullptr);
  runtime.publish(AuthenticatedRuntimeState::running);
  ASSERT_NE(view->mainView(), nullptr);
  // The second main view gets a model of its own; the released one is not used again.
  EXPECT_EQ(mainModels, 2);
  EXPECT_TRUE(rootHolds(view->overlayPlaceholder())) << "the hidden sign-in page gets its place back";
}

TEST_F(RootWindowViewTest, UpdateButtonAndRingFollowTheLauncher) {
  struct Case {
    const char* kind;
    bool buttonVisible, buttonEnabled, ringVisible;
  };
  // The rows run in order on one view, so each also checks the change from the row before. While
  // installing, the button stays visible but disabled; idle then has to clear what is left.
  for (const auto& c : {Case{"downloading", false, false, true}, Case{"readyToInstall", true, true, false},
                        Case{"installing", true, false, false}, Case{"idle", false, false, false}}) {
    SCOPED_TRACE(c.kind);
    model->setApplicationUpdateState(c.kind);
    // A reference to the view's own parts, so if a render makes the button anew, the current one
    // is read.
    const auto& p = view->parts();
    EXPECT_EQ(p.updateButton->visibility() == winui::Visibility::Visible, c.buttonVisible);
    EXPECT_EQ(p.updateButton->isEnabled(), c.buttonEnabled);
    EXPECT_EQ(p.downloadRing->visibility() == winui::Visibility::Visible, c.ringVisible);
    EXPECT_EQ(p.downloadRing->isActive(), c.ringVisible);
  }
  model->setApplicationUpdateState("readyToInstall");
  view->parts().updateButton->invoke();
  EXPECT_EQ(updateRequests, 1);
  model->setApplicationUpdateState("installing");
  view->parts().updateButton->invoke();
  EXPECT_EQ(updateRequests, 1) << "a disabled button does nothing";
}

TEST_F(RootWindowViewTest, TheNoticeOfAnUpdateDownloadedAgainShowsBesideTheRingOrTheButton) {
  const auto& p = view->parts();
  model->setApplicationUpdateState("downloading");
  ASSERT_TRUE(p.updateNotice);
  EXPECT_EQ(p.updateNotice->visibility(), winui::Visibility::Collapsed) << "no word without the launcher's";
  // Set once and not repeated: the notice survives the change to readyToInstall and hides at
  // installing while the flag is still set.
  model->setApplicationUpdateDownloadingAgain(true);
  EXPECT_EQ(p.updateNotice->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(p.updateNotice->text(), model->uiState().updateNotice);
  // Without this, two empty texts would pass the comparison above.
  EXPECT_FALSE(p.updateNotice->text().empty());
  const double besideRing = p.updateNotice->margin().left;
  model->setApplicationUpdateState("readyToInstall");
  EXPECT_EQ(p.updateNotice->visibility(), winui::Visibility::Visible);
  EXPECT_GT(p.updateNotice->margin().left, besideRing) << "past the button, which is wider than the ring";
  model->setApplicationUpdateState("installing");
  EXPECT_EQ(p.updateNotice->visibility(), winui::Visibility::Collapsed);
}

TEST_F(RootWindowViewTest, TheUpdateButtonStaysAboveEveryPage) {
  // A page drawn over the button would hide it and take its clicks, while the button still
  // counts as shown.
  const auto above = [this](const std::shared_ptr<winui::UIElement>& page) {
    // Later children of a panel are drawn over earlier ones, so a higher index means on top. The
    // check for under >= 0 matters: a page missing from the root would otherwise pass as lying
    // below the button.
    auto& children = view->root()->children();
    const auto button = children.indexOf(view->parts().updateButton);
    const auto ring = children.indexOf(view->parts().downloadRing);
    const auto under = children.indexOf(page);
    return under >= 0 && button > under && ring > under;
  };
  model->setApplicationUpdateState("readyToInstall");
  EXPECT_TRUE(above(view->parts().entryPage)) << "the first page";
  // Published before the sign-in, so the signed-in state leads to onboarding; {4, 0} has to come
  // back before signInAndRun can reach the main view.
  onboarding.publish({3, 1});
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  ui.queue().runUntilIdle();
  ASSERT_EQ(entryName(), u"EntryPlaceholder.Onboarding");
  EXPECT_TRUE(above(view->parts().entryPage)) << "onboarding";
  onboarding.publish({4, 0});
  signInAndRun();
  ASSERT_TRUE(view->mainView());
  EXPECT_TRUE(above(view->mainView()->root())) << "the main content";
  // The runtime is still running here; signing out is enough to bring the entry page back.
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  ui.queue().runUntilIdle();
  EXPECT_TRUE(above(view->parts().entryPage)) << "the sign-in page again";
}

TEST_F(RootWindowViewTest, OnboardingProgressBarComesAndGoes) {
  onboarding.publish({3, 1});
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  ASSERT_TRUE(view->parts().onboardingProgress);
  EXPECT_TRUE(rootHolds(view->parts().onboardingProgress));
  EXPECT_EQ(view->parts().onboardingProgress->value(), 40);
  EXPECT_EQ(entryName(), u"EntryPlaceholder.Onboarding");
  // The runtime has not run in this test, so the bar goes because onboarding ended, not because
  // main content took its place.
  onboarding.publish({4, 0});
  EXPECT_FALSE(rootHolds(view->parts().onboardingProgress));
}

// Passes if the late notifications neither crash nor make the window ready. The fixture's
// destructor then closes a third time.
TEST_F(RootWindowViewTest, ClosedViewIgnoresEverything) {
  view->close();
  view->close();
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  model->setApplicationUpdateState("readyToInstall");
  EXPECT_TRUE(view->isClosed());
  EXPECT_FALSE(view->isContentReady());
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// The root window's frame on a scripted page model alone: the update indicator follows the record,
// an unchanged record leaves the window as it is, and the frame sends nothing of its own.
class ScriptedRootWindowPageModel final : public IRootWindowPageModel {
 public:
  RootWindowUiState uiState() const override { return shown; }
  // Keeps one observer, the latest, and holds it weakly. The returned connection is empty, so
  // dropping it detaches nothing.
  ObserverConnection addObserver(std::weak_ptr<IRootWindowUiStateObserver> added) override {
    observer = std::move(added);
    return ObserverConnection();
  }
  void continueFromWelcome(std::uint64_t command) override { welcomes.push_back(command); }
  void setApplicationUpdateState(std::string_view) override {}
  void setApplicationUpdateDownloadingAgain(bool) override {}
  // Takes the state by value, so a test can pass shown itself. It is stored before the observer is
  // told, so a uiState call during the notification gets the new state.
  void publish(RootWindowUiState next) {
    shown = std::move(next);
    if (const auto live = observer.lock()) live->onRootWindowUiStateChanged(shown);
  }
  RootWindowUiState shown;
  std::weak_ptr<IRootWindowUiStateObserver> observer;
  std::vector<std::uint64_t> welcomes;
};

class RootWindowPageModelTest : public winUI::testing::KitFixture {};

TEST_F(RootWindowPageModelTest, TheFrameFollowsItsRecordAndSendsNothingOfItsOwn) {
  auto model = std::make_shared<ScriptedRootWindowPageModel>();
  // Filled in before create, which renders the current state at once.
  model->shown.signInProgressName = u"Murmur Quill";
  model->shown.updateButtonLabel = u"Restart to update";
  RootWindowView::Services services;
  services.model = model;
  services.artworkRunner = [](std::function<void()> work) { work(); };
  auto view = RootWindowView::create(std::move(services));
  show(view->root());
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->content(), RootWindowContent::SignInProgress);
  EXPECT_EQ(view->parts().updateButton->visibility(), platform::winui::Visibility::Collapsed);
  // A copy of the pointer, so it still names the first entry page if a render were to replace the
  // one in parts.
  const auto entry = view->parts().entryPage;

  model->publish(model->shown);
  EXPECT_EQ(view->parts().entryPage, entry) << "an equal record changes nothing";
  RootWindowUiState ready = model->shown;
  // One field differs from the last record: the button must appear while the content stays the
  // same.
  ready.updateReady = true;
  model->publish(ready);
  EXPECT_EQ(view->parts().updateButton->visibility(), platform::winui::Visibility::Visible);
  EXPECT_EQ(view->content(), RootWindowContent::SignInProgress);
  EXPECT_TRUE(model->welcomes.empty());
  // This fixture has no destructor that closes the view, so the test does it.
  view->close();
}

}  // namespace
}  // namespace murmurquill
