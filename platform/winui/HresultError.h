#pragma once
// The error model of the UI layer: every failing call of the element tree, the resource system
// or the markup loader throws an `hresult_error` that carries the status number callers branch
// on and a message that says what went wrong (and, for markup, where).

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::winui {

class hresult_error : public std::runtime_error {
 public:
  hresult_error(hresult code, std::u16string message);
  hresult code() const noexcept { return code_; }
  // The message as the caller gave it, UTF-16.
  const std::u16string& message() const noexcept { return message_; }

 private:
  hresult code_;
  std::u16string message_;
};

// E_INVALIDARG with a message.
class hresult_invalid_argument : public hresult_error {
 public:
  explicit hresult_invalid_argument(std::u16string message);
};

// A failed markup load: E_XAMLPARSEFAILED with the line and column of the offending node.
class xaml_parse_error : public hresult_error {
 public:
  xaml_parse_error(std::u16string message, int line, int column);
  int line() const noexcept { return line_; }
  int column() const noexcept { return column_; }

 private:
  int line_;
  int column_;
};

}  // namespace murmurquill::platform::winui
