#pragma once
// What the General settings page is built from besides its view model's services: the account's
// dictionary, learned languages and tone session; and the two helpers the page needs of the
// lower layers (the diagnostic line of a refused command, the case folding of its search).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Backend/ToneQueries.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {

struct GeneralSettingsPageServices {
  GeneralSettingsDependencies viewModel;
  IDictionaryDataSession* dictionary = nullptr;
  std::shared_ptr<ILearnedDictationLanguages> learnedLanguages;
  IToneDataSession* tone = nullptr;  // none: no tone section
  // Owners of the services above that the page keeps alive as long as it lives.
  std::vector<std::shared_ptr<void>> keepAlive;
};

// One line in the diagnostic log for a command the view model refused.
inline void writeGeneralSettingsFailure(const char* what, std::string_view message) noexcept {
  writeRecordingDiagnostic("stage=general_settings_command_refused command=", what, " error=", message);
}

// Case-insensitive over whole characters, in every script the names use.
inline std::u16string foldedForSearch(std::u16string_view text) { return toLowercase(text); }

}  // namespace murmurquill
