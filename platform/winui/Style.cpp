/*
 * Works out which setters a style puts in force by merging its own over those of its base chain.
 * effectiveSetters recurses through basedOn_, and it ends because setBasedOn refuses a link that
 * would close a loop. Both checks run before the link is assigned, so a refused base leaves the
 * old one in place.
 */
#include "platform/winui/Style.h"

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

const TypeInfo& Setter::staticType() noexcept {
  static const TypeInfo t(u"Setter", &DependencyObject::staticType(), &makeObject<Setter>, {});
  return t;
}

Setter::Setter() = default;
Setter::Setter(const DependencyProperty& p, Value v) : property(&p), value(std::move(v)) { p.checkValue(value); }

const TypeInfo& Style::staticType() noexcept {
  static const TypeInfo t(u"Style", &DependencyObject::staticType(), &makeObject<Style>, {});
  return t;
}

Style::Style() = default;
Style::Style(const TypeInfo& targetType) : targetType_(&targetType) {}

void Style::setBasedOn(std::shared_ptr<Style> base) {
  for (auto s = base.get(); s; s = s->basedOn_.get())
    if (s == this) throw hresult_invalid_argument(u"A style cannot be based on itself");
  if (base && base->targetType_ && targetType_ && !targetType_->isA(*base->targetType_))
    throw hresult_invalid_argument(u"BasedOn style targets " + std::u16string(base->targetType_->name()) +
                                   u", which is not a base of " + std::u16string(targetType_->name()));
  basedOn_ = std::move(base);
}

std::vector<std::shared_ptr<Setter>> Style::effectiveSetters() const {
  std::vector<std::shared_ptr<Setter>> out;
  if (basedOn_) out = basedOn_->effectiveSetters();
  for (const auto& s : setters_) {
    if (!s || !s->property) continue;
    // Property and target name together identify a setter. Base {Padding, FontSize} with derived
    // {FontSize} gives {Padding, derived FontSize}: the old entry goes and the new one joins the
    // end.
    std::erase_if(out, [&](const auto& o) { return o->property == s->property && o->targetName == s->targetName; });
    out.push_back(s);
  }
  return out;
}

}  // namespace murmurquill::platform::winui
