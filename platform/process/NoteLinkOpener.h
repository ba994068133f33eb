#pragma once
// Opening a link of a note with the desktop's opener, as a click on a link in a note card does.
//
// Contract:
//  1. Only a target that begins with "https://", "http://" or "mailto:" (case-sensitive), is at
//     most `maxNoteLinkUnits` long and holds no space, control character or double quote is
//     handed on; anything else is answered false and nothing runs. Notes come from other devices,
//     so the target is checked here and not only where it was written.
//  2. The target goes where SystemBrowser's launches go (`handToDesktopOpener`): the opener that
//     `browserOpenerProgram` names, started directly (no shell) with the target as its only
//     argument, or the process's `ScopedBrowserLaunchScript`, which records what reached it.
//  3. Blocks; call it off the UI thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace murmurquill::platform::process {

inline constexpr std::size_t maxNoteLinkUnits = 2048;

bool isOpenableNoteLink(std::u16string_view target) noexcept;
bool openNoteLink(std::u16string_view target);

}  // namespace murmurquill::platform::process
