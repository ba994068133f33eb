#pragma once
// What the About window shows: one record of localized texts, made once by the composition root
// (`aboutWindowTexts` in AboutWindowTexts.h). The window has nothing to change, so the record is
// its whole page model.

#include <string>

namespace murmurquill {

struct AboutWindowTexts {
  std::u16string title;
  std::u16string productName;
  std::u16string versionText;    // "About_Version", every "{0}" the application version
  std::u16string copyrightText;  // "About_Copyright", every "{0}" the current local year
  friend bool operator==(const AboutWindowTexts&, const AboutWindowTexts&) = default;
};

}  // namespace murmurquill
