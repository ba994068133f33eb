/*
 * Checks, names and sizes the pictures that enter a note. Bytes from a file or the clipboard go
 * into `acceptPicture`, which bounds their size, lets the imaging layer tell their type and
 * settles the bytes to store; digest and display size are derived from that result. The digest
 * travels as alternate text, written by `noteImageReference` and read back by `digestOfReference`.
 * Nothing is kept between calls.
 */
#include "Views/Notes/NotePictures.h"

#include <fstream>
#include <span>
#include <stdexcept>

#include "platform/crypto/Sha256.h"
#include "platform/imaging/Image.h"

namespace murmurquill::notes {
namespace {

// The span only points into `bytes`, so the string must outlive it unchanged.
std::span<const std::uint8_t> spanOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

void checkSize(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxPictureBytes) throw std::invalid_argument("Image size");
}

// Upper case is refused, since `pictureDigest` writes lower case only and one digest must have one
// spelling.
bool isHexDigest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string pictureDigest(std::string_view bytes) {
  const auto digest = platform::crypto::sha256(bytes);
  if (!digest.ok()) throw std::runtime_error("SHA-256 failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const auto byte : digest.value()) {
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
  }
  return out;
}

PictureDisplaySize pictureDisplaySize(std::uint32_t pixelWidth, std::uint32_t pixelHeight) noexcept {
  // Avoids a division by zero below.
  if (pixelWidth == 0) return {};
  const auto width = static_cast<std::int32_t>(std::min<std::uint32_t>(pixelWidth, kMaxPictureDisplayWidth));
  // Computed in double so that a large height times 320 cannot wrap. 1000 x 333 gives 106.56, cut
  // to 106.
  const double height = static_cast<double>(pixelHeight) * width / pixelWidth;
  return {width, static_cast<std::int32_t>(height)};
}

AcceptedPicture acceptPicture(std::string bytes, PictureSource source) {
  checkSize(bytes);
  auto decoded = platform::imaging::decodeImageWithCodec(spanOf(bytes));
  if (!decoded) throw std::invalid_argument("Image type");
  AcceptedPicture picture;
  picture.pixelWidth = decoded->image.width;
  picture.pixelHeight = decoded->image.height;
  if (decoded->codec == platform::imaging::ImageCodec::png || decoded->codec == platform::imaging::ImageCodec::jpeg) {
    picture.png = decoded->codec == platform::imaging::ImageCodec::png;
    // Moved only after decoding, which reads from this string.
    picture.bytes = std::move(bytes);
  } else {
    // A picked file is thus stored byte for byte or refused.
    if (source == PictureSource::file) throw std::invalid_argument("Image type");
    const auto png = platform::imaging::encodePng(decoded->image, platform::imaging::AlphaMode::keep);
    if (!png) throw std::invalid_argument("Image type");
    picture.png = true;
    picture.bytes.assign(png->begin(), png->end());
    // The PNG can be larger than what was pasted.
    checkSize(picture.bytes);
  }
  // Uses the stored bytes, as `bytes` may be moved from or hold the format before re-encoding.
  picture.digest = pictureDigest(picture.bytes);
  picture.display = pictureDisplaySize(picture.pixelWidth, picture.pixelHeight);
  return picture;
}

std::u16string noteImageReference(std::string_view digest) {
  // The subtraction leaves out the terminating null, giving 14 characters.
  std::u16string reference(kNoteImageScheme, kNoteImageScheme + sizeof kNoteImageScheme - 1);
  reference.append(digest.begin(), digest.end());
  return reference;
}

std::string digestOfReference(std::u16string_view alternateText) {
  constexpr std::size_t prefix = sizeof kNoteImageScheme - 1;
  if (alternateText.size() != prefix + 64) return {};
  for (std::size_t i = 0; i < prefix; ++i) {
    if (alternateText[i] != static_cast<char16_t>(kNoteImageScheme[i])) return {};
  }
  std::string digest;
  for (std::size_t i = prefix; i < alternateText.size(); ++i) {
    // Must precede the narrowing: U+0161 would otherwise shrink to 0x61 and pass as "a".
    if (alternateText[i] > 0x7F) return {};
    digest += static_cast<char>(alternateText[i]);
  }
  return isHexDigest(digest) ? digest : std::string();
}

std::string readPictureFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("Image file");
  // Checked before the buffer is allocated.
  if (size == 0 || size > kMaxPictureBytes) throw std::invalid_argument("Image size");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Image file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a file that shrank or grew after its size was taken.
  if (static_cast<std::size_t>(in.gcount()) != bytes.size() || in.peek() != std::char_traits<char>::eof()) {
    throw std::runtime_error("Incomplete image");
  }
  return bytes;
}

}  // namespace murmurquill::notes
