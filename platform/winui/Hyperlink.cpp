/*
 * Finds the links in a text block's inline tree and turns taps into clicks. A tap's window
 * position is mapped to the block, then to a character, then to the link whose text covers that
 * character, and that link is invoked. The searches walk nested spans in document order.
 */
#include "platform/winui/Hyperlink.h"

#include <vector>

namespace murmurquill::platform::winui {

namespace {
const EnumInfo underlineEnum{u"UnderlineStyle", {{u"None", 0}, {u"Single", 1}}};

std::shared_ptr<Hyperlink> firstLink(InlineCollection& inlines) {
  for (const auto& item : inlines) {
    // A Hyperlink is itself a Span, so this test has to come first; otherwise the search would
    // descend into the link instead of returning it.
    if (auto link = std::dynamic_pointer_cast<Hyperlink>(item)) return link;
    if (auto span = std::dynamic_pointer_cast<Span>(item)) {
      if (auto nested = firstLink(span->inlines())) return nested;
    }
  }
  return nullptr;
}

void collectLinks(const InlineCollection& inlines, std::vector<std::shared_ptr<Hyperlink>>& out) {
  for (const auto& item : inlines) {
    if (auto link = std::dynamic_pointer_cast<Hyperlink>(item)) {
      // A link's own inlines are not searched, so the whole link counts as one target.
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

// Returns whether `click` was raised; a disabled link raises nothing. The link is both the sender
// and the original source, and `shared_from_this` needs it to be owned by a shared_ptr.
bool Hyperlink::invoke() {
  if (!isEnabled()) return false;
  RoutedEventArgs args;
  args.originalSource = shared_from_this();
  click.invoke(shared_from_this(), args);
  return true;
}

std::shared_ptr<Hyperlink> findHyperlink(TextBlock& block) { return firstLink(block.inlines()); }

std::shared_ptr<Hyperlink> hyperlinkAt(const TextBlock& block, Point local) {
  const auto character = block.characterAt(local);
  if (!character) return nullptr;
  std::vector<std::shared_ptr<Hyperlink>> links;
  collectLinks(block.inlines(), links);
  for (const auto& link : links) {
    const auto start = block.contentStart(*link);
    // The range is half open: a link starting at offset 5 with 4 characters of text covers 5 to 8,
    // and 9 is outside it.
    if (start && *character >= start->offset() && *character < start->offset() + link->plainText().size()) return link;
  }
  return nullptr;
}

void connectHyperlinkClicks(const std::shared_ptr<TextBlock>& block) {
  if (!block) return;
  // The block holds this handler, so capturing a shared_ptr to the block would form a cycle and
  // keep it alive.
  std::weak_ptr<TextBlock> weak = block;
  block->addHandler(UIElement::TappedEvent(), [weak](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
    auto target = weak.lock();
    auto* tap = dynamic_cast<TappedRoutedEventArgs*>(&args);
    if (!target || !tap) return;
    const auto local = windowToLocal(*target, tap->position);
    if (!local) return;
    // A tap beside a link or on a disabled one stays unhandled.
    if (auto link = hyperlinkAt(*target, *local); link && link->invoke()) args.handled = true;
  });
}

}  // namespace murmurquill::platform::winui
