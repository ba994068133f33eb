#pragma once
// What the General section's source files share and nobody else includes.

#include <exception>
#include <string_view>
#include <utility>

#include "Views/Settings/General/GeneralSettingsView.h"

namespace murmurquill {

// One line in the diagnostic log for a command the view model refused.
void writeGeneralSettingsFailure(const char* what, std::string_view message) noexcept;
// A switch without its on and off texts, 40 wide.
void compactSwitch(platform::winui::ToggleSwitch& toggle);

template <class Fn>
void GeneralSettingsView::runCommand(const char* what, Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception& error) {
    writeGeneralSettingsFailure(what, error.what());
  } catch (...) {
    writeGeneralSettingsFailure(what, "unknown failure");
  }
}

}  // namespace murmurquill
