#pragma once
// What the Clipboard settings page model is made from, and the factory the application and the
// page's tests and render use. Views never include this.

#include <functional>
#include <memory>

#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/ClipboardHistoryPresentation.h"
#include "Services/Backend/SettingsCompletion.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageModel.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsViewModel.h"

namespace murmurquill {

struct ClipboardSettingsPageServices {
  // Puts an entry on the system clipboard and completes with the outcome (any thread).
  using Copy = std::function<void(const ClipboardHistoryEntry&, SettingsCompletion<bool>)>;
  IClipboardHistoryService& service;  // outlives the model
  const IStringLocalizer& localizer;  // outlives the model
  Copy copy;
  // Shared with the widget's card while a runtime is signed in; null: a private one.
  std::shared_ptr<ClipboardHistoryPresentation> presentation;
  // Runs work on the UI thread; results from the service's worker pass through it.
  ClipboardSettingsViewModel::Post post;
};

std::shared_ptr<IClipboardSettingsPageModel> makeClipboardSettingsPageModel(ClipboardSettingsPageServices services);

}  // namespace murmurquill
