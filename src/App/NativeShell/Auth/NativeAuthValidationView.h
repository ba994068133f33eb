#pragma once
// The page of the shell's authentication validation mode: one scrolling column that shows the
// validation view model's state, lets the user pick a step, fill in its inputs, run or cancel it.
//
// Contract
// 1. UI thread only. The view takes its view model; it reaches no service and makes no view model.
//    Every element comes from the control kit's factories.
// 2. It renders by section: a section equal to the one last rendered is skipped, and within a
//    changed section only properties whose value differs are set. Values the view writes into its
//    controls never come back as commands (a rendering guard wraps every handler).
// 2a. The e-mail box is two-way: the draft's e-mail is written into it, and what the user types
//    goes back as `editEmail`; the draft the view wrote itself never does, though the box reports
//    every change later, from the UI queue, when no rendering guard is up any more.
// 3. The action list is filled once; the user's selection survives later renders. Run and the list
//    are enabled while the host is ready and nothing runs; cancel while a step runs.
// 4. The secret inputs empty on the view model's effect, not on a state.
// 5. `close` is once: later states and effects change nothing. The view model is the caller's to
//    close. Handlers are revoked with the view.

#include <memory>
#include <optional>

#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ComboBox;
class ContentControl;
class PasswordBox;
class ProgressRing;
class ScrollViewer;
class StackPanel;
class TextBlock;
class TextBox;
}  // namespace platform::winui

class NativeAuthValidationView final : public INativeAuthValidationObserver,
                                       public std::enable_shared_from_this<NativeAuthValidationView> {
 public:
  // Renders the view model's current state at once and follows it until `close`.
  static std::shared_ptr<NativeAuthValidationView> create(std::shared_ptr<INativeAuthValidationViewModel> viewModel);
  ~NativeAuthValidationView() override;

  void onNativeAuthValidationChanged(const NativeAuthValidationState& state) override;
  void onNativeAuthValidationEffect(NativeAuthValidationEffect effect) override;
  void close();
  // The shell makes it its window's content.
  std::shared_ptr<platform::winui::ScrollViewer> root() const { return root_; }

  // The named parts, for the shell's smoke run and for tests.
  struct Controls {
    std::shared_ptr<platform::winui::StackPanel> content;
    std::shared_ptr<platform::winui::TextBlock> headline, description, status, account;
    std::shared_ptr<platform::winui::TextBox> email, code, fullName;
    std::shared_ptr<platform::winui::PasswordBox> password;
    std::shared_ptr<platform::winui::ComboBox> actions;
    std::shared_ptr<platform::winui::Button> run, cancel;
    std::shared_ptr<platform::winui::ProgressRing> busy;      // turns while a step runs
    std::shared_ptr<platform::winui::ContentControl> notice;  // the status as a warning while the host is not ready
    std::shared_ptr<platform::winui::ContentControl> hostArea;
  };
  const Controls& controls() const noexcept { return controls_; }

 private:
  explicit NativeAuthValidationView(std::shared_ptr<INativeAuthValidationViewModel> viewModel);
  void build();
  void renderTexts(const NativeAuthValidationState::Texts& texts);
  void renderDraft(const NativeAuthValidationState::Draft& draft);
  void renderProgress(const NativeAuthValidationState::Progress& progress);
  void renderAccount(const NativeAuthValidationState::Account& account);
  void runSelectedAction();
  void emailEdited();

  std::shared_ptr<INativeAuthValidationViewModel> viewModel_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  Controls controls_;
  platform::winui::RenderingGuard rendering_;
  platform::winui::EventRevoker runClick_, cancelClick_, emailEdited_;
  ObserverConnection modelConnection_;
  std::optional<NativeAuthValidationState> shown_;
  bool closed_ = false;
};

}  // namespace murmurquill
