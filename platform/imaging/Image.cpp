/*
 * Decodes PNG, JPEG and WebP files to BGRA and encodes BGRA as PNG. decodeImageWithCodec picks one
 * decoder from the leading bytes, and decodeImageToBgra is the same call with the codec dropped.
 * Each decoder reads the declared size first, passes it through sizeAllowed, and only then
 * allocates pixels. A library failure comes back as an empty optional, which for JPEG takes a jump
 * out of the library.
 */
#include "platform/imaging/Image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <webp/decode.h>

namespace murmurquill::platform::imaging {

namespace {

constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool sizeAllowed(std::uint64_t width, std::uint64_t height) {
  // Both sides come from 32-bit values, so the 64-bit product cannot wrap. 4096 × 4096 is exactly
  // the limit and passes; 4097 × 4096 does not.
  return width >= 1 && height >= 1 && width * height <= maxImagePixels;
}

std::optional<BgraImage> decodePng(std::span<const std::uint8_t> encoded) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size())) return std::nullopt;
  if (!sizeAllowed(image.width, image.height)) {
    // The begin call leaves libpng state allocated, which must be released when the read stops
    // before the finish call.
    png_image_free(&image);
    return std::nullopt;
  }
  // The format has to be set between the begin and finish calls: PNG_IMAGE_SIZE depends on it, and
  // libpng converts grey, palette or 16-bit sources to it.
  image.format = PNG_FORMAT_BGRA;
  BgraImage result;
  result.width = image.width;
  result.height = image.height;
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return result;
}

// The manager must stay the first member: jpegFail gets a pointer to it and casts that back to the
// whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

// libjpeg requires that error_exit never returns, and its default handler ends the process. The
// jump lands in decodeJpeg, which cleans up.
void jpegFail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

// Warnings are the library's word for damaged data it papered over (a truncated file is filled
// with grey): count them, so such a file is refused rather than shown half made up.
void jpegQuiet(j_common_ptr info, int level) {
  // Negative levels are warnings; the others are trace messages and are dropped.
  if (level < 0) ++info->err->num_warnings;
}

// Only plain data lives across the jump: the decompressor state and the result buffer, both
// released on every path.
std::optional<BgraImage> decodeJpeg(std::span<const std::uint8_t> encoded) {
  jpeg_decompress_struct info{};
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
  // The pointer is set before setjmp and not changed after it, so it still holds its value when
  // the jump returns there.
  auto* result = new BgraImage();
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    delete result;
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, encoded.data(), static_cast<unsigned long>(encoded.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !sizeAllowed(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    delete result;
    return std::nullopt;
  }
  // Must follow jpeg_read_header, which sets a default colour space, and precede the start of
  // decompression. The library fills the fourth byte with 0xFF.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  result->width = info.output_width;
  result->height = info.output_height;
  const std::size_t stride = static_cast<std::size_t>(result->width) * 4;
  result->pixels.resize(stride * result->height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = result->pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // Read after finishing, because that step reads on to the end marker and can still add a
  // warning.
  const bool damaged = info.err->num_warnings != 0;
  jpeg_destroy_decompress(&info);
  std::optional<BgraImage> decoded;
  if (!damaged) decoded = std::move(*result);
  delete result;
  return decoded;
}

}  // namespace

// A RIFF container of the WebP form; its declared size is checked before any pixel is decoded.
bool isWebp(std::span<const std::uint8_t> encoded) {
  // Bytes 4 to 7 hold the container's length and are skipped.
  return encoded.size() >= 12 && std::memcmp(encoded.data(), "RIFF", 4) == 0 &&
         std::memcmp(encoded.data() + 8, "WEBP", 4) == 0;
}

std::optional<BgraImage> decodeWebp(std::span<const std::uint8_t> encoded) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(encoded.data(), encoded.size(), &width, &height) || width <= 0 || height <= 0 ||
      !sizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return std::nullopt;
  }
  BgraImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  if (WebPDecodeBGRAInto(encoded.data(), encoded.size(), image.pixels.data(), image.pixels.size(), width * 4) ==
      nullptr) {
    return std::nullopt;
  }
  return image;
}

std::optional<DecodedImage> decodeImageWithCodec(std::span<const std::uint8_t> encoded) {
  // Pairs the codec with its image. A file whose signature matches but whose decoding fails is not
  // tried with another decoder.
  auto tagged = [](ImageCodec codec, std::optional<BgraImage> image) -> std::optional<DecodedImage> {
    if (!image) return std::nullopt;
    return DecodedImage{codec, std::move(*image)};
  };
  if (encoded.size() >= sizeof pngSignature && std::memcmp(encoded.data(), pngSignature, sizeof pngSignature) == 0) {
    return tagged(ImageCodec::png, decodePng(encoded));
  }
  if (encoded.size() >= 3 && encoded[0] == 0xFF && encoded[1] == 0xD8 && encoded[2] == 0xFF) {
    return tagged(ImageCodec::jpeg, decodeJpeg(encoded));
  }
  if (isWebp(encoded)) return tagged(ImageCodec::webp, decodeWebp(encoded));
  return std::nullopt;
}

std::optional<BgraImage> decodeImageToBgra(std::span<const std::uint8_t> encoded) {
  auto decoded = decodeImageWithCodec(encoded);
  if (!decoded) return std::nullopt;
  return std::move(decoded->image);
}

std::optional<std::vector<std::uint8_t>> encodePng(const BgraImage& image, AlphaMode alpha) {
  if (!sizeAllowed(image.width, image.height) ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  std::vector<std::uint8_t> rgb;
  const void* source = image.pixels.data();
  if (alpha == AlphaMode::ignore) {
    info.format = PNG_FORMAT_BGR;
    rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t i = 0, o = 0; i < image.pixels.size(); i += 4, o += 3) {
      rgb[o] = image.pixels[i];
      rgb[o + 1] = image.pixels[i + 1];
      rgb[o + 2] = image.pixels[i + 2];
    }
    source = rgb.data();
  } else {
    info.format = PNG_FORMAT_BGRA;
  }
  png_alloc_size_t size = 0;
  // With a null buffer the first call only works out the size; the second writes the file. A row
  // stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, source, 0, nullptr) || size == 0) return std::nullopt;
  std::vector<std::uint8_t> file(size);
  if (!png_image_write_to_memory(&info, file.data(), &size, 0, source, 0, nullptr)) return std::nullopt;
  file.resize(size);
  return file;
}

}  // namespace murmurquill::platform::imaging
