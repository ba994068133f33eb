#pragma once
// A link inside a TextBlock: a Span with a click, an address and an underline.
//
// 1. Click is raised by `invoke` and by a tap on a text block whose link clicks were connected
//    (`connectHyperlinkClicks`); a disabled link (IsEnabled false) raises nothing.
// 2. The link's text is drawn in the link's own Foreground (the block's when it has none),
//    underlined while its UnderlineStyle is Single; a tap raises Click only on the link's own
//    characters as the block laid them out, on whichever line they wrapped to.
// 3. NavigateUri is kept for the caller; the link opens nothing by itself.

#include <memory>
#include <string>

#include "platform/winui/Event.h"
#include "platform/winui/RoutedEvent.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {

enum class UnderlineStyle : std::int32_t { None = 0, Single = 1 };

class Hyperlink : public Span {
 public:
  MQ_WINUI_TYPE()
  Hyperlink();
  static const DependencyProperty& UnderlineStyleProperty();
  static const DependencyProperty& NavigateUriProperty();
  static const DependencyProperty& IsEnabledProperty();
  static const DependencyProperty& IsTabStopProperty();

  UnderlineStyle underlineStyle() const { return get<UnderlineStyle>(UnderlineStyleProperty()); }
  void setUnderlineStyle(UnderlineStyle style) { setValue(UnderlineStyleProperty(), style); }
  std::u16string navigateUri() const { return get<std::u16string>(NavigateUriProperty()); }
  void setNavigateUri(std::u16string uri) { setValue(NavigateUriProperty(), std::move(uri)); }
  bool isEnabled() const { return get<bool>(IsEnabledProperty()); }
  void setIsEnabled(bool enabled) { setValue(IsEnabledProperty(), enabled); }
  bool isTabStop() const { return get<bool>(IsTabStopProperty()); }
  void setIsTabStop(bool stop) { setValue(IsTabStopProperty(), stop); }

  // Raises Click as a tap on the link would; false (and nothing raised) while disabled.
  bool invoke();

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> click;
};

// Makes a tap on the block raise Click of the link drawn under the pointer (nested spans
// included). The links are found at each tap, so inlines may change afterwards.
void connectHyperlinkClicks(const std::shared_ptr<TextBlock>& block);

// The link whose characters the last layout pass drew under `local` (the block's coordinates).
std::shared_ptr<Hyperlink> hyperlinkAt(const TextBlock& block, Point local);

// The first link among the block's inlines, or null.
std::shared_ptr<Hyperlink> findHyperlink(TextBlock& block);

}  // namespace murmurquill::platform::winui
