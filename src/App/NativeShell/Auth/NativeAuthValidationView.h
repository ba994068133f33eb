#pragma once
// The page of the shell's authentication validation mode: one scrolling column that shows the
// validation view model's state, lets the user pick a step, fill in its inputs, run or cancel it,
// and mirrors every published state into the bootstrap status file for outside test drivers.
//
// Contract
// 1. UI thread only. The view owns its view model and is its only observer.
// 2. The bootstrap status file is one compact JSON object with its keys in order:
//    {"accountRestored","bootstrapCompleted","bootstrapSucceeded","busy","schemaVersion":1}. It is
//    written for every rendered state through a temporary sibling and an atomic replace, so a reader
//    never sees half of it; a file that cannot be written is skipped silently.
// 3. The action list is filled once; the user's selection survives later renders. Run and the list
//    are enabled while the host is ready and nothing runs; cancel while a step runs.
// 4. `close` is once: later states neither render nor touch the file. The destructor closes nothing.

#include <filesystem>
#include <memory>

#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ComboBox;
class ContentControl;
class PasswordBox;
class ScrollViewer;
class StackPanel;
class TextBlock;
class TextBox;
}  // namespace platform::winui

class NativeAuthValidationView final : public INativeAuthValidationObserver,
                                       public std::enable_shared_from_this<NativeAuthValidationView> {
 public:
  static std::shared_ptr<NativeAuthValidationView> create(std::shared_ptr<INativeClerkHost> host,
                                                          IAuthenticationService& service, ISerialExecutor& uiExecutor,
                                                          ISerialExecutor& workerExecutor,
                                                          const IStringLocalizer& localizer,
                                                          std::filesystem::path statusFilePath);
  ~NativeAuthValidationView() override;

  void onNativeAuthValidationChanged(const NativeAuthValidationState& state) override;
  void close();
  // The shell makes it its window's content.
  std::shared_ptr<platform::winui::ScrollViewer> root() const { return root_; }

  // The controls, for the shell's smoke run and for tests.
  struct Controls {
    std::shared_ptr<platform::winui::StackPanel> content;
    std::shared_ptr<platform::winui::TextBlock> headline, description, status, account;
    std::shared_ptr<platform::winui::TextBox> email, code, fullName;
    std::shared_ptr<platform::winui::PasswordBox> password;
    std::shared_ptr<platform::winui::ComboBox> actions;
    std::shared_ptr<platform::winui::Button> run, cancel;
    std::shared_ptr<platform::winui::ContentControl> hostArea;
  };
  const Controls& controls() const noexcept { return controls_; }

 private:
  NativeAuthValidationView();
  void initialize();
  void runSelectedAction();
  void writeBootstrapStatus(const NativeAuthValidationState& state);

  std::shared_ptr<NativeAuthValidationViewModel> viewModel_;
  ObserverConnection modelConnection_;
  std::filesystem::path statusFilePath_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  Controls controls_;
  bool closed_ = false;
};

}  // namespace murmurquill
