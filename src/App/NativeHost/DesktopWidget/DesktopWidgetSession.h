#pragma once
// One open widget page bound to the application: it owns the widget's view model, turns each of
// its UI states into the page event "desktopWidget.stateChanged" (the whole view-state document)
// on the UI thread, shows or hides the host window by the state, sends the dictionary navigation
// a state asks for, streams the microphone level as "desktopWidget.audioLevel" and runs the page's
// view-model commands.
//
// 1. States written before `activate` are kept, the newest only; `activate` sends it once. After
//    that every state goes out as it is written, in order (a state is sent under the session's
//    lock).
// 2. `close` (idempotent, any thread but the level pump's) ends the pump, detaches the dispatcher
//    and closes the view model: nothing reaches the page afterwards.
// 3. Opened with the page's "platform" object, the session attaches the host window it names and
//    places it (DesktopWidgetWindowAttachment.h); "desktopWidget.dragBegin" and
//    "desktopWidget.dragEnded" drag it, and the host reaches the same placement through the
//    registry. Without that object the session only shows and hides `window`.
// 4. With the clipboard-sync runtime the session observes it on the UI thread: a history change
//    drops the prompt, outstanding copy results and the clip map and sends
//    "desktopWidget.clearClipboard"; waiting transfers offer the introduction, a delivered clip the
//    delivery prompt naming its device's platform. The observer is dropped first thing at close.
// 5. The clipboard submenu ("desktopWidget.clipboardMenu"), its thumbnails, a clip's selection
//    and the prompts' answers run against the sync only while it permits sync; any other refusal is
//    silent with a null result, apart from the copy-result toast. Thumbnails arrive on the history
//    service's worker and are sent under the session's lock unless it closed; a copy result is
//    shown only for the newest copy with no history change since.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

namespace murmurquill {

// Where the session's output goes (the native widget view).
class IHostEventSink {
 public:
  virtual ~IHostEventSink() = default;
  virtual void onHostEvent(const std::string& viewSessionId, std::uint64_t generation, const std::string& event,
                           const nlohmann::json& payload) = 0;
  virtual void onApplicationRequest(const std::string& method, const nlohmann::json& params) = 0;
};

class IWidgetClipboardSync;

struct DesktopWidgetSessionServices {
  DesktopWidgetServices viewModel;
  std::shared_ptr<ILearnedDictationLanguages> learnedLanguages;  // may be null
  ISerialExecutor& uiExecutor;
  std::uint64_t window = 0;  // the host window shown and hidden with the widget; 0: none
  // The sync holds the runtime weakly: the application ends its clipboard sync with the signed-in
  // runtime, which may come before the widget's sessions close. Null: no clipboard sync.
  std::shared_ptr<IWidgetClipboardSync> clipboard = {};
};

// On the UI thread. The sink and the services outlive the session. `platformParams`: the "platform"
// object of "view.open" with the host's "hwnd"; its errors fail the open.
std::shared_ptr<IViewSession> createDesktopWidgetSession(const std::string& viewSessionId, std::uint64_t generation,
                                                         IHostEventSink& sink, DesktopWidgetSessionServices services,
                                                         const nlohmann::json* platformParams = nullptr);

}  // namespace murmurquill
