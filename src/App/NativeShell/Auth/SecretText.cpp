#include "App/NativeShell/Auth/SecretText.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <streambuf>

#include "Services/Authentication/SecretJson.h"

namespace murmurquill {
namespace {

// An unbuffered stream target: every piece the serializer writes goes straight to the caller,
// so no buffer of the stream's own ever holds the text.
class PieceBuffer final : public std::streambuf {
 public:
  explicit PieceBuffer(const std::function<void(std::string_view)>& write) : write_(write) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    write_(std::string_view(&one, 1));
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    write_(std::string_view(data, static_cast<std::size_t>(size)));
    return size;
  }

 private:
  const std::function<void(std::string_view)>& write_;
};

}  // namespace

void wipeSecret(nlohmann::json& value) noexcept { wipeJsonSecrets(value); }

void dumpSecretPieces(const nlohmann::json& value, const std::function<void(std::string_view)>& write) {
  PieceBuffer buffer(write);
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit | std::ios::failbit);
  // The stream's width is the indent: none, the compact text `dump()` gives.
  out.width(0);
  out << value;
}

std::string dumpSecret(const nlohmann::json& value) {
  std::string text;
  try {
    dumpSecretPieces(value, [&](std::string_view piece) { appendSecret(text, piece); });
  } catch (...) {
    wipeSecret(text);
    throw;
  }
  return text;
}

}  // namespace murmurquill
