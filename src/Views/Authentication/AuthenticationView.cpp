/*
 * Draws the sign-in page from the states its page model publishes and turns presses and the Enter
 * key back into commands. Each state is compared with the last one: a new route generation makes
 * new input boxes, a changed shape lays the page out again, and any state then has its texts and
 * enabled flags written onto the controls in place. Input is checked here first, and a refusal is
 * shown without troubling the model. Commands carry the generation of the state last drawn. The
 * view has to be made through `create`, since its handlers hold weak references to it, and it
 * answers nothing after `close`.
 */
#include "Views/Authentication/AuthenticationView.h"

#include <utility>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/CodeInput.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RoutedEvent.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using Route = AuthenticationRoute;

constexpr std::u16string_view illustrationPath = u"Illustrations/Authentication/voice-to-writing-illustration.png";
// Counted in UTF-16 units, so a character outside the basic plane, such as most emoji, counts as
// two.
constexpr std::size_t minimumPasswordUnits = 8;
// Serves both as the backup code box's maximum length and as the upper bound checked again in
// `submit`.
constexpr std::size_t longestBackupCodeUnits = 256;

// White space as the page's pattern language knows it (ECMAScript's \s: the ASCII blanks, the
// no-break and other Unicode spaces, the line and paragraph separators and the byte-order mark).
bool isPatternSpace(char16_t c) {
  switch (c) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u00A0':
    case u'\u1680':
    case u'\u2028':
    case u'\u2029':
    case u'\u202F':
    case u'\u205F':
    case u'\u3000':
    case u'\uFEFF':
      return true;
    default:
      // The run of typographic spaces from the en quad to the hair space. U+200B, the zero-width
      // space, lies just past it and does not count.
      return c >= u'\u2000' && c <= u'\u200A';
  }
}

// Decides two things that go together: the layout with the illustration, and in `submit` whether
// the address in the email box must be valid before anything else is looked at.
bool isTwoColumn(Route route) { return route == Route::emailEntry || route == Route::signIn || route == Route::signUp; }

// The sign-in method counts on the sign-in route alone; on another route a method left at
// `emailCode` has no effect.
bool isCodeMode(const AuthenticationUiState& s) {
  return s.route == Route::signIn && s.signInMethod == SignInMethod::emailCode;
}

// What the user typed, as the view model takes it. A box cannot hold text that is not
// well-formed UTF-16 through typing; one that does gives an empty value, which every check refuses.
std::string utf8(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

// Typed secrets leave the boxes as UTF-8 copies that the view model wipes; the UTF-16 copies
// taken from the boxes are overwritten here before they are released.
void wipe(std::u16string& text) { platform::crypto::secureClear(text); }

void setHelpText(winui::DependencyObject& element, const std::u16string& text) {
  element.setValue(winui::AutomationProperties::HelpTextProperty(), text);
}

// An explicit width would win over stretching, so it is cleared first.
void stretch(winui::FrameworkElement& element) {
  element.clearValue(winui::FrameworkElement::WidthProperty());
  element.setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
}

// A null element counts as unfocused, so boxes that have not been made yet can be asked about.
bool hasFocus(const std::shared_ptr<winui::UIElement>& element) {
  return element && element->focusState() != winui::FocusState::Unfocused;
}

// Compares what decides which controls `render` creates and where. Texts, errors and the busy flag
// are left out because `applyState` updates them in place. A new field that adds or removes a
// control belongs here, or a change to it within one generation would not be drawn.
bool sameShape(const AuthenticationUiState& a, const AuthenticationUiState& b) {
  return a.route == b.route && a.signInMethod == b.signInMethod && a.showsSignInForm == b.showsSignInForm &&
         a.welcomeBack == b.welcomeBack && a.codeEntry == b.codeEntry && a.showResend == b.showResend &&
         a.showSignOut == b.showSignOut && a.backLabel == b.backLabel;
}

}  // namespace

bool AuthenticationView::looksLikeEmailAddress(std::u16string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isPatternSpace(text[begin])) ++begin;
  while (end > begin && isPatternSpace(text[end - 1])) --end;
  const std::u16string_view core = text.substr(begin, end - begin);
  std::size_t at = std::u16string_view::npos;
  for (std::size_t i = 0; i < core.size(); ++i) {
    if (isPatternSpace(core[i])) return false;
    if (core[i] == u'@') {
      // A second `@` refuses the text at once, so `at` is the position of the only one.
      if (at != std::u16string_view::npos) return false;
      at = i;
    }
  }
  if (at == std::u16string_view::npos || at == 0) return false;
  const std::u16string_view domain = core.substr(at + 1);
  // A "." with at least one character on either side of it.
  for (std::size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == u'.') return true;
  return false;
}

// Just stores its arguments. Handlers and the subscription need a weak reference to the view,
// which does not exist until a shared pointer owns it, so the rest is left to `initialize`.
AuthenticationView::AuthenticationView(std::shared_ptr<IAuthenticationPageModel> viewModel,
                                       std::shared_ptr<entryVisuals::EntryArtwork> artwork)
    : viewModel_(std::move(viewModel)), artwork_(std::move(artwork)) {}

AuthenticationView::~AuthenticationView() = default;

std::shared_ptr<AuthenticationView> AuthenticationView::create(std::shared_ptr<IAuthenticationPageModel> viewModel,
                                                               std::shared_ptr<entryVisuals::EntryArtwork> artwork) {
  // The shared pointer comes first, since `initialize` calls `shared_from_this`. Waiting for the
  // artwork comes last, because the callback repaints an illustration that `initialize` may have
  // drawn.
  std::shared_ptr<AuthenticationView> view(new AuthenticationView(std::move(viewModel), std::move(artwork)));
  view->initialize();
  view->waitForArtwork();
  return view;
}

// The entry pictures may still be read when the page opens (they are read again after a sign-out):
// the page shows the packaged picture until then and the decoded one once it is in.
void AuthenticationView::waitForArtwork() {
  // There is nothing to wait for without artwork, with artwork already in, or when no load is
  // under way.
  if (!artwork_ || artwork_->loaded || !artwork_->loading) return;
  // A weak reference, so a load that takes long does not keep a dismissed page alive.
  std::weak_ptr<AuthenticationView> weak = weak_from_this();
  try {
    entryVisuals::loadArtwork(artwork_, {}, [weak](std::exception_ptr error) {
      if (error) return;  // the packaged picture stays
      const auto view = weak.lock();
      // By now the page may be gone, closed, or on a one-column route that has no illustration. In
      // the last case the decoded picture is picked up when a two-column route is next drawn.
      if (!view || view->render_.isClosed() || !view->parts_.illustration) return;
      view->showIllustration(*view->parts_.illustration);
    });
  } catch (const std::exception&) {
    // No queue to wait on: the packaged picture stays.
  }
}

// Makes the lasting containers, subscribes, and draws the first state through the same method that
// later states arrive by, so there is one path for drawing. The containers must come first, as
// drawing fills them.
void AuthenticationView::initialize() {
  Parts& p = parts_;
  p.root = winUI::createPageRootGrid();
  p.root->setName(u"SignInPage");
  p.contentGrid = std::make_shared<winui::Grid>();
  p.contentGrid->setMaxWidth(1080);
  p.contentGrid->setMaxHeight(720);
  p.root->children().append(p.contentGrid);
  p.formColumn = std::make_shared<winui::StackPanel>();
  p.fieldStack = std::make_shared<winui::StackPanel>();
  // The model gets a weak reference, so the subscription does not keep the view alive.
  subscription_ = viewModel_->addObserver(std::weak_ptr<IAuthenticationUiStateObserver>(shared_from_this()));
  onAuthenticationUiStateChanged(viewModel_->state());

  std::weak_ptr<AuthenticationView> weak = weak_from_this();
  render_.onEvenWhileRendering(p.root->loaded, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->onLoaded();
    });
  });
  // Listens on the page's root, which key presses bubble up to, so one handler serves all inputs,
  // including those made later.
  p.root->addHandler(winui::UIElement::KeyDownEvent(),
                     std::function<void(const std::shared_ptr<winui::Object>&, winui::KeyRoutedEventArgs&)>(
                         [weak](const std::shared_ptr<winui::Object>&, winui::KeyRoutedEventArgs& args) {
                           winui::invokeAsHandler([&] {
                             if (auto view = weak.lock(); view && !view->render_.isClosed()) view->onKeyDown(args);
                           });
                         }));
}

// Runs `body` on a press, provided the view is alive, open and still has its model; bodies may
// therefore use `viewModel_` without checking it. The subscription is stored beside a weak
// reference to its button, by which `render` later finds the handlers whose button has gone.
template <class Body>
void AuthenticationView::onClick(winui::Button& button, Body body) {
  std::weak_ptr<AuthenticationView> weak = weak_from_this();
  formHandlers_.push_back(ButtonHandler{
      button.weak_from_this(),
      button.click.addRevocable([weak, body](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          auto view = weak.lock();
          if (!view || view->render_.isClosed() || !view->viewModel_) return;
          body(*view);
        });
      })});
}

// --- states -------------------------------------------------------------------------------------

void AuthenticationView::onAuthenticationUiStateChanged(const AuthenticationUiState& state) {
  // A state that arrives after `close` is dropped, since the code fields and page content are
  // gone.
  if (render_.isClosed()) return;
  // Two questions settle how much is redone. A new generation, or the first state, replaces the
  // inputs and the layout; a changed shape within a generation replaces the layout but keeps the
  // inputs; otherwise only `applyState` runs, and typed text and focus are untouched.
  const bool sameGeneration = rendered_ && state.routeGeneration == lastState_.routeGeneration;
  const bool needsRender = !sameGeneration || !sameShape(state, lastState_);
  // Going from sign-up to its code page and back keeps the typed password and name, although the
  // generation changes, so the user need not enter them again.
  const bool reuseSignUpInputs = rendered_ && state.codePurpose == AuthenticationCodePurpose::signUp &&
                                 ((lastState_.route == Route::signUp && state.route == Route::verification) ||
                                  (lastState_.route == Route::verification && state.route == Route::signUp));
  // Replaced after the comparisons above, which need the previous state, and before the drawing
  // below, which reads the new one.
  lastState_ = state;
  {
    auto scope = render_.rendering();
    // The three steps build on each other: `render` places the inputs made here, and `applyState`
    // writes onto the controls `render` made.
    if (!sameGeneration) rebuildInputs(reuseSignUpInputs);
    rendered_ = true;
    if (needsRender) render();
    applyState();
  }
  // Asked after each state as well as on load and on host changes, so the model can be told more
  // than once that the page is seen.
  reportSignInViewed();
}

// Makes a new set of inputs for a route generation, so what was typed at one step does not turn up
// at the next. Password and code boxes are emptied before they are dropped, because something else
// may hold them a little longer. With `reuseSignUpInputs` the password and name boxes are carried
// over as they are.
void AuthenticationView::rebuildInputs(bool reuseSignUpInputs) {
  Parts& p = parts_;
  const AuthenticationUiState& s = lastState_;
  // A refusal belongs to the inputs it was about, which are being replaced.
  localMessage_.clear();
  constexpr winUI::TextBoxOptions large{.size = winUI::ControlSize::extraLarge};
  std::weak_ptr<AuthenticationView> weak = weak_from_this();

  p.emailBox = winUI::textBox(s.emailLabel, s.emailPlaceholder, large);
  p.emailBox->setName(u"SignInEmail");
  // The model's address fills the box once per generation. From then on the box holds the current
  // text, and later states of the same generation do not overwrite it.
  p.emailBox->setText(s.email);
  // The box is made anew with each route generation: the last one's handler goes with it.
  emailChanged_ = p.emailBox->textChanged.addRevocable([weak](const std::shared_ptr<winui::Object>&,
                                                              winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed()) return;
      const bool valid = looksLikeEmailAddress(view->parts_.emailBox->text());
      // The refusal of an address is about the text that was refused: once the box holds an
      // address it would accept, the line stops telling the user it is wrong.
      if (valid && view->localMessage_ == view->lastState_.invalidEmailMessage && !view->localMessage_.empty()) {
        // `applyState` also takes the refusal out of the inputs' help text and brings back
        // whichever hint or model error lay behind it.
        view->localMessage_.clear();
        view->applyState();
      }
      // Typing publishes no state, so the link has to follow the address from here. It exists in
      // the password form of sign-in alone.
      if (!view->parts_.forgotPasswordLink) return;
      view->parts_.forgotPasswordLink->setIsEnabled(!view->lastState_.busy && valid);
    });
  });
  // Reuse needs both boxes to exist; if either is missing, both are made anew.
  if (!reuseSignUpInputs || !p.passwordBox || !p.fullNameBox) {
    if (p.passwordBox) p.passwordBox->setPassword(u"");
    p.passwordBox = winUI::passwordBox(s.passwordLabel, s.passwordPlaceholder, large);
    p.passwordBox->setName(u"SignInPassword");
    p.fullNameBox = winUI::textBox(s.fullNameLabel, s.fullNamePlaceholder, large);
    p.fullNameBox->setName(u"SignUpFullName");
  }
  if (p.confirmPasswordBox) p.confirmPasswordBox->setPassword(u"");
  // The placeholder text also serves as this box's label.
  p.confirmPasswordBox = winUI::passwordBox(s.confirmPasswordPlaceholder, s.confirmPasswordPlaceholder, large);
  p.confirmPasswordBox->setName(u"NewPasswordConfirmation");
  if (p.backupCodeBox) p.backupCodeBox->setPassword(u"");
  p.backupCodeBox = winUI::passwordBox(s.codeLabel, s.codeLabel, large);
  p.backupCodeBox->setName(u"BackupCode");
  p.backupCodeBox->setMaxLength(static_cast<std::int32_t>(longestBackupCodeUnits));
  // Clears the digits in the old fields before the new input below replaces them.
  for (const auto& field : p.emailCodeFields) field->setText(u"");
  auto emailCode = winUI::verificationCodeInput(s.codeLabel, u"", {.enabled = true, .hasError = false});
  p.emailCodeInput = std::move(emailCode.control);
  p.emailCodeInput->setName(u"SignInCode");
  p.emailCodeFields = std::move(emailCode.fields);
  // A second code input, separate from the one above: that one is for signing in by emailed code,
  // this one for the verification route. Each comes as a control to lay out and the digit fields
  // to read, which must be replaced together.
  auto codeInput = winUI::verificationCodeInput(s.codeLabel, u"", {.enabled = true, .hasError = false});
  p.codeInput = std::move(codeInput.control);
  p.codeInput->setName(u"VerificationCode");
  p.codeFields = std::move(codeInput.fields);
}

std::shared_ptr<winui::Border> AuthenticationView::makeIllustration() const {
  auto frame = std::make_shared<winui::Border>();
  frame->setName(u"SignInIllustration");
  frame->setWidth(508);
  frame->setHeight(640);
  frame->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{36, 36, 36, 36});
  showIllustration(*frame);
  return frame;
}

// Used when the frame is built and again when the artwork arrives. The picture is painted as the
// frame's background, so it follows the rounded corners and leaves the child free for an icon.
void AuthenticationView::showIllustration(winui::Border& frame) const {
  auto brush = std::make_shared<winui::ImageBrush>();
  brush->setStretch(winui::Stretch::UniformToFill);
  if (artwork_ && artwork_->loaded) {
    brush->setImageSource(artwork_->sources[entryVisuals::signInIllustration]);
    // `loaded` says that loading has finished, not that each picture could be read. For one that
    // failed, a broken-image icon is centred in the frame.
    if (artwork_->failed[entryVisuals::signInIllustration]) {
      auto icon = winUI::svgIcon(u"Icons/Status/broken-image.svg", 32, 32, u"MqTextMuted");
      icon->setHorizontalAlignment(winui::HorizontalAlignment::Center);
      icon->setVerticalAlignment(winui::VerticalAlignment::Center);
      frame.setChild(icon);
    }
  } else {
    // The packaged picture, as the kit's image builder names it.
    brush->setImageSource(winUI::svgImage(illustrationPath, 508, 640)->source());
  }
  frame.setBackground(brush);
}

// Lays the page out again for the current state. The inputs are moved over with their text, while
// texts, buttons, links and the illustration are made new. It leaves the message empty and some
// flags provisional, so `applyState` has to follow.
void AuthenticationView::render() {
  Parts& p = parts_;
  const AuthenticationUiState& s = lastState_;
  // Taking an input out of the tree loses its focus, so the focused one is noted before anything
  // is cleared and is given focus again at the end.
  std::shared_ptr<winui::UIElement> focused;
  for (const std::shared_ptr<winui::UIElement>& input :
       {std::shared_ptr<winui::UIElement>(p.emailBox), std::shared_ptr<winui::UIElement>(p.fullNameBox),
        std::shared_ptr<winui::UIElement>(p.passwordBox), std::shared_ptr<winui::UIElement>(p.confirmPasswordBox),
        std::shared_ptr<winui::UIElement>(p.backupCodeBox)})
    if (hasFocus(input)) focused = input;
  for (const auto& field : p.emailCodeFields)
    if (hasFocus(field)) focused = field;

  // An element can have one parent at a time. The containers are emptied from the inside out, so
  // the inputs and the stacks themselves can be added again below.
  p.fieldStack->children().clear();
  p.formColumn->children().clear();
  p.contentGrid->children().clear();
  // The buttons are made anew below. A dropped one keeps its handler while something still holds
  // it (the model refuses what it asks for); the handlers of the ones gone are let go.
  std::erase_if(formHandlers_, [](const ButtonHandler& shown) { return shown.button.expired(); });
  // Controls that belong to some routes alone are reset to null, and a null then tells
  // `applyState` and the handlers that this layout does not have them.
  p.forgotPasswordLink = p.googleButton = p.primaryButton = p.footerLink = p.backButton = nullptr;
  p.secondaryLinks.clear();
  p.googleContent = nullptr;
  p.googleLabelText = nullptr;
  p.illustration = nullptr;
  // The primary button will be a new one, so `applyState` must set it up even when its label and
  // busy state equal the last ones.
  primaryApplied_ = false;

  const bool twoColumn = isTwoColumn(s.route);
  const bool codeMode = isCodeMode(s);
  p.formColumn->setWidth(436);
  p.formColumn->setVerticalAlignment(winui::VerticalAlignment::Top);
  p.formColumn->setHorizontalAlignment(twoColumn ? winui::HorizontalAlignment::Left
                                                 : winui::HorizontalAlignment::Center);
  if (twoColumn) {
    p.formColumn->setMargin({60, s.route == Route::signUp ? 132.0 : 148.0, 0, 0});
    auto lockup = winUI::createBrandLockup(s.brandName, 32, 20, 8);
    winUI::positionElement(*lockup, 60, 64);
    p.contentGrid->children().append(lockup);
    p.illustration = makeIllustration();
    p.illustration->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    p.illustration->setVerticalAlignment(winui::VerticalAlignment::Top);
    p.illustration->setMargin({0, 64, 16, 0});
    p.contentGrid->children().append(p.illustration);
  } else {
    p.formColumn->setMargin({0, 142, 0, 0});
  }
  p.contentGrid->children().append(p.formColumn);
  // The back button needs a one-column route and a state that supplies its label.
  if (!twoColumn && s.backLabel) {
    p.backButton = winUI::backButton(*s.backLabel);
    p.backButton->setName(u"SignInBack");
    onClick(*p.backButton, [](AuthenticationView& v) { v.viewModel_->goBack(v.lastState_.routeGeneration); });
    // A holder as wide as the form and centred like it, so that the button, aligned left inside
    // it, lines up with the form's left edge.
    auto place = std::make_shared<winui::Grid>();
    place->setWidth(436);
    place->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    place->setVerticalAlignment(winui::VerticalAlignment::Top);
    place->setMargin({0, 110, 0, 0});
    p.backButton->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    place->children().append(p.backButton);
    p.contentGrid->children().append(place);
  }

  auto header = std::make_shared<winui::StackPanel>();
  header->setSpacing(8);
  // With a short title and subtitle the header still takes 84, so what follows starts at the same
  // height until they need more.
  if (twoColumn) header->setMinHeight(84);
  p.titleText = winUI::themedTextBlock(s.title, {.fontSize = 28, .semibold = true, .brushKey = u"MqTextPrimary"});
  p.titleText->setName(u"SignInTitle");
  p.subtitleText = winUI::themedTextBlock(s.subtitle, {.fontSize = 14, .brushKey = u"MqTextSecondary"});
  header->children().append(p.titleText);
  header->children().append(p.subtitleText);
  p.formColumn->children().append(header);

  // All five are stretched, whichever of them this route goes on to show.
  for (const std::shared_ptr<winui::FrameworkElement>& input :
       {std::shared_ptr<winui::FrameworkElement>(p.emailBox), std::shared_ptr<winui::FrameworkElement>(p.fullNameBox),
        std::shared_ptr<winui::FrameworkElement>(p.passwordBox),
        std::shared_ptr<winui::FrameworkElement>(p.confirmPasswordBox),
        std::shared_ptr<winui::FrameworkElement>(p.backupCodeBox)})
    stretch(*input);

  if (s.showsSignInForm && twoColumn) {
    p.googleButton = winUI::button(s.googleLabel, {.kind = winUI::ButtonKind::standard,
                                                   .size = winUI::ControlSize::extraLarge,
                                                   .enabled = true,
                                                   .loading = false});
    p.googleButton->setName(u"SignInGoogle");
    p.googleButton->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    p.googleButton->setMargin({0, 24, 0, 0});
    // The label's text element is kept so that `applyState` can change the wording without
    // building the content again.
    p.googleLabelText = winUI::setButtonIconContent(*p.googleButton, s.googleLabel, u"Icons/Brands/google.svg",
                                                    {.iconSize = 16, .keepIconColours = true});
    const auto content = p.googleButton->content();
    // The loading state puts other content into the button. This reference lets `applyState`
    // restore the icon and label afterwards.
    if (!content.empty()) p.googleContent = content.get<std::shared_ptr<winui::Object>>();
    onClick(*p.googleButton,
            [](AuthenticationView& v) { v.viewModel_->continueWithGoogle(v.lastState_.routeGeneration); });
    p.formColumn->children().append(p.googleButton);

    auto divider = std::make_shared<winui::Grid>();
    divider->setMargin({0, 16, 0, 16});
    divider->children().append(winui::XamlReader::load<winui::Border>(
        u"<Border " + std::u16string(winUI::presentationXmlns) +
        u" Background='{ThemeResource MqBorder}' Height='1' VerticalAlignment='Center'/>"));
    // The word sits in a grid of its own in the same cell, over the middle of the line, with a
    // padding of 12 on either side.
    auto gap = winUI::createPageRootGrid();
    gap->setPadding({12, 0, 12, 0});
    gap->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    gap->children().append(winUI::themedTextBlock(s.orLabel, {.fontSize = 12, .brushKey = u"MqTextSecondary"}));
    divider->children().append(gap);
    p.formColumn->children().append(divider);
  }

  p.fieldStack->setSpacing(codeMode || s.route == Route::newPassword ? 16 : 12);
  p.fieldStack->setMargin(twoColumn ? winui::Thickness{0, 0, 0, 0} : winui::Thickness{0, 40, 0, 0});
  if (s.showsSignInForm || s.welcomeBack) {
    auto& fields = p.fieldStack->children();
    if (s.welcomeBack || twoColumn) {
      // In code mode and on the welcome-back page the address is shown but cannot be edited. It
      // stays enabled there even while busy, as there is nothing to lock.
      p.emailBox->setValue(winui::TextBox::IsReadOnlyProperty(), codeMode || s.welcomeBack);
      p.emailBox->setIsEnabled(!s.busy || codeMode || s.welcomeBack);
      fields.append(p.emailBox);
    }
    if (s.showsSignInForm) {
      // `applyState` sets the same flags later, but focus is given back at the end of this method
      // and goes to an enabled control only, so they have to be right already.
      for (winui::Control* control :
           {static_cast<winui::Control*>(p.fullNameBox.get()), static_cast<winui::Control*>(p.emailCodeInput.get()),
            static_cast<winui::Control*>(p.passwordBox.get()), static_cast<winui::Control*>(p.confirmPasswordBox.get()),
            static_cast<winui::Control*>(p.backupCodeBox.get()), static_cast<winui::Control*>(p.codeInput.get())})
        control->setIsEnabled(!s.busy);
      // The order of these appends is the order on the page: email, password and name for sign-up,
      // password and confirmation for a new password.
      if ((s.route == Route::signIn && !codeMode) || s.route == Route::signUp || s.route == Route::newPassword)
        fields.append(p.passwordBox);
      if (s.route == Route::signUp) fields.append(p.fullNameBox);
      if (codeMode) {
        p.emailCodeInput->setHorizontalAlignment(winui::HorizontalAlignment::Center);
        fields.append(p.emailCodeInput);
      }
      if (s.route == Route::verification) {
        // A backup code is free text in one box; the other kind of entry is typed into separate
        // digit fields.
        if (s.codeEntry == VerificationCodeEntry::backupCode) {
          fields.append(p.backupCodeBox);
        } else {
          p.codeInput->setHorizontalAlignment(winui::HorizontalAlignment::Center);
          fields.append(p.codeInput);
        }
      }
      if (s.route == Route::newPassword) fields.append(p.confirmPasswordBox);
    }
  }

  // Appended on every route, after the inputs. `applyState` relies on this when it takes a stack
  // with one child to mean that there are no inputs.
  p.messageRow = std::make_shared<winui::Grid>();
  p.messageRow->setName(u"SignInMessageRow");
  p.messageText = winUI::themedTextBlock(u"", {.fontSize = 12, .brushKey = u"MqTextSecondary"});
  p.messageText->setName(u"SignInMessage");
  p.messageText->setMinHeight(16);
  p.messageText->setValue(winui::AutomationProperties::LiveSettingProperty(), std::int32_t{1});  // Polite
  p.messageRow->children().append(p.messageText);
  // Code mode spaces the stack by 16; the negative margin brings the message to within 8 of the
  // code fields.
  if (codeMode) p.messageRow->setMargin({0, -8, 0, 0});
  // The link shares the message's row, aligned right, which is why that row stays visible while
  // the link exists even when there is no message.
  if (s.showsSignInForm && s.route == Route::signIn && !codeMode) {
    p.forgotPasswordLink = winUI::inlineTextButton(s.forgotPasswordLabel, {.tone = winUI::InlineTextTone::secondary});
    p.forgotPasswordLink->setName(u"SignInForgotPassword");
    p.forgotPasswordLink->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    p.forgotPasswordLink->setIsEnabled(!s.busy && looksLikeEmailAddress(p.emailBox->text()));
    onClick(*p.forgotPasswordLink, [](AuthenticationView& v) {
      v.viewModel_->forgotPassword(v.lastState_.routeGeneration, utf8(v.parts_.emailBox->text()));
    });
    p.messageRow->children().append(p.forgotPasswordLink);
  }
  p.fieldStack->children().append(p.messageRow);
  p.formColumn->children().append(p.fieldStack);

  if (s.showsSignInForm || s.welcomeBack) {
    const bool signUpForm = s.route == Route::signUp && s.showsSignInForm;
    // While a browser sign-in can be cancelled, this button is what cancels it, so it does not
    // show as loading although the page is busy.
    p.primaryButton = winUI::button(s.primaryLabel,
                                    {.kind = winUI::ButtonKind::primary,
                                     .size = signUpForm ? winUI::ControlSize::regular : winUI::ControlSize::extraLarge,
                                     .enabled = s.canSubmit,
                                     .loading = s.busy && !s.canCancel});
    p.primaryButton->setName(u"SignInPrimary");
    p.primaryButton->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    // The gap above the button by route, with 24 for the rest. For a password reset request
    // `applyState` sets it again, depending on whether a message shows.
    double top = 24;
    if (s.route == Route::signUp) top = 36;
    if (s.route == Route::verification) top = 40;
    if (s.route == Route::newPassword) top = 16;
    p.primaryButton->setMargin({0, top, 0, 0});
    onClick(*p.primaryButton, [](AuthenticationView& v) { v.submit(); });
    p.formColumn->children().append(p.primaryButton);
  }

  // Adds a centred link under the form and notes it in `secondaryLinks`, through which
  // `applyState` keeps it enabled or disabled. `body` is generic because each lambda passed in has
  // a type of its own.
  const auto addLink = [&](const std::u16string& label, std::u16string name, auto body) {
    auto link = winUI::inlineTextButton(label, {.tone = winUI::InlineTextTone::secondary});
    link->setName(std::move(name));
    link->setIsEnabled(!s.busy);
    link->setMargin({0, 40, 0, 0});
    link->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    onClick(*link, body);
    p.formColumn->children().append(link);
    p.secondaryLinks.push_back(link);
  };
  if (s.showSignOut) {
    addLink(s.signOutLabel, u"SignInSignOut", [](AuthenticationView& v) { v.viewModel_->signOutFromWelcomeBack(); });
  }
  if (s.showsSignInForm && s.route == Route::signIn) {
    // One link for both directions. The handler looks at the method when pressed, and the address
    // typed so far goes along to the other method.
    addLink(s.switchMethodLabel, u"SignInSwitchMethod", [](AuthenticationView& v) {
      const std::string email = utf8(v.parts_.emailBox->text());
      if (isCodeMode(v.lastState_)) {
        v.viewModel_->usePassword(v.lastState_.routeGeneration, email);
      } else {
        v.viewModel_->useEmailCode(v.lastState_.routeGeneration, email);
      }
    });
  }

  // The same footer serves two routes: on sign-up it leads back to signing in, on verification it
  // asks for the code again.
  const bool signUpFooter = s.route == Route::signUp;
  if (s.showsSignInForm && (signUpFooter || (s.route == Route::verification && s.showResend))) {
    auto footer = std::make_shared<winui::StackPanel>();
    footer->setOrientation(winui::Orientation::Horizontal);
    footer->setSpacing(4);
    footer->setMargin({0, 40, 0, 0});
    footer->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    auto prompt = winUI::themedTextBlock(signUpFooter ? s.signUpFooterPrompt : s.resendPrompt,
                                         {.fontSize = 14, .brushKey = u"MqTextSecondary"});
    prompt->setVerticalAlignment(winui::VerticalAlignment::Center);
    footer->children().append(prompt);
    p.footerLink =
        winUI::inlineTextButton(signUpFooter ? s.signInLabel : s.resendLabel, {.tone = winUI::InlineTextTone::strong});
    p.footerLink->setName(u"SignInFooterLink");
    p.footerLink->setIsEnabled(!s.busy && s.canSubmit);
    if (signUpFooter) {
      onClick(*p.footerLink,
              [](AuthenticationView& v) { v.viewModel_->returnToEmailEntry(v.lastState_.routeGeneration); });
    } else {
      onClick(*p.footerLink, [](AuthenticationView& v) { v.viewModel_->resendCode(v.lastState_.routeGeneration); });
    }
    footer->children().append(p.footerLink);
    p.formColumn->children().append(footer);
  }

  // Focus returns to the input that had it before the teardown, unless the new state has disabled
  // it.
  if (auto control = std::dynamic_pointer_cast<winui::Control>(focused); control && control->isEnabled())
    control->focus(winui::FocusState::Programmatic);
}

// The page's own refusal comes before the model's error, since it concerns the user's latest
// attempt.
std::u16string AuthenticationView::errorText() const {
  if (!localMessage_.empty()) return localMessage_;
  return lastState_.hasError ? lastState_.errorMessage : std::u16string();
}

// Writes the state onto the controls that exist, without creating or moving any, so typed text and
// focus survive. It runs after each state, after a local refusal and when a refusal is lifted, and
// gives the same result when repeated.
void AuthenticationView::applyState() {
  Parts& p = parts_;
  const AuthenticationUiState& s = lastState_;
  const bool codeMode = isCodeMode(s);
  p.titleText->setText(s.title);
  p.subtitleText->setText(s.subtitle);
  p.emailBox->setIsEnabled(!s.busy || codeMode || s.welcomeBack);
  for (winui::Control* control :
       {static_cast<winui::Control*>(p.fullNameBox.get()), static_cast<winui::Control*>(p.emailCodeInput.get()),
        static_cast<winui::Control*>(p.passwordBox.get()), static_cast<winui::Control*>(p.confirmPasswordBox.get()),
        static_cast<winui::Control*>(p.backupCodeBox.get()), static_cast<winui::Control*>(p.codeInput.get())})
    control->setIsEnabled(!s.busy);
  for (const auto& field : p.codeFields) field->setIsEnabled(!s.busy);
  for (const auto& field : p.emailCodeFields) field->setIsEnabled(!s.busy);

  const std::u16string error = errorText();
  // One line shows one thing: an error first, then the status hint while a browser attempt is
  // active, then the field hint.
  const std::u16string line = !error.empty() ? error : (s.browserAttemptActive ? s.statusHint : s.fieldHint);
  // The boxes repeat the error as help text when it concerns them. A local refusal does; a model
  // error does if the state says so with `errorOnFields`.
  const std::u16string help = !localMessage_.empty() || s.errorOnFields ? error : std::u16string();
  for (winui::DependencyObject* input : {static_cast<winui::DependencyObject*>(p.emailBox.get()),
                                         static_cast<winui::DependencyObject*>(p.fullNameBox.get()),
                                         static_cast<winui::DependencyObject*>(p.passwordBox.get()),
                                         static_cast<winui::DependencyObject*>(p.confirmPasswordBox.get()),
                                         static_cast<winui::DependencyObject*>(p.backupCodeBox.get())})
    setHelpText(*input, help);
  p.messageText->setText(line);
  winUI::setTextForeground(*p.messageText, error.empty() ? u"MqTextSecondary" : u"MqError");
  // The row collapses when it has neither a message nor the link, so it takes up no space.
  p.messageRow->setVisibility(line.empty() && !p.forgotPasswordLink ? winui::Visibility::Collapsed
                                                                    : winui::Visibility::Visible);
  // A child count of one means the message row alone. With that collapsed too, the whole stack is
  // hidden and its top margin of 40 disappears with it.
  p.fieldStack->setVisibility(p.fieldStack->children().size() <= 1 &&
                                      p.messageRow->visibility() == winui::Visibility::Collapsed
                                  ? winui::Visibility::Collapsed
                                  : winui::Visibility::Visible);
  if (p.forgotPasswordLink) p.forgotPasswordLink->setIsEnabled(!s.busy && looksLikeEmailAddress(p.emailBox->text()));

  if (p.googleButton) {
    // Neither cancellable nor waiting for the browser: the ordinary icon and label are put back,
    // in case the loading state had replaced them.
    if (!s.canCancel && !s.browserWaiting) {
      p.googleLabelText->setText(s.googleLabel);
      // The content is set again only when it differs from the kept one, so an unrelated state
      // does not disturb the button.
      const auto content = p.googleButton->content();
      if (p.googleContent && (content.empty() || content.get<std::shared_ptr<winui::Object>>() != p.googleContent))
        p.googleButton->setContent(p.googleContent);
      p.googleButton->setValue(winui::AutomationProperties::ItemStatusProperty(), std::u16string());
    } else {
      winUI::setButtonLoading(*p.googleButton, s.googleLabel, !s.browserWaiting);
    }
    // While the browser is being waited for, the button can still be pressed, though the page
    // counts as busy.
    p.googleButton->setIsEnabled(!s.busy || s.browserWaiting);
    winUI::setAccessibleName(*p.googleButton, s.googleLabel);
  }

  if (p.primaryButton) {
    const bool busy = s.busy && !s.canCancel;
    // The content is renewed when the button is new, when its label changes or when it turns busy
    // or idle. Other states, such as a new error, leave it alone.
    if (!primaryApplied_ || busy != lastPrimaryBusy_ || s.primaryLabel != lastPrimaryLabel_) {
      winUI::setButtonLoading(*p.primaryButton, s.primaryLabel, busy);
      winUI::setAccessibleName(*p.primaryButton, s.primaryLabel);
    }
    p.primaryButton->setIsEnabled(s.canSubmit && !busy);
    // With no message the gap is 40; with one it is 24, as the message already takes up room above
    // the button.
    if (s.route == Route::passwordResetRequest && !s.welcomeBack)
      p.primaryButton->setMargin({0, line.empty() ? 40.0 : 24.0, 0, 0});
    lastPrimaryBusy_ = busy;
    lastPrimaryLabel_ = s.primaryLabel;
  }
  for (const auto& link : p.secondaryLinks) link->setIsEnabled(!s.busy);
  if (p.footerLink) p.footerLink->setIsEnabled(!s.busy && s.canSubmit);
  primaryApplied_ = true;
}

// --- input --------------------------------------------------------------------------------------

void AuthenticationView::submit() {
  // The Enter key arrives here without going through the button, so a disabled button alone would
  // not stop it.
  if (!viewModel_ || !lastState_.canSubmit) return;
  // A copy, because a command may make the model publish at once, which replaces `lastState_`
  // while this method is still using the values.
  const AuthenticationUiState s = lastState_;
  const std::uint64_t generation = s.routeGeneration;
  // Looked at before the busy check: a browser sign-in under way may well be busy, and the button
  // must still be able to cancel it.
  if (s.canCancel) return viewModel_->cancelBrowserSignIn(generation);
  if (s.welcomeBack) return viewModel_->continueFromWelcomeBack();
  if (!s.showsSignInForm || s.busy) return;
  Parts& p = parts_;
  localMessage_.clear();
  // Shows the message and sends nothing. The generation stays the same, so the boxes keep what was
  // typed and the user can correct it.
  const auto refuse = [&](const std::u16string& message) {
    localMessage_ = message;
    applyState();
  };
  const std::u16string email = p.emailBox->text();
  // On the other routes the email box is not something the user fills in, so its text is not
  // checked.
  const bool emailFirst = isTwoColumn(s.route);
  if (emailFirst && !looksLikeEmailAddress(email)) return refuse(s.invalidEmailMessage);
  // Empties the inputs of all three kinds of code. It runs before the command is sent, so a used
  // code does not stay on the page whatever the model answers.
  const auto clearCodes = [&] {
    for (const auto& field : p.emailCodeFields) field->setText(u"");
    p.backupCodeBox->setPassword(u"");
    for (const auto& field : p.codeFields) field->setText(u"");
  };
  switch (s.route) {
    case Route::emailEntry:
      return viewModel_->continueWithEmail(generation, utf8(email));
    case Route::signIn: {
      if (isCodeMode(s)) {
        std::u16string code = winUI::typedVerificationCode(p.emailCodeFields);
        // With fewer than six characters only the copy is wiped; the fields keep their digits for
        // the user to complete.
        if (code.size() != 6) {
          wipe(code);
          return refuse(s.incompleteCodeMessage);
        }
        clearCodes();
        std::string typed = utf8(code);
        wipe(code);
        return viewModel_->submitCode(generation, typed);
      }
      std::u16string password = p.passwordBox->password();
      // Signing in asks just that there be a password. The minimum length applies where one is
      // chosen, on sign-up and for a new password.
      if (password.empty()) return refuse(s.requiredPasswordMessage);
      // Emptied before the command, so after a failed attempt the password has to be typed again.
      p.passwordBox->setPassword(u"");
      std::string typed = utf8(password);
      wipe(password);
      return viewModel_->signInWithPassword(generation, utf8(email), typed);
    }
    case Route::signUp: {
      std::u16string password = p.passwordBox->password();
      // The box is not emptied on this route, even on success: it is carried over to the
      // verification page and back, where the user may correct the form.
      if (password.size() < minimumPasswordUnits) {
        wipe(password);
        return refuse(s.weakPasswordMessage);
      }
      const std::u16string name = p.fullNameBox->text();
      // A name of blanks, tabs or line breaks alone counts as missing.
      const bool hasName = name.find_first_not_of(u" \t\r\n") != std::u16string::npos;
      if (!hasName) {
        wipe(password);
        return refuse(s.requiredFullNameMessage);
      }
      std::string typed = utf8(password);
      wipe(password);
      return viewModel_->signUp(generation, utf8(email), typed, utf8(name));
    }
    case Route::verification: {
      std::u16string code;
      if (s.codeEntry == VerificationCodeEntry::backupCode) {
        code = p.backupCodeBox->password();
      } else {
        code = winUI::typedVerificationCode(p.codeFields);
      }
      // A backup code may have 1 to 256 units; a typed verification code must have exactly 6.
      const bool complete = s.codeEntry == VerificationCodeEntry::backupCode
                                ? !code.empty() && code.size() <= longestBackupCodeUnits
                                : code.size() == 6;
      if (!complete) {
        wipe(code);
        return refuse(s.incompleteCodeMessage);
      }
      clearCodes();
      std::string typed = utf8(code);
      wipe(code);
      return viewModel_->submitCode(generation, typed);
    }
    case Route::passwordResetRequest:
      // This route does not show the email box, so the address comes from the state.
      if (!looksLikeEmailAddress(s.email)) return refuse(s.invalidEmailMessage);
      return viewModel_->requestPasswordReset(generation, utf8(s.email));
    case Route::newPassword: {
      std::u16string password = p.passwordBox->password();
      std::u16string confirmation = p.confirmPasswordBox->password();
      const bool weak = password.size() < minimumPasswordUnits;
      // Compared before the confirmation is wiped on the next line, which leaves nothing to
      // compare with.
      const bool mismatch = password != confirmation;
      wipe(confirmation);
      if (weak || mismatch) {
        wipe(password);
        // When both rules are broken, as with `abc` and `abd`, the message is about the length.
        return refuse(weak ? s.weakPasswordMessage : s.passwordMismatchMessage);
      }
      // Both boxes are emptied before the model is called, so the new password is not left on the
      // page.
      p.passwordBox->setPassword(u"");
      p.confirmPasswordBox->setPassword(u"");
      std::string typed = utf8(password);
      wipe(password);
      return viewModel_->setNewPassword(generation, typed);
    }
  }
}

// Covers the digit fields of both code inputs as well as the five boxes. Inputs that are not on
// the page simply have no focus.
bool AuthenticationView::anInputHasFocus() const {
  const Parts& p = parts_;
  for (const std::shared_ptr<winui::UIElement>& input :
       {std::shared_ptr<winui::UIElement>(p.emailBox), std::shared_ptr<winui::UIElement>(p.fullNameBox),
        std::shared_ptr<winui::UIElement>(p.passwordBox), std::shared_ptr<winui::UIElement>(p.confirmPasswordBox),
        std::shared_ptr<winui::UIElement>(p.backupCodeBox)})
    if (hasFocus(input)) return true;
  for (const auto* fields : {&p.codeFields, &p.emailCodeFields})
    for (const auto& field : *fields)
      if (hasFocus(field)) return true;
  return false;
}

void AuthenticationView::onKeyDown(winui::KeyRoutedEventArgs& args) {
  // With focus on a button or link, Enter is left to that control; submitting as well would send
  // two commands for one key press.
  if (args.key != winui::VirtualKey::Enter || !anInputHasFocus()) return;
  // Marks the key as used, so that it is not also acted on further up.
  args.handled = true;
  submit();
}

// --- on screen ----------------------------------------------------------------------------------

void AuthenticationView::onLoaded() {
  // The page can be loaded more than once and under another root, so the previous subscription is
  // dropped before the current root is taken.
  xamlRootChanged_.revoke();
  xamlRoot_ = parts_.root->xamlRoot();
  if (xamlRoot_) {
    std::weak_ptr<AuthenticationView> weak = weak_from_this();
    // The host may be shown or hidden without any new state, and the root's change event is how
    // the page hears of it.
    xamlRootChanged_ = xamlRoot_->changed.addRevocable([weak](const std::shared_ptr<winui::XamlRoot>&) {
      winui::invokeAsHandler([&] {
        if (auto view = weak.lock()) view->reportSignInViewed();
      });
    });
  }
  reportSignInViewed();
}

void AuthenticationView::reportSignInViewed() {
  if (render_.isClosed() || !viewModel_) return;
  const auto& root = parts_.root;
  // The page counts as seen when it is loaded, visible itself and inside a visible host. Any of
  // these may come last, which is why the question is asked from several places.
  if (!root->isLoaded() || root->visibility() != winui::Visibility::Visible) return;
  const auto host = root->xamlRoot();
  if (!host || !host->isHostVisible()) return;
  viewModel_->reportSignInViewed();
}

// Ends the page for good; a second call does nothing. The render guard closes first, so handlers
// still running find the page closed. Subscriptions go before the boxes are emptied, so emptying
// them calls nothing back. Then the typed secrets are cleared and the content is taken off the
// root, which itself stays.
void AuthenticationView::close() {
  if (render_.isClosed()) return;
  render_.close();
  subscription_.reset();
  viewModel_.reset();
  xamlRootChanged_.revoke();
  emailChanged_.revoke();
  formHandlers_.clear();
  xamlRoot_.reset();
  Parts& p = parts_;
  if (p.passwordBox) p.passwordBox->setPassword(u"");
  if (p.confirmPasswordBox) p.confirmPasswordBox->setPassword(u"");
  if (p.backupCodeBox) p.backupCodeBox->setPassword(u"");
  // The digits are cleared while the lists still hold the fields; after the lists are emptied
  // below they could no longer be reached from here.
  for (const auto* fields : {&p.codeFields, &p.emailCodeFields})
    for (const auto& field : *fields) field->setText(u"");
  p.codeFields.clear();
  p.emailCodeFields.clear();
  p.codeInput.reset();
  p.emailCodeInput.reset();
  p.root->children().clear();
}

}  // namespace murmurquill
