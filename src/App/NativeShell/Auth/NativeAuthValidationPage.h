#pragma once
// The authentication validation page composed: the sign-in service adapted to the page's port,
// the view model over it, the view over the view model, and the bootstrap status file as a second
// observer. UI thread only; the executors and the localizer outlive the page.

#include <filesystem>
#include <memory>

#include "App/NativeShell/Auth/NativeAuthBootstrapStatus.h"
#include "App/NativeShell/Auth/NativeAuthValidationView.h"
#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"

namespace murmurquill {

class NativeAuthValidationPage {
 public:
  // `service` outlives the page. Writes the status file of the first state before it returns.
  NativeAuthValidationPage(std::shared_ptr<INativeClerkHost> host, IAuthenticationService& service,
                           ISerialExecutor& uiExecutor, ISerialExecutor& workerExecutor,
                           const IStringLocalizer& localizer, std::filesystem::path statusFilePath);
  ~NativeAuthValidationPage();
  NativeAuthValidationPage(const NativeAuthValidationPage&) = delete;
  NativeAuthValidationPage& operator=(const NativeAuthValidationPage&) = delete;

  const std::shared_ptr<NativeAuthValidationView>& view() const noexcept { return view_; }
  NativeAuthBootstrapStatusWriter& statusWriter() noexcept { return *statusWriter_; }
  // Once: the view and the status file stop following, and the view model closes (shutting the
  // host down).
  void close();

 private:
  std::shared_ptr<NativeAuthValidationViewModel> viewModel_;
  std::shared_ptr<NativeAuthBootstrapStatusWriter> statusWriter_;
  ObserverConnection statusConnection_;
  std::shared_ptr<NativeAuthValidationView> view_;
  bool closed_ = false;
};

}  // namespace murmurquill
