#pragma once
// The launcher's own texts for the user, one row per interface language it ships ("en-US" for
// any other tag), and the caption of every box it shows.

#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::launcher {

inline constexpr std::u16string_view launcherBoxCaption = u"Murmur Quill";

struct LauncherTexts {
  std::u16string_view restoreFailure;
  std::u16string_view updateFailure;
  // The restart box's text when the last start failed because the system refused it a thread.
  std::u16string_view threadStartRefused;
};

const LauncherTexts& launcherTextsFor(std::string_view languageTag);

// A language tag as one of the shipped ones ("en-US", "pt-BR", "zh-Hans"), or empty when it is
// none of them: "en-*" is English; "pt" and "pt-BR" Portuguese; "zh" with the script "Hans", or
// without a script outside Taiwan, Hong Kong and Macau, simplified Chinese. Case does not count;
// a tag of other characters, or with an empty or over-long subtag, is refused.
std::string supportedLanguageOf(std::string_view tag);
// The first of the user's languages (most preferred first) that is shipped; "en-US" without one.
std::string launcherLanguageFor(const std::vector<std::string>& preferred);
// The shipped language of the user's interface languages, under which every window of the
// launcher and the installer chooses its texts: the default interface language when it is
// shipped, else the first shipped one of the preferred list (`launcherLanguageFor`).
std::string preferredUiLanguage();
// The row of the user's preferred interface language.
const LauncherTexts& launcherTexts();

}  // namespace murmurquill::launcher
