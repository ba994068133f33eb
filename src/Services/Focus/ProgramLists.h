#pragma once
// The built-in lists of programs that decide how a target is treated: terminals, chat
// applications, browsers, text and code editors and password managers. Each list holds the
// Windows image names and, beside them, the Linux programs that play the same part: their
// executable names (the application key of a Linux process is its /proc executable's file name,
// lower-cased) and, for terminals, the classes of their windows (WM_CLASS), since some run under
// an interpreter whose executable tells nothing. Keys are compared exactly, as given lower-case.
// Pure; callable on any thread.

#include <string_view>

#include "Services/Focus/TargetRecords.h"

namespace murmurquill {

bool isTerminalProgram(std::string_view appKey);
// `windowClass`: lower-cased.
bool isTerminalWindowClass(std::string_view windowClass);
bool isChatProgram(std::string_view appKey);
// `imageName`: the executable's lower-cased file name.
bool isBrowserProgram(std::string_view imageName);
bool isPasswordManagerProgram(std::string_view appKey);
// A plain text editor (the field role "document").
bool isDocumentEditorProgram(std::string_view appKey);
// A code editor (the field role "code_app").
bool isCodeEditorProgram(std::string_view appKey);

// Whether the focused target is a terminal: its program or its window's class is a terminal's,
// or its element says so (an accessibility role or class of a terminal). A terminal takes the
// paste chord with Shift and must never get a Ctrl+C, which interrupts what runs in it.
bool isTerminalTarget(const TargetSnapshot& snapshot);
// Whether the target is a terminal whose paste keys (Shift+Insert) insert the primary selection
// and not the clipboard: the xterm and rxvt families and st, by program or window class.
bool pastesOnlyPrimarySelection(const TargetSnapshot& snapshot);

}  // namespace murmurquill
