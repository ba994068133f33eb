#pragma once
// Which application owns a window: its process, image path, display name and, for packaged
// applications, the AppUserModelID (also when the window belongs to the system's frame host); and
// the stable application key that many parts of the system compare with fixed names.
//
// Contract:
//  1. Free functions, callable on any thread; none reports an error: a failed system read leaves
//     its field empty (or the display name at its default).
//  2. Keys are exact byte strings: "notepad++.exe" for that editor, lower-case executable names
//     otherwise, the AppUserModelID (case kept) for applications inside the frame host.
//  3. Display names of packaged applications are cached process-wide (at most 64, cleared whole
//     when full); failed lookups are not remembered.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/AsciiCase.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill {

using WindowHandle = platform::uia::WindowHandle;

struct ApplicationIdentity {
  std::uint32_t processId = 0;
  std::u16string executablePath;
  std::u16string displayName;
  std::string normalizedExecutablePath;  // UTF-8, ASCII letters lower-cased
  std::string appUserModelId;            // UTF-8; empty for ordinary desktop applications

  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

ApplicationIdentity resolveApplicationIdentity(WindowHandle window);

// The stable key of the application, UTF-8; empty when none can be formed.
std::string appIdentityKey(const ApplicationIdentity& identity);
// The backend's name of an application key ("windows.notepad-plus-plus" for "notepad++.exe").
std::string canonicalApplicationName(std::string_view key);

std::u16string applicationUserModelIdForProcess(std::uint32_t processId);
std::u16string imagePathForProcessId(std::uint32_t processId);
std::u16string windowAppUserModelId(WindowHandle window);
std::u16string packagedApplicationDisplayName(std::u16string_view appUserModelId);
bool isApplicationFrameWindow(WindowHandle window);

// The display name of an ordinary executable: the stem of the path's last component
// ("Unknown application" for an empty path).
std::u16string defaultDisplayName(std::u16string_view executablePath);

// Lower-cases ASCII A-Z only, leaving every other byte or unit as it is.
using platform::asciiLower;

}  // namespace murmurquill
