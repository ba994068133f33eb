#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsCallbacks.h"

#include <stdexcept>
#include <unordered_set>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/Foundation/Threading/ExecutorCheck.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"

namespace murmurquill {
namespace {

struct BuiltInLanguage {
  std::string_view code;
  std::string_view nameKey;
  std::u16string_view nativeName;
};

constexpr BuiltInLanguage builtInLanguages[] = {
    {"en", "Settings_LanguageEnglish", u"English"}, {"zh", "Settings_LanguageChinese", u"中文"},
    {"es", "Settings_LanguageSpanish", u"Español"}, {"fr", "Settings_LanguageFrench", u"Français"},
    {"de", "Settings_LanguageGerman", u"Deutsch"},  {"ja", "Settings_LanguageJapanese", u"日本語"},
    {"ko", "Settings_LanguageKorean", u"한국어"},   {"ar", "Settings_LanguageArabic", u"العربية"},
};

const std::unordered_set<std::string>& observedPreferenceKeys() {
  static const std::unordered_set<std::string> keys{"recording.hotkeys", "dictation.language", "audio.microphone",
                                                    "audio.microphonePriority"};
  return keys;
}

}  // namespace

std::shared_ptr<GeneralSettingsViewModel> GeneralSettingsViewModel::create(GeneralSettingsDependencies services,
                                                                           ISerialExecutor& uiExecutor) {
  std::shared_ptr<GeneralSettingsViewModel> viewModel(new GeneralSettingsViewModel(std::move(services), uiExecutor));
  viewModel->start();
  return viewModel;
}

GeneralSettingsViewModel::GeneralSettingsViewModel(GeneralSettingsDependencies dependencies,
                                                   ISerialExecutor& uiExecutor)
    : uiExecutor_(uiExecutor),
      hotkeys_(dependencies.hotkeys),
      preferences_(dependencies.preferences),
      preferenceCommands_(dependencies.preferenceCommands),
      localizer_(dependencies.localizer),
      metrics_(dependencies.metrics),
      devices_(std::move(dependencies.devices)),
      languageOptions_(std::move(dependencies.languageOptions)),
      languageApplier_(std::move(dependencies.languageApplier)),
      microphoneApplier_(std::move(dependencies.microphoneApplier)),
      deviceCatalog_(dependencies.deviceCatalog),
      microphoneSelection_(dependencies.microphoneSelection),
      shortcutNotice_(dependencies.shortcutNotice) {
  if (languageOptions_.empty()) {
    for (const auto& language : builtInLanguages) {
      languageOptions_.push_back(
          {std::string(language.code), localizer_.localize(language.nameKey), std::u16string(language.nativeName)});
    }
  }
  for (std::size_t i = 0; i < languageOptions_.size(); ++i) {
    auto& option = languageOptions_[i];
    option.name = languageDisplayName(option.code, option.name, localizer_);
    languageOptionIds_.emplace_back("language-" + std::to_string(i), option.code);
  }
  rebuildState();
}

GeneralSettingsViewModel::~GeneralSettingsViewModel() {
  stop();
  if (publisher_) publisher_->close();
}

void GeneralSettingsViewModel::stop() {
  dictionaryConnection_.reset();
  if (captureId_) hotkeys_.cancelShortcutCapture(*captureId_);
  captureId_.reset();
  selectionConnection_.reset();
  catalogConnection_.reset();
  preferencesConnection_.reset();
  hotkeyConnection_.reset();
  learnedConnection_.reset();
  shortcutNoticeConnection_.reset();
}

void GeneralSettingsViewModel::close() {
  stop();
  publisher_->close();
}

void GeneralSettingsViewModel::start() {
  const std::weak_ptr<GeneralSettingsViewModel> self = shared_from_this();
  // The first record is what the page renders when it opens, so it already holds the devices and
  // the selection as they are now; later ones are delivered.
  if (deviceCatalog_) takeCatalog(deviceCatalog_->snapshot());
  if (microphoneSelection_) selectionState_ = microphoneSelection_->state();
  rebuildState();
  publisher_ = PageStatePublisher<GeneralSettingsUiState, IGeneralSettingsUiStateObserver>::create(
      uiExecutor_, &IGeneralSettingsUiStateObserver::onGeneralSettingsUiStateChanged, state_);
  hotkeyConnection_ = hotkeys_.addObserver(std::weak_ptr<IRecordingHotkeyObserver>(self));
  preferencesConnection_ =
      preferences_.addObserver(observedPreferenceKeys(), std::weak_ptr<ILocalPreferencesObserver>(self));
  if (deviceCatalog_) {
    catalogConnection_ = deviceCatalog_->addObserver(std::weak_ptr<IAudioInputDeviceCatalogObserver>(self));
  }
  if (microphoneSelection_) {
    selectionConnection_ = microphoneSelection_->addObserver(std::weak_ptr<IMicrophoneSelectionObserver>(self));
  }
  if (shortcutNotice_) {
    shortcutNoticeConnection_ = shortcutNotice_->addObserver(std::weak_ptr<IRecordingShortcutNoticeObserver>(self));
  }
}

GeneralSettingsUiState GeneralSettingsViewModel::uiState() const { return publisher_->current(); }

ObserverConnection GeneralSettingsViewModel::addObserver(std::weak_ptr<IGeneralSettingsUiStateObserver> observer) {
  return publisher_->addObserver(std::move(observer));
}

void GeneralSettingsViewModel::rebuildState() {
  ++state_.revision;
  const LocalPreferencesStatus status = preferences_.status();
  state_.preferenceRevision = status.revision;
  state_.title = localizer_.localize("Settings_GeneralSection");
  auto& audio = state_.audio;
  audio.title = localizer_.localize("Settings_AudioTitle");
  audio.languagesTitle = localizer_.localize("Settings_DictationLanguagesTitle");
  audio.languagesDescription = localizer_.localize("Settings_DictationLanguagesDescription");
  audio.microphoneTitle = localizer_.localize("Settings_MicrophoneTitle");
  audio.microphoneDescription = localizer_.localize("Settings_MicrophoneDescription");
  audio.changeLabel = localizer_.localize("Settings_Change");
  audio.preferencesReady = status.state == LocalPreferencesState::ready;
  renderLanguages();
  renderMicrophones();
  renderHotkeys(status);
}

void GeneralSettingsViewModel::publish(const GeneralSettingsUiState& state) { publisher_->publish(state); }

void GeneralSettingsViewModel::rebuildAndPublish() {
  rebuildState();
  publish(state_);
}

void GeneralSettingsViewModel::checkPreferenceAccount(std::uint64_t revision) const {
  const LocalPreferencesStatus status = preferences_.status();
  if (status.state != LocalPreferencesState::ready || status.revision != revision) {
    throw std::runtime_error("Stale preference account");
  }
}

void GeneralSettingsViewModel::reportSettingChange(std::string key, std::string value) {
  if (!metrics_) return;
  MetricEvent event;
  event.name = "dashboard";
  event.properties["action"] = std::string("config");
  event.properties["config_key"] = std::move(key);
  event.properties["config_value"] = std::move(value);
  metrics_->track(std::move(event));
}

void GeneralSettingsViewModel::expectOnUiThread(const char* member) const { expectOnExecutor(uiExecutor_, member); }

void GeneralSettingsViewModel::onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) {
  expectOnUiThread("GeneralSettingsViewModel::onRecordingHotkeyEvent");
  if (event.kind == RecordingHotkeyEventKind::configurationChanged) rebuildAndPublish();
}

void GeneralSettingsViewModel::onLocalPreferencesChanged(const LocalPreferencesChange&) {
  // Another account's preferences are rendered like any other change: a row whose shortcut
  // stays keeps its key, and the page brings it up to the new account's record in place.
  // A write in flight would be replaced by the stored lists; its completion catches up.
  if (writesInFlight_ == 0) rebuildAndPublish();
}

void GeneralSettingsViewModel::takeCatalog(const AudioInputDeviceCatalogSnapshot& snapshot) {
  devices_.clear();
  for (const auto& device : snapshot.devices) {
    devices_.push_back(
        {device.id, device.name, device.isDefault, device.isBuiltIn, device.isAvailable, device.isBluetooth});
  }
}

void GeneralSettingsViewModel::onCatalogChanged(const AudioInputDeviceCatalogSnapshot& snapshot) {
  takeCatalog(snapshot);
  rebuildAndPublish();
}

void GeneralSettingsViewModel::onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) {
  selectionState_ = state;
  rebuildAndPublish();
}

void GeneralSettingsViewModel::onDictionaryChanged(const DictionarySnapshot&) {
  postWeakMember(uiExecutor_, weak_from_this(), &GeneralSettingsViewModel::refreshSelfLearning);
}

void GeneralSettingsViewModel::onLearnedLanguagesChanged() { rebuildAndPublish(); }

void GeneralSettingsViewModel::onRecordingShortcutNoticeChanged() {
  postWeakMember(uiExecutor_, weak_from_this(), &GeneralSettingsViewModel::rebuildAndPublish);
}

void GeneralSettingsViewModel::reportRefusedCommand(const char* what, std::string_view message) noexcept {
  writeRecordingDiagnostic("stage=general_settings_command_refused command=", what, " error=", message);
}

std::u16string GeneralSettingsViewModel::foldForSearch(std::u16string_view text) const { return toLowercase(text); }

}  // namespace murmurquill
