#pragma once
// Opening a link of a note with the desktop's opener, as a click on a link in a note card does.
//
// Contract:
//  1. Only a target that begins with "https://", "http://" or "mailto:" (case-sensitive), is at
//     most `maxNoteLinkUnits` long and holds no space, control character or double quote is
//     handed on; anything else is answered false and nothing runs. Notes come from other devices,
//     so the target is checked here and not only where it was written.
//  2. The opener is the one `browserOpenerProgram` names, started directly (no shell) with the
//     target as its only argument, and answered as SystemBrowser answers it.
//  3. Blocks; call it off the UI thread.
//  4. A `ScopedNoteLinkScript` replaces the opener in this process and records what reached it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::process {

inline constexpr std::size_t maxNoteLinkUnits = 2048;

bool isOpenableNoteLink(std::u16string_view target) noexcept;
bool openNoteLink(std::u16string_view target);

class ScopedNoteLinkScript {
 public:
  explicit ScopedNoteLinkScript(std::function<bool(const std::u16string& target)> answer);
  ~ScopedNoteLinkScript();
  ScopedNoteLinkScript(const ScopedNoteLinkScript&) = delete;
  ScopedNoteLinkScript& operator=(const ScopedNoteLinkScript&) = delete;
  std::vector<std::u16string> opened() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill::platform::process
