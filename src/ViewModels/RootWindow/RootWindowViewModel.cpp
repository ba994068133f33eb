/*
 * Merges three sources, authentication, onboarding and the optional runtime phase, with the
 * launcher's update reports into one state for the root window. Source callbacks store their
 * input, `recompute` picks the content from all of it, `showContent` fills the fields that belong
 * to that content, and `publish` hands the state to the observers. Update reports skip the content
 * steps and touch their own fields alone. Construction computes the first state without
 * publishing, and the sources are connected afterwards.
 */
#include "ViewModels/RootWindow/RootWindowViewModel.h"

#include <stdexcept>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {

std::shared_ptr<RootWindowViewModel> RootWindowViewModel::create(IAuthenticationStateSource& authentication,
                                                                 IOnboardingStateSource& onboarding,
                                                                 const IStringLocalizer& localizer,
                                                                 IAuthenticatedRuntimePhaseSource* runtime) {
  // Registration is a second step because `shared_from_this` works only once a `shared_ptr` owns
  // the object; it would throw in the constructor.
  std::shared_ptr<RootWindowViewModel> model(new RootWindowViewModel(authentication, onboarding, localizer));
  model->observeSources(authentication, onboarding, runtime);
  return model;
}

RootWindowViewModel::RootWindowViewModel(IAuthenticationStateSource& authentication, IOnboardingStateSource& onboarding,
                                         const IStringLocalizer& localizer)
    : localizer_(localizer),
      snapshot_(authentication.snapshot()),
      onboarding_(onboarding.state()),
      observers_(std::make_shared<ObserverList<IRootWindowUiStateObserver>>()) {
  state_.updateButtonLabel = localizer_.localize("ApplicationUpdate_Button");
  state_.updateDownloadingAccessibleName = localizer_.localize("ApplicationUpdate_DownloadingAccessible");
  state_.onboardingProgressAccessibleName = localizer_.localize("Onboarding_ProgressAccessible");
  // Needs the snapshot and the onboarding state from the initializer list. No observer can be
  // registered yet, so nothing is published.
  recompute();
}

RootWindowViewModel::~RootWindowViewModel() {
  // The inputs are disconnected before the output list is closed, so the sources are let go while
  // the members their callbacks use still exist.
  runtimeConnection_.reset();
  onboardingConnection_.reset();
  authenticationConnection_.reset();
  observers_->close();
}

void RootWindowViewModel::observeSources(IAuthenticationStateSource& authentication, IOnboardingStateSource& onboarding,
                                         IAuthenticatedRuntimePhaseSource* runtime) {
  const std::shared_ptr<RootWindowViewModel> self = shared_from_this();
  authenticationConnection_ = authentication.addObserver(std::weak_ptr<IAuthenticationStateObserver>(self));
  onboardingConnection_ = onboarding.addObserver(std::weak_ptr<IOnboardingStateObserver>(self));
  if (!runtime) return;
  runtimeConnection_ = runtime->addObserver(std::weak_ptr<IAuthenticatedRuntimeStateObserver>(self));
  // The constructor does not read the runtime, so a runtime that is already running is picked up
  // here. Without a runtime the flag keeps its initial false.
  onAuthenticatedRuntimeStateChanged(runtime->state());
}

ObserverConnection RootWindowViewModel::addObserver(std::weak_ptr<IRootWindowUiStateObserver> observer) {
  return observers_->add(observer);
}

void RootWindowViewModel::continueFromWelcome(std::uint64_t contentCommand) {
  // The number guards against a late or doubled click: a successful call raises it through
  // `showContent`, so a second call with the old number throws before anything changes.
  if (state_.content != RootWindowContent::Welcome || contentCommand != state_.contentCommand) {
    throw std::runtime_error("Stale Root Window content command");
  }
  showContent(RootWindowContent::Authentication);
  publish();
}

void RootWindowViewModel::setApplicationUpdateState(std::string_view kind) {
  state_.updateReady = kind == "readyToInstall";
  state_.updateDownloading = kind == "downloading";
  state_.updateInstalling = kind == "installing";
  // Must follow the flags above, as `updateNotice` reads them. An unknown kind clears all three
  // flags and with them the notice.
  state_.updateNotice = updateNotice();
  publish();
}

void RootWindowViewModel::setApplicationUpdateDownloadingAgain(bool again) {
  // Kept even when the notice stays the same, because a later update kind can make it visible: set
  // while nothing is downloading it shows nothing, then "downloading" brings up the text.
  updateDownloadingAgain_ = again;
  const std::u16string notice = updateNotice();
  if (notice == state_.updateNotice) return;
  state_.updateNotice = notice;
  publish();
}

std::u16string RootWindowViewModel::updateNotice() const {
  // The user who asked for the update sees the application come back in its version: this says
  // why, and that the update comes again.
  if (!updateDownloadingAgain_) return {};
  if (state_.updateDownloading) return localizer_.localize("ApplicationUpdate_DownloadingAgain");
  if (state_.updateReady) return localizer_.localize("ApplicationUpdate_DownloadedAgain");
  return {};
}

void RootWindowViewModel::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  snapshot_ = snapshot;
  recompute();
  publish();
}

void RootWindowViewModel::onOnboardingStateChanged(const OnboardingState& state) {
  onboarding_ = state;
  recompute();
  publish();
}

void RootWindowViewModel::onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) {
  const bool running = state == AuthenticatedRuntimeState::running;
  // Also keeps the first call from `observeSources` silent while the runtime is not running.
  if (running == state_.runtimeRunning) return;
  state_.runtimeRunning = running;
  recompute();
  publish();
}

void RootWindowViewModel::recompute() {
  // Handled as a number, so a value outside the cases reaches `default` and leaves the current
  // content alone.
  const auto code = static_cast<std::int32_t>(snapshot_.state);
  const std::int32_t phase = onboarding_.phase;
  switch (code) {
    case 0:
      // An authentication page already showing stays in place when the state returns to 0, so the
      // user is not thrown back to the progress display in the middle of signing in.
      showContent(state_.content == RootWindowContent::Authentication ? RootWindowContent::Authentication
                                                                      : RootWindowContent::SignInProgress);
      return;
    case 4:
    case 5:
      // Phases 0 to 2 still belong to the authentication page, 3 is onboarding and 4 the main
      // content. Any other phase keeps what is showing, including the progress value.
      if (phase >= 0 && phase <= 2) {
        showContent(RootWindowContent::Authentication);
      } else if (phase == 3) {
        showContent(RootWindowContent::Onboarding);
      } else if (phase == 4) {
        showContent(RootWindowContent::Main);
      }
      return;
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
      showContent(RootWindowContent::Authentication);
      return;
    default:
      return;
  }
}

void RootWindowViewModel::showContent(RootWindowContent content) {
  // The number rises only on a change of kind. Recomputing the same kind leaves it alone, so a
  // command the view already holds stays valid.
  if (content != state_.content) {
    state_.content = content;
    ++state_.contentCommand;
  }
  state_.signInProgressName.reset();
  state_.welcome.reset();
  // Follows the phase, not the content, so phase 2 shows 0 while the authentication page is up. In
  // phase 3, step 0 gives 20 and step 2 gives 60.
  if (onboarding_.phase == 2) {
    state_.onboardingProgress = 0;
  } else if (onboarding_.phase == 3) {
    state_.onboardingProgress = onboarding_.step * 20 + 20;
  } else {
    state_.onboardingProgress.reset();
  }
  const std::u16string productName(applicationDisplayName());
  // The two optional texts were cleared above, so at most one of them is set after a change of
  // content.
  if (content == RootWindowContent::SignInProgress) {
    state_.signInProgressName = productName;
  } else if (content == RootWindowContent::Welcome) {
    state_.welcome = WelcomeUiState{productName, localizer_.localize("Welcome_IllustrationAccessibleName"),
                                    localizer_.localize("Common_Continue")};
  }
}

void RootWindowViewModel::publish() {
  observers_->notify(&IRootWindowUiStateObserver::onRootWindowUiStateChanged, state_);
}

}  // namespace murmurquill
