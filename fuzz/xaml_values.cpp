// Attribute values of markup: typed values (colours, thicknesses, corner radii, grid lengths,
// durations, points, numbers) and markup extensions, as UTF-16 (see FuzzText.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzText.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/MarkupExtension.h"
#include "platform/winui/ValueParsers.h"

namespace {

template <class Parse>
void tryParse(Parse parse) {
  // Malformed values are reported as errors of the platform's kind; nothing else may escape.
  try {
    parse();
  } catch (const murmurquill::platform::winui::hresult_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace winui = murmurquill::platform::winui;
  const std::u16string text = murmurquill::fuzz::unitsFromBytes(data, size);
  tryParse([&] { (void)winui::parseMarkupValue(text); });
  tryParse([&] { (void)winui::parseDouble(text); });
  tryParse([&] { (void)winui::parseSize(text); });
  tryParse([&] { (void)winui::parseInt(text); });
  tryParse([&] { (void)winui::parseBool(text); });
  tryParse([&] { (void)winui::parseColor(text); });
  tryParse([&] { (void)winui::parseThickness(text); });
  tryParse([&] { (void)winui::parseCornerRadius(text); });
  tryParse([&] { (void)winui::parseGridLength(text); });
  tryParse([&] { (void)winui::parseDuration(text); });
  tryParse([&] { (void)winui::parsePoint(text); });
  return 0;
}
