/*
 * Checks how picture bytes are accepted, refused, named and sized. Helpers build real PNG and JPEG
 * data in memory, and the tests pass it to `acceptPicture` directly or through a temporary file
 * and `readPictureFile`. Refusals are told apart by the exception text, because size and type
 * errors share one exception class.
 */
#include "Views/Notes/NotePictures.h"

#include <gtest/gtest.h>

#include <webp/encode.h>
#include <zlib.h>

#include <fstream>

#include "platform/fs/FsTestSupport.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImagingTestSupport.h"

namespace murmurquill::notes {
namespace {

using platform::imaging::testing::solidPng;
using platform::imaging::testing::withClaimedSize;

// `png` grown to exactly `total` bytes by a private ancillary chunk before IEND, which decoders skip.
std::string paddedPng(std::string png, std::size_t total) {
  // A chunk costs 12 bytes besides its data: length, type and checksum, four each. `total` must be
  // at least the PNG's size plus 12, or this unsigned subtraction wraps.
  const std::size_t data = total - png.size() - 12;
  std::string chunk;
  // PNG stores numbers with the highest byte first, hence shifts of 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(data >> (24 - 8 * i));
  chunk += "prVt";
  chunk += std::string(data, 'p');
  // The checksum covers type and data but not the length field, so the first four bytes are left
  // out.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()) + 4, static_cast<uInt>(chunk.size() - 4)));
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(crc >> (24 - 8 * i));
  // IEND carries no data and is therefore exactly the last 12 bytes.
  png.insert(png.size() - 12, chunk);
  return png;
}

std::string jpegFile() {
  // Four bytes per pixel, 8 x 4 pixels.
  platform::imaging::BgraImage image{8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 0x80)};
  const auto jpeg = platform::imaging::encodeJpeg(image, 0.9f);
  return std::string(jpeg->begin(), jpeg->end());
}

TEST(NotePictures, DisplaySizeKeepsTheAspectAtMost320Wide) {
  struct Case {
    std::uint32_t width, height;
    PictureDisplaySize shown;
  };
  // Heights are truncated: 333 x 320 / 1000 is 106.56 and shows as 106, while 1000 x 1 gives 0.32
  // and so a height of 0. Width 0 yields an empty size.
  const Case cases[] = {{640, 480, {320, 240}}, {1000, 333, {320, 106}}, {200, 100, {200, 100}},
                        {320, 1, {320, 1}},     {1000, 1, {320, 0}},     {0, 10, {0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(pictureDisplaySize(c.width, c.height), c.shown) << c.width << "x" << c.height;
}

TEST(NotePictures, BytesAreAcceptedByContentAndSize) {
  const std::string exact = paddedPng(solidPng(640, 480), kMaxPictureBytes);
  ASSERT_EQ(exact.size(), kMaxPictureBytes);
  struct Case {
    const char* name;
    std::string bytes;
    PictureSource source;
    std::string refusal;  // empty: accepted as given
  };
  // The GIF's length is given explicitly because its header contains null bytes that would end a C
  // string early. The damaged PNG breaks off seven bytes after the signature and IHDR, which take
  // 8 + 25.
  const Case cases[] = {
      {"exactly the limit", exact, PictureSource::file, ""},
      {"one byte more", exact + "x", PictureSource::file, "Image size"},
      {"empty", "", PictureSource::clipboard, "Image size"},
      {"jpeg", jpegFile(), PictureSource::file, ""},
      {"gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13), PictureSource::file, "Image type"},
      {"declaring 30000 x 30000", withClaimedSize(solidPng(2, 2), 30000, 30000), PictureSource::file, "Image type"},
      {"damaged png", solidPng(4, 4).substr(0, 40), PictureSource::clipboard, "Image type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal.empty()) {
      const AcceptedPicture picture = acceptPicture(c.bytes, c.source);
      EXPECT_EQ(picture.bytes, c.bytes) << "stored exactly as read";
      EXPECT_EQ(picture.digest, pictureDigest(c.bytes));
    } else {
      try {
        acceptPicture(c.bytes, c.source);
        // Reached only when nothing was thrown, so a wrongly accepted picture fails the test.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), c.refusal);
      }
    }
  }
  EXPECT_EQ(acceptPicture(exact, PictureSource::file).display, (PictureDisplaySize{320, 240}));
  EXPECT_FALSE(acceptPicture(jpegFile(), PictureSource::file).png);
}

TEST(NotePictures, OtherClipboardPicturesBecomePng) {
  // A WebP is a picture the imaging layer reads but a note does not keep as it is.
  std::vector<std::uint8_t> pixels(3 * 2 * 4, 0xAA);
  std::uint8_t* out = nullptr;
  // The stride is 12 bytes: three pixels of four bytes.
  const std::size_t size = WebPEncodeLosslessBGRA(pixels.data(), 3, 2, 12, &out);
  ASSERT_GT(size, 0u);
  const std::string webp(reinterpret_cast<const char*>(out), size);
  // The encoder's buffer belongs to the caller; it is freed once the string has its copy.
  WebPFree(out);
  EXPECT_THROW(acceptPicture(webp, PictureSource::file), std::invalid_argument);
  const AcceptedPicture pasted = acceptPicture(webp, PictureSource::clipboard);
  EXPECT_TRUE(pasted.png);
  // The PNG signature has one other byte before these letters.
  EXPECT_EQ(pasted.bytes.substr(1, 3), "PNG");
  EXPECT_EQ(pasted.digest, pictureDigest(pasted.bytes)) << "named by the bytes stored";
}

TEST(NotePictures, FilesAreReadWholeAndTheirNameDoesNotDecide) {
  platform::testing::TempFolder folder;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    const auto path = folder.path() / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string jpeg = jpegFile();
  const auto stored = acceptPicture(readPictureFile(write("photo.png", jpeg)), PictureSource::file);
  EXPECT_FALSE(stored.png) << "a JPEG named .png is a JPEG";
  EXPECT_EQ(stored.bytes, jpeg);
  EXPECT_THROW(acceptPicture(readPictureFile(write("anim.png", "GIF89a......")), PictureSource::file),
               std::invalid_argument);
  EXPECT_THROW(readPictureFile(write("empty.png", "")), std::invalid_argument);
  // A missing file is a runtime error, unlike an empty one, which counts as a wrong size.
  EXPECT_THROW(readPictureFile(folder.path() / "missing.png"), std::runtime_error);
}

TEST(NotePictures, ReferencesNameTheDigest) {
  // The well-known SHA-256 value of "abc" fixes both digit order and letter case.
  EXPECT_EQ(pictureDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string digest = pictureDigest("x");
  const std::u16string reference = noteImageReference(digest);
  // 14 characters of prefix plus 64 digits.
  EXPECT_EQ(reference.size(), 78u);
  EXPECT_EQ(digestOfReference(reference), digest);
  // The third and fourth have the right length, so they fail on a character: a final "G" and a
  // capital in the prefix.
  for (const std::u16string& other : std::vector<std::u16string>{
           u"mq-note-image:", u"picture", reference.substr(0, 77) + u"G", u"mq-note-imagE:" + reference.substr(14)}) {
    EXPECT_EQ(digestOfReference(other), "");
  }
}

}  // namespace
}  // namespace murmurquill::notes
