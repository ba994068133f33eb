#include "App/NativeShell/Auth/NativeAuthValidationView.h"

#include <string>

#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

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

}  // namespace

NativeAuthValidationView::NativeAuthValidationView(std::shared_ptr<INativeAuthValidationViewModel> viewModel)
    : viewModel_(std::move(viewModel)) {
  root_ = std::make_shared<winui::ScrollViewer>();
  controls_.content = std::make_shared<winui::StackPanel>();
  controls_.headline = std::make_shared<winui::TextBlock>();
  controls_.description = std::make_shared<winui::TextBlock>();
  controls_.status = std::make_shared<winui::TextBlock>();
  controls_.account = std::make_shared<winui::TextBlock>();
  controls_.email = std::make_shared<winui::TextBox>();
  controls_.code = std::make_shared<winui::TextBox>();
  controls_.fullName = std::make_shared<winui::TextBox>();
  controls_.password = std::make_shared<winui::PasswordBox>();
  controls_.actions = std::make_shared<winui::ComboBox>();
  controls_.run = std::make_shared<winui::Button>();
  controls_.cancel = std::make_shared<winui::Button>();
  controls_.hostArea = std::make_shared<winui::ContentControl>();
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
  c.headline->setValue(winui::TextBlock::FontSizeProperty(), 24.0);
  for (const auto& block : {c.headline, c.description, c.status}) {
    block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  }
  c.password->setPasswordRevealMode(winui::PasswordRevealMode::Hidden);
  c.actions->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  c.hostArea->setHeight(320);
  c.hostArea->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  c.hostArea->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Stretch);
  for (const std::shared_ptr<winui::UIElement>& child : std::initializer_list<std::shared_ptr<winui::UIElement>>{
           c.headline, c.description, c.actions, c.email, c.password, c.code, c.fullName, c.run, c.cancel, c.status,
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
}

void NativeAuthValidationView::onNativeAuthValidationChanged(const NativeAuthValidationState& state) {
  if (closed_) return;
  auto scope = rendering_.rendering();
  if (!shown_ || shown_->texts != state.texts) renderTexts(state.texts);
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
  if (c.actions->items().empty()) {
    for (const std::u16string& label : texts.actionLabels) c.actions->appendItem(label);
    c.actions->setSelectedIndex(0);
  }
}

void NativeAuthValidationView::renderProgress(const NativeAuthValidationState::Progress& progress) {
  Controls& c = controls_;
  showText(*c.status, progress.statusText);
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
}

}  // namespace murmurquill
