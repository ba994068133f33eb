#pragma once
// The UI language of the shell: one of "en-US", "zh-Hans", "pt-BR", from a command-line tag or the
// user's system UI languages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

// Maps a language tag onto a supported UI language, or onto the empty text when none fits.
std::u16string normalizeUiLanguage(std::u16string_view tag);

// The command-line form: the tag lower-cased must be exactly "en-us", "zh-hans" or "pt-br";
// nullopt for anything else (the empty tag included).
std::optional<std::u16string> commandLineUiLanguage(std::u16string_view tag);

// The user's UI languages as the system reports them: the default UI language's locale name
// and the preferred UI languages in order.
struct SystemUiLanguages {
  std::u16string defaultName;
  std::vector<std::u16string> preferred;
};

// Default name first, then the preferred ones; the first that normalises wins; else "en-US".
std::u16string chooseSystemUiLanguage(const SystemUiLanguages& languages);

// Reads the user's UI languages from the locale settings of this session (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), in the limits the callers expect (a default name of at most 85 units).
SystemUiLanguages readSystemUiLanguages();

}  // namespace murmurquill
