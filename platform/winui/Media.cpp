#include "platform/winui/Media.h"

namespace murmurquill::platform::winui {

MQ_WINUI_PROPERTY(Brush, Opacity, dpOptions(ValueKind::Double, 1.0))
MQ_WINUI_PROPERTY(SolidColorBrush, Color, dpOptions(ValueKind::Color, Color{}))
MQ_WINUI_PROPERTY(BitmapImage, UriSource, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(SvgImageSource, UriSource, dpOptions(ValueKind::String, std::u16string()))

const TypeInfo& Brush::staticType() noexcept {
  static const TypeInfo t(u"Brush", &DependencyObject::staticType(), nullptr, {&OpacityProperty()});
  return t;
}
Brush::Brush() = default;

const TypeInfo& DesktopAcrylicBackdrop::staticType() noexcept {
  static const TypeInfo t(u"DesktopAcrylicBackdrop", nullptr, &makeObject<DesktopAcrylicBackdrop>, {});
  return t;
}

const TypeInfo& SolidColorBrush::staticType() noexcept {
  static const TypeInfo t(u"SolidColorBrush", &Brush::staticType(), &makeObject<SolidColorBrush>,
                          {&ColorProperty()}, &ColorProperty());
  return t;
}
SolidColorBrush::SolidColorBrush() = default;
SolidColorBrush::SolidColorBrush(Color color) { setColor(color); }

const TypeInfo& ImageSource::staticType() noexcept {
  static const TypeInfo t(u"ImageSource", &DependencyObject::staticType(), nullptr, {});
  return t;
}
ImageSource::ImageSource() = default;

const TypeInfo& BitmapImage::staticType() noexcept {
  static const TypeInfo t(u"BitmapImage", &ImageSource::staticType(), &makeObject<BitmapImage>, {&UriSourceProperty()});
  return t;
}
BitmapImage::BitmapImage() = default;

const TypeInfo& SvgImageSource::staticType() noexcept {
  static const TypeInfo t(u"SvgImageSource", &ImageSource::staticType(), &makeObject<SvgImageSource>, {&UriSourceProperty()});
  return t;
}
SvgImageSource::SvgImageSource() = default;

}  // namespace murmurquill::platform::winui
