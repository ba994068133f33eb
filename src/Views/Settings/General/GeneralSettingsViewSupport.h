#pragma once
// What the General section's source files share and nobody else includes.

#include <exception>
#include <string_view>
#include <utility>

#include "Views/Settings/General/GeneralSettingsView.h"

namespace murmurquill {

// A switch without its on and off texts, 40 wide.
void compactSwitch(platform::winui::ToggleSwitch& toggle);

template <class Fn>
void GeneralSettingsView::runCommand(const char* what, Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception& error) {
    viewModel_->reportRefusedCommand(what, error.what());
  } catch (...) {
    // Not a standard exception: the failure is logged without a reason of its own.
    viewModel_->reportRefusedCommand(what, "unknown failure");
  }
}

}  // namespace murmurquill
