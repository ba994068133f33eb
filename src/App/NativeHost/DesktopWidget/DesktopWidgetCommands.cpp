/*
 * Turns the widget page's named commands and their JSON parameters into view model calls, and
 * turns some of the view model's answers into requests to the application. A command is validated
 * first, then either handed back to the session as std::nullopt or run here. A JSON null means it
 * was dropped or has nothing to say, an object means it was carried out, and an unknown name or a
 * malformed parameter throws. Navigation the view model asks for through its state takes a
 * separate path to the same request callback, once per change of serial.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetCommands.h"

#include <array>
#include <stdexcept>

#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using nlohmann::json;

// Parameters for requests that carry none; a default json value would be null, not an object.
const json emptyObject = json::object();

// `at` throws for a missing key and `get` for a value of another type, so a malformed command
// fails while its parameters are read, before the view model acts on it.
std::string text(const json& params, const char* key) { return params.at(key).get<std::string>(); }
bool flag(const json& params, const char* key) { return params.at(key).get<bool>(); }
// A flag a page may leave out: false then; present, it must be a boolean.
bool optionalFlag(const json& params, const char* key) { return params.contains(key) && flag(params, key); }
// Any JSON number, a floating-point one truncated; one no serial or id can be is refused.
std::uint64_t number(const json& params, const char* key) {
  // A missing key throws the JSON library's exception; a value that gives no whole number throws
  // std::invalid_argument naming the key.
  const std::optional<std::uint64_t> value = widgetWholeNumber(params.at(key));
  if (!value) throw std::invalid_argument(std::string("Invalid Desktop Widget number: ") + key);
  return *value;
}

// The commands the session runs itself with its clipboard and window state.
constexpr std::array<std::string_view, 6> sessionCommands{"desktopWidget.clipboardPromptAction",
                                                          "desktopWidget.clipboardMenu",
                                                          "desktopWidget.clipboardThumbnails",
                                                          "desktopWidget.selectClip",
                                                          "desktopWidget.dragBegin",
                                                          "desktopWidget.dragEnded"};

}  // namespace

DesktopWidgetCommandRouter::DesktopWidgetCommandRouter(DesktopWidgetViewModel& viewModel,
                                                       WidgetApplicationRequest requests)
    : viewModel_(viewModel), requests_(std::move(requests)) {}

// The same state can be passed in repeatedly: a serial going 3, 3, 4 sends one request for 3 and
// one for 4.
void DesktopWidgetCommandRouter::relayNavigation(const DesktopWidgetUiState& state) {
  if (state.dictionaryRequestSerial == lastNavigationRequest_) return;
  // Stored before the request goes out, so relaying the same state from inside the callback stops
  // at the check above.
  lastNavigationRequest_ = state.dictionaryRequestSerial;
  // A message that does not convert to UTF-8 goes out empty instead of holding back the
  // navigation.
  const json params{{"message", platform::utf16ToUtf8(state.message).value_or(std::string())},
                    {"focusDictionary", state.focusDictionary}};
  requests_(state.focusDictionary ? "application.openSettings" : "application.openDictionary", params);
}

std::optional<nlohmann::json> DesktopWidgetCommandRouter::invoke(std::string_view method, const nlohmann::json& p) {
  // Runs before any branch is chosen, so the commands left to the session are checked here too.
  validateMenuCommandParameters(method, p);
  DesktopWidgetViewModel& vm = viewModel_;
  if (method == "desktopWidget.learnedLanguageReminder") {
    // Malformed answers are dropped without an error: the reminder simply stays.
    if (p.is_object() && p.contains("id") && p["id"].is_string() && p.contains("action") && p["action"].is_string()) {
      const std::string action = p["action"].get<std::string>();
      // An unknown action becomes -1 and is dropped; the reply is null either way, so the page
      // cannot tell the two apart.
      const int code = action == "shown" ? 0 : action == "undo" ? 1 : action == "dismiss" ? 2 : -1;
      if (code >= 0) vm.answerLearnedLanguageReminder(p["id"].get<std::string>(), code);
    }
    return json(nullptr);
  }
  // std::nullopt tells the caller to run the command itself, unlike a JSON null, which means it
  // was dealt with here.
  for (const std::string_view command : sessionCommands) {
    if (method == command) return std::nullopt;
  }
  if (method == "desktopWidget.activatePrimaryAction") {
    vm.activatePrimaryAction();
  } else if (method == "desktopWidget.prepareContextMenuPaste") {
    vm.prepareContextMenuPaste();
  } else if (method == "desktopWidget.activateContextMenuAction") {
    const std::string action = text(p, "action");
    // Read before the availability check, so a malformed generation throws even when the item is
    // not on offer.
    const std::uint64_t generation = number(p, "expectedBindingGeneration");
    // "openTone" is available whenever "openSettings" is: it takes that item's check and, below,
    // its code 1.
    const std::string_view item = action == "openTone" ? "openSettings" : std::string_view(action);
    if (!isContextMenuItemAvailable(vm.uiState().contextMenu, item)) return json(nullptr);
    const std::int32_t code = action == "hideTemporarily"         ? 0
                              : action == "openTranscriptHistory" ? 2
                              : action == "pasteLastTranscript"   ? 3
                                                                  : 1;
    const std::int32_t answer = vm.activateContextMenuAction(code, generation);
    // Since both actions share code 1, the answer alone cannot tell them apart. "openTone" is
    // checked as "openSettings", sent as 1, and on answer 1 the original action picks
    // "application.openTone".
    if (answer == 1) requests_(action == "openTone" ? "application.openTone" : "application.openSettings", emptyObject);
    if (answer == 2) requests_("application.openHistory", emptyObject);
  } else if (method == "desktopWidget.selectContextMenuMicrophone") {
    vm.selectMicrophone(text(p, "optionId"), number(p, "expectedBindingGeneration"),
                        number(p, "expectedMicrophoneRevision"));
  } else if (method == "desktopWidget.selectTone") {
    vm.selectTone(text(p, "appId"), text(p, "toneId"), number(p, "expectedBindingGeneration"));
  } else if (method == "desktopWidget.endRecording") {
    vm.endRecording();
  } else if (method == "desktopWidget.dismissTransientState") {
    // The page says what it believes is on view. If the content has changed since, for example
    // before a timeout's dismissal arrives, the names differ and the new content stays, though the
    // reply is still an empty object.
    const DesktopWidgetViewKind shown = vm.uiState().contentKind;
    if (text(p, "expectedContentKind") == pageName(shown)) vm.dismissTransientState(shown, optionalFlag(p, "timedOut"));
  } else if (method == "desktopWidget.activateFeedbackAction") {
    vm.activateFeedbackAction();
  } else if (method == "desktopWidget.openHistory") {
    if (const auto audioId = vm.openSavedRecording()) requests_("application.openHistory", json{{"audioId", *audioId}});
  } else if (method == "desktopWidget.showEditChanges") {
    vm.showEditChanges();
  } else if (method == "desktopWidget.handsFreeHintDidAppear") {
    vm.handsFreeHintDidAppear();
  } else if (method == "desktopWidget.learningPromptDidAppear") {
    vm.learningPromptDidAppear(parseLearningPrompt(p.at("prompt")));
  } else if (method == "desktopWidget.finishLearningPrompt") {
    // Read into locals because the order in which call arguments are evaluated is unspecified;
    // this way `suppress`, `act` and then the prompt are checked in a fixed order.
    const bool suppress = flag(p, "suppress");
    const bool act = flag(p, "act");
    vm.finishLearningPrompt(parseLearningPrompt(p.at("prompt")), act, suppress);
  } else if (method == "desktopWidget.cancelProcessing") {
    vm.cancelProcessing();
  } else if (method == "desktopWidget.undoEdit") {
    vm.undoEdit();
  } else if (method == "desktopWidget.copyEditResult") {
    vm.copyEditResult();
  } else if (method == "desktopWidget.submitEditFeedback") {
    vm.submitEditFeedback(flag(p, "helpful"));
  } else if (method == "desktopWidget.useNewMicrophone") {
    // Read ahead of the call so that a bad revision is reported before a bad option id.
    const std::uint64_t revision = number(p, "promptRevision");
    vm.useNewMicrophone(text(p, "optionId"), revision);
  } else if (method == "desktopWidget.keepCurrentMicrophone") {
    const std::uint64_t revision = number(p, "promptRevision");
    vm.keepCurrentMicrophone(text(p, "optionId"), revision);
  } else if (method == "desktopWidget.dismissMicrophoneNotice") {
    vm.dismissMicrophoneNotice(number(p, "noticeId"));
  } else if (method == "desktopWidget.suppressBluetoothWarning") {
    vm.suppressBluetoothWarning(number(p, "noticeId"));
  } else if (method == "desktopWidget.activateWidgetAction") {
    // The one command whose reply carries data: the page is told which action was taken.
    return json{{"action", pageName(vm.activateWidgetAction(number(p, "noticeId")))}};
  } else if (method == "desktopWidget.requestFallbackCopy") {
    vm.requestFallbackCopy(text(p, "dictationId"));
  } else if (method == "desktopWidget.setExpanded") {
    vm.setExpanded(flag(p, "expanded"));
  } else {
    throw std::runtime_error("Unsupported Desktop Widget command");
  }
  // Says that the command was passed on, not that the view model changed anything.
  return json::object();
}

}  // namespace murmurquill
