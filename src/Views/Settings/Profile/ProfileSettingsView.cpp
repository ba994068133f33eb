/*
 * Builds the profile settings page once, then keeps it in step with the states its view model
 * sends. States flow inward through render, which compares each new state with the stored one
 * before replacing it. Edits flow outward by focus alone: Enter, Escape and a press outside the
 * boxes just move focus to the page root, and the LostFocus handler then passes both names to the
 * view model. An extra pointer handler sits on the window's content while the page is loaded.
 * After close, the remaining callbacks find the render guard closed and stop.
 */
#include "Views/Settings/Profile/ProfileSettingsView.h"

#include <utility>

#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// Text that cannot be converted becomes an empty string, so callers have no failure to handle.
std::string utf8(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

std::shared_ptr<winui::StackPanel> verticalPanel() {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Vertical);
  return panel;
}

std::shared_ptr<winui::TextBox> nameBox(const std::u16string& label) {
  auto box = winUI::textBox(label, u"", {});
  box->setWidth(240);
  box->setMaxLength(ProfileSettingsView::nameMaxLength);
  return box;
}

// Keyboard, pointer and programmatic focus all count; only Unfocused means the element is not
// being used.
bool hasFocus(const winui::UIElement& element) { return element.focusState() != winui::FocusState::Unfocused; }

}  // namespace

bool isHttpsPictureAddress(const std::string& address) {
  constexpr std::string_view scheme = "https://";
  // The bare scheme is eight characters long and is refused here, which also makes the index reads
  // below valid.
  if (address.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = address[i];
    // Folds ASCII letters only, so an upper-case scheme matches whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  // The first character after the scheme must begin a host: a slash, question mark, hash or at
  // sign there means the host part is empty.
  const char first = address[scheme.size()];
  if (first == '/' || first == '?' || first == '#' || first == '@') return false;
  // Reading bytes as unsigned matters: as a signed char, a UTF-8 byte of 0x80 or more would be
  // negative and would fail the test as if it were a control character.
  for (const unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Construction takes two steps because build needs weak_from_this and shared_from_this, which work
// only once a shared_ptr owns the object. The constructor is private, hence the plain new.
std::shared_ptr<ProfileSettingsView> ProfileSettingsView::create(std::shared_ptr<IProfileSettingsPageModel> viewModel) {
  std::shared_ptr<ProfileSettingsView> view(new ProfileSettingsView(std::move(viewModel)));
  view->build();
  return view;
}

ProfileSettingsView::ProfileSettingsView(std::shared_ptr<IProfileSettingsPageModel> viewModel)
    : viewModel_(std::move(viewModel)) {}

ProfileSettingsView::~ProfileSettingsView() { close(); }

std::shared_ptr<winui::UIElement> ProfileSettingsView::root() { return root_; }

// Creates the controls, then the handlers, then the observer connection, and renders last. Labels,
// the section title and the avatar's accessible name are taken from this first state only; render
// updates the values, not the labels.
void ProfileSettingsView::build() {
  state_ = viewModel_->uiState();
  const std::weak_ptr<ProfileSettingsView> weak = weak_from_this();

  // The initials on a round plate, the picture (when one loads) over them.
  avatar_ = std::make_shared<winui::Grid>();
  avatar_->setWidth(32);
  avatar_->setHeight(32);
  auto plate = winui::XamlReader::load<winui::Border>(
      winUI::oneElement(u"Border", u"Background=\"{ThemeResource MqFillSubtle}\" CornerRadius=\"16\""));
  initialsText_ = winui::XamlReader::load<winui::TextBlock>(
      winUI::oneElement(u"TextBlock",
                        u"Foreground=\"{ThemeResource MqTextPrimary}\" FontSize=\"12\" FontWeight=\"SemiBold\" "
                        u"HorizontalAlignment=\"Center\" VerticalAlignment=\"Center\""));
  plate->setChild(initialsText_);
  avatar_->children().append(plate);
  picture_ = winui::XamlReader::load<winui::Border>(winUI::oneElement(u"Border", u"CornerRadius=\"16\""));
  avatar_->children().append(picture_);

  avatarButton_ = winUI::carouselButton(state_.avatarAccessibleName, winUI::CarouselButtonLook::disc);
  avatarButton_->setWidth(32);
  avatarButton_->setHeight(32);
  avatarButton_->setMinHeight(32);
  // A radius of 16 on a 32 by 32 button makes a circle that matches the plate and the picture.
  // With no padding, the 32-unit avatar fills it.
  avatarButton_->setCornerRadius({16, 16, 16, 16});
  avatarButton_->setPadding({});
  avatarButton_->setContent(std::static_pointer_cast<winui::Object>(avatar_));
  avatarButton_->setName(u"ProfileAvatar");

  firstNameBox_ = nameBox(state_.firstNameLabel);
  firstNameBox_->setName(u"ProfileFirstName");
  lastNameBox_ = nameBox(state_.lastNameLabel);
  lastNameBox_->setName(u"ProfileLastName");
  emailText_ = settingsText(u"");
  emailText_->setName(u"ProfileEmail");
  errorText_ = settingsText(u"");
  errorText_->setVisibility(winui::Visibility::Collapsed);
  errorText_->setName(u"ProfileError");

  auto rows = verticalPanel();
  rows->children().append(settingsRow(settingsTitleBlock(state_.avatarLabel, u"", 0), avatarButton_, 64));
  rows->children().append(settingsSeparator());
  rows->children().append(settingsRow(settingsTitleBlock(state_.firstNameLabel, u"", 0), firstNameBox_, 64));
  rows->children().append(settingsSeparator());
  rows->children().append(settingsRow(settingsTitleBlock(state_.lastNameLabel, u"", 0), lastNameBox_, 64));
  rows->children().append(settingsSeparator());
  rows->children().append(settingsRow(settingsTitleBlock(state_.emailLabel, u"", 0), emailText_, 52));

  auto page = verticalPanel();
  page->children().append(settingsText(state_.sectionTitle, {.fontSize = 20, .semibold = true}));
  page->children().append(settingsCard(rows));
  page->children().append(errorText_);
  root_ = settingsPageScroller(page);
  root_->setName(u"ProfileSettingsPage");
  // Enter, Escape and a press outside end an edit by focusing the root, so the root has to be able
  // to take focus.
  root_->setValue(winui::Control::IsTabStopProperty(), true);
  // A clear background makes the whole page take presses, so a press beside the boxes lands here.
  root_->setBackground(std::make_shared<winui::SolidColorBrush>(winui::Color{0, 0, 0, 0}));

  // The lambdas capture a weak pointer because the view owns the button and the button owns the
  // handler; a strong capture would be a cycle that keeps the page alive.
  handlers_.push_back(
      avatarButton_->click.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          const auto view = weak.lock();
          if (view && !view->render_.isClosed()) view->viewModel_->chooseProfileImage();
        });
      }));
  // Routed handlers come back as a token, not a revoker, so the element, event and token are
  // stored together for close to remove them.
  for (const auto& box : {firstNameBox_, lastNameBox_}) {
    routed_.push_back({box, &winui::UIElement::LostFocusEvent(),
                       box->addHandler(winui::UIElement::LostFocusEvent(),
                                       [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                                         winui::invokeAsHandler([&] {
                                           const auto view = weak.lock();
                                           // Changes made by render can take focus from a box, for
                                           // example when it is disabled. The isRendering test
                                           // keeps such a loss from being saved as the user's
                                           // edit.
                                           if (view && !view->render_.isClosed() && !view->render_.isRendering()) view->commitName();
                                         });
                                       })});
    routed_.push_back({box, &winui::UIElement::KeyDownEvent(),
                       box->addHandler(winui::UIElement::KeyDownEvent(),
                                       [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
                                         winui::invokeAsHandler([&] {
                                           const auto view = weak.lock();
                                           if (view && !view->render_.isClosed()) view->onNameKey(a);
                                         });
                                       })});
  }
  // The XamlRoot is reached through the live tree, so the window-wide handler is installed on load
  // and not in build.
  handlers_.push_back(
      root_->loaded.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          const auto view = weak.lock();
          if (view && !view->render_.isClosed()) view->installOutsideClick();
        });
      }));
  handlers_.push_back(
      root_->unloaded.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          // No closed check is needed, since removing twice does nothing.
          if (const auto view = weak.lock()) view->removeOutsideClick();
        });
      }));

  connection_ = viewModel_->addObserver(std::weak_ptr<IProfileSettingsUiStateObserver>(shared_from_this()));
  // Nothing is shown yet, so this first render loads the picture the state names (once).
  render(state_);
}

void ProfileSettingsView::onProfileSettingsUiStateChanged(const ProfileSettingsUiState& state) { render(state); }

// Applies a state. The order matters: the name boxes and the picture test compare next with the
// old state_, so both must run before state_ is replaced.
void ProfileSettingsView::render(const ProfileSettingsUiState& next) {
  if (render_.isClosed()) return;
  auto scope = render_.rendering();
  const auto place = [&](winui::TextBox& box, const std::u16string& value, const std::u16string& rendered) {
    // With "Ada" rendered and "Aug" typed in the focused box, the box is kept. If next locks the
    // names, or the text still equals the rendered name, the new value is written over it.
    const bool typing = next.canEditName && box.text() != rendered && hasFocus(box);
    if (!typing) box.setText(value);
  };
  place(*firstNameBox_, next.firstName, state_.firstName);
  place(*lastNameBox_, next.lastName, state_.lastName);
  // Only a revision change at an unchanged address that is already showing counts as new; a
  // different address is an ordinary load.
  const bool newRevision = shownPicture_ && next.imageUrl == state_.imageUrl && next.imageRevision != state_.imageRevision;
  // With no picture shown, each render comes back to showPicture. For a missing or refused address
  // that only clears the record again and fetches nothing.
  const bool reload = next.imageUrl != state_.imageUrl || newRevision || !shownPicture_;
  state_ = next;
  firstNameBox_->setIsEnabled(state_.canEditName);
  lastNameBox_->setIsEnabled(state_.canEditName);
  avatarButton_->setIsEnabled(state_.canChangeImage);
  initialsText_->setText(state_.initials);
  if (reload) showPicture(state_.imageUrl, newRevision);
  emailText_->setText(state_.email);
  errorText_->setText(state_.errorText);
  errorText_->setVisibility(state_.errorText.empty() ? winui::Visibility::Collapsed : winui::Visibility::Visible);
}

// Replaces or clears the picture layer. shownPicture_ is set as soon as the brush is assigned, so
// it tells which address was requested, not that the download has finished. pictureLoads_ grows
// only on the path that sets a source.
void ProfileSettingsView::showPicture(const std::optional<std::string>& address, bool newRevision) {
  // The address comes from the sign-in profile: only an https picture is fetched.
  if (!address || !isHttpsPictureAddress(*address)) {
    if (shownPicture_) picture_->setBackground(nullptr);
    shownPicture_.reset();
    return;
  }
  auto source = std::make_shared<winui::BitmapImage>();
  // A new revision of the same address is a new picture: it is fetched again, never taken from
  // what an earlier load kept. Otherwise the image cache serves it.
  if (newRevision) source->setCreateOptions(winui::BitmapCreateOptions::IgnoreImageCache);
  source->setUriSource(platform::utf8ToUtf16(*address).value_or(std::u16string()));
  auto brush = std::make_shared<winui::ImageBrush>();
  brush->setStretch(winui::Stretch::UniformToFill);
  brush->setImageSource(source);
  picture_->setBackground(brush);
  shownPicture_ = source->uriSource();
  ++pictureLoads_;
}

// Sends both names whichever box was left, and makes no comparison with state_, so unchanged names
// are passed on as well.
void ProfileSettingsView::commitName() {
  viewModel_->saveName(utf8(firstNameBox_->text()), utf8(lastNameBox_->text()));
}

void ProfileSettingsView::onNameKey(winui::RoutedEventArgs& args) {
  auto* key = dynamic_cast<winui::KeyRoutedEventArgs*>(&args);
  if (!key) return;
  if (key->key == winui::VirtualKey::Escape) {
    // The text must be restored before focus moves. Losing focus still runs commitName, which then
    // passes the rendered names instead of the abandoned edit.
    firstNameBox_->setText(state_.firstName);
    lastNameBox_->setText(state_.lastName);
    key->handled = true;
    root_->focus(winui::FocusState::Programmatic);
  } else if (key->key == winui::VirtualKey::Enter) {
    key->handled = true;
    // Moving focus is what saves, through the LostFocus handler; calling commitName here as well
    // would send the names twice.
    root_->focus(winui::FocusState::Programmatic);
  }
}

void ProfileSettingsView::installOutsideClick() {
  // A second load without an unload between would otherwise overwrite the token and leave the
  // first handler attached for good.
  removeOutsideClick();
  const auto xamlRoot = root_->xamlRoot();
  if (!xamlRoot) return;
  windowContent_ = xamlRoot->content();
  if (!windowContent_) return;
  const std::weak_ptr<ProfileSettingsView> weak = weak_from_this();
  outsidePointerToken_ = windowContent_->addHandler(
      winui::UIElement::PointerPressedEvent(),
      [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& args) {
        winui::invokeAsHandler([&] {
          const auto view = weak.lock();
          if (view && !view->render_.isClosed()) view->onWindowPointerPressed(args);
        });
      },
      true);
}

// The content belongs to the window and can outlive the page, so the handler is taken off
// explicitly. Resetting both fields makes a repeated call harmless.
void ProfileSettingsView::removeOutsideClick() {
  if (windowContent_ && outsidePointerToken_) {
    windowContent_->removeHandler(winui::UIElement::PointerPressedEvent(), *outsidePointerToken_);
  }
  windowContent_.reset();
  outsidePointerToken_.reset();
}

void ProfileSettingsView::onWindowPointerPressed(winui::RoutedEventArgs& args) {
  if (!hasFocus(*firstNameBox_) && !hasFocus(*lastNameBox_)) return;
  // A press usually starts on an inner part of a box's template, so the walk climbs the visual
  // parents to see whether a name box contains it. A source that is not a UIElement skips the loop
  // and ends the edit.
  for (auto element = std::dynamic_pointer_cast<winui::UIElement>(args.originalSource); element;
       element = element->visualParent()) {
    if (element == firstNameBox_ || element == lastNameBox_) return;
  }
  root_->focus(winui::FocusState::Programmatic);
}

// Runs once; later calls, including the destructor's, return at the guard. Closing render_ first
// means that a callback raised during the teardown already sees a closed page, which matters
// because viewModel_ is null afterwards. The controls stay, so the accessors still work.
void ProfileSettingsView::close() {
  if (render_.isClosed()) return;
  render_.close();
  removeOutsideClick();
  for (const auto& handler : routed_) handler.element->removeHandler(*handler.event, handler.token);
  routed_.clear();
  connection_.reset();
  handlers_.clear();
  viewModel_.reset();
}

}  // namespace murmurquill
