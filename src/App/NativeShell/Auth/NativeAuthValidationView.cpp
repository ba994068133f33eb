#include "App/NativeShell/Auth/NativeAuthValidationView.h"

#include <string>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitComboBox.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace kit = winUI;

// UTF-8 of a secret input, or none for text that is not well-formed UTF-16; the caller's buffers
// are wiped when the SensitiveString goes.
std::optional<SensitiveString> secretOf(const std::u16string& text) {
  std::optional<std::string> bytes = platform::utf16ToUtf8(text);
  if (!bytes) return std::nullopt;
  return SensitiveString(std::move(*bytes));  // zeroes `bytes`
}

// Setters that leave an element alone when it already shows the value.
void showText(winui::TextBlock& block, const std::u16string& text) {
  if (block.text() != text) block.setText(text);
}
bool showsText(const winui::Value& value, const std::u16string& text) {
  return value.holds<std::u16string>() && value.get<std::u16string>() == text;
}
template <class Control>
void showHeader(Control& control, const std::u16string& header) {
  if (!showsText(control.header(), header)) control.setHeader(header);
}
void showContent(winui::ContentControl& control, const std::u16string& content) {
  if (!showsText(control.content(), content)) control.setContent(content);
}
void showEnabled(winui::Control& control, bool enabled) {
  if (control.isEnabled() != enabled) control.setIsEnabled(enabled);
}
void showVisible(winui::UIElement& element, bool visible) {
  const auto visibility = visible ? winui::Visibility::Visible : winui::Visibility::Collapsed;
  if (element.visibility() != visibility) element.setVisibility(visibility);
}
void showName(winui::DependencyObject& element, const std::u16string& name) {
  if (winui::AutomationProperties::getName(element) != name) kit::setAccessibleName(element, name);
}

}  // namespace

NativeAuthValidationView::NativeAuthValidationView(std::shared_ptr<INativeAuthValidationViewModel> viewModel)
    : viewModel_(std::move(viewModel)) {
  // Every text, label and name arrives with the first record; the factories only give the looks.
  Controls& c = controls_;
  root_ = std::make_shared<winui::ScrollViewer>();
  c.content = std::make_shared<winui::StackPanel>();
  c.headline = kit::themedTextBlock(u"", {.fontSize = 28, .semibold = true});
  c.description = kit::themedTextBlock(u"", {.brushKey = u"MqTextSecondary"});
  c.status = kit::themedTextBlock(u"", {});
  c.account = kit::themedTextBlock(u"", {.brushKey = u"MqTextSecondary"});
  c.email = kit::textBox(u"", u"", {});
  c.password = kit::passwordBox(u"", u"", {});
  c.code = kit::textBox(u"", u"", {});
  c.fullName = kit::textBox(u"", u"", {});
  c.actions = kit::comboBox(u"", kit::ControlSize::regular, kit::ComboBoxItemsLayout::Stack, 0);
  c.run = kit::button(u"", {.kind = kit::ButtonKind::accent});
  c.cancel = kit::button(u"", {});
  c.busy = kit::progressRing(u"", kit::ControlSize::regular);
  c.notice = kit::inlineMessage(u"", kit::InlineMessageKind::warning);
  c.hostArea = std::make_shared<winui::ContentControl>();
}

NativeAuthValidationView::~NativeAuthValidationView() = default;

std::shared_ptr<NativeAuthValidationView> NativeAuthValidationView::create(
    std::shared_ptr<INativeAuthValidationViewModel> viewModel) {
  std::shared_ptr<NativeAuthValidationView> view(new NativeAuthValidationView(std::move(viewModel)));
  view->build();
  view->modelConnection_ = view->viewModel_->addObserver(view->weak_from_this());
  view->onNativeAuthValidationChanged(view->viewModel_->state());
  return view;
}

void NativeAuthValidationView::build() {
  Controls& c = controls_;
  c.content->setSpacing(10);
  c.content->setMargin({24, 0, 0, 0});
  c.content->setMaxWidth(680);
  c.content->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  // The boxes carry their labels as headers, so they grow by the header's line.
  for (const std::shared_ptr<winui::Control>& box :
       std::initializer_list<std::shared_ptr<winui::Control>>{c.email, c.password, c.code, c.fullName}) {
    box->clearValue(winui::FrameworkElement::HeightProperty());
  }
  c.password->setPasswordRevealMode(winui::PasswordRevealMode::Hidden);
  c.actions->clearValue(winui::FrameworkElement::HeightProperty());
  // As wide as the boxes below it and on their edge (a stretched box of fixed width would centre).
  c.actions->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  c.busy->setVisibility(winui::Visibility::Collapsed);
  c.busy->setVerticalAlignment(winui::VerticalAlignment::Center);
  c.notice->setVisibility(winui::Visibility::Collapsed);
  c.hostArea->setHeight(320);
  c.hostArea->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  c.hostArea->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Stretch);
  c.hostArea->setValue(winui::Control::IsTabStopProperty(), false);
  auto commands = std::make_shared<winui::StackPanel>();
  commands->setOrientation(winui::Orientation::Horizontal);
  commands->setSpacing(8);
  for (const std::shared_ptr<winui::UIElement>& child :
       std::initializer_list<std::shared_ptr<winui::UIElement>>{c.run, c.cancel, c.busy}) {
    commands->children().append(child);
  }
  for (const std::shared_ptr<winui::UIElement>& child : std::initializer_list<std::shared_ptr<winui::UIElement>>{
           c.headline, c.description, c.actions, c.email, c.password, c.code, c.fullName, commands, c.notice, c.status,
           c.account, c.hostArea}) {
    c.content->children().append(child);
  }
  root_->setContent(c.content);

  std::weak_ptr<NativeAuthValidationView> weak = weak_from_this();
  runClick_ = c.run->click.addRevocable(
      rendering_.unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto view = weak.lock()) view->runSelectedAction();
        });
      }));
  cancelClick_ = c.cancel->click.addRevocable(
      rendering_.unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto view = weak.lock(); view && !view->closed_) view->viewModel_->cancel();
        });
      }));
  emailEdited_ = c.email->textChanged.addRevocable(
      rendering_.unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto view = weak.lock(); view && !view->closed_) view->emailEdited();
        });
      }));
}

void NativeAuthValidationView::onNativeAuthValidationChanged(const NativeAuthValidationState& state) {
  if (closed_) return;
  auto scope = rendering_.rendering();
  if (!shown_ || shown_->texts != state.texts) renderTexts(state.texts);
  if (!shown_ || shown_->draft != state.draft) renderDraft(state.draft);
  if (!shown_ || shown_->progress != state.progress) renderProgress(state.progress);
  if (!shown_ || shown_->account != state.account) renderAccount(state.account);
  shown_ = state;  // the bootstrap section is the status file's, not the page's
}

void NativeAuthValidationView::renderTexts(const NativeAuthValidationState::Texts& texts) {
  Controls& c = controls_;
  showText(*c.headline, texts.headline);
  showText(*c.description, texts.description);
  showHeader(*c.email, texts.emailLabel);
  showHeader(*c.password, texts.passwordLabel);
  showHeader(*c.code, texts.codeLabel);
  showHeader(*c.fullName, texts.fullNameLabel);
  showHeader(*c.actions, texts.actionListLabel);
  showContent(*c.run, texts.runLabel);
  showContent(*c.cancel, texts.cancelLabel);
  showName(*c.email, texts.emailLabel);
  showName(*c.password, texts.passwordLabel);
  showName(*c.code, texts.codeLabel);
  showName(*c.fullName, texts.fullNameLabel);
  showName(*c.actions, texts.actionListLabel);
  showName(*c.run, texts.runLabel);
  showName(*c.cancel, texts.cancelLabel);
  if (c.actions->items().empty()) {
    for (const std::u16string& label : texts.actionLabels) c.actions->appendItem(label);
    c.actions->setSelectedIndex(0);
  }
}

void NativeAuthValidationView::renderDraft(const NativeAuthValidationState::Draft& draft) {
  if (controls_.email->text() != draft.email) controls_.email->setText(draft.email);
}

void NativeAuthValidationView::renderProgress(const NativeAuthValidationState::Progress& progress) {
  Controls& c = controls_;
  showText(*c.status, progress.statusText);
  // Until the host is ready the status is a warning line; after it, the plain status line.
  kit::setInlineMessageText(*c.notice, progress.statusText);
  showVisible(*c.notice, !progress.hostReady);
  showVisible(*c.status, progress.hostReady);
  showName(*c.busy, progress.statusText);
  showVisible(*c.busy, progress.busy);
  const bool idle = progress.hostReady && !progress.busy;
  showEnabled(*c.run, idle);
  showEnabled(*c.actions, idle);
  showEnabled(*c.cancel, progress.hostReady && progress.busy);
}

void NativeAuthValidationView::renderAccount(const NativeAuthValidationState::Account& account) {
  showText(*controls_.account, account.email);
}

void NativeAuthValidationView::onNativeAuthValidationEffect(NativeAuthValidationEffect effect) {
  if (closed_) return;
  auto scope = rendering_.rendering();
  switch (effect) {
    case NativeAuthValidationEffect::clearSecretInputs:
      controls_.password->setPassword(u"");
      controls_.code->setText(u"");
      break;
  }
}

void NativeAuthValidationView::emailEdited() {
  // The box reports a change after the change, from the queue, so the guard around rendering has
  // ended by then: a text equal to the draft shown is the view's own write (or no change at all).
  std::u16string text = controls_.email->text();
  if (shown_ && shown_->draft.email == text) return;
  viewModel_->editEmail(std::move(text));
}

void NativeAuthValidationView::runSelectedAction() {
  if (closed_) return;
  // A box may hold an unpaired surrogate; such an input is refused with an error, never sent empty.
  std::optional<std::string> email = platform::utf16ToUtf8(controls_.email->text());
  std::optional<SensitiveString> password = secretOf(controls_.password->password());
  std::optional<SensitiveString> code = secretOf(controls_.code->text());
  std::optional<std::string> fullName = platform::utf16ToUtf8(controls_.fullName->text());
  if (!email || !password || !code || !fullName) {
    viewModel_->refuseUnreadableInput();
    return;
  }
  NativeAuthInput input;
  input.email = std::move(*email);
  input.password = std::move(*password);
  input.code = std::move(*code);
  input.fullName = std::move(*fullName);
  viewModel_->run(static_cast<NativeAuthAction>(controls_.actions->selectedIndex()), std::move(input));
}

void NativeAuthValidationView::close() {
  if (closed_) return;
  closed_ = true;
  modelConnection_.reset();
  runClick_.revoke();
  cancelClick_.revoke();
  emailEdited_.revoke();
}

}  // namespace murmurquill
