#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "platform/imaging/Image.h"

namespace murmurquill::platform::imaging {

namespace {

// A bounded reader of a TIFF structure (the body of an Exif block): offsets come from the file
// and are checked before every read.
struct TiffReader {
  std::span<const std::uint8_t> data;
  bool bigEndian = false;

  bool has(std::size_t offset, std::size_t count) const {
    return offset <= data.size() && count <= data.size() - offset;
  }
  std::uint16_t u16(std::size_t at) const {
    return bigEndian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                     : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    return bigEndian ? (std::uint32_t{u16(at)} << 16 | u16(at + 2)) : (std::uint32_t{u16(at + 2)} << 16 | u16(at));
  }
};

std::uint16_t orientationFromTiff(std::span<const std::uint8_t> tiff) {
  TiffReader r{tiff};
  if (!r.has(0, 8)) return 1;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    r.bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.bigEndian = true;
  } else {
    return 1;
  }
  if (r.u16(2) != 42) return 1;
  const std::size_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return 1;
  const std::size_t entries = r.u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if (!r.has(entry, 12)) return 1;
    // Tag 0x0112, type SHORT, one value held in the entry itself.
    if (r.u16(entry) == 0x0112 && r.u16(entry + 2) == 3 && r.u32(entry + 4) == 1) {
      const std::uint16_t value = r.u16(entry + 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

std::span<const std::uint8_t> withoutExifPrefix(std::span<const std::uint8_t> block) {
  static constexpr std::uint8_t prefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= sizeof prefix && std::memcmp(block.data(), prefix, sizeof prefix) == 0) {
    return block.subspan(sizeof prefix);
  }
  return block;
}

std::uint16_t jpegOrientation(std::span<const std::uint8_t> file) {
  std::size_t at = 2;  // after the start-of-image marker
  while (at + 4 <= file.size()) {
    if (file[at] != 0xFF) return 1;
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xD9 || marker == 0xDA) return 1;  // end of image, start of scan: no Exif before
    const std::size_t length = static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
    if (length < 2 || at + 2 + length > file.size()) return 1;
    const auto body = file.subspan(at + 4, length - 2);
    if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) {
      return orientationFromTiff(body.subspan(6));
    }
    at += 2 + length;
  }
  return 1;
}

std::uint16_t webpOrientation(std::span<const std::uint8_t> file) {
  std::size_t at = 12;  // "RIFF", size, "WEBP"
  while (at + 8 <= file.size()) {
    const std::size_t size = static_cast<std::size_t>(file[at + 4]) | static_cast<std::size_t>(file[at + 5]) << 8 |
                             static_cast<std::size_t>(file[at + 6]) << 16 |
                             static_cast<std::size_t>(file[at + 7]) << 24;
    if (size > file.size() - at - 8) return 1;
    if (std::memcmp(file.data() + at, "EXIF", 4) == 0) {
      return orientationFromTiff(withoutExifPrefix(file.subspan(at + 8, size)));
    }
    at += 8 + size + (size & 1);
  }
  return 1;
}

struct JpegEncodeError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpegEncodeFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegEncodeError*>(info->err)->jump, 1);
}

bool consistent(const BgraImage& image) {
  return image.width > 0 && image.height > 0 &&
         static_cast<std::uint64_t>(image.width) * image.height <= maxImagePixels &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

}  // namespace

std::uint16_t exifOrientation(std::span<const std::uint8_t> encoded) {
  if (encoded.size() >= 3 && encoded[0] == 0xFF && encoded[1] == 0xD8 && encoded[2] == 0xFF) {
    return jpegOrientation(encoded);
  }
  if (encoded.size() >= 12 && std::memcmp(encoded.data(), "RIFF", 4) == 0 &&
      std::memcmp(encoded.data() + 8, "WEBP", 4) == 0) {
    return webpOrientation(encoded);
  }
  return 1;
}

BgraImage applyOrientation(const BgraImage& image, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8 || !consistent(image)) return image;
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  const bool swapped = orientation >= 5;
  BgraImage out;
  out.width = static_cast<std::uint32_t>(swapped ? h : w);
  out.height = static_cast<std::uint32_t>(swapped ? w : h);
  out.pixels.resize(image.pixels.size());
  for (std::size_t y = 0; y < out.height; ++y) {
    for (std::size_t x = 0; x < out.width; ++x) {
      std::size_t sx = x;
      std::size_t sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        default:
          sx = w - 1 - y;
          sy = x;
          break;  // 8
      }
      std::memcpy(&out.pixels[(y * out.width + x) * 4], &image.pixels[(sy * w + sx) * 4], 4);
    }
  }
  return out;
}

BgraImage downscaleToFit(const BgraImage& image, std::uint32_t maxSide) {
  if (maxSide == 0 || !consistent(image) || std::max(image.width, image.height) <= maxSide) return image;
  const double factor = static_cast<double>(maxSide) / std::max(image.width, image.height);
  const auto outW = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.width * factor)));
  const auto outH = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.height * factor)));
  // Each output pixel is the average of the source area it covers, partly covered source pixels
  // weighted by their share: first along rows, then along columns.
  const auto weights = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<std::pair<std::uint32_t, double>>> table(to);
    const double step = static_cast<double>(from) / to;
    for (std::uint32_t o = 0; o < to; ++o) {
      const double begin = o * step;
      const double end = begin + step;
      for (auto s = static_cast<std::uint32_t>(begin); s < from && s < end; ++s) {
        const double cover = std::min<double>(s + 1, end) - std::max<double>(s, begin);
        if (cover > 0) table[o].emplace_back(s, cover / step);
      }
    }
    return table;
  };
  const auto across = weights(image.width, outW);
  const auto down = weights(image.height, outH);
  std::vector<double> rows(static_cast<std::size_t>(outW) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < outW; ++x) {
      for (const auto& [s, weight] : across[x]) {
        for (int c = 0; c < 4; ++c) {
          rows[(static_cast<std::size_t>(y) * outW + x) * 4 + c] +=
              weight * image.pixels[(static_cast<std::size_t>(y) * image.width + s) * 4 + c];
        }
      }
    }
  }
  BgraImage out;
  out.width = outW;
  out.height = outH;
  out.pixels.resize(static_cast<std::size_t>(outW) * outH * 4);
  for (std::uint32_t y = 0; y < outH; ++y) {
    for (std::uint32_t x = 0; x < outW; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (const auto& [s, weight] : down[y]) sum += weight * rows[(static_cast<std::size_t>(s) * outW + x) * 4 + c];
        out.pixels[(static_cast<std::size_t>(y) * outW + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encodeJpeg(const BgraImage& image, float quality) {
  if (!consistent(image) || !(quality >= 0.0f && quality <= 1.0f)) return std::nullopt;
  jpeg_compress_struct info{};
  JpegEncodeError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegEncodeFail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return std::nullopt;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;  // the alpha bytes are dropped: a JPEG is opaque
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(static_cast<int>(std::lround(quality * 100.0f)), 1, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPLE*>(image.pixels.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> file(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return file;
}

std::optional<BgraImage> decodeImageToWidth(std::span<const std::uint8_t> encoded, std::uint32_t width) {
  auto image = decodeImageToBgra(encoded);
  if (!image || width == 0 || image->width <= width) return image;
  // The longer side that gives `width`: the width itself, or the height scaled alike.
  const std::uint64_t longer =
      image->height > image->width
          ? (static_cast<std::uint64_t>(image->height) * width + image->width / 2) / image->width
          : width;
  return downscaleToFit(*image, static_cast<std::uint32_t>(std::max<std::uint64_t>(longer, 1)));
}

}  // namespace murmurquill::platform::imaging
