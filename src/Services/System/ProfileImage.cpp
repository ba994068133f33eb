#include "Services/System/ProfileImage.h"

#include <stdexcept>
#include <string>

#include "platform/fs/File.h"
#include "platform/imaging/Image.h"

namespace murmurquill {
namespace {

namespace imaging = platform::imaging;

// The file name's extension as the picker judges it: from the last dot of the name (a name that
// only starts with a dot has none), without a stream suffix from a colon on, lower-cased.
std::string pickedExtension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

std::vector<std::uint8_t> readProfileImageFile(const std::filesystem::path& path) {
  const std::string extension = pickedExtension(path);
  if (extension != ".jpg" && extension != ".jpeg" && extension != ".png" && extension != ".webp") {
    throw std::runtime_error("Unsupported profile image");
  }
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::read;
  options.share = platform::fs::fileShare::read | platform::fs::fileShare::write | platform::fs::fileShare::remove;
  options.disposition = platform::fs::CreateDisposition::openExisting;
  // A pipe picked by name must not hold the worker until someone writes to it.
  options.noWaitOnOpen = true;
  auto opened = platform::fs::openFile(path, options);
  if (opened.error != platform::win32::success || !platform::fs::isDiskFile(opened.handle)) {
    throw std::runtime_error("Invalid profile image size");
  }
  const auto size = platform::fs::fileSize(opened.handle);
  if (!size || *size == 0 || *size > profileImage::maxInputBytes)
    throw std::runtime_error("Invalid profile image size");

  // One byte more than the size taken above: a file that grew meanwhile shows itself.
  const std::size_t capacity = static_cast<std::size_t>(*size) + 1;
  std::string bytes;
  bytes.reserve(capacity);
  while (bytes.size() < capacity) {
    std::string chunk;
    if (platform::fs::readFile(opened.handle, capacity - bytes.size(), chunk) != platform::win32::success) {
      throw std::runtime_error("Profile image read failed");
    }
    if (chunk.empty()) break;
    bytes += chunk;
  }
  if (bytes.size() != *size) throw std::runtime_error("Profile image changed while reading");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

PreparedProfileImage prepareProfileImage(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > profileImage::maxInputBytes)
    throw std::runtime_error("Invalid profile image size");
  // The decoder refuses a picture whose declared size is beyond its pixel bound before it
  // allocates anything, so a small file cannot claim gigabytes here.
  auto decoded = imaging::decodeImageToBgra(bytes);
  if (!decoded) throw std::runtime_error("Profile image preparation failed");
  const std::uint16_t orientation = imaging::exifOrientation(bytes);
  imaging::BgraImage upright =
      orientation >= 2 && orientation <= 8 ? imaging::applyOrientation(*decoded, orientation) : std::move(*decoded);
  if (upright.width == 0 || upright.height == 0) throw std::runtime_error("Empty profile image");
  const imaging::BgraImage fitted = imaging::downscaleToFit(upright, profileImage::maxSide);
  for (const float quality : profileImage::qualities) {
    auto encoded = imaging::encodeJpeg(fitted, quality);
    if (!encoded) throw std::runtime_error("Profile image preparation failed");
    if (encoded->size() <= maxPreparedProfileImageBytes) {
      PreparedProfileImage prepared;
      prepared.bytes = std::move(*encoded);
      return prepared;
    }
  }
  throw std::runtime_error("Prepared profile image exceeds upload limit");
}

}  // namespace murmurquill
