#include "platform/core/ExceptionReason.h"

#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/core/Utf.h"

namespace murmurquill::platform {
namespace {

// Short enough for the small-string buffer, so answering it needs no allocation.
constexpr const char* outOfMemoryText = "bad_alloc";

std::string boundedText(const char* text, std::size_t maxBytes) {
  const std::string_view view = text ? std::string_view(text) : std::string_view();
  std::string out(view.substr(0, utf8CutLength(view, maxBytes)));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

// The message (`withMessage`) or only the kind of the exception being handled.
std::string describeCurrentException(bool withMessage, std::size_t maxBytes) noexcept {
  try {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "no_exception";
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      return outOfMemoryText;
    } catch (const std::system_error& error) {
      if (withMessage) return boundedText(error.what(), maxBytes);
      return "system_error:" + boundedText(error.code().category().name(), 40) + ":" +
             std::to_string(error.code().value());
    } catch (const std::exception& error) {
      return withMessage ? boundedText(error.what(), maxBytes) : std::string("std_exception");
    } catch (...) {
      // Nothing more can be said of an exception of an unknown type.
      return "unknown_exception";
    }
  } catch (...) {
    // Only building the text can fail here, and only for want of memory.
    return outOfMemoryText;
  }
}

}  // namespace

std::string currentExceptionReason(std::size_t maxBytes) noexcept { return describeCurrentException(true, maxBytes); }

std::string currentExceptionKind() noexcept { return describeCurrentException(false, 0); }

}  // namespace murmurquill::platform
