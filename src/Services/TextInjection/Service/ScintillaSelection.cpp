/*
 * Identifies the focused Scintilla window of a notepad++ target and asks it for its selection with
 * six timed messages, giving up at the first answer that is missing or unsuitable. The checks of
 * application, owner process and window class come first, so no message goes to a foreign window.
 */
#include "Services/TextInjection/Service/ScintillaSelection.h"

#include <chrono>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/FocusActivity.h"
#include "platform/input/Input.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill {

namespace {

constexpr std::uint32_t sciGetSelections = 2570;
constexpr std::uint32_t sciGetSelectionMode = 2423;
constexpr std::uint32_t sciGetCodePage = 2137;
constexpr std::uint32_t sciGetDocPointer = 2357;
constexpr std::uint32_t sciGetSelectionStart = 2143;
constexpr std::uint32_t sciGetSelectionEnd = 2145;
constexpr auto messageTimeout = std::chrono::milliseconds(20);

}  // namespace

std::optional<ScintillaSelection> readScintillaSelection(const TargetSnapshot& target) {
  if (!target.nativeFocus || appIdentityKey(target.application) != "notepad++.exe") return std::nullopt;
  const WindowHandle window = effectiveFocusWindow(*target.nativeFocus);
  const auto owner = window != 0 ? platform::input::windowThreadProcessId(window) : std::nullopt;
  // The focused window must still belong to the process in the snapshot, and the message numbers
  // have their meaning only for a Scintilla window.
  if (!owner || owner->processId != target.application.processId ||
      platform::uia::windowClassName(window, 32) != u"Scintilla") {
    return std::nullopt;
  }
  const auto ask = [window](std::uint32_t message) {
    return platform::uia::sendMessageTimeout(window, message, 0, 0, messageTimeout);
  };
  const auto selections = ask(sciGetSelections);
  // Giving up here limits a hung window to one 20 ms timeout; six slow answers can take up to
  // about 120 ms.
  if (!selections || *selections != 1) return std::nullopt;
  const auto mode = ask(sciGetSelectionMode);
  if (!mode || *mode != 0) return std::nullopt;
  const auto codePage = ask(sciGetCodePage);
  if (!codePage || *codePage != 65001) return std::nullopt;
  const auto document = ask(sciGetDocPointer);
  if (!document || *document == 0) return std::nullopt;
  const auto start = ask(sciGetSelectionStart);
  if (!start) return std::nullopt;
  const auto end = ask(sciGetSelectionEnd);
  // Start 4 and end 4 is a bare caret and is refused. A start of at least 0 and below the end also
  // keeps both casts to unsigned exact.
  if (!end || *start < 0 || *start >= *end) return std::nullopt;
  ScintillaSelection selection;
  selection.documentPointer = static_cast<std::uint64_t>(*document);
  selection.start = static_cast<std::uint64_t>(*start);
  selection.end = static_cast<std::uint64_t>(*end);
  return selection;
}

}  // namespace murmurquill
