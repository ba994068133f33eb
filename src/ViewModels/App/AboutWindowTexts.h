#pragma once
// The texts of the About window: its title, the product name, the version line and the
// copyright line with the current local year.

#include <string>

namespace murmurquill {

class IStringLocalizer;

struct AboutWindowTexts {
  std::u16string title;
  std::u16string productName;
  std::u16string versionText;    // "About_Version", every "{0}" the application version
  std::u16string copyrightText;  // "About_Copyright", every "{0}" the current local year
};

AboutWindowTexts aboutWindowTexts(const IStringLocalizer& localizer);

// Echoes every key; for a shell without a catalogue.
const IStringLocalizer& keyEchoLocalizer();

}  // namespace murmurquill
