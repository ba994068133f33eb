// The clipboard strip's page parameters as the widget session reads them: one JSON document from
// the page, its members read as the prompt answer and the clip selection read them.
//
// Besides memory and undefined-behaviour faults, a finding is: an error other than the JSON
// library's, a value matched as a serial or generation that is not that exact whole number, or a
// number read as a count that is not the number's whole part (or one read from a negative, NaN,
// infinite or out-of-range number).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"

namespace {

using nlohmann::json;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "widget_clipboard_parameters: %s: %s\n", what, detail.c_str());
  std::abort();
}

void checkMatch(const json& value, std::uint64_t expected) {
  if (!murmurquill::widgetNumberEquals(value, expected)) return;
  const bool exact = (value.is_number_unsigned() && value.get<std::uint64_t>() == expected) ||
                     (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                      static_cast<std::uint64_t>(value.get<std::int64_t>()) == expected) ||
                     (value.is_number_float() && value.get<double>() == static_cast<double>(expected));
  if (!exact) finding("matched a value that is not the number", value.dump());
}

void checkWholeNumber(const json& value) {
  std::optional<std::uint64_t> read;
  try {
    read = murmurquill::widgetWholeNumber(value);
  } catch (const json::exception&) {
    if (value.is_number()) finding("a number refused with the library's error", value.dump());
    return;
  } catch (const std::exception& error) {
    finding("an error other than the library's", error.what());
  }
  if (!read) return;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!(number >= 0.0) || !(number < 18446744073709551616.0)) finding("read a number out of range", value.dump());
    if (static_cast<double>(*read) > number || number - static_cast<double>(*read) >= 1.0) {
      finding("read other than the whole part", value.dump());
    }
  } else if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    finding("read a negative integer", value.dump());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json params = json::parse(data, data + size, nullptr, false);
  if (params.is_discarded()) return 0;
  for (const std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, ~std::uint64_t{0}}) {
    checkMatch(params, expected);
    if (params.is_object()) {
      for (const auto& [key, value] : params.items()) checkMatch(value, expected);
    }
    if (expected == 0) {
      checkWholeNumber(params);
      if (params.is_object() || params.is_array()) {
        for (const auto& [key, value] : params.items()) checkWholeNumber(value);
      }
    }
    try {
      (void)murmurquill::selectClipGenerationMatches(params, expected);
    } catch (const json::exception&) {
    } catch (const std::exception& error) {
      finding("an error other than the library's", error.what());
    }
  }
  for (const char* key : {"action", "id"}) {
    try {
      (void)murmurquill::requiredClipboardText(params, key);
    } catch (const json::exception&) {
    } catch (const std::exception& error) {
      finding("an error other than the library's", error.what());
    }
  }
  return 0;
}
