#pragma once
// What the welcome screen shows and can do: its texts, and Continue, which hands the root window
// back the content-command number the screen was made with (a click that arrives after the
// content changed is refused there). The root window's view model makes the record.

#include <cstdint>
#include <functional>
#include <string>

namespace murmurquill {

struct WelcomeUiState {
  std::u16string productName;
  std::u16string illustrationAccessibleName;
  std::u16string continueLabel;
  friend bool operator==(const WelcomeUiState&, const WelcomeUiState&) = default;
};

// Continue, carrying the content-command number.
using WelcomeContinueCommand = std::function<void(std::uint64_t contentCommand)>;

}  // namespace murmurquill
