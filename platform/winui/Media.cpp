/*
 * Implements the brushes and image sources: their property and type tables, conversions between
 * straight and premultiplied pixels, and the loading of pictures from streams and web addresses. A
 * load captures its settings up front, decodes on the object's dispatcher queue where there is
 * one, stores the result in decoded_ and then invalidates the visuals so that it is drawn. Web
 * pictures also pass through a shared, mutex-guarded store that keeps the most recently used ones
 * by address.
 */
#include "platform/winui/Media.h"

#include <algorithm>
#include <span>

#include "platform/imaging/Image.h"

#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/winui/ElementSupport.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Streams.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/WebImages.h"

namespace murmurquill::platform::winui {

// Finds the smallest rectangle around the pixels whose word is not zero. A row of 4 holding 0, 5,
// 5, 0 gives left 1 and right 2, hence a width of 2. An image whose pixel count does not match its
// size, or that has no such pixel, gives an empty rectangle.
PixelRect visiblePixelBounds(const DecodedImage& image) {
  const int width = image.width, height = image.height;
  if (width <= 0 || height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return {};
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = image.pixels.data() + static_cast<std::size_t>(y) * width;
    int first = 0;
    while (first < width && row[first] == 0) ++first;
    if (first == width) continue;
    // This scan needs no lower bound: the row is known to have a non-zero pixel at `first`, where
    // it stops at the latest.
    int last = width - 1;
    while (row[last] == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y;
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// Cuts the part down to what lies inside the image. With x = -2 and a width of 5, columns 0 to 2
// remain. The far edges are added up as long long, so a large x plus width cannot overflow before
// it is clamped. If nothing remains, the result is an empty image.
DecodedImage cropImage(const DecodedImage& image, PixelRect part) {
  const int left = std::max(part.x, 0), top = std::max(part.y, 0);
  const int right = static_cast<int>(std::min<long long>(static_cast<long long>(part.x) + part.width, image.width));
  const int bottom =
      static_cast<int>(std::min<long long>(static_cast<long long>(part.y) + part.height, image.height));
  DecodedImage out;
  if (right <= left || bottom <= top ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    return out;
  out.width = right - left;
  out.height = bottom - top;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    const auto from = image.pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * image.width + left;
    std::copy(from, from + out.width, out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
  }
  return out;
}

MQ_WINUI_PROPERTY(Brush, Opacity, dpOptions(ValueKind::Double, 1.0))
MQ_WINUI_PROPERTY(SolidColorBrush, Color, dpOptions(ValueKind::Color, Color{}))
MQ_WINUI_PROPERTY(BitmapImage, UriSource, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(BitmapImage, DecodePixelWidth, dpOptions(ValueKind::Int, std::int32_t{0}))
MQ_WINUI_PROPERTY(SvgImageSource, UriSource, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(SvgImageSource, RasterizePixelWidth, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(SvgImageSource, RasterizePixelHeight, dpOptions(ValueKind::Double, 0.0))

MQ_WINUI_PROPERTY(ImageBrush, ImageSource, dpOptions(ValueKind::Object).withObjectType(&ImageSource::staticType()))
MQ_WINUI_PROPERTY(ImageBrush, Stretch, dpOptions(ValueKind::Enum, Stretch::Fill).withEnum(&stretchNames()))

MQ_WINUI_PROPERTY(BrushTransition, Duration,
                  dpOptions(ValueKind::Duration, Duration{Duration::Kind::TimeSpan, TimeSpan{830'000}}))
const TypeInfo& BrushTransition::staticType() noexcept {
  // A function-local static is built on first use, and building it calls the base's staticType()
  // first. The tables are thus ready in the right order, whatever order the program initialises
  // its globals in.
  static const TypeInfo t(u"BrushTransition", &DependencyObject::staticType(), &makeObject<BrushTransition>,
                          {&DurationProperty()});
  return t;
}
BrushTransition::BrushTransition() = default;

const TypeInfo& Brush::staticType() noexcept {
  // The null factory marks a type that cannot be made by name; ImageSource and WriteableBitmap
  // below do the same, the latter having a constructor that needs a size.
  static const TypeInfo t(u"Brush", &DependencyObject::staticType(), nullptr, {&OpacityProperty()});
  return t;
}
Brush::Brush() = default;

const TypeInfo& DesktopAcrylicBackdrop::staticType() noexcept {
  static const TypeInfo t(u"DesktopAcrylicBackdrop", nullptr, &makeObject<DesktopAcrylicBackdrop>, {});
  return t;
}

const TypeInfo& SolidColorBrush::staticType() noexcept {
  static const TypeInfo t(u"SolidColorBrush", &Brush::staticType(), &makeObject<SolidColorBrush>, {&ColorProperty()},
                          &ColorProperty());
  return t;
}
SolidColorBrush::SolidColorBrush() = default;
SolidColorBrush::SolidColorBrush(Color color) { setColor(color); }

const TypeInfo& ImageBrush::staticType() noexcept {
  static const TypeInfo t(u"ImageBrush", &Brush::staticType(), &makeObject<ImageBrush>,
                          {&ImageSourceProperty(), &StretchProperty()});
  return t;
}
ImageBrush::ImageBrush() = default;
void ImageBrush::setImageSource(std::shared_ptr<ImageSource> source) {
  setValue(ImageSourceProperty(), std::move(source));
}

const TypeInfo& ImageSource::staticType() noexcept {
  static const TypeInfo t(u"ImageSource", &DependencyObject::staticType(), nullptr, {});
  return t;
}
ImageSource::ImageSource() = default;

const TypeInfo& BitmapImage::staticType() noexcept {
  static const TypeInfo t(u"BitmapImage", &ImageSource::staticType(), &makeObject<BitmapImage>,
                          {&UriSourceProperty(), &DecodePixelWidthProperty()});
  return t;
}
BitmapImage::BitmapImage() = default;

const TypeInfo& SvgImageSource::staticType() noexcept {
  static const TypeInfo t(u"SvgImageSource", &ImageSource::staticType(), &makeObject<SvgImageSource>,
                          {&UriSourceProperty(), &RasterizePixelWidthProperty(), &RasterizePixelHeightProperty()});
  return t;
}
SvgImageSource::SvgImageSource() = default;

const TypeInfo& WriteableBitmap::staticType() noexcept {
  static const TypeInfo t(u"WriteableBitmap", &ImageSource::staticType(), nullptr, {});
  return t;
}

// Negative sizes count as 0. The buffer starts zeroed with 4 bytes a pixel, so 2 by 3 gives 24
// bytes.
WriteableBitmap::WriteableBitmap(std::int32_t pixelWidth, std::int32_t pixelHeight)
    : width_(pixelWidth > 0 ? pixelWidth : 0), height_(pixelHeight > 0 ? pixelHeight : 0) {
  pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
}

// Changes to pixels_ become visible through this call, which converts the whole buffer again. It
// builds a new image and does not write into the old one, so whoever still holds that keeps an
// unchanged picture.
void WriteableBitmap::invalidate() {
  const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  // The buffer no longer fits the size, or there is nothing to draw; the old picture is dropped so
  // that it does not stay on screen.
  if (count == 0 || pixels_.size() != count * 4) {
    decoded_.reset();
    invalidateVisuals();
    return;
  }
  // The renderer draws premultiplied 0xAARRGGBB words.
  auto image = std::make_shared<DecodedImage>();
  image->width = width_;
  image->height = height_;
  image->pixels.resize(count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint8_t* p = &pixels_[n * 4];
    const std::uint32_t a = p[3];
    // Adding 127 rounds to the nearest value: 200 at alpha 128 is (25600 + 127) / 255 = 100. At
    // alpha 255 a channel comes out unchanged. The bytes lie in the order blue, green, red, alpha.
    const auto scaled = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    image->pixels[n] = (a << 24) | (scaled(p[2]) << 16) | (scaled(p[1]) << 8) | scaled(p[0]);
  }
  decoded_ = std::move(image);
  invalidateVisuals();
}

namespace {
std::atomic<bool> failAllDecodes{false};
std::atomic<bool> throwOnEveryLoad{false};
std::atomic<int> decodes{0};
}  // namespace

void SvgImageSource::Testing::failDecodes(bool on) { failAllDecodes = on; }
void SvgImageSource::Testing::throwOnLoad(bool on) { throwOnEveryLoad = on; }
int SvgImageSource::Testing::decodeCount() { return decodes.load(); }

// The stream is read before returning, so the caller may change it afterwards. The deferred part
// holds the source weakly: a pending load does not keep it alive, and `completed` is still called
// if it has gone. The source must be owned by a shared_ptr, as shared_from_this() throws
// otherwise. A failed decode leaves the former picture in place.
void SvgImageSource::setSourceAsync(const std::shared_ptr<InMemoryRandomAccessStream>& stream,
                                    LoadCompleted completed) {
  if (!stream) throw hresult_invalid_argument(u"A stream is required");
  if (throwOnEveryLoad) throw hresult_error(hr::fail, u"The stream could not be read");
  auto bytes = std::make_shared<std::string>(stream->readToEnd());
  std::weak_ptr<SvgImageSource> weak = std::static_pointer_cast<SvgImageSource>(shared_from_this());
  const double w = rasterizePixelWidth();
  const double h = rasterizePixelHeight();
  auto run = [weak, bytes, w, h, completed = std::move(completed)] {
    ++decodes;
    std::shared_ptr<const DecodedImage> image;
    if (!failAllDecodes) image = decodeSvgText(*bytes, w, h);
    if (auto self = weak.lock(); self && image) {
      self->decoded_ = image;
      invalidateVisuals();
    }
    if (completed) completed(image ? SvgImageSourceLoadStatus::Success : SvgImageSourceLoadStatus::InvalidFormat);
  };
  auto queue = dispatcherQueue();
  // The queue is given a copy of `run`, so the original is still whole for the direct call when
  // the queue refuses it.
  if (queue && queue.tryEnqueue(run)) return;
  run();  // no queue to defer to: the load completes at once
}

namespace {
std::atomic<bool> cancelBitmapLoads{false};
std::atomic<int> bitmapDecodes{0};

}  // namespace

// The renderer's premultiplied 0xAARRGGBB words of straight-alpha BGRA rows.
std::shared_ptr<DecodedImage> premultipliedImage(const imaging::BgraImage& image) {
  auto out = std::make_shared<DecodedImage>();
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out->pixels.resize(count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint8_t* p = &image.pixels[n * 4];
    const std::uint32_t a = p[3];
    const auto scaled = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    out->pixels[n] = (a << 24) | (scaled(p[2]) << 16) | (scaled(p[1]) << 8) | scaled(p[0]);
  }
  return out;
}

// Undoes the premultiplication as far as rounding allows: 100 at alpha 128 becomes (25500 + 64) /
// 128 = 199, where 200 may have gone in. Alpha 0 gives 0 and avoids the division, and the cap at
// 255 covers a channel larger than its alpha.
imaging::BgraImage straightAlphaImage(const DecodedImage& image) {
  imaging::BgraImage out;
  out.width = static_cast<std::uint32_t>(std::max(0, image.width));
  out.height = static_cast<std::uint32_t>(std::max(0, image.height));
  out.pixels.resize(image.pixels.size() * 4);
  for (std::size_t n = 0; n < image.pixels.size(); ++n) {
    const std::uint32_t word = image.pixels[n];
    const std::uint32_t a = word >> 24;
    const auto straight = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    std::uint8_t* p = &out.pixels[n * 4];
    p[0] = static_cast<std::uint8_t>(straight(word & 0xFF));
    p[1] = static_cast<std::uint8_t>(straight((word >> 8) & 0xFF));
    p[2] = static_cast<std::uint8_t>(straight((word >> 16) & 0xFF));
    p[3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

void BitmapImage::Testing::cancelLoads(bool on) { cancelBitmapLoads = on; }
int BitmapImage::Testing::decodeCount() { return bitmapDecodes.load(); }

// Works like the SVG load above but reports an HRESULT: cancelled, not decodable, or ok. The ok
// tells that the bytes were decoded, and it is given even if the bitmap has gone by then. The
// decode width is the one set at the time of the call.
void BitmapImage::setSourceAsync(const std::shared_ptr<InMemoryRandomAccessStream>& stream, LoadCompleted completed) {
  if (!stream) throw hresult_invalid_argument(u"A stream is required");
  auto bytes = std::make_shared<std::string>(stream->readToEnd());
  std::weak_ptr<BitmapImage> weak = std::static_pointer_cast<BitmapImage>(shared_from_this());
  const std::int32_t width = decodePixelWidth();
  auto run = [weak, bytes, width, completed = std::move(completed)] {
    if (cancelBitmapLoads) {
      if (completed) completed(hr::cancelled);
      return;
    }
    ++bitmapDecodes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    // A negative width is passed as 0; a plain cast would turn it into a huge unsigned number.
    const auto image = imaging::decodeImageToWidth(std::span<const std::uint8_t>(data, bytes->size()),
                                                   width > 0 ? static_cast<std::uint32_t>(width) : 0);
    if (!image) {
      if (completed) completed(imagingComponentNotFound);
      return;
    }
    if (auto self = weak.lock()) {
      self->decoded_ = premultipliedImage(*image);
      invalidateVisuals();
    }
    if (completed) completed(hr::ok);
  };
  auto queue = dispatcherQueue();
  if (queue && queue.tryEnqueue(run)) return;
  run();  // no queue to defer to: the load completes at once
}

// --- pictures from web addresses ------------------------------------------------------------

namespace {

// A least-recently-used store shared by all bitmaps. The list holds the pictures and the map finds
// them by address; both must change together, under the mutex, which guards the fetcher as well.
struct WebImages {
  static constexpr std::size_t kept = 64;
  std::mutex mutex;
  WebImageFetcher fetcher;
  // Newest first; the map points into the list.
  std::list<std::pair<std::string, std::shared_ptr<const DecodedImage>>> order;
  std::unordered_map<std::string, decltype(order)::iterator> byAddress;

  std::shared_ptr<const DecodedImage> find(const std::string& address) {
    std::lock_guard lock(mutex);
    const auto at = byAddress.find(address);
    if (at == byAddress.end()) return nullptr;
    // Splicing moves the node to the front without invalidating iterators, so the map's entry
    // stays right.
    order.splice(order.begin(), order, at->second);
    return at->second->second;
  }
  // An older picture for the address is removed first, so that an address is held once. Adding a
  // 65th entry drops the one at the back, which was used longest ago.
  void keep(const std::string& address, std::shared_ptr<const DecodedImage> picture) {
    std::lock_guard lock(mutex);
    if (const auto at = byAddress.find(address); at != byAddress.end()) {
      order.erase(at->second);
      byAddress.erase(at);
    }
    order.emplace_front(address, std::move(picture));
    byAddress[address] = order.begin();
    while (order.size() > kept) {
      // The map entry goes first, because its key is read from the node that pop_back destroys.
      byAddress.erase(order.back().first);
      order.pop_back();
    }
  }
  void forget() {
    std::lock_guard lock(mutex);
    order.clear();
    byAddress.clear();
  }
};

WebImages& webImages() {
  static WebImages images;
  return images;
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void setWebImageFetcher(WebImageFetcher fetcher) {
  auto& images = webImages();
  std::lock_guard lock(images.mutex);
  images.fetcher = std::move(fetcher);
}

// The store is emptied so that a picture from an earlier fetcher cannot answer in place of this
// one. The destructor leaves no fetcher at all; it does not bring back the one set before.
ScopedWebImageFetcher::ScopedWebImageFetcher(WebImageFetcher fetcher) {
  webImages().forget();
  setWebImageFetcher(std::move(fetcher));
}

ScopedWebImageFetcher::~ScopedWebImageFetcher() {
  setWebImageFetcher(nullptr);
  webImages().forget();
}

// An https address drops the old picture at once and starts a load. An http address is not
// requested and ends in imageFailed. Other texts, including a scheme in capitals, load nothing
// here and leave decoded_ as it is.
void BitmapImage::onPropertyChanged(const PropertyChangedArgs& args) {
  ImageSource::onPropertyChanged(args);
  if (&args.property != &UriSourceProperty()) return;
  ++webGeneration_;  // a load still on its way is for an address no longer shown
  const std::u16string address = uriSource();
  if (startsWith(address, u"https://")) {
    decoded_.reset();
    invalidateVisuals();
    loadFromWeb(address);
  } else if (startsWith(address, u"http://")) {
    decoded_.reset();
    invalidateVisuals();
    std::weak_ptr<BitmapImage> weak = std::static_pointer_cast<BitmapImage>(shared_from_this());
    auto fail = [weak] {
      if (auto self = weak.lock()) self->imageFailed.invoke(self, hr::fail);
    };
    // Deferred so that a handler added just after the address was set still hears of the failure.
    // Without a queue, or with one that refuses the work, it is raised at once.
    if (auto queue = dispatcherQueue(); !queue || !queue.tryEnqueue(fail)) fail();
  }
}

void BitmapImage::loadFromWeb(const std::u16string& address) {
  // Addresses are ASCII once escaped; one with anything else is not requested as it stands.
  std::string url;
  bool requestable = true;
  for (const char16_t unit : address) {
    // The range takes in printable ASCII without the space, so a space makes an address
    // unrequestable too.
    if (unit < 0x21 || unit > 0x7E) requestable = false;
    url.push_back(static_cast<char>(unit));
  }
  std::weak_ptr<BitmapImage> weak = std::static_pointer_cast<BitmapImage>(shared_from_this());
  // Tells this load apart from later ones. If the address changes while an answer is on its way,
  // webGeneration_ has moved on, the numbers differ and the answer is dropped without an event.
  const std::uint64_t generation = webGeneration_;
  const std::int32_t width = decodePixelWidth();
  // Runs `work` on this bitmap's queue (at once without one) while the address is still the
  // bitmap's, then tells how it ended.
  auto finishOnQueue = [weak, generation,
                        queue = dispatcherQueue()](std::function<std::shared_ptr<const DecodedImage>(hresult&)> work) {
    auto run = [weak, generation, work] {
      auto self = weak.lock();
      // Checked before `work` runs, so an outdated answer is neither decoded nor stored.
      if (!self || self->webGeneration_ != generation) return;
      // The general failure holds unless `work` puts a more exact one in its place.
      hresult failure = hr::fail;
      auto picture = work(failure);
      if (!picture) {
        self->imageFailed.invoke(self, failure);
        return;
      }
      self->decoded_ = std::move(picture);
      invalidateVisuals();
      self->imageOpened.invoke(self);
    };
    // A queue that has shut down drops the answer: its window and pictures are gone.
    auto q = queue;
    if (!q) {
      run();
      return;
    }
    q.tryEnqueue(run);
  };
  if (!requestable) {
    finishOnQueue([](hresult&) { return nullptr; });
    return;
  }
  // Ignoring the cache skips this lookup alone: the picture fetched afterwards is still kept and
  // replaces the older one.
  if (createOptions_ != BitmapCreateOptions::IgnoreImageCache) {
    if (auto kept = webImages().find(url)) {
      finishOnQueue([kept](hresult&) { return kept; });
      return;
    }
  }
  WebImageFetcher fetcher;
  {
    // The fetcher is copied under the lock and called outside it. It may answer before it returns,
    // and without a queue that answer goes straight on to keep(), which takes the same mutex and
    // would deadlock.
    auto& images = webImages();
    std::lock_guard lock(images.mutex);
    fetcher = images.fetcher;
  }
  if (!fetcher) {
    finishOnQueue([](hresult&) { return nullptr; });
    return;
  }
  fetcher(url, [finishOnQueue, url, width](std::optional<std::string> bytes) {
    auto fetched = std::make_shared<std::optional<std::string>>(std::move(bytes));
    finishOnQueue([fetched, url, width](hresult& failure) -> std::shared_ptr<const DecodedImage> {
      // No answer and an empty one both end in the general failure; bytes that cannot be decoded
      // get their own code below.
      if (!*fetched || (*fetched)->empty()) return nullptr;
      ++bitmapDecodes;
      const auto* data = reinterpret_cast<const std::uint8_t*>((*fetched)->data());
      const auto image = imaging::decodeImageToWidth(std::span<const std::uint8_t>(data, (*fetched)->size()),
                                                     width > 0 ? static_cast<std::uint32_t>(width) : 0);
      if (!image) {
        failure = imagingComponentNotFound;
        return nullptr;
      }
      std::shared_ptr<const DecodedImage> picture = premultipliedImage(*image);
      webImages().keep(url, picture);
      return picture;
    });
  });
}

}  // namespace murmurquill::platform::winui
