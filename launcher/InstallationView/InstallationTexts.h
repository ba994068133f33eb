#pragma once
// The installation window's 28 texts in each language it speaks: English (the default),
// Chinese (simplified) and Portuguese (Brazil).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace murmurquill::launcher {

inline constexpr std::size_t installationTextCount = 28;
using InstallationTexts = std::array<std::u16string_view, installationTextCount>;

// The table for a language tag: "zh-Hans" (and "zh-CN", "zh-SG", "zh"), "pt-BR" (and "pt"),
// English for anything else.
const InstallationTexts& installationTexts(std::string_view language);
const InstallationTexts& englishInstallationTexts();

}  // namespace murmurquill::launcher
