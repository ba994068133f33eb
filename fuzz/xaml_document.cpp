// Markup text, as UTF-16 (see FuzzText.h), through the document reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzText.h"

#include "platform/winui/XamlDocument.h"
#include "platform/winui/HresultError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = murmurquill::fuzz::unitsFromBytes(data, size);
  try {
    (void)murmurquill::platform::winui::parseXamlDocument(text);
  } catch (const murmurquill::platform::winui::hresult_error&) {
  }
  return 0;
}
