#pragma once
// The onboarding page: renders the onboarding view model's state for each of the five steps
// (shortcut, languages, dictation practice, editing practice, completion) beside an artwork
// column, and turns clicks, taps and the practice box's deletions into view-model commands. It
// holds no flow logic of its own.
//
// Contract
// 1. UI thread only. `create` applies the model's current state before it returns.
// 2. A state that changes only the primary button's enabled state, the artwork or the editing
//    stage is applied in place: the form is not rebuilt, so the practice box keeps its focus.
// 3. The practice box takes deletions only (Backspace, Delete, a deleted selection); typed, pasted
//    and cut text is refused. It reports its text and selection 60 ms after the last change and
//    at once when it loses focus; its text is replaced only when the state's practice revision
//    changes. A state published while a focus-loss report is delivered is applied on a later
//    dispatcher turn, newest only.
// 4. The add-language dialog follows the state's `languageDialogOpen`; it keeps no selection of
//    its own (the pending choice belongs to the view model).
// 5. `close` runs once; afterwards clicks, timers and states do nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/Onboarding/OnboardingPageModel.h"
#include "Views/Shared/EntryVisuals/AnimationView.h"
#include "Views/Shared/EntryVisuals/EntryArtwork.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

namespace platform::winui {
class AutoSuggestBox;
class Border;
class Button;
class ContentDialog;
class Grid;
class Image;
class ImageSource;
class ListView;
class StackPanel;
class TextBox;
class UIElement;
}  // namespace platform::winui

class OnboardingView final : public IOnboardingUiStateObserver,
                             public IAnimationObserver,
                             public std::enable_shared_from_this<OnboardingView> {
 public:
  static std::shared_ptr<OnboardingView> create(std::shared_ptr<IOnboardingPageModel> model,
                                                std::shared_ptr<entryVisuals::EntryArtwork> artwork);
  ~OnboardingView() override;
  OnboardingView(const OnboardingView&) = delete;
  OnboardingView& operator=(const OnboardingView&) = delete;

  std::shared_ptr<platform::winui::Grid> root() const { return parts_.root; }
  void onOnboardingUiStateChanged(const OnboardingUiState& state) override;
  void close();
  bool isClosed() const noexcept { return render_.isClosed(); }
  const OnboardingUiState& currentState() const noexcept { return state_; }

  // The elements of the current render, for tests and the picture renderer.
  struct Parts {
    std::shared_ptr<platform::winui::Grid> root;
    std::shared_ptr<platform::winui::Grid> content;
    std::shared_ptr<platform::winui::Grid> artworkColumn;
    std::shared_ptr<platform::winui::Grid> formColumn;
    std::shared_ptr<platform::winui::StackPanel> formStack;
    std::shared_ptr<platform::winui::Button> backButton;
    std::shared_ptr<platform::winui::Button> primaryButton;
    std::shared_ptr<platform::winui::Button> changeHotkeyButton;
    std::shared_ptr<platform::winui::TextBox> captureBox;
    std::shared_ptr<platform::winui::Button> addLanguageButton;
    std::vector<std::shared_ptr<platform::winui::Button>> removeButtons;
    std::shared_ptr<platform::winui::TextBox> practiceBox;
    std::shared_ptr<platform::winui::UIElement> practicePlaceholder;
    std::shared_ptr<platform::winui::ContentDialog> languageDialog;
    std::shared_ptr<platform::winui::AutoSuggestBox> languageSearch;
    std::shared_ptr<platform::winui::ListView> languageList;
    std::shared_ptr<platform::winui::TextBlock> languageNoMatch;
  };
  const Parts& parts() const noexcept { return parts_; }
  // The editing practice's select-all animation (made on first use) and the completion step's
  // animation (only while that step shows).
  std::shared_ptr<AnimationView> selectAllAnimation() const { return selectAll_; }
  std::shared_ptr<AnimationView> completionAnimation() const { return completion_; }
  // The artwork panel on top (0 shortcut, 1 languages, 2 dictation practice, 3 editing practice),
  // -1 while the completion step's summary fills the column or before any panel was shown.
  std::int32_t shownArtworkPanel() const noexcept { return shownArtworkStep_; }
  // How many full renders ran (an in-place update does not count).
  std::uint64_t renderCount() const noexcept { return renders_; }

 private:
  explicit OnboardingView(std::shared_ptr<IOnboardingPageModel> model,
                          std::shared_ptr<entryVisuals::EntryArtwork> artwork);
  void initialize();
  void render();
  void renderForm();
  void buildArtwork();
  void updateArtwork();
  void waitForArtwork();
  std::shared_ptr<platform::winui::Border> artworkCard(std::size_t image, double width, double height,
                                                       double radius) const;
  void syncPracticeBox();
  void onAnimationReady() override;
  void onAnimationComplete() override;
  void onAnimationDegraded() override;
  void revealCompletion();
  void updatePlaceholder();
  void scheduleReport();
  void report(std::uint64_t token);
  void showLanguageDialog();
  void fillLanguageRows();
  template <class F>
  void onClick(platform::winui::Button& button, F command);

  std::shared_ptr<IOnboardingPageModel> model_;
  std::shared_ptr<entryVisuals::EntryArtwork> artwork_;
  ObserverConnection connection_;
  OnboardingUiState state_;
  std::optional<OnboardingUiState> deferred_;
  Parts parts_;
  platform::winui::DispatcherQueueTimer reportTimer_;
  struct Report {
    std::u16string text;
    std::int32_t start = 0;
    std::int32_t length = 0;
    std::uint64_t token = 0;
  };
  std::optional<Report> lastReport_;
  std::uint64_t renders_ = 0;
  // The artwork column: one stacked panel per picture, the one for the step on top.
  bool artworkBuilt_ = false;
  std::array<std::shared_ptr<platform::winui::Grid>, 4> panels_;
  std::array<std::shared_ptr<platform::winui::ImageSource>, 5> imageSources_;
  std::array<bool, 5> imageReady_{};
  std::array<std::shared_ptr<platform::winui::Border>, 2> hotkeyFrames_;
  std::array<std::shared_ptr<platform::winui::Grid>, 2> frameContents_;
  std::array<std::shared_ptr<platform::winui::Image>, 2> pressedOverlays_;
  std::vector<std::u16string> cachedKeyLabels_;
  std::vector<bool> cachedPressedKeys_;
  bool cachedAlt_ = false;
  bool cachedKeysValid_ = false;
  std::int32_t shownArtworkStep_ = -1;
  std::shared_ptr<AnimationView> selectAll_;
  std::shared_ptr<AnimationView> completion_;
  // The completion step's button waits for its animation to finish (or fall back).
  bool completionRevealed_ = false;
  bool hasRendered_ = false;
  // A scope while the page writes the box and the form, so the box's filter takes the page's
  // own text and its handlers ignore it; it holds the handlers that live as long as the page.
  winUI::PageRender render_;
  // The handlers of the form's buttons (the form is drawn anew on a change of step) and of the
  // open language dialog.
  std::vector<platform::winui::EventRevoker> formRevokers_;
  std::vector<platform::winui::EventRevoker> languageDialogRevokers_;
  bool reporting_ = false;
};

}  // namespace murmurquill
