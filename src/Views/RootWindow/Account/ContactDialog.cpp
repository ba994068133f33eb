#include "Views/RootWindow/Account/ContactDialog.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/ThreadStart.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

std::shared_ptr<winui::TextBlock> line(const std::u16string& text, std::u16string_view brush, double size) {
  return winUI::themedTextBlock(text, {.fontSize = size, .brushKey = brush});
}

// The community row: the brand's picture, the title over its one-line reason, and the sign of a
// link that leaves the application.
std::shared_ptr<winui::Button> makeCommunityButton(const IContactFormModel& f) {
  auto button = winUI::button(f.communityTitle, {.kind = winUI::ButtonKind::standard});
  button->setName(u"ContactCommunity");
  auto row = std::make_shared<winui::Grid>();
  row->setColumnSpacing(12);
  for (const winui::GridLength width : {winui::GridLength{1, winui::GridUnitType::Auto},
                                        winui::GridLength{1, winui::GridUnitType::Star},
                                        winui::GridLength{1, winui::GridUnitType::Auto}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    row->columnDefinitions().append(column);
  }
  auto picture = std::make_shared<winui::BitmapImage>();
  picture->setUriSource(u"ms-appx:///assets/Icons/Brands/discord.png");
  auto brand = std::make_shared<winui::ImageIcon>();
  brand->setSource(picture);
  brand->setWidth(32);
  brand->setHeight(32);
  brand->setVerticalAlignment(winui::VerticalAlignment::Center);
  row->children().append(brand);
  auto texts = std::make_shared<winui::StackPanel>();
  texts->setVerticalAlignment(winui::VerticalAlignment::Center);
  texts->children().append(line(f.communityTitle, u"MqTextPrimary", 14));
  texts->children().append(line(f.communityDetail, u"MqTextSecondary", 12));
  winui::Grid::setColumn(*texts, 1);
  row->children().append(texts);
  auto leaves = winUI::accountMenuIcon(winUI::MenuIconKind::external);
  leaves->setVerticalAlignment(winui::VerticalAlignment::Center);
  winui::Grid::setColumn(*leaves, 2);
  row->children().append(leaves);
  button->setContent(std::static_pointer_cast<winui::Object>(row));
  button->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  button->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  button->setHeight(62);
  button->setMargin({0, 4, 0, 0});
  button->setPadding({12, 0, 12, 0});
  return button;
}

constexpr std::u16string_view paperclipIcon = u"Icons/Objects/paperclip.svg";
constexpr std::u16string_view pictureIcon = u"Icons/Actions/image.svg";

}  // namespace

// The screenshot chip, one cell of layers: the frame a chosen screenshot is drawn on, the add
// button over the whole chip (without a screenshot its own face is the chip's), and the row of
// the icon, the label and the remove button. Clicks on the icon and the label reach the add
// button beneath; the remove button is a control of its own.
std::shared_ptr<winui::Grid> ContactDialog::buildScreenshotChip(const IContactFormModel& f) {
  auto chip = std::make_shared<winui::Grid>();
  chip->setName(u"ContactScreenshotChip");
  chip->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  screenshotFrame_ = winUI::markupElement<winui::Border>(
      u"Border", u"Height=\"32\" CornerRadius=\"4\" BorderThickness=\"1\" "
                 u"Background=\"{ThemeResource ButtonBackground}\" BorderBrush=\"{ThemeResource ButtonBorderBrush}\"");
  chip->children().append(screenshotFrame_);
  screenshotButton_ = winUI::button(f.addScreenshotText, {.kind = winUI::ButtonKind::standard});
  screenshotButton_->setName(u"ContactScreenshot");
  // The label beside the icon says it; the button keeps it as its name.
  screenshotButton_->setContent(winui::Value{});
  screenshotButton_->setMinWidth(0);
  screenshotButton_->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  chip->children().append(screenshotButton_);
  auto row = std::make_shared<winui::Grid>();
  screenshotRow_ = row;
  // 12 px from the chip's edges (see `render` for the remove button's side).
  row->setMargin({12, 0, 12, 0});
  row->setVerticalAlignment(winui::VerticalAlignment::Center);
  for (const winui::GridLength width : {winui::GridLength{1, winui::GridUnitType::Auto},
                                        winui::GridLength{1, winui::GridUnitType::Star},
                                        winui::GridLength{1, winui::GridUnitType::Auto}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    row->columnDefinitions().append(column);
  }
  screenshotIcon_ = winUI::svgIcon(paperclipIcon, 18, 18, u"MqTextPrimary");
  screenshotIcon_->setVerticalAlignment(winui::VerticalAlignment::Center);
  screenshotIcon_->setIsHitTestVisible(false);
  row->children().append(screenshotIcon_);
  attachmentName_ = std::make_shared<winui::TextBlock>();
  attachmentName_->setName(u"ContactScreenshotName");
  attachmentName_->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  attachmentName_->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  attachmentName_->setMaxWidth(320);
  attachmentName_->setMargin({8, 0, 0, 0});
  attachmentName_->setVerticalAlignment(winui::VerticalAlignment::Center);
  attachmentName_->setIsHitTestVisible(false);
  winui::Grid::setColumn(*attachmentName_, 1);
  row->children().append(attachmentName_);
  // The remove sign is 12 px wide where a 16 px button would put it; its target is 24 px square,
  // the smallest a pointer is sure to hit.
  removeScreenshotButton_ = winUI::plainButton(f.removeScreenshotText, {.kind = winUI::ButtonKind::text});
  removeScreenshotButton_->setName(u"ContactRemoveScreenshot");
  removeScreenshotButton_->setPadding({});
  removeScreenshotButton_->setMinWidth(0);
  removeScreenshotButton_->setMinHeight(0);
  removeScreenshotButton_->setWidth(24);
  removeScreenshotButton_->setHeight(24);
  removeScreenshotButton_->setMargin({6, 0, 0, 0});
  removeScreenshotButton_->setVerticalAlignment(winui::VerticalAlignment::Center);
  removeScreenshotButton_->setContent(
      std::static_pointer_cast<winui::Object>(winUI::svgIcon(u"Icons/Actions/close-16.svg", 12, 12, u"MqTextMuted")));
  removeScreenshotButton_->setVisibility(winui::Visibility::Collapsed);
  winui::Grid::setColumn(*removeScreenshotButton_, 2);
  row->children().append(removeScreenshotButton_);
  chip->children().append(row);
  return chip;
}

namespace {

}  // namespace

std::shared_ptr<ContactDialog> ContactDialog::open(const std::shared_ptr<winui::XamlRoot>& root,
                                                   std::shared_ptr<IContactFormModel> form, Answered answered) {
  std::shared_ptr<ContactDialog> dialog(new ContactDialog(std::move(form), std::move(answered)));
  dialog->build(root);
  return dialog;
}

ContactDialog::ContactDialog(std::shared_ptr<IContactFormModel> form, Answered answered)
    : form_(std::move(form)), answered_(std::move(answered)) {}

ContactDialog::~ContactDialog() {
  close();
  joinReader();
}

void ContactDialog::build(const std::shared_ptr<winui::XamlRoot>& root) {
  auto& f = *form_;
  winUI::DialogOptions options;
  options.defaultButton = winui::ContentDialogButton::Primary;
  options.maxWidth = 480;
  dialog_ = winUI::contentDialog(root, f.title, u"", f.sendText, f.cancelText, options);
  auto body = std::make_shared<winui::StackPanel>();
  body->setSpacing(8);
  body->children().append(line(f.introduction + f.supportAddress + f.introductionSuffix, u"MqTextSecondary", 14));
  body->children().append(line(f.messageLabel, u"MqTextPrimary", 14));
  messageBox_ = winUI::textBox(f.messageLabel, f.messagePlaceholder, {.multiline = true});
  messageBox_->setName(u"ContactMessage");
  body->children().append(messageBox_);
  body->children().append(line(f.emailLabel, u"MqTextPrimary", 14));
  emailBox_ = winUI::textBox(f.emailLabel, u"", {});
  emailBox_->setName(u"ContactEmail");
  body->children().append(emailBox_);
  emailError_ = line(f.invalidEmailText, u"MqErrorText", 12);
  body->children().append(emailError_);
  body->children().append(buildScreenshotChip(f));
  errorText_ = line(u"", u"MqErrorText", 12);
  errorText_->setName(u"ContactError");
  body->children().append(errorText_);
  communityButton_ = makeCommunityButton(f);
  body->children().append(communityButton_);
  dialog_->setContent(std::static_pointer_cast<winui::Object>(body));

  const std::weak_ptr<ContactDialog> weak = weak_from_this();
  const auto typed = [weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      const auto self = weak.lock();
      if (!self || self->render_.isClosed() || self->render_.isRendering()) return;
      self->form_->message = self->messageBox_->text();
      self->form_->email = self->emailBox_->text();
      self->render();
    });
  };
  handlers_.push_back(screenshotButton_->click.addRevocable([weak](auto&&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (const auto self = weak.lock(); self && !self->render_.isClosed() && !self->form_->hasAttachment())
        self->toggleScreenshot();
    });
  }));
  handlers_.push_back(removeScreenshotButton_->click.addRevocable([weak](auto&&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (const auto self = weak.lock(); self && !self->render_.isClosed() && self->form_->hasAttachment())
        self->toggleScreenshot();
    });
  }));
  handlers_.push_back(communityButton_->click.addRevocable([weak](auto&&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (const auto self = weak.lock(); self && !self->render_.isClosed()) self->form_->openCommunity();
    });
  }));
  handlers_.push_back(messageBox_->textChanged.addRevocable(typed));
  handlers_.push_back(emailBox_->textChanged.addRevocable(typed));
  handlers_.push_back(dialog_->primaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        // The dialog stays open while the message goes out; a success closes it.
        args.cancel = true;
        winui::invokeAsHandler([&] {
          const auto self = weak.lock();
          if (self && !self->render_.isClosed()) self->send();
        });
      }));
  handlers_.push_back(dialog_->closing.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
        winui::invokeAsHandler([&] {
          // A message on its way keeps the dialog: its answer is shown here.
          const auto self = weak.lock();
          if (!self || self->render_.isClosed()) return;
          if (self->form_->status == ContactSendStatus::sending) {
            args->setCancel(true);
          } else {
            self->dismissed_ = true;  // fading out: a pick that ends now takes nothing
          }
        });
      }));
  messageBox_->setText(f.message);
  emailBox_->setText(f.email);
  render();
  dialog_->showAsync();
  // The close button exists once the dialog's template is applied.
  render();
}

void ContactDialog::render() {
  if (render_.isClosed()) return;
  auto scope = render_.rendering();
  const auto p = form_->presentation(pickingScreenshot_);
  // Without a screenshot the chip is the add button with the paperclip and the add text; with one
  // it is the frame with the picture's sign, the file's name and its remove button.
  if (p.hasAttachment != screenshotShowsAttachment_) {
    const bool addFocused = screenshotButton_->focusState() != winui::FocusState::Unfocused;
    const auto shown = [](bool visible) { return visible ? winui::Visibility::Visible : winui::Visibility::Collapsed; };
    screenshotFrame_->setVisibility(shown(p.hasAttachment));
    // The remove button's target reaches 4 px past its sign on either side: the row gives those
    // 4 px back on the right, so the sign stands 12 px from the chip's edge.
    screenshotRow_->setMargin({12, 0, p.hasAttachment ? 8.0 : 12.0, 0});
    removeScreenshotButton_->setVisibility(shown(p.hasAttachment));
    winUI::setTextTag(*screenshotIcon_, p.hasAttachment ? pictureIcon : paperclipIcon);
    if (p.hasAttachment && addFocused) removeScreenshotButton_->focus(winui::FocusState::Programmatic);
    screenshotButton_->setVisibility(shown(!p.hasAttachment));
    screenshotShowsAttachment_ = p.hasAttachment;
  }
  if (attachmentName_->text() != p.attachmentLabel) attachmentName_->setText(p.attachmentLabel);
  screenshotButton_->setIsEnabled(p.attachmentEnabled);
  removeScreenshotButton_->setIsEnabled(p.attachmentEnabled);
  messageBox_->setIsEnabled(p.editable);
  emailBox_->setIsEnabled(p.editable);
  winUI::setDialogButtonText(*dialog_, p.primaryLabel, form_->status == ContactSendStatus::sending);
  dialog_->setIsPrimaryButtonEnabled(p.canSend);
  winUI::setDialogCloseButtonEnabled(*dialog_, p.editable);
  emailError_->setVisibility(p.showEmailError ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  errorText_->setText(p.errorText);
  errorText_->setVisibility(p.errorText.empty() ? winui::Visibility::Collapsed : winui::Visibility::Visible);
}

namespace {

// The chosen file's bytes, read no further than one byte past the screenshot limit so a huge file
// is refused without being read whole.
std::optional<std::vector<std::uint8_t>> readScreenshotFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(maxScreenshotBytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

void ContactDialog::toggleScreenshot() {
  if (form_->hasAttachment()) {
    form_->removeScreenshot();
    form_->screenshotError = false;
    render();
    screenshotButton_->focus(winui::FocusState::Programmatic);
    return;
  }
  if (pickingScreenshot_) return;
  pickingScreenshot_ = true;
  // A new pick starts clean: an earlier refusal says nothing about this one, even if it is cancelled.
  form_->screenshotError = false;
  form_->noFileChooser = false;
  render();
  platform::dialogs::FileDialogRequest request;
  request.types = {{u"PNG, JPEG", u"*.png;*.jpg;*.jpeg"}};
  // The chooser is waited for away from the UI thread, which goes on drawing and answering; its
  // outcome comes back through the dialog's queue for the form the pick was started for.
  const std::weak_ptr<ContactDialog> weak = weak_from_this();
  auto queue = dialog_->dispatcherQueue();
  chooser_ = platform::dialogs::startFileDialog(
      request, [queue](std::function<void()> answer) { queue.tryEnqueue(std::move(answer)); },
      [weak, form = std::weak_ptr<IContactFormModel>(form_)](const platform::dialogs::FileDialogOutcome& outcome) {
        winui::invokeAsHandler([&] {
          if (const auto self = weak.lock()) self->screenshotChosen(form.lock(), outcome);
        });
      });
}

void ContactDialog::screenshotChosen(const std::shared_ptr<IContactFormModel>& form,
                                     const platform::dialogs::FileDialogOutcome& outcome) {
  pickingScreenshot_ = false;
  chooser_ = 0;
  // A dialog closed or hidden meanwhile, or a form replaced, takes nothing from this pick.
  if (render_.isClosed() || dismissed_ || !form || form != form_ || !dialog_ || !dialog_->isShowing()) return;
  if (outcome.path) {
    // The file is read away from the UI thread (a slow disk or a network folder must not hold the
    // window), and the pick goes on until its bytes are back. The reader ends with its read, at
    // most the screenshot limit and a byte, and holds nothing of the dialog but weak references
    // and the queue's handle; the dialog joins it (see `joinReader`).
    joinReader();
    try {
      reader_ = platform::startThread(platform::ThreadRole::worker, [weak = weak_from_this(),
                                                                      form = std::weak_ptr<IContactFormModel>(form),
                                                                      path = *outcome.path,
                                                                      queue = dialog_->dispatcherQueue()] {
        auto bytes = readScreenshotFile(path);
        queue.tryEnqueue([weak, form, path, bytes = std::move(bytes)] {
          winui::invokeAsHandler([&] {
            if (const auto self = weak.lock()) self->screenshotRead(form.lock(), path, bytes);
          });
        });
      });
      pickingScreenshot_ = true;
      render();
      return;
    } catch (const std::system_error&) {
      // No thread to read it with: the attempt failed, and saying so lets the person try again.
      form_->screenshotError = true;
    }
  }
  if (outcome.hresult == platform::dialogs::fileDialogUnavailable) {
    form_->noFileChooser = true;
  } else if (outcome.hresult < 0) {
    form_->screenshotError = true;
  }
  render();
  // The keyboard comes back to the screenshot chip, whichever way the pick ended.
  focusScreenshotChip();
}

void ContactDialog::focusScreenshotChip() {
  (form_->hasAttachment() ? removeScreenshotButton_ : screenshotButton_)->focus(winui::FocusState::Programmatic);
}

void ContactDialog::screenshotRead(const std::shared_ptr<IContactFormModel>& form, const std::filesystem::path& path,
                                   const std::optional<std::vector<std::uint8_t>>& bytes) {
  pickingScreenshot_ = false;
  if (render_.isClosed() || dismissed_ || !form || form != form_ || !dialog_ || !dialog_->isShowing()) return;
  // An unreadable file is refused as an empty one is.
  form_->attachScreenshot(bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>(),
                          path.filename().u16string());
  render();
  focusScreenshotChip();
}

void ContactDialog::send() {
  // The answer comes on the service's worker and goes back to the UI thread for the form it was
  // sent for, which the caller keeps past this dialog.
  form_->send([form = std::weak_ptr<IContactFormModel>(form_), queue = dialog_->dispatcherQueue(),
               answered = answered_](bool accepted) {
    queue.tryEnqueue([form, answered, accepted] {
      if (const auto sent = form.lock(); sent && answered) answered(sent, accepted);
    });
  });
  render();
}

void ContactDialog::close() {
  if (render_.isClosed()) return;
  render_.close();
  // The closing guard goes first: the caller's close (a sent message, another account, the
  // menu's end) always closes.
  handlers_.clear();
  // A chooser still open for this dialog goes with it; one that another page shows stays.
  if (chooser_ != 0) platform::dialogs::closeFileDialog(std::exchange(chooser_, 0));
  if (dialog_) dialog_->hide();
}

void ContactDialog::joinReader() noexcept {
  // The reader's last act is to post its bytes, so a join waits at most for the rest of one
  // bounded read. The dialog's last reference is never the reader's: it holds it weakly.
  if (reader_.joinable()) reader_.join();
}

}  // namespace murmurquill
