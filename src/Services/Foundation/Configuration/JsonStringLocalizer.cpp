#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <unordered_map>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "platform/core/Utf.h"

namespace murmurquill {

struct JsonStringLocalizer::Impl {
  std::unordered_map<std::string, std::u16string> texts;
};

JsonStringLocalizer::JsonStringLocalizer(const std::filesystem::path& catalog) : impl(std::make_unique<Impl>()) {
  std::ifstream in(catalog, std::ios::binary);
  if (in.fail() || in.bad()) throw std::runtime_error("Localization catalog is missing");
  // A folder opens as a stream on this platform but cannot be read: the same failure.
  std::error_code ec;
  if (std::filesystem::is_directory(catalog, ec)) throw std::runtime_error("Localization catalog is missing");
  const auto document = nlohmann::json::parse(in, nullptr, true, false);
  // A top level that is not an object has no members to take; iterating it would treat an array's
  // elements or a scalar as values without names, so it is refused as a type error.
  if (!document.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + document.type_name(),
                                             &document);
  }
  for (const auto& [key, value] : document.items()) {
    // The parser has checked the file's strings: they are well-formed UTF-8.
    impl->texts.insert_or_assign(key, platform::utf8ToUtf16OrThrow(value.get<std::string>()));
  }
}

JsonStringLocalizer::~JsonStringLocalizer() = default;

std::u16string JsonStringLocalizer::localize(std::string_view key) const {
  const auto found = impl->texts.find(std::string(key));
  if (found != impl->texts.end()) return found->second;
  // An unknown key is shown as itself; keys are the program's own ASCII names.
  return platform::utf8ToUtf16(key).value_or(std::u16string());
}

}  // namespace murmurquill
