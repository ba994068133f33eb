#pragma once
// Pictures that enter a note: how their bytes are accepted, named and sized in the editor.
//
// Contract
// 1. Accepted bytes are never empty and never above `kMaxPictureBytes`; anything else throws
//    std::invalid_argument "Image size". The content decides the type, never a file name: PNG and
//    JPEG are kept exactly as given; from a file anything else throws "Image type"; from the
//    clipboard another picture the imaging layer decodes is re-encoded as PNG (and checked again).
//    Every decode goes through the imaging layer, whose pixel bound refuses a file declaring a
//    huge size before any pixel memory is taken ("Image type" from a file).
// 2. The digest is the lower-case hex SHA-256 of the stored bytes; the editor's alternate text is
//    "mq-note-image:" + digest.
// 3. Display width = min(pixel width, 320); height = pixel height × width ÷ pixel width, truncated.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmurquill::notes {

inline constexpr std::size_t kMaxPictureBytes = 12582912;
inline constexpr std::int32_t kMaxPictureDisplayWidth = 320;
inline constexpr char kNoteImageScheme[] = "mq-note-image:";

enum class PictureSource { file, clipboard };

struct PictureDisplaySize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PictureDisplaySize&, const PictureDisplaySize&) = default;
};

struct AcceptedPicture {
  std::string bytes;
  std::string digest;
  bool png = false;  // else JPEG
  std::uint32_t pixelWidth = 0;
  std::uint32_t pixelHeight = 0;
  PictureDisplaySize display;
};

// Lower-case hex SHA-256 of the bytes (64 characters).
std::string pictureDigest(std::string_view bytes);
PictureDisplaySize pictureDisplaySize(std::uint32_t pixelWidth, std::uint32_t pixelHeight) noexcept;
AcceptedPicture acceptPicture(std::string bytes, PictureSource source);
std::u16string noteImageReference(std::string_view digest);
// The digest in an editor picture's alternate text, or empty when it is no note image reference.
std::string digestOfReference(std::u16string_view alternateText);
// A picked file's bytes; a file above the limit is refused before it is read ("Image size").
std::string readPictureFile(const std::filesystem::path& path);

}  // namespace murmurquill::notes
