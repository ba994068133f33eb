#pragma once
// The page's commands that act on the widget's view model alone, as the widget session executes
// them for "view.invoke": parameters read with the JSON library's checked access (its errors 302,
// 304 and 403 for malformed ones), the three menu commands checked first, then one view-model
// operation; the navigation the answer asks for goes to the application through `requests`.
//
// The clipboard, thumbnail, clip and drag commands need the session's own state and are not
// routed here: `invoke` answers nothing for them, and "Unsupported Desktop Widget command" for a
// name it does not know at all. A command that no longer fits the widget's state is not an error:
// the view model ignores it and the usual result is returned.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

namespace murmurquill {

// Sends an application request ("application.openSettings", ...) with its parameters.
using WidgetApplicationRequest = std::function<void(const std::string& method, const nlohmann::json& params)>;

class DesktopWidgetCommandRouter {
 public:
  DesktopWidgetCommandRouter(DesktopWidgetViewModel& viewModel, WidgetApplicationRequest requests);

  // The command's result; nothing for the commands the session handles itself. Throws for
  // malformed parameters and std::runtime_error "Unsupported Desktop Widget command".
  std::optional<nlohmann::json> invoke(std::string_view method, const nlohmann::json& params);

  // The dictionary navigation a published state asks for, sent once per request number:
  // "application.openSettings" with the dictionary focused, else "application.openDictionary".
  void relayNavigation(const DesktopWidgetUiState& state);

 private:
  DesktopWidgetViewModel& viewModel_;
  WidgetApplicationRequest requests_;
  std::uint64_t lastNavigationRequest_ = 0;
};

}  // namespace murmurquill
