#include "App/NativeShell/Auth/NativeAuthValidationPage.h"

#include <utility>

namespace murmurquill {

NativeAuthValidationPage::NativeAuthValidationPage(std::shared_ptr<INativeClerkHost> host,
                                                   IAuthenticationService& service, ISerialExecutor& uiExecutor,
                                                   ISerialExecutor& workerExecutor, const IStringLocalizer& localizer,
                                                   std::filesystem::path statusFilePath)
    : viewModel_(NativeAuthValidationViewModel::create(std::move(host), authenticationValidationPort(service),
                                                       uiExecutor, workerExecutor, localizer)),
      statusWriter_(std::make_shared<NativeAuthBootstrapStatusWriter>(std::move(statusFilePath))) {
  statusConnection_ = viewModel_->addObserver(statusWriter_);
  statusWriter_->onNativeAuthValidationChanged(viewModel_->state());
  view_ = NativeAuthValidationView::create(viewModel_);
}

NativeAuthValidationPage::~NativeAuthValidationPage() = default;

void NativeAuthValidationPage::close() {
  if (closed_) return;
  closed_ = true;
  view_->close();
  statusWriter_->close();
  statusConnection_.reset();
  viewModel_->close();
}

}  // namespace murmurquill
