#pragma once
// The texts of the About window: its title, the product name, the version line and the
// copyright line with the current local year.

#include "ViewModels/App/AboutWindowPageModel.h"

namespace murmurquill {

class IStringLocalizer;

AboutWindowTexts aboutWindowTexts(const IStringLocalizer& localizer);

// Echoes every key; for a shell without a catalogue.
const IStringLocalizer& keyEchoLocalizer();

}  // namespace murmurquill
