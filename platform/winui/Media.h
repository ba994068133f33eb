#pragma once
// Brushes and image sources. Headless: they hold what a renderer will need (colours, URIs).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/winui/DependencyObject.h"
#include "platform/winui/Event.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::imaging {
struct BgraImage;
}

namespace murmurquill::platform::winui {

class Brush : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& OpacityProperty();
  double opacity() const { return get<double>(OpacityProperty()); }

 protected:
  Brush();
};

class SolidColorBrush : public Brush {
 public:
  MQ_WINUI_TYPE()
  SolidColorBrush();
  explicit SolidColorBrush(Color color);
  static const DependencyProperty& ColorProperty();
  Color color() const { return get<Color>(ColorProperty()); }
  void setColor(Color c) { setValue(ColorProperty(), c); }
};

// A background change animated over Duration (elements' BackgroundTransition).
class BrushTransition : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  BrushTransition();
  static const DependencyProperty& DurationProperty();
};

// The window's translucent system backdrop material; kept for the renderer.
class DesktopAcrylicBackdrop : public Object {
 public:
  MQ_WINUI_TYPE()
};

class ImageSource : public DependencyObject {
 public:
  MQ_WINUI_TYPE()

 protected:
  ImageSource();
};

class InMemoryRandomAccessStream;
struct DecodedImage;

// How a bitmap takes its address (BitmapCreateOptions): IgnoreImageCache fetches a web picture
// again rather than showing the one kept from an earlier load of the same address.
enum class BitmapCreateOptions : std::int32_t { None = 0, IgnoreImageCache = 8 };

// A bitmap by URI ("ms-appx:///assets/…", "file:///…") or from a stream; no source means nothing
// is shown. A stream load is asynchronous as on the platform: `setSourceAsync` takes the stream's
// bytes at once and decodes them (PNG, JPEG or WebP, through the imaging layer, whose pixel bound
// is checked from the file's header before anything is decoded) in a task on the UI thread's
// dispatcher queue, then calls `completed` with S_OK or the failure: WINCODEC_ERR_COMPONENTNOTFOUND
// for bytes that are no picture it decodes, ERROR_CANCELLED (as an HRESULT) for a cancelled load.
// With DecodePixelWidth above 0 the picture is scaled down (never up) to that width, keeping its
// aspect ratio.
class BitmapImage : public ImageSource {
 public:
  MQ_WINUI_TYPE()
  BitmapImage();
  static const DependencyProperty& UriSourceProperty();
  static const DependencyProperty& DecodePixelWidthProperty();
  std::u16string uriSource() const { return get<std::u16string>(UriSourceProperty()); }
  void setUriSource(std::u16string uri) { setValue(UriSourceProperty(), std::move(uri)); }
  std::int32_t decodePixelWidth() const { return get<std::int32_t>(DecodePixelWidthProperty()); }
  void setDecodePixelWidth(std::int32_t v) { setValue(DecodePixelWidthProperty(), v); }

  BitmapCreateOptions createOptions() const noexcept { return createOptions_; }
  void setCreateOptions(BitmapCreateOptions options) noexcept { createOptions_ = options; }

  // An "https://" address is fetched through the installed web image fetcher (WebImages.h) and
  // decoded on the UI thread's queue; then `imageOpened`, or `imageFailed` with the failure (E_FAIL
  // when nothing could be fetched, WINCODEC_ERR_COMPONENTNOTFOUND for bytes that are no picture).
  // Any other web address ("http://") fails without a request. A newer address wins over a load
  // still on its way.
  Event<const std::shared_ptr<Object>&> imageOpened;
  Event<const std::shared_ptr<Object>&, hresult> imageFailed;

  using LoadCompleted = std::function<void(hresult)>;
  // Throws hresult_invalid_argument for a null stream.
  void setSourceAsync(const std::shared_ptr<InMemoryRandomAccessStream>& stream, LoadCompleted completed);
  // The picture of the last successful stream load, or null.
  std::shared_ptr<const DecodedImage> decoded() const { return decoded_; }

  // Test controls (process-wide): the next loads report themselves cancelled; how many ran.
  struct Testing {
    static void cancelLoads(bool on);
    static int decodeCount();
  };

 protected:
  void onPropertyChanged(const PropertyChangedArgs& args) override;

 private:
  void loadFromWeb(const std::u16string& address);

  std::shared_ptr<const DecodedImage> decoded_;
  BitmapCreateOptions createOptions_ = BitmapCreateOptions::None;
  std::uint64_t webGeneration_ = 0;
};

// WINCODEC_ERR_COMPONENTNOTFOUND: no decoder takes the bytes.
inline constexpr hresult imagingComponentNotFound = static_cast<hresult>(0x88982F50u);

// A brush that paints a picture over the area it fills, clipped to that area's shape (a
// Border's rounded corners included). The renderer draws bitmap and SVG sources; another kind of
// source, or one that does not load, paints nothing.
class ImageBrush : public Brush {
 public:
  MQ_WINUI_TYPE()
  ImageBrush();
  static const DependencyProperty& ImageSourceProperty();
  static const DependencyProperty& StretchProperty();
  std::shared_ptr<ImageSource> imageSource() const { return get<std::shared_ptr<ImageSource>>(ImageSourceProperty()); }
  void setImageSource(std::shared_ptr<ImageSource> source);
  // Fill by default, as on the platform.
  Stretch stretch() const { return get<Stretch>(StretchProperty()); }
  void setStretch(Stretch stretch) { setValue(StretchProperty(), stretch); }
};

// Pixels of a decoded picture: premultiplied ARGB in native-endian 32-bit words, row after row
// (the renderer's image format).
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A rectangle of a picture's pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const noexcept { return width <= 0 || height <= 0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The smallest rectangle holding every pixel of `image` that shows anything (a premultiplied
// word other than zero); empty when none does, or when the pixels do not match the size.
PixelRect visiblePixelBounds(const DecodedImage& image);
// The pixels of `image` inside `part` (cut to the picture); empty when nothing of it is inside.
DecodedImage cropImage(const DecodedImage& image, PixelRect part);

// Straight-alpha BGRA rows (the imaging layer's form) as the renderer's words, and back.
std::shared_ptr<DecodedImage> premultipliedImage(const imaging::BgraImage& image);
imaging::BgraImage straightAlphaImage(const DecodedImage& image);

// Decodes SVG text (librsvg) at the given pixel size; a size of 0 takes the picture's own.
// None when the text is not an SVG the decoder accepts or the size is unreasonable.
std::shared_ptr<const DecodedImage> decodeSvgText(std::string_view svg, double width, double height);

enum class SvgImageSourceLoadStatus : std::int32_t { Success = 0, NetworkError = 1, InvalidFormat = 2, Other = 3 };

// An SVG picture, from a URI or from a stream. A stream load is asynchronous as on the
// platform: `setSourceAsync` takes the stream's bytes at once and decodes them in a task on the
// UI thread's dispatcher queue (Normal priority), which then calls `completed` with the status.
// Loads therefore finish in the order the queue runs them, and tests can interleave them.
class SvgImageSource : public ImageSource {
 public:
  MQ_WINUI_TYPE()
  SvgImageSource();
  static const DependencyProperty& UriSourceProperty();
  static const DependencyProperty& RasterizePixelWidthProperty();
  static const DependencyProperty& RasterizePixelHeightProperty();
  std::u16string uriSource() const { return get<std::u16string>(UriSourceProperty()); }
  void setUriSource(std::u16string uri) { setValue(UriSourceProperty(), std::move(uri)); }
  double rasterizePixelWidth() const { return get<double>(RasterizePixelWidthProperty()); }
  void setRasterizePixelWidth(double v) { setValue(RasterizePixelWidthProperty(), v); }
  double rasterizePixelHeight() const { return get<double>(RasterizePixelHeightProperty()); }
  void setRasterizePixelHeight(double v) { setValue(RasterizePixelHeightProperty(), v); }

  using LoadCompleted = std::function<void(SvgImageSourceLoadStatus)>;
  // Throws hresult_invalid_argument for a null stream.
  void setSourceAsync(const std::shared_ptr<InMemoryRandomAccessStream>& stream, LoadCompleted completed);
  // The picture of the last successful stream load, or null.
  std::shared_ptr<const DecodedImage> decoded() const { return decoded_; }

  // Test controls (process-wide): every decode fails with InvalidFormat; `setSourceAsync`
  // throws as a failing stream would; how many decodes ran.
  struct Testing {
    static void failDecodes(bool on);
    static void throwOnLoad(bool on);
    static int decodeCount();
  };

 private:
  std::shared_ptr<const DecodedImage> decoded_;
};

// A bitmap of 32-bit BGRA pixels that code writes (rows top first, straight alpha). The picture
// drawn is the one of the last `invalidate`; a pixel buffer of another size than width × height × 4
// draws nothing.
class WriteableBitmap : public ImageSource {
 public:
  MQ_WINUI_TYPE()
  WriteableBitmap(std::int32_t pixelWidth, std::int32_t pixelHeight);
  std::int32_t pixelWidth() const noexcept { return width_; }
  std::int32_t pixelHeight() const noexcept { return height_; }
  std::vector<std::uint8_t>& pixelBuffer() noexcept { return pixels_; }
  // Takes the buffer's pixels as the picture to draw.
  void invalidate();
  std::shared_ptr<const DecodedImage> decoded() const { return decoded_; }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> pixels_;
  std::shared_ptr<const DecodedImage> decoded_;
};

}  // namespace murmurquill::platform::winui
