#pragma once
// A scripted desktop for tests of text going into other applications: an editor of another
// application in front (a ScriptedField whose keys, clipboard and accessibility tree are live),
// its process facts and native focus, focus tracking switched on, and the snapshot a capture of it
// would have made.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusTestSupport.h"
#include "Services/Focus/TargetRecords.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/uia/AutomationTestControl.h"
#include "platform/uia/ScriptedField.h"

namespace murmurquill::testing {

class DeliveryDesktop {
 public:
  DeliveryDesktop() {
    setFocusHookActive(true);
    setInputHooksActive(true);
  }
  ~DeliveryDesktop() {
    field.reset();
    setFocusHookActive(false);
    setInputHooksActive(false);
  }

  // An editor of another application, in front with its field focused.
  platform::uia::ScriptedField& openEditor(platform::uia::ScriptedFieldOptions options = {},
                                           std::u16string imagePath = u"C:\\Apps\\editor.exe") {
    field = std::make_unique<platform::uia::ScriptedField>(desktop.input, automation, clipboard, options);
    desktop.windows.setProcess(options.processId, platform::uia::ScriptedProcess{imagePath, std::nullopt});
    platform::uia::WindowFacts facts;
    facts.className = u"EditorWindow";
    desktop.windows.setWindowFacts(field->window(), facts);
    desktop.focusInside(field->window(), field->window());
    field->focus();
    return *field;
  }

  // The snapshot the capture at the start of a dictation would have made of the editor.
  TargetSnapshot snapshot(const SessionId& session) const {
    TargetSnapshot s;
    s.sessionId = session;
    s.application = resolveApplicationIdentity(field->window());
    s.window = field->window();
    s.targetId = formatTargetId(s.application.processId, s.window);
    std::string key = "uia:";
    const auto id = field->runtimeId();
    for (std::size_t i = 0; i < id.size(); ++i) key += (i ? "." : "") + std::to_string(id[i]);
    s.elementKey = key;
    s.traits.editability = Editability::editable;
    s.traits.acceptsKeyboard = true;
    s.nativeFocus = readNativeFocusState(s.window);
    return s;
  }

  std::uint32_t processId() const { return platform::input::windowThreadProcessId(field->window())->processId; }

  focustest::ScriptedDesktop desktop;
  platform::uia::AutomationTestControl automation;
  platform::clipboard::ClipboardTestControl clipboard;
  std::unique_ptr<platform::uia::ScriptedField> field;
};

}  // namespace murmurquill::testing
