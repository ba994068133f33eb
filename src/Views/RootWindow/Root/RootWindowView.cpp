/*
 * Turns each state of the root model into the children of one root grid: an entry page in a shared
 * host, or the main view, with the update controls, an overlay and a toast around them. create()
 * builds the lasting parts, subscribes and renders the current state; later states come in through
 * onRootWindowUiStateChanged and go on to renderContent. renderedKind_ remembers which entry
 * content was built, so a repeated state does not rebuild it. releaseRuntimeContent empties the
 * grid and sets retired_, which holds the main and onboarding content back until
 * renewRuntimeContent or a fresh start of the runtime. After close() nothing renders again.
 */
#include "Views/RootWindow/Root/RootWindowView.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Views/Authentication/AuthenticationView.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Welcome/WelcomeView.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// An entry page whose own issue has not landed yet: its name on the page background.
std::shared_ptr<winui::Grid> namedEntryPage(std::u16string_view name) {
  auto page = winUI::createPageRootGrid();
  page->setName(u"EntryPlaceholder." + std::u16string(name));
  auto title = winUI::themedTextBlock(name, {.fontSize = 28, .semibold = true, .brushKey = u"MqTextPrimary"});
  title->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  title->setVerticalAlignment(winui::VerticalAlignment::Center);
  page->children().append(title);
  return page;
}

std::shared_ptr<winui::Grid> signInProgressPage(std::u16string_view productName) {
  auto page = winUI::createPageRootGrid();
  page->setName(u"SignInProgress");
  auto lockup = winUI::createBrandLockup(productName, 48, 32, 16);
  lockup->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  lockup->setVerticalAlignment(winui::VerticalAlignment::Center);
  page->children().append(lockup);
  return page;
}

// The update button, the ring and the notice all start from this corner; refreshUpdate decides
// which of them show and moves the notice to the right of the other two. The z-index keeps them
// drawn over siblings with the default index of 0.
void placeTopLeft(winui::FrameworkElement& element) {
  element.setHorizontalAlignment(winui::HorizontalAlignment::Left);
  element.setVerticalAlignment(winui::VerticalAlignment::Top);
  element.setMargin({16, 12, 0, 0});
  winui::Canvas::setZIndex(element, 2);
}

}  // namespace

RootWindowView::RootWindowView(Services services) : services_(std::move(services)) {}

RootWindowView::~RootWindowView() = default;

// Built in steps because the observer registration and the click handler need weak pointers to the
// view, and those exist only once a shared_ptr owns it. Subscribing before the first render leaves
// no gap in which a state could be missed.
std::shared_ptr<RootWindowView> RootWindowView::create(Services services) {
  std::shared_ptr<RootWindowView> view(new RootWindowView(std::move(services)));
  view->initialize();
  view->modelConnection_ = view->services_.model->addObserver(std::weak_ptr<IRootWindowUiStateObserver>(view));
  view->onRootWindowUiStateChanged(view->services_.model->uiState());
  return view;
}

// Makes the parts that live as long as the view but leaves placing them in the grid to the
// renders. That is why releaseRuntimeContent can clear the grid and the next render can put the
// same objects back.
void RootWindowView::initialize() {
  Parts& p = parts_;
  p.root = std::make_shared<winui::Grid>();
  p.root->setName(u"RootWindow");
  toast_ = winUI::MessageToast::create(*p.root);
  p.overlay = std::make_shared<winui::ContentControl>();
  p.overlay->setName(u"AuthenticationHostPlace");
  p.overlay->setWidth(640);
  p.overlay->setHeight(320);
  // Fully transparent and closed to hit tests: it holds its place in the tree above the page
  // without being seen or taking the page's clicks.
  p.overlay->setOpacity(0);
  p.overlay->setIsHitTestVisible(false);
  p.overlay->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  p.overlay->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Stretch);
  p.pageHost = winUI::pageContentHost(winUI::PageLayout::Bounded);
  // Entry content is exchanged inside pageHost, while entryPage around it is what goes into the
  // root grid and out of it.
  p.entryPage = winUI::createPageRootGrid();
  p.entryPage->setName(u"EntryPage");
  p.entryPage->children().append(p.pageHost);
}

// Called on every render, so an element already in the grid keeps its place in the drawing order;
// a new one goes on top.
void RootWindowView::addIfMissing(const std::shared_ptr<winui::UIElement>& element) {
  auto& children = parts_.root->children();
  for (std::size_t n = 0; n < children.size(); ++n) {
    if (children.at(n) == element) return;
  }
  children.append(element);
}

// Content goes below the update button and its ring, which stay over every page a user can be
// on when an update is ready (a page added above them would hide them and take their clicks).
void RootWindowView::addBelowUpdate(const std::shared_ptr<winui::UIElement>& element) {
  auto& children = parts_.root->children();
  if (children.indexOf(element) >= 0) return;
  // Inserting at the button's index pushes the button and what follows it up by one. With children
  // [entry page, button, ring, notice] the index is 1, and the new element lands between the entry
  // page and the button. Without a button in the grid the element is simply appended.
  const std::ptrdiff_t button = parts_.updateButton ? children.indexOf(parts_.updateButton) : -1;
  if (button < 0) {
    children.append(element);
  } else {
    children.insertAt(static_cast<std::size_t>(button), element);
  }
}

// The renders call this for the entry page even when an earlier one already took it out, so
// remove() has to accept an element that is not there.
void RootWindowView::removeIfPresent(const std::shared_ptr<winui::UIElement>& element) {
  parts_.root->children().remove(element);
}

void RootWindowView::onRootWindowUiStateChanged(const RootWindowUiState& state) {
  if (render_.isClosed()) return;
  // Compares with the former state, so it must stand before the assignment. Only the step from
  // stopped to running ends the retirement; another state that still says running does not bring
  // released content back.
  if (!state_.runtimeRunning && state.runtimeRunning) retired_ = false;
  state_ = state;
  renderContent();
}

// For Main the attached main view decides, since renderedKind_ can already be Main while the
// runtime is still starting. For the other kinds the host must hold something: Authentication
// whose factory gave no model leaves it empty, and that is not ready.
bool RootWindowView::isContentReady() const {
  if (render_.isClosed() || retired_ || !renderedKind_) return false;
  if (state_.content == RootWindowContent::Main) return mainView_ != nullptr;
  return *renderedKind_ == state_.content && !parts_.pageHost->content().empty();
}

void RootWindowView::startArtworkLoad() {
  if (artworkStarted_) return;
  // Set before the load begins, so the render made from the completion callback does not start a
  // second one. The mark stays after a failed load too, until releaseArtwork clears it.
  artworkStarted_ = true;
  if (!services_.artwork) services_.artwork = std::make_shared<entryVisuals::EntryArtwork>();
  if (services_.artwork->loaded) return;
  // The load may finish after the view is gone. The callback holds it weakly and renders only if
  // it still exists and was not closed.
  std::weak_ptr<RootWindowView> weak = weak_from_this();
  try {
    entryVisuals::loadArtwork(
        services_.artwork, {},
        [weak](std::exception_ptr error) {
          if (error) return;  // the pages keep their stand-ins
          auto view = weak.lock();
          if (view && !view->render_.isClosed()) view->renderContent();
        },
        services_.artworkRunner);
  } catch (const std::exception&) {
    // No queue to load on: the pages show their packaged stand-ins.
  }
}

// The decoded entry pictures take tens of megabytes: held only while an entry page may show them,
// let go once the main content replaced those pages, and read again when one comes back.
void RootWindowView::releaseArtwork() {
  // A load in progress is left alone; each later render of the main content calls this again.
  if (!artworkStarted_ || !services_.artwork || services_.artwork->loading) return;
  // Replaced by a new object rather than emptied, because the old one is shared with the pages it
  // was given to. Its pictures are freed when the last holder lets go.
  services_.artwork = std::make_shared<entryVisuals::EntryArtwork>();
  artworkStarted_ = false;
}

void RootWindowView::renderContent() {
  // Only the pages that show the pictures start their load, not the brand shown while the session
  // is restored. (A signed-in start still passes through the sign-in content while onboarding's
  // state is read, and that loads them; the main content lets them go.)
  if (state_.content == RootWindowContent::Authentication || state_.content == RootWindowContent::Onboarding ||
      state_.content == RootWindowContent::Welcome) {
    startArtworkLoad();
  }
  // Marks the time of rendering for the guard that wraps the update button's click handler, so
  // changes made here are not taken for a user's click.
  auto scope = render_.rendering();
  // Has to come before any content is added: addBelowUpdate looks for the button in the grid, and
  // after a release this call is what puts it back.
  refreshUpdate();
  const RootWindowContent kind = state_.content;
  if (kind == RootWindowContent::Main && state_.runtimeRunning) {
    // mainModel_ doubles as the mark that a main view is attached, so the factories are used once
    // per attachment. If makeMainModel returns null, the mark stays unset and the next render asks
    // again.
    if (!mainModel_ && !retired_ && services_.makeMainModel) {
      if (auto model = services_.makeMainModel()) {
        MainView::PageFactories pages;
        pages.home = services_.makeHomePage;
        pages.settings = services_.makeSettingsPage;
        pages.accountMenu = services_.makeAccountMenu;
        pages.tone = services_.makeTonePage;
        pages.history = services_.makeHistoryPage;
        pages.dictionary = services_.makeDictionaryPage;
        pages.dictionaryActive = services_.dictionaryActive;
        pages.toast = toast_;
        if (services_.makeNotesPage) {
          // The toast is captured by value, so the factory handed to the main view does not depend
          // on this object.
          pages.notes = [make = services_.makeNotesPage, toast = toast_] { return make(toast); };
        }
        pages.notesDiscarded = services_.notesDiscarded;
        pages.notesOpened = services_.notesOpened;
        attachMainView(MainView::create(std::move(model), std::move(pages)));
      }
    } else if (mainModel_ && !render_.isClosed() && !retired_) {
      onMainUiStateChanged(mainModel_->state());
    }
  } else if (kind == RootWindowContent::Main && renderedKind_ == RootWindowContent::Authentication) {
    // The sign-in page stays until the signed-in runtime runs.
    return;
  } else {
    // Reached for every other kind, and for Main once its runtime has stopped, so a main view
    // never outlasts the runtime it was made for.
    tearDownMainContent();
  }
  renderEntryContent();
}

void RootWindowView::renderEntryContent() {
  const RootWindowContent kind = state_.content;
  // While retired, even the placeholder is held back, and renderedKind_ is left as it is so that
  // the render after the renewal builds the page.
  if (kind == RootWindowContent::Onboarding && retired_) return;
  // Only a change of kind rebuilds the page. A new state of the same kind leaves it alone, so the
  // welcome page keeps the text and command it was created with.
  if (!renderedKind_ || *renderedKind_ != kind) {
    closeEntryPages();
    parts_.pageHost->setContent(winui::Value());
    renderedKind_ = kind;
    switch (kind) {
      case RootWindowContent::SignInProgress:
        if (state_.signInProgressName) parts_.pageHost->setContent(signInProgressPage(*state_.signInProgressName));
        break;
      case RootWindowContent::Welcome:
        if (state_.welcome) {
          // The page gets the model weakly, so its callback cannot keep the model alive after
          // close() has let it go.
          std::weak_ptr<IRootWindowPageModel> model = services_.model;
          welcomeView_ = WelcomeView::create(
              *state_.welcome,
              [model](std::uint64_t command) {
                if (auto m = model.lock()) m->continueFromWelcome(command);
              },
              state_.contentCommand);
          parts_.pageHost->setContent(welcomeView_->root());
        } else {
          parts_.pageHost->setContent(namedEntryPage(u"Welcome"));
        }
        break;
      case RootWindowContent::Authentication:
        if (services_.makeAuthenticationModel) {
          if (auto model = services_.makeAuthenticationModel()) {
            authenticationView_ = AuthenticationView::create(std::move(model), services_.artwork);
            parts_.pageHost->setContent(authenticationView_->root());
          }
        }
        break;
      case RootWindowContent::Onboarding:
        parts_.pageHost->setContent(namedEntryPage(u"Onboarding"));
        break;
      case RootWindowContent::Main:
        break;
    }
  }
  // The page needs the signed-in runtime's services: until they exist the placeholder shows, and
  // each later render tries again.
  if (kind == RootWindowContent::Onboarding && !onboardingView_ && services_.makeOnboardingPage) {
    if ((onboardingView_ = services_.makeOnboardingPage(services_.artwork)))
      parts_.pageHost->setContent(onboardingView_->root());
  }
  if (kind == RootWindowContent::Main) {
    // The change of kind above has already closed the entry pages, so by now none of them needs
    // the pictures that are released next.
    removeIfPresent(parts_.entryPage);
    releaseArtwork();
  } else {
    addBelowUpdate(parts_.entryPage);
  }
  addIfMissing(parts_.overlay);
  if (state_.onboardingProgress) {
    // Made on first need and then kept in parts_, even while it is out of the grid, so a later
    // state can show the same bar again.
    if (!parts_.onboardingProgress) {
      parts_.onboardingProgress = winUI::progressBar(state_.onboardingProgressAccessibleName, {.themed = true});
      parts_.onboardingProgress->setName(u"OnboardingProgress");
      // Without a width of its own the bar stretches across the window.
      parts_.onboardingProgress->clearValue(winui::FrameworkElement::WidthProperty());
      parts_.onboardingProgress->setHeight(4);
      parts_.onboardingProgress->setVerticalAlignment(winui::VerticalAlignment::Top);
      parts_.onboardingProgress->setMargin({0, 45, 0, 0});
    }
    parts_.onboardingProgress->setValue(static_cast<double>(*state_.onboardingProgress));
    addIfMissing(parts_.onboardingProgress);
  } else if (parts_.onboardingProgress) {
    removeIfPresent(parts_.onboardingProgress);
  }
}

// The controls are made once, on the first render. After that each property is written only where
// it differs from the state, so a repeated state does not touch them.
void RootWindowView::refreshUpdate() {
  Parts& p = parts_;
  if (!p.updateButton) {
    p.updateButton = winUI::button(state_.updateButtonLabel, winUI::ButtonOptions{.kind = winUI::ButtonKind::accent,
                                                                                  .size = winUI::ControlSize::large});
    p.updateButton->setName(u"UpdateButton");
    placeTopLeft(*p.updateButton);
    std::weak_ptr<RootWindowView> weak = weak_from_this();
    updateClick_ = p.updateButton->click.addRevocable(
        render_.guard().unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          winui::invokeAsHandler([&] {
            auto view = weak.lock();
            // The state is checked again at the time of the click, since it may have changed after
            // the button was drawn.
            if (!view || view->render_.isClosed() || !view->state_.updateReady || !view->services_.requestUpdate) return;
            view->services_.requestUpdate();
          });
        }));
    p.downloadRing = winUI::progressRing(state_.updateDownloadingAccessibleName, winUI::ControlSize::regular);
    p.downloadRing->setName(u"UpdateDownloadRing");
    p.downloadRing->setWidth(24);
    p.downloadRing->setHeight(24);
    placeTopLeft(*p.downloadRing);
    p.updateNotice = winUI::themedTextBlock(u"", {.brushKey = u"MqTextSecondary"});
    p.updateNotice->setName(u"UpdateNotice");
    placeTopLeft(*p.updateNotice);
  }
  addIfMissing(p.updateButton);
  addIfMissing(p.downloadRing);
  addIfMissing(p.updateNotice);
  // Enabled only when an update is ready, but visible during the installation as well, so the
  // button stays in view, disabled, while the update installs.
  if (p.updateButton->isEnabled() != state_.updateReady) p.updateButton->setIsEnabled(state_.updateReady);
  const auto buttonVisibility =
      state_.updateReady || state_.updateInstalling ? winui::Visibility::Visible : winui::Visibility::Collapsed;
  if (p.updateButton->visibility() != buttonVisibility) p.updateButton->setVisibility(buttonVisibility);
  if (p.downloadRing->isActive() != state_.updateDownloading) p.downloadRing->setIsActive(state_.updateDownloading);
  const auto ringVisibility = state_.updateDownloading ? winui::Visibility::Visible : winui::Visibility::Collapsed;
  if (p.downloadRing->visibility() != ringVisibility) p.downloadRing->setVisibility(ringVisibility);
  if (p.updateNotice->text() != state_.updateNotice) p.updateNotice->setText(state_.updateNotice);
  // The notice needs text and something to stand beside. During an installation alone it is hidden
  // even if there is text.
  const bool noticeShown = !state_.updateNotice.empty() && (state_.updateDownloading || state_.updateReady);
  const auto noticeVisibility = noticeShown ? winui::Visibility::Visible : winui::Visibility::Collapsed;
  if (p.updateNotice->visibility() != noticeVisibility) p.updateNotice->setVisibility(noticeVisibility);
  if (noticeShown) {
    // To the right of what shows: the ring, or the button at its laid-out width.
    const double button = p.updateButton->actualWidth() > 0 ? p.updateButton->actualWidth() : 160;
    // Corner margin, width of the neighbour, then a gap of 12. Beside the ring that is 16 + 24 +
    // 12 = 52; beside a button not laid out yet, whose actual width is still 0, 160 is used
    // instead and gives 16 + 160 + 12 = 188. A later render takes the measured width.
    const double left = 16 + (state_.updateDownloading ? 24 : button) + 12;
    p.updateNotice->setMargin({left, state_.updateDownloading ? 14.0 : 22.0, 16, 0});
  }
}

void RootWindowView::attachMainView(std::shared_ptr<MainView> view) {
  mainView_ = std::move(view);
  // The window may have become active before there was a main view. The remembered flag is passed
  // on here because no new activation will follow to tell it.
  mainView_->setWindowActive(windowActive_);
  // A plain pointer into what mainView_ owns. It is valid only as long as that view, so both
  // teardown paths null it before they let the view go.
  mainModel_ = mainView_->model().get();
  // Keeps the top 48 units free for the update controls, which sit in the upper left corner.
  mainView_->root()->setMargin({0, 48, 0, 0});
  addBelowUpdate(mainView_->root());
  mainConnection_ = mainModel_->addObserver(std::weak_ptr<IMainUiStateObserver>(shared_from_this()));
  onMainUiStateChanged(mainModel_->state());
  // Told last, when the view is in the grid and its model is observed, so the receiver finds it
  // fully attached.
  if (services_.mainViewAttached) services_.mainViewAttached(*mainView_);
}

void RootWindowView::onMainUiStateChanged(const MainUiState&) {
  // The history-recording page is a placeholder of the main view until its own page lands.
}

// Unsubscribes before closing, so nothing the main view sends while it closes comes back to this
// object. It runs on every render of other content, also when there is no main view, and then
// changes nothing.
void RootWindowView::tearDownMainContent() {
  mainConnection_.reset();
  mainModel_ = nullptr;
  if (mainView_) {
    removeIfPresent(mainView_->root());
    mainView_->close();
    mainView_.reset();
  }
}

void RootWindowView::closeEntryPages() {
  // Each member is emptied before its page is closed, so code called from close() no longer finds
  // the page here, and a second call does nothing.
  if (auto page = std::exchange(authenticationView_, nullptr)) page->close();
  if (auto page = std::exchange(onboardingView_, nullptr)) page->close();
  if (auto page = std::exchange(welcomeView_, nullptr)) page->close();
}

// Lets go of everything built on the signed-in runtime but leaves the view usable: sign-in and
// welcome content can still be rendered while it is retired.
void RootWindowView::releaseRuntimeContent() {
  if (toast_) toast_->dismiss();
  retired_ = true;
  closeEntryPages();
  // Forgetting the kind makes the next render build its page anew even if the content is the same
  // as before.
  renderedKind_.reset();
  parts_.pageHost->setContent(winui::Value());
  mainConnection_.reset();
  mainModel_ = nullptr;
  if (mainView_) {
    mainView_->close();
    mainView_.reset();
  }
  // Takes out the update controls, the overlay and the entry page too. They stay owned by parts_,
  // and the next renders add those that are needed again.
  parts_.root->children().clear();
}

void RootWindowView::renewRuntimeContent() {
  if (render_.isClosed()) return;
  // Cleared first, because renderContent holds the main and onboarding content back while it is
  // set. The render uses the last state received, which was stored during the retirement as well.
  retired_ = false;
  renderContent();
}

void RootWindowView::setWindowActive(bool active) {
  // Remembered even when there is no main view, for attachMainView to pass on later.
  windowActive_ = active;
  if (active && authenticationView_) authenticationView_->reportSignInViewed();
  if (mainView_) mainView_->setWindowActive(active);
}

void RootWindowView::showError(std::u16string_view message) {
  if (render_.isClosed() || !toast_) return;
  toast_->show(message, winUI::MessageStatus::error, u"", nullptr, std::chrono::system_clock::time_point{});
}

void RootWindowView::close() {
  if (render_.isClosed()) return;
  // Closed before anything is taken down: from here on states, artwork callbacks, clicks and
  // renewals see isClosed() and return, so none of them can rebuild content in the middle of the
  // teardown. The toast is closed after releaseRuntimeContent, which still dismisses it, and the
  // model goes after its connection.
  render_.close();
  releaseRuntimeContent();
  updateClick_.revoke();
  if (toast_) toast_->close();
  modelConnection_.reset();
  services_.model.reset();
}

}  // namespace murmurquill
