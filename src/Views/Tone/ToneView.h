#pragma once
// The Tone page: one card per application of the tone catalogue with the presets that shape its
// transcripts, the preset in use picked by radio buttons, and the dialogs that create, edit and
// delete custom presets. Every tone lives at the backend; the page draws the catalogue its model
// publishes and changes it only by submitting tone changes.
//
// Contract
// 1. UI thread only; the model's publisher delivers each changed catalogue there, and the page
//    draws it at once while active (else when it becomes active).
// 2. Renders are incremental: a card is rebuilt only when its application, its open state or its
//    icon changed; an unchanged card moves to its new place. The selection shown is the one the
//    catalogue reports, never the one clicked.
// 3. One dialog at a time (the dialog host). Answers for a dialog that is gone (its generation
//    moved on) are dropped. While a change is under way the dialog cannot be closed, except by
//    closing the page; a change that ends without an answer (the session dropped it) frees the
//    dialog with the generic error, as a failed one does.
// 4. Handlers and posted work hold the page weakly and do nothing once it is closed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/Tone/TonePageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "Views/Tone/ToneHelpers.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ComboBox;
class ContentDialog;
class Popup;
class FrameworkElement;
class Grid;
class ProgressRing;
class RadioButton;
class ScrollViewer;
class StackPanel;
class TextBlock;
class TextBox;
}  // namespace platform::winui

class ToneView final : public tonepage::ITonePageObserver, public std::enable_shared_from_this<ToneView> {
 public:
  // The page owns its model and closes it with itself.
  static std::shared_ptr<ToneView> create(std::shared_ptr<tonepage::ITonePageModel> model,
                                          tonepage::AppPathsSources appPaths = tonepage::systemAppPaths());
  ~ToneView() override;
  ToneView(const ToneView&) = delete;
  ToneView& operator=(const ToneView&) = delete;

  std::shared_ptr<platform::winui::ScrollViewer> root() const { return root_; }
  void setActive(bool active);
  void close();
  void onToneCatalogChanged(const tonepage::ToneCatalog& catalog) override;
  // A received share link (after the main view switched to this page): its shared preset is read
  // and offered in the editor; links of one code are opened together and reported to the model.
  void receiveShareLink(const std::string& code, const std::string& name);
  // Moves received links on when the page can show a dialog.
  void openPendingShare();
  // Whether received links can be opened now (the model takes requests).
  bool takesShareLinks() { return model_->isAvailable(); }

  // The dialog host, for the page's dialogs.
  void render();
  void showDialog(const std::shared_ptr<platform::winui::ContentDialog>& dialog);
  // Hides the open dialog and runs `next` once it has closed (if the page is still open).
  void transition(std::function<void(ToneView&)> next);
  // The open dialog's primary button becomes a retry that runs `action` once.
  void offerRetry(std::function<void()> action);

  // The parts tests and the main window look at.
  struct Card {
    tonepage::ToneApp app;
    bool expanded = false;
    std::optional<std::string> iconKey;
    std::shared_ptr<platform::winui::FrameworkElement> element;
    std::shared_ptr<platform::winui::Button> header;
    std::vector<std::shared_ptr<platform::winui::RadioButton>> radios;
    // Per preset in order: share, edit and delete for user presets, none for built-in ones.
    std::vector<std::vector<std::shared_ptr<platform::winui::Button>>> actions;
    std::shared_ptr<platform::winui::Button> add;
  };
  struct Parts {
    std::shared_ptr<platform::winui::StackPanel> content;
    std::shared_ptr<platform::winui::TextBlock> statistics;
    std::shared_ptr<platform::winui::Button> rulesButton;
    std::shared_ptr<platform::winui::Grid> errorRow;
    std::shared_ptr<platform::winui::Button> retry;
    std::shared_ptr<platform::winui::ProgressRing> progress;
    std::shared_ptr<platform::winui::StackPanel> emptyState;
    std::shared_ptr<platform::winui::StackPanel> appList;
  };
  const Parts& parts() const noexcept { return parts_; }
  const Card* card(const std::string& appId) const;
  // The controls of the open preset editor (empty when none is open).
  struct Editor {
    std::shared_ptr<platform::winui::TextBox> name;
    std::shared_ptr<platform::winui::TextBox> prompt;
    std::shared_ptr<platform::winui::ComboBox> recognition;
    std::shared_ptr<platform::winui::ComboBox> postprocess;
    std::shared_ptr<platform::winui::Grid> modelError;
    std::shared_ptr<platform::winui::Button> modelRetry;
    std::vector<std::shared_ptr<platform::winui::Button>> variables;
  };
  const Editor& editor() const noexcept { return editor_; }
  const std::shared_ptr<platform::winui::ContentDialog>& shareMessageDialog() const noexcept { return shareDialog_; }
  const std::shared_ptr<platform::winui::ContentDialog>& openDialog() const noexcept { return dialog_; }
  const std::shared_ptr<platform::winui::TextBlock>& dialogErrorLine() const noexcept { return dialogError_; }
  std::uint64_t dialogGeneration() const noexcept { return dialogGeneration_; }
  bool isDialogBusy() const noexcept { return dialogBusy_; }
  bool isActive() const noexcept { return active_; }
  // The picture of the editor shown while it gives way to the delete confirmation (null: none taken).
  const std::shared_ptr<platform::winui::Popup>& frozenEditor() const noexcept { return frozenEditor_; }

  // The dialogs, reached from the cards (public for the tests that open them directly).
  void edit(tonepage::ToneApp app, tonepage::TonePreset preset, bool isNew,
            std::optional<tonepage::ToneTextExample> example);
  void confirmDelete(tonepage::ToneApp app, tonepage::TonePreset preset, bool reopenEditor);

  // The learned rules: one read at a time; the panel opens at once when a list is kept, else
  // when the read answers, provided nothing moved the dialog generation meanwhile. A rule
  // deleted on this page never shows again, whatever later reads say.
  void refreshRules();
  void openRules(bool force);
  void showRules();
  void editRule(tonepage::LearnedToneRule rule);
  // The rule's before-and-after examples in place of the list (only while a dialog is open).
  void evidence(tonepage::LearnedToneRule rule);
  const std::optional<std::vector<tonepage::LearnedToneRule>>& rules() const noexcept { return rules_; }
  // The list container of the rules panel while it is the open dialog's content.
  std::shared_ptr<platform::winui::StackPanel> liveRulesContainer() const;

  // The share dialog of a preset: the user's recent examples with it, a link made from the one
  // picked, and a Copy button that puts the whole link on the clipboard.
  void share(tonepage::ToneApp app, tonepage::TonePreset preset, std::shared_ptr<platform::winui::Button> button);
  struct SharePanel {
    std::shared_ptr<platform::winui::StackPanel> content;
    std::shared_ptr<platform::winui::FrameworkElement> examplesArea;
    std::shared_ptr<platform::winui::FrameworkElement> linkRow;
    std::shared_ptr<platform::winui::StackPanel> examples;
    std::vector<std::shared_ptr<platform::winui::RadioButton>> radios;
    std::shared_ptr<platform::winui::TextBox> link;
    std::shared_ptr<platform::winui::Button> copy;
    std::shared_ptr<platform::winui::TextBlock> hint;
    std::shared_ptr<platform::winui::StackPanel> emptyState;
  };
  const SharePanel& sharePanel() const noexcept { return sharePanel_; }

 private:
  ToneView(std::shared_ptr<tonepage::ITonePageModel> model, tonepage::AppPathsSources appPaths);
  std::u16string text(const char* key) const;
  void initializePage();
  Card buildCard(const tonepage::ToneApp& app, const std::optional<tonepage::AppIcon>& icon, bool expanded,
                 bool saving);
  void toggleCard(const std::string& appId);
  void submitRefresh();

  // Sends the change; on success runs `done` and hides the open dialog, else shows the error.
  void submit(tonepage::ToneChange change, std::function<void()> done);
  // A callback any thread may call; its value reaches `next` on the UI thread while the page is
  // open, the model available and the dialog generation unchanged.
  template <class T>
  std::function<void(std::optional<T>)> completion(std::function<void(std::optional<T>)> next);
  void loadModels(const tonepage::TonePreset& opened);
  tonepage::TonePreset currentPreset(const tonepage::TonePreset& opened) const;
  void openDeleteConfirmation(tonepage::ToneApp app, tonepage::TonePreset preset);
  void readOpenShare();
  void presentShareResult(const tonepage::ToneCatalog& catalog);
  void showShareMessage(const std::u16string& message, bool retry);
  void markShareOpened();

  void appendRules(platform::winui::StackPanel& container, const std::vector<tonepage::LearnedToneRule>& list);
  void showEvidence(const tonepage::LearnedToneRule& rule,
                    std::optional<std::vector<tonepage::ToneTextExample>> examples);
  void backToRules();
  struct SelectedExample;
  void requestShareLink(tonepage::ToneApp app, tonepage::TonePreset preset, tonepage::ToneTextExample example,
                        std::uint32_t delayMs, std::shared_ptr<SelectedExample> selected,
                        std::shared_ptr<platform::winui::ContentDialog> dialog);
  void showShareExamples(const tonepage::ToneApp& app, const tonepage::TonePreset& preset,
                         std::shared_ptr<platform::winui::Button> button,
                         std::shared_ptr<platform::winui::ContentDialog> dialog,
                         std::shared_ptr<SelectedExample> selected,
                         std::optional<std::vector<tonepage::ToneTextExample>> examples);

  std::shared_ptr<tonepage::ITonePageModel> model_;
  tonepage::AppPathsSources appPaths_;
  ObserverConnection connection_;
  platform::winui::DispatcherQueue queue_;

  std::shared_ptr<platform::winui::ScrollViewer> root_;
  Parts parts_;
  std::map<std::string, Card> cards_;
  std::string expandedAppId_;

  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::shared_ptr<platform::winui::Popup> frozenEditor_;
  std::shared_ptr<platform::winui::TextBlock> dialogError_;
  std::uint64_t dialogGeneration_ = 0;
  bool dialogBusy_ = false;
  std::function<void()> primaryAction_;
  Editor editor_;

  struct ReceivedLink {
    std::string code;
    std::string name;
    friend bool operator==(const ReceivedLink&, const ReceivedLink&) = default;
  };
  std::vector<ReceivedLink> pendingShares_;
  std::vector<ReceivedLink> shareGroup_;  // the links of the code being opened
  bool shareOpened_ = false;
  bool shareResultReady_ = false;
  std::optional<tonepage::SharedToneResult> shareResult_;
  std::uint64_t shareReadGeneration_ = 0;
  std::shared_ptr<platform::winui::ContentDialog> shareDialog_;

  std::optional<std::vector<tonepage::LearnedToneRule>> rules_;
  std::vector<std::int64_t> removedRuleIds_;
  bool rulesRequestInFlight_ = false;
  std::optional<std::uint64_t> pendingRulesOpen_;
  std::weak_ptr<platform::winui::StackPanel> rulesContainer_;
  std::uint64_t rulesContainerGeneration_ = 0;

  SharePanel sharePanel_;

  // The scope of each render, and the handlers of the page's elements (its cards, dialogs and
  // panels), each as long as its element; a dialog's closed handler still runs after `close`.
  winUI::PageRender render_;
  tonepage::ElementHandlers handlers_;

  // The catalogue last heard from the model: what every render draws.
  tonepage::ToneCatalog catalog_;
  bool active_ = false;
};

}  // namespace murmurquill
