#pragma once
// The fixed set of languages a user can dictate in, each with an English name and its own name.
//
// Contract
// 1. `languages` holds 99 entries, one per supported code, sorted by English name in plain
//    UTF-16 code-unit order; the list is built once and never changes after, so any thread may
//    read it without locks. Codes and English names are there from the constructor; the native
//    names are read from the locale data by the first call of `languages`, because naming every
//    language in itself opens each one's locale data, which then stays resident for the whole
//    day, while only the language pickers show those names. `codes` and `englishName` never
//    read them.
// 2. Codes are the speech service's and the "dictation.language" preference's, as they stand
//    ("jw", "haw" and "zh-TW" included); English names are the table's and all distinct.
// 3. A native name is the language named in itself by the locale data; a code the data do not
//    know, or a lookup that fails or gives nothing, leaves the code itself as the name.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

struct DictationLanguageEntry {
  std::string code;
  std::u16string englishName;
  std::u16string nativeName;
  friend bool operator==(const DictationLanguageEntry&, const DictationLanguageEntry&) = default;
};

class IDictationLanguageCatalog {
 public:
  virtual ~IDictationLanguageCatalog() = default;
  virtual const std::vector<DictationLanguageEntry>& languages() const = 0;
  // The codes in the catalogue's order, and a code's English name (nullopt: not in the
  // catalogue), without the native names; by default read from `languages`.
  virtual std::vector<std::string> codes() const;
  virtual std::optional<std::u16string> englishName(std::string_view code) const;
};

// A code's native name, or nullopt when there is none. The default asks the platform's locale
// data; tests give their own to play a failed lookup.
using NativeLanguageNameLookup = std::function<std::optional<std::u16string>(std::string_view code)>;
std::optional<std::u16string> systemNativeLanguageName(std::string_view code);

class WindowsDictationLanguageCatalog final : public IDictationLanguageCatalog {
 public:
  explicit WindowsDictationLanguageCatalog(NativeLanguageNameLookup lookup = systemNativeLanguageName);
  const std::vector<DictationLanguageEntry>& languages() const override;
  std::vector<std::string> codes() const override;
  std::optional<std::u16string> englishName(std::string_view code) const override;

 private:
  // Codes and English names from the constructor; each native name is written once, under
  // `nativeNamesOnce_`, before `languages` hands the list out.
  mutable std::vector<DictationLanguageEntry> languages_;
  NativeLanguageNameLookup lookup_;
  mutable std::once_flag nativeNamesOnce_;
};

// The codes of a catalogue, in its order.
std::vector<std::string> dictationLanguageCodes(const IDictationLanguageCatalog& catalog);

}  // namespace murmurquill
