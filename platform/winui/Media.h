#pragma once
// Brushes and image sources. Headless: they hold what a renderer will need (colours, URIs).

#include <string>

#include "platform/winui/DependencyObject.h"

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

// A bitmap by URI ("ms-appx:///assets/…", "file:///…"); no source means nothing is shown.
class BitmapImage : public ImageSource {
 public:
  MQ_WINUI_TYPE()
  BitmapImage();
  static const DependencyProperty& UriSourceProperty();
  std::u16string uriSource() const { return get<std::u16string>(UriSourceProperty()); }
  void setUriSource(std::u16string uri) { setValue(UriSourceProperty(), std::move(uri)); }
};

class SvgImageSource : public ImageSource {
 public:
  MQ_WINUI_TYPE()
  SvgImageSource();
  static const DependencyProperty& UriSourceProperty();
  std::u16string uriSource() const { return get<std::u16string>(UriSourceProperty()); }
  void setUriSource(std::u16string uri) { setValue(UriSourceProperty(), std::move(uri)); }
};

}  // namespace murmurquill::platform::winui
