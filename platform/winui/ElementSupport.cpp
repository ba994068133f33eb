/*
 * Supplies the name-to-number tables that enum properties are declared with, and two routines that
 * work on live elements. Each table is built on the first call and then returned by reference to
 * the same object, so a property can be given its address. Popup collection recurses through
 * visual children, while the header routine switches the visibility of one template part.
 */
#include "platform/winui/ElementSupport.h"

#include "platform/winui/Control.h"
#include "platform/winui/Media.h"
#include "platform/winui/Popup.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

const EnumInfo& horizontalAlignmentNames() {
  static const EnumInfo e{u"HorizontalAlignment", {{u"Left", 0}, {u"Center", 1}, {u"Right", 2}, {u"Stretch", 3}}};
  return e;
}

const EnumInfo& verticalAlignmentNames() {
  static const EnumInfo e{u"VerticalAlignment", {{u"Top", 0}, {u"Center", 1}, {u"Bottom", 2}, {u"Stretch", 3}}};
  return e;
}

const EnumInfo& backgroundSizingNames() {
  static const EnumInfo e{u"BackgroundSizing", {{u"InnerBorderEdge", 0}, {u"OuterBorderEdge", 1}}};
  return e;
}

// The trailing `true` is what admits numbers beside the names; the other tables here leave it out.
const EnumInfo& fontWeightNames() {
  static const EnumInfo e{u"FontWeight",
                          {{u"Thin", 100},
                           {u"ExtraLight", 200},
                           {u"Light", 300},
                           {u"SemiLight", 350},
                           {u"Normal", 400},
                           {u"Medium", 500},
                           {u"SemiBold", 600},
                           {u"Bold", 700},
                           {u"ExtraBold", 800},
                           {u"Black", 900}},
                          true};
  return e;
}

// Numbering starts at 1, so a zero value matches no name in this table.
const EnumInfo& textWrappingNames() {
  static const EnumInfo e{u"TextWrapping", {{u"NoWrap", 1}, {u"Wrap", 2}, {u"WrapWholeWords", 3}}};
  return e;
}

// Start shares 1 with Left and End shares 2 with Right, so either spelling gives the same value.
const EnumInfo& textAlignmentNames() {
  static const EnumInfo e{u"TextAlignment",
                          {{u"Center", 0},
                           {u"Left", 1},
                           {u"Start", 1},
                           {u"Right", 2},
                           {u"End", 2},
                           {u"Justify", 3},
                           {u"DetectFromContent", 4}}};
  return e;
}

const EnumInfo& stretchNames() {
  static const EnumInfo e{u"Stretch", {{u"None", 0}, {u"Fill", 1}, {u"Uniform", 2}, {u"UniformToFill", 3}}};
  return e;
}

const EnumInfo& orientationNames() {
  static const EnumInfo e{u"Orientation", {{u"Vertical", 0}, {u"Horizontal", 1}}};
  return e;
}

// The numbers are not a running index, so an entry may be moved but must keep its own number.
const EnumInfo& toolTipPlacementNames() {
  static const EnumInfo e{u"PlacementMode", {{u"Bottom", 2}, {u"Left", 9}, {u"Right", 4}, {u"Top", 10}, {u"Mouse", 7}}};
  return e;
}

DependencyProperty::Options brushOptions() { return dpOptions(ValueKind::Object).withObjectType(&Brush::staticType()); }

// A popup is appended before its children are walked, so a nested open popup follows the one
// around it. `e` must not be null, and `out` is added to without being cleared.
void collectOpenPopups(const std::shared_ptr<UIElement>& e, std::vector<std::shared_ptr<Popup>>& out) {
  if (auto p = std::dynamic_pointer_cast<Popup>(e)) {
    if (!p->isOpen()) return;
    out.push_back(p);
  }
  for (const auto& c : e->visualChildren()) collectOpenPopups(c, out);
}

void showHeaderPresenter(Control& control, const DependencyProperty& headerProperty) {
  auto presenter = std::dynamic_pointer_cast<UIElement>(control.getTemplateChild(u"HeaderContentPresenter"));
  // Before the template is applied there is no part to show; the call from onApplyTemplate then
  // catches up with a header set earlier.
  if (!presenter) return;
  const Value header = control.getValue(headerProperty);
  // A header that is not a string, or a string of one space, counts as present.
  const bool shown = !header.empty() && !(header.holds<std::u16string>() && header.get<std::u16string>().empty());
  presenter->setVisibility(shown ? Visibility::Visible : Visibility::Collapsed);
}

}  // namespace murmurquill::platform::winui
