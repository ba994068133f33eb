#pragma once
// Where the selection of a notepad++ editor lies, asked of its Scintilla window by message, so that
// a selection read earlier can be recognised as unchanged. Worker-thread code; never throws.

#include <optional>

#include "Services/Focus/TargetRecords.h"

namespace murmurquill {

// The document pointer, start and end (bytes) of the one plain selection of the focused Scintilla
// window of a notepad++ target with a UTF-8 document; nothing otherwise (another application, a
// multiple or rectangular selection, another code page, an empty selection, a window that does not
// answer within 20 ms). `text` stays empty.
std::optional<ScintillaSelection> readScintillaSelection(const TargetSnapshot& target);

}  // namespace murmurquill
