#pragma once
// User-visible texts by stable key ("Notes_SaveFailed"), in one UI language.
//
// Contract:
// 1. `JsonStringLocalizer` reads its catalogue once, in the constructor: a UTF-8 JSON object
//    whose members are key → text. It knows nothing of languages or fallbacks; the caller picks
//    the file ("<ui language>.json", or "en-US.json").
// 2. `localize` returns the catalogue's text, or the key itself in UTF-16 when the catalogue has
//    no such key (so an untranslated text shows as its key). Lookup is by exact bytes.
// 3. After construction the localizer is read-only: any number of threads may call `localize`.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace murmurquill {

class IStringLocalizer {
 public:
  virtual ~IStringLocalizer() = default;
  virtual std::u16string localize(std::string_view key) const = 0;
};

class JsonStringLocalizer final : public IStringLocalizer {
 public:
  // Throws std::runtime_error("Localization catalog is missing") when the file cannot be opened,
  // the JSON parser's error for malformed JSON, and the JSON library's type error
  // ("type must be string, but is <type>") for a member whose value is not a string.
  explicit JsonStringLocalizer(const std::filesystem::path& catalog);
  ~JsonStringLocalizer() override;

  std::u16string localize(std::string_view key) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace murmurquill
