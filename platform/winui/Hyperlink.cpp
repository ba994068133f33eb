#include "platform/winui/Hyperlink.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo underlineEnum{u"UnderlineStyle", {{u"None", 0}, {u"Single", 1}}};

std::shared_ptr<Hyperlink> firstLink(InlineCollection& inlines) {
  for (const auto& item : inlines) {
    if (auto link = std::dynamic_pointer_cast<Hyperlink>(item)) return link;
    if (auto span = std::dynamic_pointer_cast<Span>(item)) {
      if (auto nested = firstLink(span->inlines())) return nested;
    }
  }
  return nullptr;
}

void collectLinks(InlineCollection& inlines, std::vector<std::shared_ptr<Hyperlink>>& out) {
  for (const auto& item : inlines) {
    if (auto link = std::dynamic_pointer_cast<Hyperlink>(item)) {
      out.push_back(link);
    } else if (auto span = std::dynamic_pointer_cast<Span>(item)) {
      collectLinks(span->inlines(), out);
    }
  }
}
}  // namespace

MQ_WINUI_PROPERTY(Hyperlink, UnderlineStyle,
                  dpOptions(ValueKind::Enum, UnderlineStyle::Single).withEnum(&underlineEnum))
MQ_WINUI_PROPERTY(Hyperlink, NavigateUri, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(Hyperlink, IsEnabled, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(Hyperlink, IsTabStop, dpOptions(ValueKind::Bool, true))

const TypeInfo& Hyperlink::staticType() noexcept {
  static const TypeInfo t(
      u"Hyperlink", &Span::staticType(), &makeObject<Hyperlink>,
      {&UnderlineStyleProperty(), &NavigateUriProperty(), &IsEnabledProperty(), &IsTabStopProperty()});
  return t;
}

Hyperlink::Hyperlink() = default;

bool Hyperlink::invoke() {
  if (!isEnabled()) return false;
  RoutedEventArgs args;
  args.originalSource = shared_from_this();
  click.invoke(shared_from_this(), args);
  return true;
}

std::shared_ptr<Hyperlink> findHyperlink(TextBlock& block) { return firstLink(block.inlines()); }

void connectHyperlinkClicks(const std::shared_ptr<TextBlock>& block) {
  if (!block) return;
  if (auto link = findHyperlink(*block)) {
    block->setTextDecorations(link->underlineStyle() == UnderlineStyle::Single ? TextDecorations::Underline
                                                                               : TextDecorations::None);
  }
  std::weak_ptr<TextBlock> weak = block;
  block->addHandler(UIElement::TappedEvent(), [weak](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
    auto target = weak.lock();
    if (!target) return;
    std::vector<std::shared_ptr<Hyperlink>> links;
    collectLinks(target->inlines(), links);
    for (const auto& link : links) {
      if (link->invoke()) args.handled = true;
    }
  });
}

}  // namespace murmurquill::platform::winui
