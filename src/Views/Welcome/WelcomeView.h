#pragma once
// The welcome screen before sign-in: the brand, the voice-input animation and Continue, which moves the
// root window on with the content-command number the screen was made with, so a click that
// arrives after the content changed is refused by the root window's model. A cover hides the
// column until the animation is ready or has fallen back (at the latest after the host's
// deadline). UI thread only; `close` runs once and stops the animation, after it Continue does
// nothing.

#include <cstdint>
#include <functional>
#include <memory>

#include "ViewModels/RootWindow/WelcomePageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "Views/Shared/EntryVisuals/AnimationView.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class Grid;
}  // namespace platform::winui

class WelcomeView final : public IAnimationObserver, public std::enable_shared_from_this<WelcomeView> {
 public:
  using ContinueCommand = WelcomeContinueCommand;
  static std::shared_ptr<WelcomeView> create(const WelcomeUiState& state, ContinueCommand onContinue,
                                             std::uint64_t contentCommand);
  WelcomeView(const WelcomeView&) = delete;
  WelcomeView& operator=(const WelcomeView&) = delete;

  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  std::shared_ptr<platform::winui::Button> continueButton() const { return continue_; }
  std::shared_ptr<platform::winui::Grid> cover() const { return cover_; }
  std::shared_ptr<AnimationView> animation() const { return animation_; }
  void close();

 private:
  WelcomeView(ContinueCommand onContinue, std::uint64_t contentCommand);
  void build(const WelcomeUiState& state);
  void onAnimationReady() override;
  void onAnimationComplete() override {}
  void onAnimationDegraded() override;

  ContinueCommand onContinue_;
  std::uint64_t contentCommand_;
  // The screen is drawn once, in its one scope; Continue's handler goes quiet with `close`.
  winUI::PageRender render_;
  std::shared_ptr<platform::winui::Grid> root_;
  std::shared_ptr<platform::winui::Button> continue_;
  std::shared_ptr<platform::winui::Grid> cover_;
  std::shared_ptr<AnimationView> animation_;
};

}  // namespace murmurquill
