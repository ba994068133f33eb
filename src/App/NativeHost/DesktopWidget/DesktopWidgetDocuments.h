#pragma once
// The JSON documents the widget page reads: the view-state document (the whole UI state, written
// again at every change, never partial), its context-menu member and the clipboard submenu; the
// learning-prompt object the page sends back, the checks of the three menu commands' parameters,
// and the analytics of a paste from the clipboard submenu.
//
// All of it is pure (the paste analytics only hand an event to the sink): texts go through UTF-8
// (a text that is not valid UTF-16 becomes ""), every enumeration value outside its table is
// written "hidden" or "none", optional members are null, never absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ViewModels/DesktopWidget/DesktopWidgetUiState.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

namespace murmurquill {

class IMetrics;

// The view-state document: 84 members.
nlohmann::json writeViewState(const DesktopWidgetUiState& state);
// The "contextMenu" member: 18 members, "items" the ids available in its scene.
nlohmann::json buildWidgetContextMenu(const WidgetContextMenuState& menu);
// The result of "desktopWidget.clipboardMenu".
nlohmann::json writeClipboardMenu(const ClipboardCardModel& card);

nlohmann::json writeLearningPrompt(const std::optional<LearningPrompt>& prompt);
// The page's object back: the JSON library's errors (302, 304, 403) for a malformed object,
// std::invalid_argument "Invalid dictionary learning prompt" for another kind or a value below 1.
LearningPrompt parseLearningPrompt(const nlohmann::json& value);

// "hideTemporarily", "openSettings", "microphone", "openTranscriptHistory", "pasteLastTranscript",
// "clipboard"; during onboarding only "microphone".
bool isContextMenuItemAvailable(const WidgetContextMenuState& menu, std::string_view id);
// False for a command other than the three menu commands; true when its parameters are well
// formed; otherwise throws (std::invalid_argument with the command's text, or the JSON library's
// error).
bool validateMenuCommandParameters(std::string_view command, const nlohmann::json& params);

// One "clipboard_paste_started" event (no outcome) or "clipboard_paste_result" event.
void trackWidgetClipboardPaste(IMetrics& metrics, const std::string& operationId, std::optional<bool> carriedOut);

}  // namespace murmurquill
