/*
 * Builds the small XAML elements the Tone views are put together from, and fills application
 * badges with a picture. A badge starts as a letter with a collapsed image over it;
 * applicationBadge then tries a cached icon, a brand asset, a web picture and the executable named
 * under App Paths, in that order. A web picture that fails falls back to the App Paths lookup, and
 * when that yields nothing the letter stays. Event handlers go into the caller's ElementHandlers,
 * which must live as long as the elements are to react.
 */
#include "Views/Tone/ToneHelpers.h"

#include <algorithm>
#include <utility>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/core/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/StorageThumbnails.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::tonepage {
namespace {

namespace winui = platform::winui;

constexpr std::u16string_view fontFamily = u"Segoe UI Variable";

// Parses a self-closing element from text, because {ThemeResource ...} is a markup expression that
// the XAML parser resolves. The tag and attributes go in unescaped, so they must already be
// well-formed XML: tag "Border" with attributes Height="1" gives one Border element of height 1.
template <class T>
std::shared_ptr<T> markup(std::u16string_view tag, std::u16string_view attributes) {
  std::u16string text = u"<";
  text += tag;
  text += u" xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ";
  text += attributes;
  text += u"/>";
  return winui::XamlReader::load<T>(text);
}

// The Raw view takes the element out of the control and content views that screen readers walk,
// which suits pure decoration.
void hideFromAccessibility(winui::DependencyObject& element) {
  element.setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
}

// The loaded handler is what hides the letter for brand pictures, since setPackagePicture knows
// nothing of the letter. The other picture sources collapse the letter themselves.
std::shared_ptr<winui::Image> badgeImage(ElementHandlers& handlers, const std::shared_ptr<winui::TextBlock>& letter) {
  auto image = std::make_shared<winui::Image>();
  image->setValue(winui::Image::StretchProperty(), winui::Stretch::Uniform);
  // Shown once it has a picture, so an empty image never lies over the letter.
  image->setVisibility(winui::Visibility::Collapsed);
  // Held weakly, so the handler does not keep the letter alive after the badge has gone.
  std::weak_ptr<winui::TextBlock> weakLetter = letter;
  handlers.on(*image, image->loaded, [weakLetter](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    // A picture that is there once the badge shows covers the letter.
    auto picture = std::dynamic_pointer_cast<winui::Image>(sender);
    auto letterBlock = weakLetter.lock();
    if (!picture || !letterBlock) return;
    // A source counts only when its URI is set and resolves to a package file; otherwise the
    // letter stays visible. A WriteableBitmap matches neither branch.
    if (auto svg = std::dynamic_pointer_cast<winui::SvgImageSource>(picture->source());
        svg && !svg->uriSource().empty() && winui::resolvePackageUri(svg->uriSource())) {
      letterBlock->setVisibility(winui::Visibility::Collapsed);
    } else if (auto bitmap = std::dynamic_pointer_cast<winui::BitmapImage>(picture->source());
               bitmap && !bitmap->uriSource().empty() && winui::resolvePackageUri(bitmap->uriSource())) {
      letterBlock->setVisibility(winui::Visibility::Collapsed);
    }
  });
  return image;
}

// Copies raw BGRA pixels, four bytes each, into a new bitmap. The byte count must match exactly,
// so a 2 by 2 picture needs 16 bytes; with any other count the result is null and the caller has
// to go without this picture.
std::shared_ptr<winui::WriteableBitmap> bitmapOf(std::int32_t width, std::int32_t height,
                                                 const std::vector<std::uint8_t>& bgra) {
  auto bitmap = std::make_shared<winui::WriteableBitmap>(width, height);
  if (bitmap->pixelBuffer().size() != bgra.size()) return nullptr;
  bitmap->pixelBuffer() = bgra;
  // Writing to the pixel buffer does not redraw by itself; invalidate asks for the new pixels to
  // be shown.
  bitmap->invalidate();
  return bitmap;
}

void showPicture(winui::Image& image, std::shared_ptr<winui::ImageSource> source) {
  image.setSource(std::move(source));
  image.setVisibility(winui::Visibility::Visible);
}

void setPackagePicture(winui::Image& image, std::u16string_view assetPath) {
  const std::u16string uri = u"ms-appx:///assets/" + std::u16string(assetPath);
  if (assetPath.ends_with(u".svg")) {
    auto svg = std::make_shared<winui::SvgImageSource>();
    svg->setUriSource(uri);
    showPicture(image, svg);
  } else {
    auto bitmap = std::make_shared<winui::BitmapImage>();
    bitmap->setUriSource(uri);
    showPicture(image, bitmap);
  }
}

// The brand picture the badge shows for the product's own and a few well-known applications.
std::optional<std::u16string_view> brandPicture(std::string_view name, std::string_view appId) {
  // All comparisons are exact and case-sensitive: "Slack" finds its picture, "slack" does not. The
  // id is consulted for the product itself only; the other applications are recognised by name
  // alone.
  if (appId == "murmurquill.exe" || appId == "murmurquill.winui.exe" ||
      appId == "com.tallowmarsh.murmurquill.app.osx" || name == "MurmurQuill" || name == "MurmurQuill.WinUI") {
    return u"Icons/Brands/murmurquill.svg";
  }
  if (name == "WhatsApp") return u"Icons/Brands/whatsapp.svg";
  if (name == "Slack") return u"Icons/Brands/slack.svg";
  if (name == "msedge" || name == "Microsoft Edge") return u"Icons/Brands/msedge.png";
  if (name == "Gmail") return u"Icons/Brands/gmail.png";
  return std::nullopt;
}

}  // namespace

// Stores a subscription with a weak reference to its owner. Expired entries are swept out when the
// list has reached pruneAt_, which then becomes twice the number of survivors but at least 64:
// with 50 survivors the next sweep comes at 100 entries, with 10 it comes at 64.
void ElementHandlers::keep(const winui::Object& owner, winui::EventRevoker revoker) {
  // Letting go of the handlers whose element is gone only now and then keeps adding cheap.
  if (held_.size() >= pruneAt_) {
    std::erase_if(held_, [](const Held& held) { return held.owner.expired(); });
    pruneAt_ = std::max<std::size_t>(64, held_.size() * 2);
  }
  // The owner must already be managed by a shared_ptr. Otherwise weak_from_this is empty, the
  // entry counts as expired, and the next sweep ends the subscription.
  held_.push_back(Held{owner.weak_from_this(), std::move(revoker)});
}

std::shared_ptr<winui::TextBlock> themedText(std::u16string_view text, double fontSize, bool muted) {
  auto block = std::make_shared<winui::TextBlock>();
  block->setValue(winui::TextBlock::FontFamilyProperty(), std::u16string(fontFamily));
  block->setText(std::u16string(text));
  block->setValue(winui::TextBlock::FontSizeProperty(), fontSize);
  block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  // Quiet text takes the secondary colour: the muted one is too faint to read on the cards.
  winUI::setTextForeground(*block, muted ? u"MqTextSecondary" : u"MqTextPrimary");
  return block;
}

std::shared_ptr<winui::Grid> twoColumnRow(const std::shared_ptr<winui::FrameworkElement>& first,
                                          const std::shared_ptr<winui::FrameworkElement>& second) {
  auto grid = std::make_shared<winui::Grid>();
  auto wide = std::make_shared<winui::ColumnDefinition>();
  wide->setWidth(winui::GridLength{1, winui::GridUnitType::Star});
  auto narrow = std::make_shared<winui::ColumnDefinition>();
  narrow->setWidth(winui::GridLength{1, winui::GridUnitType::Auto});
  grid->columnDefinitions().append(wide);
  grid->columnDefinitions().append(narrow);
  grid->setColumnSpacing(12);
  // The column is an attached property written onto the passed elements themselves. They must not
  // have a parent yet, as a XAML element can sit in one place only.
  winui::Grid::setColumn(*first, 0);
  winui::Grid::setColumn(*second, 1);
  grid->children().append(first);
  grid->children().append(second);
  return grid;
}

std::shared_ptr<winui::StackPanel> spacedStack(double spacing, bool horizontal) {
  auto stack = std::make_shared<winui::StackPanel>();
  stack->setSpacing(spacing);
  if (horizontal) stack->setOrientation(winui::Orientation::Horizontal);
  return stack;
}

std::shared_ptr<winui::Border> separatorLine() {
  auto line = markup<winui::Border>(u"Border", u"Height=\"1\" Background=\"{ThemeResource MqBorder}\"");
  // Clicks pass through the line to whatever lies behind it.
  line->setIsHitTestVisible(false);
  return line;
}

std::shared_ptr<winui::Button> rowActionButton(winui::StackPanel& panel, std::u16string_view label,
                                               std::u16string_view iconPath) {
  auto button = winUI::sizedButton(label, {.enabled = true, .loading = false});
  winUI::setButtonBusy(*button, iconPath, false, {});
  winUI::iconButtonTooltip(button, label, {});
  panel.children().append(button);
  return button;
}

// The statics are built once, on the first call. The sources point at the two static hives, so
// copies of them held in callbacks stay usable for as long as the process runs.
const AppPathsSources& systemAppPaths() {
  static const platform::registry::RegistryHive currentUser = platform::registry::currentUserHive();
  static const platform::registry::RegistryHive localMachine = platform::registry::localMachineHive();
  static const AppPathsSources sources{&currentUser, &localMachine};
  return sources;
}

// Refusing separators keeps the lookup to a single key directly below App Paths. The length is
// measured before the ending is added, so 200 characters pass and become 204. The ending is
// compared case-sensitively: "slack" and "slack.exe" give the same key, but "Code.EXE" becomes
// "Code.EXE.exe".
std::optional<std::string> appPathsSubkey(std::u16string_view key) {
  if (key.empty() || key.size() > 200) return std::nullopt;
  if (key.find_first_of(u"\\/:*?\"<>|") != std::u16string_view::npos) return std::nullopt;
  std::u16string file(key);
  if (!file.ends_with(u".exe")) file += u".exe";
  auto narrow = platform::utf16ToUtf8(file);
  if (!narrow) return std::nullopt;
  return "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + *narrow;
}

std::optional<std::filesystem::path> appPathsExecutable(std::u16string_view key, const AppPathsSources& sources) {
  const auto subkey = appPathsSubkey(key);
  if (!subkey) return std::nullopt;
  constexpr std::uint32_t stringTypes =
      platform::registry::restrictType::string | platform::registry::restrictType::expandString;
  // A null hive is skipped, so a caller may supply just one of the two.
  for (const auto* hive : {sources.currentUser, sources.localMachine}) {
    if (!hive) continue;
    platform::registry::RegistryValue value;
    std::size_t bytes = 0;
    // The empty value name reads the key's default value. A failed read, whether the key is absent
    // or the value has another type, moves on to the next hive; a successful one ends the search
    // even when its text is empty.
    if (hive->getValueSized(*subkey, "", stringTypes, 65536, value, bytes) != platform::win32::success) continue;
    // The first value read names the file, even an empty one (which then fails to load).
    if (value.text.empty()) return std::nullopt;
    return std::filesystem::path(value.text);
  }
  return std::nullopt;
}

void loadAppPathsIcon(const std::shared_ptr<winui::Image>& image, const std::shared_ptr<winui::TextBlock>& letter,
                      std::u16string_view key, const AppPathsSources& sources) {
  const auto file = appPathsExecutable(key, sources);
  if (!file) return;
  // The callback owns the image and the letter, so both exist whenever the answer comes. The
  // letter is collapsed only after the pixels have become a bitmap, so each early return leaves it
  // showing.
  winui::requestThumbnail(*file, 64, [image, letter](std::optional<winui::ThumbnailPixels> pixels) {
    if (!pixels) return;
    auto bitmap = bitmapOf(pixels->width, pixels->height, pixels->bgra);
    if (!bitmap) return;
    showPicture(*image, bitmap);
    letter->setVisibility(winui::Visibility::Collapsed);
  });
}

// The first source that applies wins, and the order matters: an application with a brand picture
// never has its imageUrl fetched, and a cached icon comes before both.
std::shared_ptr<winui::FrameworkElement> applicationBadge(ElementHandlers& handlers, std::string_view name,
                                                          std::string_view imageUrl, double size,
                                                          const std::optional<tonepage::AppIcon>& icon,
                                                          std::string_view appId, const AppPathsSources& sources) {
  auto border = markup<winui::Border>(u"Border", u"Background=\"{ThemeResource MqFillSubtle}\" CornerRadius=\"8\"");
  border->setWidth(size);
  border->setHeight(size);
  auto grid = std::make_shared<winui::Grid>();
  const std::u16string wideName = widen(name);
  auto letter = themedText(badgeLetter(wideName), 14);
  letter->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  letter->setVerticalAlignment(winui::VerticalAlignment::Center);
  letter->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  auto image = badgeImage(handlers, letter);
  // Children of a Grid cell are drawn in order, so the image must come after the letter to cover
  // it.
  grid->children().append(letter);
  grid->children().append(image);
  border->setChild(grid);

  if (icon) {
    // A cached icon whose byte count does not fit its dimensions is passed over, and the next
    // source gets its turn.
    if (auto bitmap = bitmapOf(icon->width, icon->height, icon->bgra)) {
      showPicture(*image, bitmap);
      letter->setVisibility(winui::Visibility::Collapsed);
      return border;
    }
  }
  if (const auto brand = brandPicture(name, appId)) {
    setPackagePicture(*image, *brand);
    // This insets the picture by 4 on each side: in a badge of 32 it is left 24 by 24.
    if (name == "Gmail") image->setMargin({4, 4, 4, 4});
    return border;
  }
  // The id serves as the key only when it ends in ".exe"; otherwise the name does. Name "bad" with
  // id "other" therefore looks up "bad.exe".
  const std::u16string key = appId.ends_with(".exe") ? widen(appId) : wideName;
  if (imageUrl.starts_with("https://")) {
    // The picture shows once it opened (until then the letter does); one that fails to open
    // gives way to the App Paths icon.
    auto bitmap = std::make_shared<winui::BitmapImage>();
    // The image owns the bitmap and the bitmap's events own these handlers, so strong pointers
    // here would close a ring that keeps all of them alive.
    std::weak_ptr<winui::Image> weakImage = image;
    std::weak_ptr<winui::TextBlock> weakLetter = letter;
    handlers.on(*bitmap, bitmap->imageOpened, [weakImage, weakLetter](const std::shared_ptr<winui::Object>&) {
      auto shown = weakImage.lock();
      auto hidden = weakLetter.lock();
      if (!shown || !hidden) return;
      shown->setVisibility(winui::Visibility::Visible);
      hidden->setVisibility(winui::Visibility::Collapsed);
    });
    // The key and the sources are copied, because the failure can come long after this function
    // returned. The hives behind the sources are plain pointers and must outlive the badge's
    // handlers.
    handlers.on(
        *bitmap, bitmap->imageFailed,
        [weakImage, weakLetter, key, sources](const std::shared_ptr<winui::Object>&, platform::hresult) {
          auto shown = weakImage.lock();
          auto hidden = weakLetter.lock();
          if (shown && hidden) loadAppPathsIcon(shown, hidden, key, sources);
        });
    // The image stays collapsed here, unlike with showPicture. The URI is set last, once both
    // handlers listen, so neither outcome can be missed.
    image->setSource(bitmap);
    bitmap->setUriSource(widen(imageUrl));
    return border;
  }
  loadAppPathsIcon(image, letter, key, sources);
  return border;
}

// The picture is chosen on loaded rather than here, because the theme inherited from parent
// elements is known only once the image is in the tree. A later theme change chooses again.
std::shared_ptr<winui::Image> emptyToneArtwork(ElementHandlers& handlers) {
  auto image = std::make_shared<winui::Image>();
  image->setWidth(132);
  image->setHeight(96);
  hideFromAccessibility(*image);
  auto choose = [](winui::Image& picture) {
    const bool dark = picture.actualTheme() == winui::ElementTheme::Dark;
    setPackagePicture(picture,
                      dark ? u"Illustrations/Tone/share-empty-dark.svg" : u"Illustrations/Tone/share-empty.svg");
  };
  // The handler works on the sender instead of capturing the image, which would make the image
  // keep itself alive through its own event.
  handlers.on(*image, image->loaded, [choose](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    if (auto picture = std::dynamic_pointer_cast<winui::Image>(sender)) choose(*picture);
  });
  handlers.on(*image, image->actualThemeChanged, [choose](const std::shared_ptr<winui::FrameworkElement>& sender) {
    if (auto picture = std::dynamic_pointer_cast<winui::Image>(sender)) choose(*picture);
  });
  return image;
}

}  // namespace murmurquill::tonepage
