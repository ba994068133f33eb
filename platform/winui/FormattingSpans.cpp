#include "platform/winui/FormattingSpans.h"

namespace murmurquill::platform::winui {

// Each sets its part of the look as a local value, so a style or markup attribute may replace it.
const TypeInfo& Bold::staticType() noexcept {
  static const TypeInfo t(u"Bold", &Span::staticType(), &makeObject<Bold>, {});
  return t;
}
Bold::Bold() { setFontWeight(FontWeights::Bold); }

const TypeInfo& Italic::staticType() noexcept {
  static const TypeInfo t(u"Italic", &Span::staticType(), &makeObject<Italic>, {});
  return t;
}
Italic::Italic() { setFontStyle(FontStyle::Italic); }

const TypeInfo& Underline::staticType() noexcept {
  static const TypeInfo t(u"Underline", &Span::staticType(), &makeObject<Underline>, {});
  return t;
}
Underline::Underline() { setTextDecorations(TextDecorations::Underline); }

}  // namespace murmurquill::platform::winui
