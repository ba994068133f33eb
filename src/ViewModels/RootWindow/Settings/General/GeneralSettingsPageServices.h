#pragma once
// What the General settings page's model is built from besides its view model's services: the
// account's dictionary, learned languages and tone session; and the page model made of them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Backend/ToneQueries.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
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

// The view model over `services`, attached to the dictionary, learned languages and tone session
// given, keeping the owners in `keepAlive`; its records reach the page on `uiExecutor`.
inline std::shared_ptr<IGeneralSettingsPageModel> makeGeneralSettingsPageModel(GeneralSettingsPageServices services,
                                                                               ISerialExecutor& uiExecutor) {
  auto model = GeneralSettingsViewModel::create(services.viewModel, uiExecutor);
  if (services.dictionary) model->attachDictionary(*services.dictionary);
  if (services.learnedLanguages) model->attachLearnedLanguages(services.learnedLanguages);
  if (services.tone) model->attachToneSession(*services.tone);
  model->keepAlive(std::move(services.keepAlive));
  return model;
}

}  // namespace murmurquill
