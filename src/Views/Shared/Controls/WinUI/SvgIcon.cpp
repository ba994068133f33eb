/*
 * Turns the SVG asset named by an icon's Tag into an image tinted with the icon's Foreground
 * brush. A change of Tag, brush, colour, opacity, theme or load state leads to renderSvgIcon,
 * which finds the asset text, recolours it and passes it to requestSvgImage; that takes a finished
 * image, joins a running decode or starts one. The caches for text, recoloured text and images are
 * kept per thread, so they need no locks and an icon has to stay on one thread. A generation
 * number per icon keeps a late decode from replacing a newer image.
 */
#include "Views/Shared/Controls/WinUI/SvgIcon.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/core/Utf.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/DebugOutput.h"
#include "platform/winui/Event.h"
#include "platform/winui/Streams.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

constexpr std::size_t kCacheLimit = 256;

thread_local std::map<std::u16string, std::string> svgAssetTextCache;
// Keyed by colour, opacity and the whole source text, so different assets with identical text
// share an entry.
thread_local std::map<std::string, std::string> svgRecolourCache;
thread_local std::uint64_t assetReads = 0;

// Call it just before inserting a new key, so that the map stays within the limit. It drops the
// first entry in the map's order, which for the sorted maps above means the smallest key, not the
// oldest.
template <class Map>
void makeRoom(Map& map) {
  if (map.size() >= kCacheLimit) map.erase(map.begin());
}

// Plain comparisons, because std::isspace depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// At `at`: `fill` or `stroke`, blanks, `=`, blanks and a double quote, then a colour of 3 to 8 hex
// digits after `#` or `currentColor`, then the closing quote. Answers where the colour starts and
// ends, or nothing. A scan in one pass: an asset's text may hold any run of blanks, which a
// backtracking matcher would follow one stack frame per character.
std::optional<std::pair<std::size_t, std::size_t>> colourAttributeAt(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (text.substr(i, 4) == "fill") {
    i += 4;
  } else if (text.substr(i, 6) == "stroke") {
    i += 6;
  } else {
    return std::nullopt;
  }
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return std::nullopt;
  ++i;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  // For fill="#FFF" scanned from 0, the colour starts at 6 and ends at 10, the index of the
  // closing quote. Neither quote is part of the answer.
  const std::size_t start = ++i;
  if (text.substr(i, 12) == "currentColor") {
    i += 12;
  } else if (i < text.size() && text[i] == '#') {
    std::size_t digits = 0;
    while (i + 1 + digits < text.size() && isHexDigit(text[i + 1 + digits])) ++digits;
    if (digits < 3 || digits > 8) return std::nullopt;
    i += 1 + digits;
  } else {
    // Other values, such as none, are left as the asset has them, so unpainted shapes stay
    // unpainted.
    return std::nullopt;
  }
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  return std::make_pair(start, i);
}

// Fixed at six decimals, so equal values give equal text when it becomes part of a cache key: 48
// gives 48.000000.
std::string formatDouble(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", v);
  return buffer;
}

// Leaves out alpha, which opacityText carries instead.
std::string colourText(winui::Color c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c.r, c.g, c.b);
  return buffer;
}

std::string opacityText(winui::Color c, double brushOpacity) { return formatDouble(c.a / 255.0 * brushOpacity); }

// Throws if the tag is not valid UTF-16, the file cannot be opened or reading fails; a read counts
// in assetReads once it has succeeded.
std::string readAsset(std::u16string_view tag) {
  auto relative = ::murmurquill::platform::utf16ToUtf8(tag);
  if (!relative) throw std::runtime_error("Shared SVG icon asset is missing");
  const auto path = winui::packageFolder() / "assets" / std::filesystem::path(*relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Shared SVG icon asset is missing");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Shared SVG icon asset is missing");
  ++assetReads;
  return text;
}

}  // namespace

std::uint64_t svgAssetReadsForTesting() { return assetReads; }

// Leaves pending decodes in place, so one already under way still reaches its waiting icons.
void clearSvgIconCachesForTesting() {
  svgAssetTextCache.clear();
  svgRecolourCache.clear();
  svgImageCache().images.clear();
}

SvgImageCache& svgImageCache() {
  thread_local SvgImageCache cache;
  return cache;
}

// Copies the text byte by byte, swapping each colour that colourAttributeAt finds. Transparency
// goes on the root element as one opacity, so overlapping shapes fade as a whole and do not show
// through each other.
std::string recolourSvg(const std::string& svg, winui::Color color, double brushOpacity) {
  const std::string colour = colourText(color);
  std::string out;
  out.reserve(svg.size());
  for (std::size_t at = 0; at < svg.size();) {
    if (const auto found = colourAttributeAt(svg, at)) {
      out.append(svg, at, found->first - at);
      out += colour;
      // Resumes at the closing quote, which the next round copies like any other character.
      at = found->second;
    } else {
      out.push_back(svg[at++]);
    }
  }
  if (auto at = out.find("<svg"); at != std::string::npos)
    out.insert(at + 4, " opacity=\"" + opacityText(color, brushOpacity) + "\"");
  return out;
}

void SvgBrushSubscription::observe(const winui::ImageIcon& icon,
                                   const winui::DependencyObject::PropertyChangedCallback& callback) {
  auto next = winui::as<winui::SolidColorBrush>(icon.getValue(winui::IconElement::ForegroundProperty()).object());
  // The same brush object keeps its registrations; a refresh that finds nothing new costs no more
  // than this comparison.
  if (next == brush) return;
  reset();
  brush = next;
  if (!brush) return;
  // The brush may be a shared theme resource that outlives the icon, so its callbacks hold the
  // icon weakly.
  std::weak_ptr<winui::ImageIcon> weak =
      std::static_pointer_cast<winui::ImageIcon>(std::const_pointer_cast<winui::Object>(icon.shared_from_this()));
  // Reports a change inside the brush as a Foreground change, so the callback need not tell colour
  // from opacity.
  auto relay = [weak, callback](winui::DependencyObject&, const winui::DependencyProperty&) {
    if (auto alive = weak.lock()) callback(*alive, winui::IconElement::ForegroundProperty());
  };
  colorToken = brush->registerPropertyChangedCallback(winui::SolidColorBrush::ColorProperty(), relay);
  opacityToken = brush->registerPropertyChangedCallback(winui::Brush::OpacityProperty(), relay);
}

// Unregisters while the brush is still held, then lets it go; without a brush there is nothing to
// undo.
void SvgBrushSubscription::reset() {
  if (!brush) return;
  brush->unregisterPropertyChangedCallback(winui::SolidColorBrush::ColorProperty(), colorToken);
  brush->unregisterPropertyChangedCallback(winui::Brush::OpacityProperty(), opacityToken);
  brush.reset();
}

// Returns without drawing if the Tag holds no text or the Foreground is not a solid brush, and the
// icon keeps the image it has. The asset text is loaded before the brush is checked, so a brush
// that arrives later finds it ready.
void renderSvgIcon(const std::shared_ptr<SvgDecodeState>& state, const std::shared_ptr<winui::Object>& sender) {
  auto icon = winui::as<winui::ImageIcon>(sender);
  if (!icon) return;
  const auto tagValue = icon->tag();
  if (!tagValue.holds<std::u16string>()) return;
  const auto tag = tagValue.get<std::u16string>();
  if (tag != state->assetKey) {
    if (auto it = svgAssetTextCache.find(tag); it != svgAssetTextCache.end()) {
      state->svgText = it->second;
      state->assetKey = tag;
    } else {
      // Read and checked before the state changes, so a throw leaves the old text and its key
      // matching each other.
      auto text = readAsset(tag);
      if (text.find("<svg") == std::string::npos) throw std::runtime_error("Shared SVG icon asset is invalid");
      state->svgText = text;
      state->assetKey = tag;
      makeRoom(svgAssetTextCache);
      svgAssetTextCache.emplace(tag, std::move(text));
    }
  }
  auto brush = winui::as<winui::SolidColorBrush>(icon->getValue(winui::IconElement::ForegroundProperty()).object());
  if (!brush) return;
  const auto color = brush->color();
  const auto key = colourText(color) + ":" + opacityText(color, brush->opacity()) + ":" + state->svgText;
  auto it = svgRecolourCache.find(key);
  if (it == svgRecolourCache.end()) {
    auto recoloured = recolourSvg(state->svgText, color, brush->opacity());
    makeRoom(svgRecolourCache);
    it = svgRecolourCache.emplace(key, std::move(recoloured)).first;
  }
  requestSvgImage(icon, it->second, state);
}

void requestSvgImage(const std::shared_ptr<winui::ImageIcon>& icon, std::string recoloured,
                     const std::shared_ptr<SvgDecodeState>& state) {
  if (recoloured == state->rendered) return;
  state->rendered = recoloured;
  // Raised even when a cached image answers below, which makes decodes this icon still waits for
  // out of date.
  const auto generation = ++state->generation;
  // Rasterised at four times the layout size, so a 12 unit icon is decoded at 48 and stays sharp
  // on scaled displays.
  const double rasterWidth = icon->width() * 4.0;
  const double rasterHeight = icon->height() * 4.0;
  auto imageKey = formatDouble(rasterWidth) + ":" + formatDouble(rasterHeight) + ":" + recoloured;
  auto& cache = svgImageCache();
  if (auto hit = cache.images.find(imageKey); hit != cache.images.end()) {
    icon->setSource(hit->second);
    return;
  }
  // The first request for a key creates the entry and starts the decode; later ones just join its
  // list. The waiter has to be added before decodeSvgImage runs, because a failure there calls
  // finish at once.
  auto [entry, created] = cache.pending.try_emplace(imageKey);
  entry->second.push_back({icon, state, generation});
  if (created) decodeSvgImage(std::move(imageKey), std::move(recoloured), rasterWidth, rasterHeight);
}

void decodeSvgImage(std::string imageKey, std::string recoloured, double rasterWidth, double rasterHeight) {
  auto source = std::make_shared<winui::SvgImageSource>();
  auto finish = [imageKey, source](bool success) {
    if (!success) winui::outputDebugString(u"Shared SVG icon could not be decoded.\n");
    auto& cache = svgImageCache();
    std::vector<SvgDecodeWaiter> waiters;
    // The list is taken out and the entry erased before any icon is touched, so a request made
    // from then on does not alter the list being walked.
    if (auto it = cache.pending.find(imageKey); it != cache.pending.end()) {
      waiters = std::move(it->second);
      cache.pending.erase(it);
    }
    if (success) {
      // Replacing an existing image does not grow the map, so nothing is evicted for it.
      if (!cache.images.count(imageKey)) makeRoom(cache.images);
      cache.images[imageKey] = source;
    }
    for (const auto& w : waiters) {
      // Skips icons that are gone or have asked for something newer since. After a failure the
      // rendered text is cleared; otherwise requestSvgImage would take the same request as already
      // done and never retry.
      auto state = w.state.lock();
      auto icon = w.icon.lock();
      if (!state || !icon || w.generation != state->generation) continue;
      if (success)
        icon->setSource(source);
      else
        state->rendered.clear();
    }
  };
  try {
    source->setRasterizePixelWidth(rasterWidth);
    source->setRasterizePixelHeight(rasterHeight);
    auto stream = std::make_shared<winui::InMemoryRandomAccessStream>();
    winui::DataWriter writer(stream);
    auto text = ::murmurquill::platform::utf8ToUtf16(recoloured);
    if (!text) throw std::runtime_error("The recoloured SVG is not UTF-8");
    writer.writeString(*text);
    writer.store();
    stream = writer.detachStream();
    // Writing leaves the position at the end, from where the decoder would read nothing.
    stream->seek(0);
    source->setSourceAsync(stream, [finish](winui::SvgImageSourceLoadStatus status) {
      finish(status == winui::SvgImageSourceLoadStatus::Success);
    });
  } catch (...) {
    // A stream or decoder that throws counts as a failed load, so the key's pending entry goes
    // and the icons waiting for it can ask again.
    finish(false);
  }
}

// Creates the icon and wires its handlers, which share one decode state and one brush
// subscription. With a brush key it is parsed from markup, so that its Foreground follows the
// theme; without one it gets no Foreground here.
std::shared_ptr<winui::ImageIcon> svgIcon(std::u16string_view assetPath, double width, double height,
                                          std::u16string_view brushKey) {
  std::shared_ptr<winui::ImageIcon> icon;
  if (!brushKey.empty()) {
    std::u16string markup =
        u"<ImageIcon xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" Foreground=\"{ThemeResource ";
    markup += brushKey;
    markup += u"}\"/>";
    icon = winui::XamlReader::load<winui::ImageIcon>(markup);
  } else {
    icon = std::make_shared<winui::ImageIcon>();
  }
  icon->setWidth(width);
  icon->setHeight(height);
  auto state = std::make_shared<SvgDecodeState>();
  auto subscription = std::make_shared<SvgBrushSubscription>();
  auto refresh = [state, subscription](winui::DependencyObject& sender, const winui::DependencyProperty&) {
    winui::invokeAsHandler([&] {
      auto self = sender.shared_from_this();
      if (auto asIcon = winui::as<winui::ImageIcon>(self)) {
        // Observes the current brush before drawing, so later changes to its colour are seen. The
        // inner callback just draws, as the brush object is still the same.
        subscription->observe(*asIcon, [state](winui::DependencyObject& s, const winui::DependencyProperty&) {
          winui::invokeAsHandler([&] { renderSvgIcon(state, s.shared_from_this()); });
        });
      }
      renderSvgIcon(state, self);
    });
  };
  icon->registerPropertyChangedCallback(winui::IconElement::ForegroundProperty(), refresh);
  icon->registerPropertyChangedCallback(winui::FrameworkElement::TagProperty(), refresh);
  std::weak_ptr<winui::ImageIcon> weak = icon;
  auto loadedOrTheme = [weak, refresh] {
    auto alive = weak.lock();
    if (!alive) return;
    refresh(*alive, winui::IconElement::ForegroundProperty());
    if (auto queue = alive->dispatcherQueue())
      queue.tryEnqueue(::murmurquill::platform::winui::DispatcherQueuePriority::Low, [weak, refresh] {
        auto again = weak.lock();
        if (again && again->isLoaded()) refresh(*again, winui::IconElement::ForegroundProperty());
      });
  };
  icon->loaded.add(
      [loadedOrTheme](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { loadedOrTheme(); });
  // Lets go of the brush while the icon is out of the tree; the Loaded handler observes it again.
  icon->unloaded.add(
      [subscription](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { subscription->reset(); });
  icon->actualThemeChanged.add([loadedOrTheme](const std::shared_ptr<winui::FrameworkElement>&) { loadedOrTheme(); });
  // Set last, because the Tag callback registered above is what starts the first render.
  setTextTag(*icon, assetPath);
  return icon;
}

// Stores an owned std::u16string, the one Tag type renderSvgIcon accepts; the view's characters
// need not outlive the call.
void setTextTag(winui::FrameworkElement& element, std::u16string_view text) { element.setTag(std::u16string(text)); }

}  // namespace murmurquill::winUI
