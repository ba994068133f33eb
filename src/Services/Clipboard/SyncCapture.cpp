#include "Services/Clipboard/SyncCapture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include <string>
#include <string_view>

#include "Services/TextInjection/CharacterTyping.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Sha256.h"
#include "platform/http/HttpClient.h"
#include "platform/imaging/Image.h"

namespace murmurquill {

namespace {

constexpr std::u16string_view editorEntryType = u"vscode-editor-data";
constexpr std::size_t syncTextByteLimit = 65536;

std::uint32_t readU32(const std::byte* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Reads one length-prefixed, padded UTF-16 string at `offset` of a payload ending at `end`.
std::optional<std::u16string> readPaddedString(const std::byte* data, std::size_t& offset, std::size_t end) {
  if (end - offset < 4) return std::nullopt;
  const std::uint64_t units = readU32(data + offset);
  offset += 4;
  const std::uint64_t bytes = units * 2;
  const std::uint64_t padded = (bytes + 3) / 4 * 4;
  if (padded > end - offset) return std::nullopt;
  std::u16string text;
  text.reserve(static_cast<std::size_t>(units));
  for (std::uint64_t i = 0; i < units; ++i) {
    const std::byte* unit = data + offset + i * 2;
    text.push_back(static_cast<char16_t>(static_cast<unsigned>(unit[0]) | (static_cast<unsigned>(unit[1]) << 8)));
  }
  offset += static_cast<std::size_t>(padded);
  return text;
}

bool isSpaceUnit(char16_t unit) { return (typing::type1(unit) & typing::c1::space) != 0; }
bool isDigitUnit(char16_t unit) { return (typing::type1(unit) & typing::c1::digit) != 0; }
bool isLineBlank(char16_t unit) { return unit == u' ' || unit == u'\r' || unit == u'\t' || unit == u'\n'; }

// An address whose authority names a user with a password ("user:pass@host").
bool carriesPassword(std::u16string_view text) {
  const auto scheme = text.find(u"://");
  if (scheme == std::u16string_view::npos) return false;
  std::u16string_view authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of(u"/?#"));
  const auto at = authority.rfind(u'@');
  return at != std::u16string_view::npos && authority.substr(0, at).find(u':') != std::u16string_view::npos;
}

bool isLink(std::u16string_view text) {
  for (const char16_t unit : text) {
    if (isLineBlank(unit)) return false;
  }
  platform::http::UrlComponents parts;
  if (!platform::http::crackUrl(text, parts)) return false;
  return (parts.scheme == u"http" || parts.scheme == u"https") && !parts.host.empty() && parts.userName.empty();
}

}  // namespace

std::optional<bool> readEditorSelectionFlag(const std::byte* data, std::size_t size) {
  if (!data || size < 4) return std::nullopt;
  const std::uint64_t payloadSize = readU32(data);
  if (payloadSize > size - 4 || payloadSize < 4) return std::nullopt;
  const std::uint32_t entryCount = readU32(data + 4);
  if (entryCount > (payloadSize - 4) / 8) return std::nullopt;
  const std::size_t end = 4 + static_cast<std::size_t>(payloadSize);
  std::size_t offset = 8;
  std::optional<std::u16string> editorData;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    auto type = readPaddedString(data, offset, end);
    if (!type) return std::nullopt;
    auto value = readPaddedString(data, offset, end);
    if (!value) return std::nullopt;
    if (*type == editorEntryType) {
      if (editorData) return std::nullopt;
      editorData = std::move(*value);
    }
  }
  if (offset != end || !editorData) return std::nullopt;
  const std::optional<std::string> editorText = platform::utf16ToUtf8(*editorData);
  if (!editorText) return std::nullopt;
  const auto json = nlohmann::json::parse(*editorText, nullptr, /*allow_exceptions=*/false,
                                          /*ignore_comments=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto version = json.find("version");
  if (version == json.end() || !version->is_number() || *version != 1) return std::nullopt;
  const auto empty = json.find("isFromEmptySelection");
  if (empty == json.end() || !empty->is_boolean()) return std::nullopt;
  if (const auto cursors = json.find("multicursorText");
      cursors != json.end() && !cursors->is_null() && !(cursors->is_array() && cursors->size() <= 1)) {
    return std::nullopt;
  }
  return !empty->get<bool>();
}

bool syncFlagAllows(const std::byte* data, std::size_t size) { return data && size > 3 && readU32(data) != 0; }

std::optional<ClipboardTransfer> syncTransferFromTextBlock(const std::byte* data, std::size_t size) {
  if (!data) return std::nullopt;
  std::u16string text;
  bool terminated = false;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned>(data[i]) | (static_cast<unsigned>(data[i + 1]) << 8));
    if (unit == 0) {
      terminated = true;
      break;
    }
    text.push_back(unit);
  }
  if (!terminated || text.empty()) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isSpaceUnit(text[first])) ++first;
  while (last > first && isSpaceUnit(text[last - 1])) --last;
  const std::u16string_view trimmed = std::u16string_view(text).substr(first, last - first);
  if (trimmed.empty()) return std::nullopt;
  // Codes of 4 to 8 digits (one-time passwords, PINs) stay out of the history.
  if (trimmed.size() >= 4 && trimmed.size() <= 8 &&
      std::all_of(trimmed.begin(), trimmed.end(), [](char16_t unit) { return isDigitUnit(unit); })) {
    return std::nullopt;
  }
  if (trimmed.size() >= 3 && carriesPassword(trimmed)) return std::nullopt;
  ClipboardTransfer transfer;
  // Text that is not well-formed UTF-16 cannot be sent as it stands; it is not synced.
  std::optional<std::string> content = platform::utf16ToUtf8(text);
  if (!content) return std::nullopt;
  transfer.content = std::move(*content);
  if (transfer.content.empty() || transfer.content.size() > syncTextByteLimit) return std::nullopt;
  if (transfer.content.find_first_not_of(" \r\t\n") == std::string::npos) return std::nullopt;
  transfer.kind = isLink(text) ? "link" : "text";
  transfer.mimeType = "text/plain";
  return transfer;
}

std::optional<ImageHash> imageFileHash(std::span<const std::uint8_t> file) {
  auto digest = platform::crypto::sha256(file);
  if (!digest) return std::nullopt;
  return digest.value();
}

std::optional<ImageHash> imagePixelHash(const platform::imaging::BgraImage& image) {
  const std::uint64_t width = image.width;
  const std::uint64_t height = image.height;
  if (width == 0 || height == 0 || width * height > platform::imaging::maxImagePixels ||
      image.pixels.size() != width * height * 4) {
    return std::nullopt;
  }
  auto hasher = platform::crypto::Sha256::create();
  if (!hasher) return std::nullopt;
  auto& sha = hasher.value();
  std::array<std::uint8_t, 8> sides{};
  for (int i = 0; i < 4; ++i) {
    sides[i] = static_cast<std::uint8_t>(width >> (8 * i));
    sides[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  if (!sha.update(sides)) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t band = std::max<std::size_t>(1, 65536 / stride);
  for (std::size_t row = 0; row < height; row += band) {
    const std::size_t rows = std::min<std::size_t>(band, height - row);
    if (!sha.update(std::span<const std::uint8_t>(image.pixels).subspan(row * stride, rows * stride))) {
      return std::nullopt;
    }
  }
  auto digest = sha.finish();
  if (!digest) return std::nullopt;
  return digest.value();
}

std::optional<ClipboardTransfer> encodeBitmapAsPng(const platform::clipboard::DataHandle& bitmap,
                                                   std::optional<ImageHash>& pixelHash) {
  const auto shape = platform::clipboard::bitmapObjectOf(bitmap);
  if (!shape || shape->width <= 0 || shape->height <= 0) return std::nullopt;
  platform::imaging::BgraImage image;
  image.width = static_cast<std::uint32_t>(shape->width);
  image.height = static_cast<std::uint32_t>(shape->height);
  if (bitmap->bytes.size() != static_cast<std::size_t>(image.width) * image.height * 4) return std::nullopt;
  image.pixels.resize(bitmap->bytes.size());
  std::memcpy(image.pixels.data(), bitmap->bytes.data(), bitmap->bytes.size());
  // The bitmap is read without its alpha channel, so its pixels hash as an opaque picture: the
  // same picture offered later as an opaque PNG hashes alike.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
  auto png = platform::imaging::encodePng(image, platform::imaging::AlphaMode::ignore);
  if (!png || png->empty() || png->size() > syncImageByteLimit) return std::nullopt;
  pixelHash = imagePixelHash(image);
  ClipboardTransfer transfer;
  transfer.kind = "image";
  transfer.mimeType = "image/png";
  transfer.content.assign(reinterpret_cast<const char*>(png->data()), png->size());
  return transfer;
}

std::optional<ClipboardTransfer> finishSyncCapture(std::optional<ClipboardTransfer> transfer,
                                                   platform::clipboard::DataHandle bitmapCopy,
                                                   const SharedImageHash& newHash, const SharedImageHash& previousHash,
                                                   bool sameHandle, bool sameBitmap) {
  const auto contentBytes = [](const ClipboardTransfer& t) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.content.data()), t.content.size());
  };
  if (bitmapCopy) {
    std::optional<ImageHash> hash;
    transfer = encodeBitmapAsPng(bitmapCopy, hash);
    if (newHash) *newHash = hash;
  } else if (transfer && newHash) {
    *newHash = imageFileHash(contentBytes(*transfer));
  }
  if (!transfer) return std::nullopt;
  const std::optional<ImageHash> previous = previousHash ? *previousHash : std::nullopt;
  if (sameHandle && newHash && *newHash && previous == *newHash) return std::nullopt;
  if (sameBitmap && previous) {
    if (const auto decoded = platform::imaging::decodeImageToBgra(contentBytes(*transfer))) {
      if (imagePixelHash(*decoded) == previous) return std::nullopt;
    }
  }
  return transfer;
}

}  // namespace murmurquill
