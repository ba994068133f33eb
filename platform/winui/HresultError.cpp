#include "platform/winui/HresultError.h"

#include <fmt/format.h>

#include "platform/core/Utf.h"

namespace murmurquill::platform::winui {

// The base is initialized before the members, so `message` is converted to UTF-8 for `what()`
// before it is moved into `message_`.
hresult_error::hresult_error(hresult code, std::u16string message)
    : std::runtime_error(utf16ToUtf8(message).value_or("(message not UTF-16)")),
      code_(code),
      message_(std::move(message)) {}

hresult_invalid_argument::hresult_invalid_argument(std::u16string message)
    : hresult_error(hr::invalidArg, std::move(message)) {}

xaml_parse_error::xaml_parse_error(std::u16string message, int line, int column)
    : hresult_error(hr::xamlParseFailed,
                    utf8ToUtf16OrThrow(fmt::format("XAML line {}, column {}: ", line, column)) + message),
      line_(line),
      column_(column) {}

}  // namespace murmurquill::platform::winui
