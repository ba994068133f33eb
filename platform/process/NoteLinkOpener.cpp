/*
 * Tests a note's link by length, scheme and characters, and passes it to the desktop's opener only
 * if it meets all three.
 */
#include "platform/process/NoteLinkOpener.h"

#include <algorithm>

#include "platform/process/SystemBrowser.h"

namespace murmurquill::platform::process {

bool isOpenableNoteLink(std::u16string_view target) noexcept {
  if (target.size() > maxNoteLinkUnits) return false;
  const bool scheme =
      target.starts_with(u"https://") || target.starts_with(u"http://") || target.starts_with(u"mailto:");
  if (!scheme) return false;
  // The first comparison covers the space and the control characters below it; characters from
  // 0x80 up are accepted.
  return std::none_of(target.begin(), target.end(), [](char16_t c) { return c <= 0x20 || c == 0x7f || c == u'"'; });
}

bool openNoteLink(std::u16string_view target) {
  if (!isOpenableNoteLink(target)) return false;
  return handToDesktopOpener(std::u16string(target));
}

}  // namespace murmurquill::platform::process
