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

std::string boundedText(std::string_view text, std::size_t maxBytes) {
  std::string out(text.substr(0, utf8CutLength(text, maxBytes)));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

std::string currentExceptionReason(std::size_t maxBytes) noexcept {
  try {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "no_exception";
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      return outOfMemoryText;
    } catch (const std::exception& error) {
      const char* what = error.what();
      return boundedText(what ? std::string_view(what) : std::string_view(), maxBytes);
    } catch (...) {
      // Nothing more can be said of an exception of an unknown type.
      return "unknown_exception";
    }
  } catch (...) {
    // Only building the text can fail here, and only for want of memory.
    return outOfMemoryText;
  }
}

std::string currentExceptionKind() noexcept {
  try {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "no_exception";
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      return outOfMemoryText;
    } catch (const std::system_error& error) {
      return "system_error:" + boundedText(error.code().category().name(), 40) + ":" +
             std::to_string(error.code().value());
    } catch (const std::exception&) {
      return "std_exception";
    } catch (...) {
      // Nothing more can be said of an exception of an unknown type.
      return "unknown_exception";
    }
  } catch (...) {
    // Only building the text can fail here, and only for want of memory.
    return outOfMemoryText;
  }
}

}  // namespace murmurquill::platform
