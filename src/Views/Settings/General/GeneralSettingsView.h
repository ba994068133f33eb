#pragma once
// The General section of the Settings page: the recording shortcuts, the dictation languages
// and the microphone (each with a summary and a dialog), the dictionary's self-learning switch
// and the tone-learning switch.
//
// 1. UI thread only. The model's publisher brings the records there, the newest of a burst;
//    each is rendered at once, in one render scope, and a part of the page whose share of the
//    record is the one it shows is left alone.
// 2. The page owns no settings. It shows copies of the view model's record and turns every user
//    action into one view-model command carrying the record's preference revision. Controls
//    that stand for list items (shortcut rows, language options, microphone rows) live across
//    renders, matched by their stable ids; the shortcut and microphone rows are keyed lists, so a
//    row whose record is unchanged is left alone and a changed one is brought up to date in its
//    element, keeping the focus inside it.
// 3. Handlers and posted work hold weak references and do nothing once the page is gone or
//    closed. A command the view model refuses (a stale revision racing an account switch, a row
//    that changed meanwhile) is written to the diagnostic log; the page stays as it is and the
//    next render shows the current truth. Closing the page closes its model: a record still on
//    its way is never rendered.
// 4. While the page changes its own controls (a render helper scope), their events are not taken
//    for the user's; a throw ends the scope, so the page never stays deaf.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsPageModel.h"
#include "Views/Settings/SettingsSectionPage.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class CheckBox;
class ComboBox;
class ComboBoxItem;
class ContentControl;
class ContentDialog;
class Grid;
class ListView;
class ListViewItem;
class MenuFlyout;
class ScrollViewer;
class StackPanel;
class Storyboard;
class TextBlock;
class TextBox;
class ToggleSwitch;
class TranslateTransform;
class XamlRoot;
struct KeyRoutedEventArgs;
struct PointerRoutedEventArgs;
}  // namespace platform::winui

namespace winUI {
class MessageToast;
}

class GeneralSettingsView final : public ISettingsSectionPage,
                                  public IGeneralSettingsUiStateObserver,
                                  public std::enable_shared_from_this<GeneralSettingsView> {
 public:
  // The page owns its model. The toast may be null.
  static std::shared_ptr<GeneralSettingsView> create(std::shared_ptr<IGeneralSettingsPageModel> model,
                                                     std::shared_ptr<winUI::MessageToast> toast);
  ~GeneralSettingsView() override;
  GeneralSettingsView(const GeneralSettingsView&) = delete;
  GeneralSettingsView& operator=(const GeneralSettingsView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() override;
  void close() override;
  void focusEntry(SettingsInitialFocus focus) override { applyEntryFocus(focus); }
  void applyEntryFocus(SettingsInitialFocus focus);
  void onGeneralSettingsUiStateChanged(const GeneralSettingsUiState& state) override;

  // What one shortcut row shows: its record (the message's id left out, as the row shows a
  // message by its kind and text), the revision its commands carry and whether they can act.
  struct HotkeyRowItem {
    RecordingShortcutRowUiState state;
    std::uint64_t preferenceRevision = 0;
    bool preferencesReady = false;
    friend bool operator==(const HotkeyRowItem&, const HotkeyRowItem&) = default;
  };
  // One shown shortcut row.
  struct HotkeyRow {
    RecordingShortcutRowUiState state;
    std::uint64_t preferenceRevision = 0;
    std::shared_ptr<platform::winui::StackPanel> rowPanel;
    std::shared_ptr<platform::winui::ComboBox> comboBox;
    std::shared_ptr<platform::winui::TextBox> captureBox;
    std::shared_ptr<platform::winui::Button> removeButton;
    std::shared_ptr<platform::winui::ContentControl> errorPresenter;
    std::vector<std::pair<std::int32_t, std::shared_ptr<platform::winui::ComboBoxItem>>> items;
    std::vector<platform::winui::EventRevoker> handlers;
  };
  struct HotkeyFeatureControls {
    std::shared_ptr<platform::winui::StackPanel> container;
    std::unique_ptr<winUI::KeyedList<HotkeyRowItem>> list;  // keyed by render key
    std::shared_ptr<platform::winui::StackPanel> rowsPanel;  // the list's panel
    std::shared_ptr<platform::winui::Button> addButton;
    std::shared_ptr<platform::winui::MenuFlyout> addMenu;
    std::shared_ptr<platform::winui::TextBox> doubleTapBox;
    std::vector<std::shared_ptr<HotkeyRow>> rows;  // in the list's order
    std::vector<std::shared_ptr<HotkeyRow>> made;  // built by the list's last update
    std::vector<platform::winui::EventRevoker> handlers;
    bool built = false;
  };
  struct LanguageOptionControl {
    std::string key;
    std::shared_ptr<platform::winui::CheckBox> checkBox;
  };
  // What one microphone row draws: the row without its move flags (a move changes the order,
  // not the row) and the dialog's mode and texts the row shows.
  struct MicrophoneRowItem {
    MicrophoneRowUiState look;
    bool ranking = false;
    std::u16string inUseLabel, removeLabel;
    friend bool operator==(const MicrophoneRowItem&, const MicrophoneRowItem&) = default;
  };
  struct MicrophoneRow {
    MicrophoneRowUiState state;
    std::shared_ptr<platform::winui::ListViewItem> listItem;
    std::shared_ptr<platform::winui::Border> border;
    std::shared_ptr<platform::winui::TranslateTransform> offsetTransform;
    std::shared_ptr<platform::winui::Storyboard> offsetAnimation;
    std::vector<platform::winui::EventRevoker> handlers;
  };
  struct MicrophoneDrag {
    std::string id;
    std::uint32_t pointerId = 0;
    std::uint64_t revision = 0;
    double startY = 0;
    double grabOffset = 0;
    std::vector<double> tops, heights, slots;
    std::vector<std::size_t> order;
    std::size_t draggedIndex = 0;
    std::size_t targetIndex = 0;
    bool active = false;
  };
  enum class DialogKind { none, languageSelector, microphone };

  // For tests and the pictures: the page's controls as they stand.
  struct Parts {
    std::shared_ptr<platform::winui::ScrollViewer> root;
    std::shared_ptr<platform::winui::Button> languagesChange, microphoneChange, resetButton;
    std::shared_ptr<platform::winui::TextBlock> languagesSummary, microphoneSummary;
    std::shared_ptr<platform::winui::ContentControl> hotkeyError;
    std::shared_ptr<platform::winui::TextBlock> shortcutNotice;  // under the dictation shortcuts
    std::shared_ptr<platform::winui::StackPanel> selfLearningSection, selfLearningStatusLine;
    std::shared_ptr<platform::winui::TextBlock> selfLearningStatusText;
    std::shared_ptr<platform::winui::ToggleSwitch> selfLearningSwitch;
    std::shared_ptr<platform::winui::StackPanel> toneSection, toneStatusLine;
    std::shared_ptr<platform::winui::TextBlock> tonePendingText;
    std::shared_ptr<platform::winui::ToggleSwitch> toneSwitch;
    std::shared_ptr<platform::winui::Button> toneRetry;
    std::shared_ptr<platform::winui::ContentDialog> dialog;
    std::shared_ptr<platform::winui::TextBox> searchBox;
    std::shared_ptr<platform::winui::Grid> languageOptionsPanel;
    // Over the list: says that a search matched none of the languages the list could add.
    std::shared_ptr<platform::winui::TextBlock> languageNoMatchText;
    std::shared_ptr<platform::winui::TextBlock> languageCountText;
    std::shared_ptr<platform::winui::ContentControl> languageMessageHost;
    std::shared_ptr<platform::winui::ListView> microphoneList;
  };
  const Parts& parts() const noexcept { return parts_; }
  const HotkeyFeatureControls& hotkeyFeature(SettingsHotkeyFeature feature) const {
    return feature == SettingsHotkeyFeature::dictation ? dictationControls_ : handsFreeControls_;
  }
  const std::vector<LanguageOptionControl>& languageOptions() const noexcept { return languageOptions_; }
  const std::vector<MicrophoneRow>& microphoneRows() const noexcept { return microphoneRows_; }
  DialogKind dialogKind() const noexcept { return dialogKind_; }
  std::shared_ptr<platform::winui::UIElement> firstFocusTarget() const { return firstFocusTarget_; }
  bool isDragging() const noexcept { return microphoneDrag_.has_value(); }
  std::uint64_t renderCount() const noexcept { return renderCount_; }
  // The record the page last rendered.
  const GeneralSettingsUiState& shownState() const noexcept { return state_; }

 private:
  GeneralSettingsView(std::shared_ptr<IGeneralSettingsPageModel> model, std::shared_ptr<winUI::MessageToast> toast);
  void start();
  void initialize();
  void renderPage();
  template <class Fn>
  void runCommand(const char* what, Fn&& fn);

  // Shortcuts.
  void renderHotkeys();
  std::shared_ptr<platform::winui::StackPanel> hotkeyControls(SettingsHotkeyFeature feature,
                                                              const std::vector<RecordingShortcutRowUiState>& rows,
                                                              bool canAdd);
  std::shared_ptr<HotkeyRow> makeHotkeyRow(SettingsHotkeyFeature feature);
  void showHotkeyRow(const std::shared_ptr<HotkeyRow>& row, const HotkeyRowItem& item, bool isNew);
  HotkeyFeatureControls& hotkeyControlsOf(SettingsHotkeyFeature feature) {
    return feature == SettingsHotkeyFeature::dictation ? dictationControls_ : handsFreeControls_;
  }
  void keepShownHotkeyRows(HotkeyFeatureControls& controls);
  void rebuildPresetItems(HotkeyRow& row, const RecordingShortcutRowUiState& state);
  void buildAddButton(HotkeyFeatureControls& controls, SettingsHotkeyFeature feature);
  void onPresetSelected(SettingsHotkeyFeature feature, const std::shared_ptr<HotkeyRow>& row);
  void onRemoveShortcutClicked(SettingsHotkeyFeature feature, const std::shared_ptr<HotkeyRow>& row);
  void onAddPresetClicked(SettingsHotkeyFeature feature, std::int32_t preset);
  void focusCaptureBox(const std::weak_ptr<HotkeyRow>& row, std::uint64_t captureId);
  const RecordingShortcutRowUiState* findStateRow(SettingsHotkeyFeature feature, std::uint64_t renderKey) const;

  // Dialogs, languages and microphones.
  void renderDialogs();
  void createDialog(const std::shared_ptr<platform::winui::XamlRoot>& xamlRoot);
  void onDialogClosed();
  void renderLanguageOptions();
  void onLanguageToggled(const std::string& key);
  void renderMicrophoneOptions();
  MicrophoneRow buildMicrophoneRow(const MicrophoneRowItem& row, std::shared_ptr<platform::winui::ListViewItem> item,
                                   std::shared_ptr<platform::winui::TranslateTransform> transform);
  bool updateMicrophoneRow(platform::winui::FrameworkElement& element, const MicrophoneRowItem& row);
  void onMicrophoneItemClicked(const std::string& id);
  void onMicrophoneKey(const std::string& id, platform::winui::KeyRoutedEventArgs& args);
  void beginMicrophoneDrag(const std::string& id, platform::winui::PointerRoutedEventArgs& args);
  void updateMicrophoneDrag(double y);
  void endMicrophoneDrag(bool cancel);
  void setMicrophoneRowOffset(std::size_t position, double offset, bool animate);
  std::optional<std::size_t> microphoneRowPosition(const std::string& id) const;

  // Learning switches.
  void renderSelfLearning();
  void renderToneLearning();

  std::optional<ToneLearningUiState> renderedToneLearning_;

  std::vector<LanguageOptionControl> languageOptions_;
  std::optional<LanguageSelectorUiState> renderedLanguageSelector_;
  std::u16string renderedSearchText_;

  HotkeyFeatureControls dictationControls_;
  HotkeyFeatureControls handsFreeControls_;

  std::unique_ptr<winUI::KeyedList<MicrophoneRowItem>> microphoneList_;
  std::vector<MicrophoneRow> microphoneRows_;      // in the list's order
  std::vector<MicrophoneRow> madeMicrophoneRows_;  // built by the list's last update
  std::optional<MicrophoneDrag> microphoneDrag_;
  std::optional<std::string> suppressedClickId_;
  bool renderedRankingMode_ = false;

  std::shared_ptr<IGeneralSettingsPageModel> viewModel_;
  std::shared_ptr<winUI::MessageToast> toast_;
  std::uint64_t lastSelfLearningFailureId_ = 0;
  ObserverConnection stateConnection_;

  GeneralSettingsUiState state_;
  // What the languages and microphone rows show (the dialogs render on their own).
  struct AudioRowsShown {
    std::u16string languagesSummary, microphoneSummary;
    bool preferencesReady = false;
    static AudioRowsShown of(const AudioSettingsUiState& audio) {
      return {audio.languagesSummary, audio.microphoneSummary, audio.preferencesReady};
    }
    friend bool operator==(const AudioRowsShown&, const AudioRowsShown&) = default;
  };
  std::optional<AudioRowsShown> shownAudioRows_;
  std::optional<SelfLearningUiState> shownSelfLearning_;
  std::optional<std::u16string> shownShortcutNotice_;

  std::optional<HotkeySettingsUiState> renderedHotkeys_;
  std::uint64_t renderedHotkeyRevision_ = 0;
  Parts parts_;
  std::shared_ptr<platform::winui::StackPanel> hotkeyCardContent_;
  std::shared_ptr<platform::winui::UIElement> firstFocusTarget_;
  std::vector<platform::winui::EventRevoker> dialogHandlers_;
  DialogKind dialogKind_ = DialogKind::none;
  winUI::PageRender render_;
  std::uint64_t renderCount_ = 0;
};

}  // namespace murmurquill
