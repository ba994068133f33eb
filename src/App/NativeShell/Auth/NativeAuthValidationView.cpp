#include "App/NativeShell/Auth/NativeAuthValidationView.h"

#include <nlohmann/json.hpp>

#include <string>

#include "platform/core/Utf.h"
#include "platform/fs/FileReplace.h"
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

}  // namespace

NativeAuthValidationView::NativeAuthValidationView() {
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
    std::shared_ptr<INativeClerkHost> host, IAuthenticationService& service, ISerialExecutor& uiExecutor,
    ISerialExecutor& workerExecutor, const IStringLocalizer& localizer, std::filesystem::path statusFilePath) {
  std::shared_ptr<NativeAuthValidationView> view(new NativeAuthValidationView());
  view->statusFilePath_ = std::move(statusFilePath);
  view->viewModel_ =
      NativeAuthValidationViewModel::create(std::move(host), service, uiExecutor, workerExecutor, localizer);
  view->initialize();
  view->modelConnection_ = view->viewModel_->addObserver(view->weak_from_this());
  view->onNativeAuthValidationChanged(view->viewModel_->state());
  return view;
}

void NativeAuthValidationView::initialize() {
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
  c.run->click.add([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    try {
      if (auto view = weak.lock()) view->runSelectedAction();
    } catch (...) {
    }
  });
  c.cancel->click.add([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    try {
      if (auto view = weak.lock()) view->viewModel_->cancel();
    } catch (...) {
    }
  });
}

void NativeAuthValidationView::onNativeAuthValidationChanged(const NativeAuthValidationState& state) {
  if (closed_) return;
  Controls& c = controls_;
  c.headline->setText(state.headline);
  c.description->setText(state.description);
  c.status->setText(state.statusText);
  c.account->setText(state.accountText);
  c.email->setHeader(state.emailLabel);
  c.password->setHeader(state.passwordLabel);
  c.code->setHeader(state.codeLabel);
  c.fullName->setHeader(state.fullNameLabel);
  c.actions->setHeader(state.actionListLabel);
  c.run->setContent(state.runLabel);
  c.cancel->setContent(state.cancelLabel);
  if (c.actions->items().empty()) {
    for (const std::u16string& label : state.actionLabels) c.actions->appendItem(label);
    c.actions->setSelectedIndex(0);
  }
  const bool idle = state.hostReady && !state.busy;
  c.run->setIsEnabled(idle);
  c.actions->setIsEnabled(idle);
  c.cancel->setIsEnabled(state.hostReady && state.busy);
  if (state.clearSecretInputs) {
    c.password->setPassword(u"");
    c.code->setText(u"");
  }
  writeBootstrapStatus(state);
}

void NativeAuthValidationView::writeBootstrapStatus(const NativeAuthValidationState& state) {
  const nlohmann::json status = {{"accountRestored", !state.accountText.empty()},
                                 {"bootstrapCompleted", state.bootstrapCompleted},
                                 {"bootstrapSucceeded", state.bootstrapSucceeded},
                                 {"busy", state.busy},
                                 {"schemaVersion", 1}};
  // Readers outside the process may open it at any moment: replaced whole, never rewritten in place.
  (void)platform::fs::replaceFileDurably(statusFilePath_, status.dump());
}

void NativeAuthValidationView::runSelectedAction() {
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
  viewModel_->close();
}

}  // namespace murmurquill
