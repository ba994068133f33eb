/*
 * Builds the language catalogue from a fixed table and fills in each language's own name later, on
 * the first call that asks for the full list. The constructor copies the table's codes and English
 * names and sorts them. From then on the order is fixed, and the single later write touches only
 * the native names. Lookups by code and the list of codes read the entries directly, so they never
 * trigger the naming.
 */
#include "Services/DictationLanguages/DictationLanguageCatalog.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "platform/core/LocaleText.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// The views point at string literals, so the table itself allocates nothing; entries take their
// own copies.
struct LanguageRow {
  std::string_view code;
  std::string_view englishName;
};

// In the order the speech service lists its languages; the catalogue sorts them by name.
constexpr std::array<LanguageRow, 99> kLanguageRows{{
    {"en", "English"},    {"zh", "Chinese"},     {"zh-TW", "Chinese (Traditional)"},
    {"de", "German"},     {"es", "Spanish"},     {"ru", "Russian"},
    {"ko", "Korean"},     {"fr", "French"},      {"ja", "Japanese"},
    {"pt", "Portuguese"}, {"tr", "Turkish"},     {"pl", "Polish"},
    {"ca", "Catalan"},    {"nl", "Dutch"},       {"ar", "Arabic"},
    {"sv", "Swedish"},    {"it", "Italian"},     {"id", "Indonesian"},
    {"hi", "Hindi"},      {"fi", "Finnish"},     {"vi", "Vietnamese"},
    {"he", "Hebrew"},     {"uk", "Ukrainian"},   {"el", "Greek"},
    {"ms", "Malay"},      {"cs", "Czech"},       {"ro", "Romanian"},
    {"da", "Danish"},     {"hu", "Hungarian"},   {"ta", "Tamil"},
    {"no", "Norwegian"},  {"th", "Thai"},        {"ur", "Urdu"},
    {"hr", "Croatian"},   {"bg", "Bulgarian"},   {"lt", "Lithuanian"},
    {"la", "Latin"},      {"mi", "Maori"},       {"ml", "Malayalam"},
    {"cy", "Welsh"},      {"sk", "Slovak"},      {"te", "Telugu"},
    {"fa", "Persian"},    {"lv", "Latvian"},     {"bn", "Bengali"},
    {"sr", "Serbian"},    {"az", "Azerbaijani"}, {"sl", "Slovenian"},
    {"kn", "Kannada"},    {"et", "Estonian"},    {"mk", "Macedonian"},
    {"br", "Breton"},     {"eu", "Basque"},      {"is", "Icelandic"},
    {"ne", "Nepali"},     {"mn", "Mongolian"},   {"bs", "Bosnian"},
    {"kk", "Kazakh"},     {"sq", "Albanian"},    {"sw", "Swahili"},
    {"gl", "Galician"},   {"mr", "Marathi"},     {"pa", "Punjabi"},
    {"si", "Sinhala"},    {"km", "Khmer"},       {"sn", "Shona"},
    {"yo", "Yoruba"},     {"so", "Somali"},      {"af", "Afrikaans"},
    {"oc", "Occitan"},    {"ka", "Georgian"},    {"be", "Belarusian"},
    {"tg", "Tajik"},      {"sd", "Sindhi"},      {"gu", "Gujarati"},
    {"am", "Amharic"},    {"yi", "Yiddish"},     {"lo", "Lao"},
    {"uz", "Uzbek"},      {"fo", "Faroese"},     {"ht", "Haitian Creole"},
    {"ps", "Pashto"},     {"tk", "Turkmen"},     {"nn", "Nynorsk"},
    {"mt", "Maltese"},    {"sa", "Sanskrit"},    {"lb", "Luxembourgish"},
    {"my", "Myanmar"},    {"bo", "Tibetan"},     {"tl", "Tagalog"},
    {"mg", "Malagasy"},   {"as", "Assamese"},    {"tt", "Tatar"},
    {"haw", "Hawaiian"},  {"ln", "Lingala"},     {"ha", "Hausa"},
    {"ba", "Bashkir"},    {"jw", "Javanese"},    {"su", "Sundanese"},
}};

}  // namespace

// Two steps, either of which can end without a name: the code is first resolved to a locale name,
// and that locale is then asked for its language. An empty result makes the catalogue fall back to
// the code.
std::optional<std::u16string> systemNativeLanguageName(std::string_view code) {
  const auto resolved = platform::resolveLocaleName(code);
  if (!resolved) return std::nullopt;
  return platform::nativeLanguageName(*resolved);
}

// The default goes through `languages`, so an implementation that names its entries lazily has to
// override this to avoid that work.
std::vector<std::string> IDictationLanguageCatalog::codes() const {
  std::vector<std::string> out;
  out.reserve(languages().size());
  for (const auto& entry : languages()) out.push_back(entry.code);
  return out;
}

// Codes match exactly, case included: "zh-TW" is found, "zh-tw" is not.
std::optional<std::u16string> IDictationLanguageCatalog::englishName(std::string_view code) const {
  for (const auto& entry : languages()) {
    if (entry.code == code) return entry.englishName;
  }
  return std::nullopt;
}

WindowsDictationLanguageCatalog::WindowsDictationLanguageCatalog(NativeLanguageNameLookup lookup)
    : lookup_(std::move(lookup)) {
  languages_.reserve(kLanguageRows.size());
  // The array's size is written by hand: a row beyond it does not compile, while a size larger
  // than the rows would add entries with an empty code and name.
  for (const auto& row : kLanguageRows) {
    DictationLanguageEntry entry;
    entry.code = std::string(row.code);
    entry.englishName = platform::utf8ToUtf16OrThrow(row.englishName);
    languages_.push_back(std::move(entry));
  }
  // Compares code units, not by the rules of a locale, so the order is the same on every machine.
  // "Chinese" comes before "Chinese (Traditional)" because a prefix sorts first. The names are
  // distinct, so it does not matter that std::sort may reorder equals.
  std::sort(languages_.begin(), languages_.end(), [](const DictationLanguageEntry& a, const DictationLanguageEntry& b) {
    return a.englishName < b.englishName;
  });
}

const std::vector<DictationLanguageEntry>& WindowsDictationLanguageCatalog::languages() const {
  // Callers that arrive while the names are being filled wait here until they are done. The lookup
  // must not call `languages` on this same catalogue, since that would enter the once-flag again
  // from inside its own call.
  std::call_once(nativeNamesOnce_, [this] {
    for (DictationLanguageEntry& entry : languages_) {
      // Whatever the lookup gives is checked here: nothing, an empty name or a throw all leave
      // the code, so no entry goes without a name. Out of memory leaves the flag unset, and the
      // next call names them all again.
      std::optional<std::u16string> native;
      // An empty function is allowed and leaves every entry with its code as the native name.
      if (lookup_) {
        try {
          native = lookup_(entry.code);
        } catch (const std::bad_alloc&) {
          throw;
        } catch (...) {
          native.reset();
        }
      }
      // For "haw" with no name found, the native name becomes u"haw".
      entry.nativeName = native && !native->empty() ? std::move(*native) : platform::utf8ToUtf16OrThrow(entry.code);
    }
  });
  return languages_;
}

// Reads the member and not `languages`, which keeps the locale data closed. It can run beside the
// naming, which changes neither the codes nor the list's size or order.
std::vector<std::string> WindowsDictationLanguageCatalog::codes() const {
  std::vector<std::string> out;
  out.reserve(languages_.size());
  for (const auto& entry : languages_) out.push_back(entry.code);
  return out;
}

// Overridden for the same reason as `codes`: the inherited version would name every language just
// to find one English name.
std::optional<std::u16string> WindowsDictationLanguageCatalog::englishName(std::string_view code) const {
  for (const auto& entry : languages_) {
    if (entry.code == code) return entry.englishName;
  }
  return std::nullopt;
}

std::vector<std::string> dictationLanguageCodes(const IDictationLanguageCatalog& catalog) { return catalog.codes(); }

}  // namespace murmurquill
