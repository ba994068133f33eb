#include "platform/winui/HresultError.h"

#include <fmt/format.h>

#include "platform/core/Utf.h"

namespace murmurquill::platform::winui {

hresult_error::hresult_error(hresult code, std::u16string message)
    : std::runtime_error(narrow(message)), code_(code), message_(std::move(message)) {}

hresult_invalid_argument::hresult_invalid_argument(std::u16string message)
    : hresult_error(hr::invalidArg, std::move(message)) {}

xaml_parse_error::xaml_parse_error(std::u16string message, int line, int column)
    : hresult_error(hr::xamlParseFailed, widen(fmt::format("XAML line {}, column {}: ", line, column)) + message),
      line_(line),
      column_(column) {}

std::string narrow(std::u16string_view text) { return utf16ToUtf8(text).value_or(std::string()); }

std::u16string widen(std::string_view text) { return utf8ToUtf16(text).value_or(std::u16string()); }

}  // namespace murmurquill::platform::winui
