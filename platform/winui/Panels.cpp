/*
 * Measures, arranges and draws the children of grids, stacks and canvases, and registers the
 * properties that steer them. The measureOverride methods ask the children for their desired sizes
 * and report a size for the panel; the arrangeOverride methods later turn those desired sizes into
 * rectangles, so measuring has to come first. The grid keeps no layout state between the two: both
 * rebuild the track and cell lists from the definitions and attached properties. Children are
 * stored in the owner's visual child list, to which the collection class forwards its calls.
 */
#include "platform/winui/Panels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/winui/Drawing.h"
#include "platform/winui/ElementSupport.h"

namespace murmurquill::platform::winui {

namespace {
// One row or column during a single layout pass. The limits are copied from the definition, while
// size is filled in by sizeGridTracks and may then be replaced by desiredStarTracks.
struct GridTrack {
  GridLength length;
  double minimum = 0, maximum = inf;
  double size = 0;
};

// Reads one axis of the grid's definitions into plain tracks, so the sizing code below can treat
// rows and columns alike. The sizes are still 0 on return.
std::vector<GridTrack> gridTracks(const Grid& g, bool columns) {
  std::vector<GridTrack> out;
  if (columns) {
    auto& defs = g.columnDefinitions();
    for (std::size_t i = 0; i < defs.size(); ++i) {
      auto d = defs.at(i);
      out.push_back({d->width(), d->get<double>(ColumnDefinition::MinWidthProperty()),
                     d->get<double>(ColumnDefinition::MaxWidthProperty())});
    }
  } else {
    auto& defs = g.rowDefinitions();
    for (std::size_t i = 0; i < defs.size(); ++i) {
      auto d = defs.at(i);
      out.push_back({d->height(), d->get<double>(RowDefinition::MinHeightProperty()),
                     d->get<double>(RowDefinition::MaxHeightProperty())});
    }
  }
  // A grid without definitions on this axis acts as one star track of weight 1. The result is
  // therefore not empty, which the clamps in gridCells and the size() - 1 gap counts depend on.
  if (out.empty()) out.push_back({GridLength{1, GridUnitType::Star}, 0, inf});
  return out;
}

// A child with its place after clamping: col + colSpan stays within the column count and row +
// rowSpan within the row count, so tracks can be indexed without further checks. The pointer does
// not own the child and is valid only while the grid keeps it.
struct GridCell {
  UIElement* child;
  std::size_t col, colSpan, row, rowSpan;
};

// Resolves the attached placement of the children against the tracks that exist now. Both counts
// must be at least 1, or the upper bound of the clamp would fall below its lower one.
std::vector<GridCell> gridCells(Grid& g, std::size_t cols, std::size_t rows) {
  std::vector<GridCell> out;
  for (auto& c : g.visualChildren()) {
    // Placement past the last track falls back to that track: with 3 columns, Column 5 becomes 2.
    auto col = static_cast<std::size_t>(std::clamp(Grid::getColumn(*c), 0, static_cast<int>(cols) - 1));
    auto row = static_cast<std::size_t>(std::clamp(Grid::getRow(*c), 0, static_cast<int>(rows) - 1));
    // The span is limited by what remains from the clamped column, so this has to follow it. With
    // 3 columns, a child at column 1 with span 4 gets 3 - 1 = 2.
    auto cs = static_cast<std::size_t>(std::clamp(Grid::getColumnSpan(*c), 1, static_cast<int>(cols - col)));
    auto rs = static_cast<std::size_t>(std::clamp(Grid::getRowSpan(*c), 1, static_cast<int>(rows - row)));
    out.push_back({c.get(), col, cs, row, rs});
  }
  return out;
}

// Length of n neighbouring tracks with the gaps between them, but none before or after. n must be
// at least 1, because n - 1 is unsigned and would wrap at 0. Tracks of 50 and 70 with spacing 10
// give 130.
double trackSpan(const std::vector<GridTrack>& t, std::size_t from, std::size_t n, double spacing) {
  double s = 0;
  for (std::size_t i = from; i < from + n; ++i) s += t[i].size;
  return s + spacing * static_cast<double>(n - 1);
}

// Sizes the tracks of one axis: pixel tracks take their value, Auto tracks the largest child
// that sits in them alone, star tracks share what is left by weight (or act as Auto when the
// space is unbounded).
void sizeGridTracks(std::vector<GridTrack>& t, double space, double spacing, const std::vector<GridCell>& cs,
                    bool columns, bool starsAsAuto) {
  // Gaps come off the space before any star gets a share; three tracks have two gaps.
  double fixed = spacing * static_cast<double>(t.size() - 1);
  double weights = 0;
  // Every size is set afresh here, so the function can be run again on the same tracks after the
  // children were measured anew.
  for (auto& tr : t) {
    if (tr.length.unit == GridUnitType::Pixel)
      tr.size = std::clamp(tr.length.value, tr.minimum, tr.maximum);
    else
      tr.size = tr.minimum;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto& tr = t[i];
    const bool autoLike = tr.length.unit == GridUnitType::Auto || (tr.length.unit == GridUnitType::Star && starsAsAuto);
    if (!autoLike) continue;
    for (const auto& c : cs) {
      // A child that spans several tracks does not widen an Auto track, since its size cannot be
      // put down to one of them.
      if ((columns ? c.col : c.row) != i || (columns ? c.colSpan : c.rowSpan) != 1) continue;
      tr.size = std::max(tr.size, columns ? c.child->desiredSize().width : c.child->desiredSize().height);
    }
    // The loop above started from the minimum, so only the upper limit is left to apply.
    tr.size = std::min(tr.size, tr.maximum);
  }
  // Must follow the Auto loop, as the stars divide what the final pixel and Auto sizes leave over.
  for (auto& tr : t) {
    if (tr.length.unit == GridUnitType::Star && !starsAsAuto)
      weights += tr.length.value;
    else
      fixed += tr.size;
  }
  if (weights > 0) {
    // With 300 of space, spacing 10 and tracks of 100 pixels, 1* and 2*, fixed is 20 + 100 = 120,
    // left is 180 and the stars get 60 and 120. If the fixed tracks already exceed the space, left
    // is 0 and the stars fall to their minimum.
    const double left = std::max(0.0, space - fixed);
    for (auto& tr : t)
      if (tr.length.unit == GridUnitType::Star)
        tr.size = std::clamp(left * tr.length.value / weights, tr.minimum, tr.maximum);
  }
}

// Replaces the star sizes with the smallest ones that keep the weights in proportion and still
// meet what the children ask for, before limits apply. It finds the largest need per unit of
// weight. A child of 80 in a 1* track and one of 100 in a 2* track need 80 and 50 per unit, so the
// tracks become 80 and 160. Pixel and Auto tracks must be sized already.
void desiredStarTracks(std::vector<GridTrack>& t, double spacing, const std::vector<GridCell>& cs, bool columns) {
  double unit = 0;
  bool any = false;
  for (const auto& c : cs) {
    const auto from = columns ? c.col : c.row;
    const auto n = columns ? c.colSpan : c.rowSpan;
    // Sums over the tracks this child covers, starting with the gaps inside its span.
    double weights = 0, fixed = spacing * static_cast<double>(n - 1);
    bool starOnly = true;
    for (std::size_t i = from; i < from + n; ++i) {
      if (t[i].length.unit == GridUnitType::Star)
        weights += t[i].length.value;
      else {
        starOnly = false;
        fixed += t[i].size;
      }
    }
    // A child that touches no weighted star track has no say in the star sizes.
    if (weights <= 0) continue;
    any = true;
    // What the stars in the span must supply once its gaps and other tracks have done their part:
    // a child of 200 across an Auto track of 60 and a star, with spacing 10, leaves 130 to the
    // star.
    const double need = (columns ? c.child->desiredSize().width : c.child->desiredSize().height) - fixed;
    if (starOnly || need > 0) unit = std::max(unit, std::max(0.0, need) / weights);
  }
  for (auto& tr : t)
    if (tr.length.unit == GridUnitType::Star)
      tr.size = any ? std::clamp(unit * tr.length.value, tr.minimum, tr.maximum) : tr.minimum;
}
}  // namespace

// --- collection -----------------------------------------------------------------------------

void UIElementCollection::append(const std::shared_ptr<UIElement>& child) { owner_.appendVisualChild(child); }
void UIElementCollection::insertAt(std::size_t index, const std::shared_ptr<UIElement>& child) {
  owner_.insertVisualChild(index, child);
}
// The index is resolved through at(), so one out of range throws before anything is removed. The
// shared pointer it returns also keeps the child alive during the call.
void UIElementCollection::removeAt(std::size_t index) { owner_.removeVisualChild(at(index)); }
// Looks only among the direct children of this panel and compares by identity. A child not found
// leaves the list as it was and gives false, where removeAt throws.
bool UIElementCollection::remove(const std::shared_ptr<UIElement>& child) {
  if (indexOf(child) < 0) return false;
  owner_.removeVisualChild(child);
  return true;
}
void UIElementCollection::clear() { owner_.clearVisualChildren(); }
std::size_t UIElementCollection::size() const noexcept { return owner_.visualChildren().size(); }
// Returns a shared pointer by value, so the caller's element survives a later removal from the
// panel.
std::shared_ptr<UIElement> UIElementCollection::at(std::size_t index) const {
  const auto& c = owner_.visualChildren();
  if (index >= c.size()) throw hresult_invalid_argument(u"Child index out of range");
  return c[index];
}
std::ptrdiff_t UIElementCollection::indexOf(const std::shared_ptr<UIElement>& child) const {
  const auto& c = owner_.visualChildren();
  auto it = std::find(c.begin(), c.end(), child);
  return it == c.end() ? -1 : it - c.begin();
}

// --- Panel ----------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(Panel, Background, dpOptions(ValueKind::Object).withObjectType(&Brush::staticType()))

const TypeInfo& Panel::staticType() noexcept {
  // Built on the first call and shared from then on. The nullptr stands where the concrete panels
  // pass makeObject: Panel has a protected constructor, so no instance can be made of it directly.
  static const TypeInfo t(u"Panel", &FrameworkElement::staticType(), nullptr, {&BackgroundProperty()});
  return t;
}
// The collection merely stores the reference here and calls nothing on the panel, which is still
// under construction.
Panel::Panel() : children_(*this) {}
Panel::~Panel() = default;

void Panel::addContentItem(const std::shared_ptr<Object>& item) {
  // The cast is checked before the child list is touched, so a rejected item leaves the panel
  // unchanged.
  auto element = as<UIElement>(item);
  if (!element) throw hresult_invalid_argument(u"A panel holds elements only");
  children_.append(element);
}

// --- Grid -----------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(RowDefinition, Height, dpOptions(ValueKind::GridLength, GridLength{}))
MQ_WINUI_PROPERTY(RowDefinition, MinHeight, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(RowDefinition, MaxHeight, dpOptions(ValueKind::Double, std::numeric_limits<double>::infinity()))
MQ_WINUI_PROPERTY(ColumnDefinition, Width, dpOptions(ValueKind::GridLength, GridLength{}))
MQ_WINUI_PROPERTY(ColumnDefinition, MinWidth, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(ColumnDefinition, MaxWidth, dpOptions(ValueKind::Double, std::numeric_limits<double>::infinity()))

const TypeInfo& RowDefinition::staticType() noexcept {
  static const TypeInfo t(u"RowDefinition", &DependencyObject::staticType(), &makeObject<RowDefinition>,
                          {&HeightProperty(), &MinHeightProperty(), &MaxHeightProperty()});
  return t;
}
RowDefinition::RowDefinition() = default;

const TypeInfo& ColumnDefinition::staticType() noexcept {
  static const TypeInfo t(u"ColumnDefinition", &DependencyObject::staticType(), &makeObject<ColumnDefinition>,
                          {&WidthProperty(), &MinWidthProperty(), &MaxWidthProperty()});
  return t;
}
ColumnDefinition::ColumnDefinition() = default;

MQ_WINUI_COLLECTION_TYPE(RowDefinitionCollection)
MQ_WINUI_COLLECTION_TYPE(ColumnDefinitionCollection)

MQ_WINUI_PROPERTY(Grid, RowDefinitions,
                  dpOptions(ValueKind::Object).withObjectType(&RowDefinitionCollection::staticType()))
MQ_WINUI_PROPERTY(Grid, ColumnDefinitions,
                  dpOptions(ValueKind::Object).withObjectType(&ColumnDefinitionCollection::staticType()))
MQ_WINUI_PROPERTY(Grid, RowSpacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Grid, ColumnSpacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Grid, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(Grid, Row, dpOptions(ValueKind::Int, std::int32_t{0}).asAttached())
MQ_WINUI_PROPERTY(Grid, Column, dpOptions(ValueKind::Int, std::int32_t{0}).asAttached())
MQ_WINUI_PROPERTY(Grid, RowSpan, dpOptions(ValueKind::Int, std::int32_t{1}).asAttached())
MQ_WINUI_PROPERTY(Grid, ColumnSpan, dpOptions(ValueKind::Int, std::int32_t{1}).asAttached())
MQ_WINUI_PROPERTY(Grid, BackgroundTransition, dpOptions(ValueKind::Any))

const TypeInfo& Grid::staticType() noexcept {
  static const TypeInfo t(u"Grid", &Panel::staticType(), &makeObject<Grid>,
                          {&RowDefinitionsProperty(), &ColumnDefinitionsProperty(), &RowSpacingProperty(),
                           &BackgroundTransitionProperty(), &ColumnSpacingProperty(), &PaddingProperty(),
                           &RowProperty(), &ColumnProperty(), &RowSpanProperty(), &ColumnSpanProperty()});
  return t;
}

Grid::Grid() {
  // Each grid gets collections of its own. They have to exist from construction on, because
  // rowDefinitions() and columnDefinitions() dereference the stored pointers and every layout pass
  // calls both.
  setValue(RowDefinitionsProperty(), std::make_shared<RowDefinitionCollection>());
  setValue(ColumnDefinitionsProperty(), std::make_shared<ColumnDefinitionCollection>());
}

RowDefinitionCollection& Grid::rowDefinitions() const {
  return *get<std::shared_ptr<RowDefinitionCollection>>(RowDefinitionsProperty());
}
ColumnDefinitionCollection& Grid::columnDefinitions() const {
  return *get<std::shared_ptr<ColumnDefinitionCollection>>(ColumnDefinitionsProperty());
}

namespace {
// Shared check of the attached setters. The lower limit is passed in: 0 for positions, 1 for
// spans. No upper limit is applied, since the number of tracks is a matter of the grid at layout
// time, where gridCells clamps.
void setNonNegative(DependencyObject& e, const DependencyProperty& p, std::int32_t v, std::int32_t minimum) {
  if (v < minimum) throw hresult_invalid_argument(p.qualifiedName() + u" is out of range");
  e.setValue(p, v);
}
}  // namespace
void Grid::setRow(DependencyObject& e, std::int32_t v) { setNonNegative(e, RowProperty(), v, 0); }
void Grid::setColumn(DependencyObject& e, std::int32_t v) { setNonNegative(e, ColumnProperty(), v, 0); }
void Grid::setRowSpan(DependencyObject& e, std::int32_t v) { setNonNegative(e, RowSpanProperty(), v, 1); }
void Grid::setColumnSpan(DependencyObject& e, std::int32_t v) { setNonNegative(e, ColumnSpanProperty(), v, 1); }

// --- StackPanel, Canvas ---------------------------------------------------------------------

MQ_WINUI_PROPERTY(StackPanel, Orientation,
                  dpOptions(ValueKind::Enum, Orientation::Vertical).withEnum(&orientationNames()))
MQ_WINUI_PROPERTY(StackPanel, Spacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(StackPanel, Padding, dpOptions(ValueKind::Thickness, Thickness{}))

const TypeInfo& StackPanel::staticType() noexcept {
  static const TypeInfo t(u"StackPanel", &Panel::staticType(), &makeObject<StackPanel>,
                          {&OrientationProperty(), &SpacingProperty(), &PaddingProperty()});
  return t;
}
StackPanel::StackPanel() = default;

// Stored on the child, not on the canvas. With the default of 0 for Left and Top, a child that
// sets neither sits in the canvas's top left corner.
MQ_WINUI_PROPERTY(Canvas, Left, dpOptions(ValueKind::Double, 0.0).asAttached())
MQ_WINUI_PROPERTY(Canvas, Top, dpOptions(ValueKind::Double, 0.0).asAttached())
MQ_WINUI_PROPERTY(Canvas, ZIndex, dpOptions(ValueKind::Int, std::int32_t{0}).asAttached())

const TypeInfo& Canvas::staticType() noexcept {
  static const TypeInfo t(u"Canvas", &Panel::staticType(), &makeObject<Canvas>,
                          {&LeftProperty(), &TopProperty(), &ZIndexProperty()});
  return t;
}
Canvas::Canvas() = default;

// --- layout -----------------------------------------------------------------------------------

Size Grid::measureOverride(Size outer) {
  const auto pad = get<Thickness>(PaddingProperty());
  // Tracks, spacing and star shares are all worked out inside the padding, which is added back in
  // the returned size.
  const Size available = deflateSize(outer, pad);
  auto cols = gridTracks(*this, true);
  auto rows = gridTracks(*this, false);
  const double cs = get<double>(ColumnSpacingProperty());
  const double rs = get<double>(RowSpacingProperty());
  auto cl = gridCells(*this, cols.size(), rows.size());
  // Infinite space cannot be divided by weight, so stars on such an axis take the size of their
  // content. The two axes are judged separately, as in a vertical scroller with a bounded width.
  const bool starColsAuto = !std::isfinite(available.width);
  const bool starRowsAuto = !std::isfinite(available.height);
  // First, unbounded, the children whose own size fixes a track (one Auto track, or a star
  // track in unbounded space, along either axis); then every child in the cells the tracks give
  // it. A child only in pixel and star tracks is measured once: measuring it unbounded first
  // would fix nothing, and would double the work of every grid nested in it.
  const auto sizesATrack = [&](const GridCell& c) {
    // This test has to match the one in sizeGridTracks, which reads desiredSize from just these
    // children. One left out here would be read before this pass had measured it.
    const auto autoLikeAt = [](const std::vector<GridTrack>& t, std::size_t i, bool starsAsAuto) {
      return t[i].length.unit == GridUnitType::Auto || (t[i].length.unit == GridUnitType::Star && starsAsAuto);
    };
    return (c.colSpan == 1 && autoLikeAt(cols, c.col, starColsAuto)) ||
           (c.rowSpan == 1 && autoLikeAt(rows, c.row, starRowsAuto));
  };
  for (auto& c : cl)
    if (sizesATrack(c)) c.child->measure({inf, inf});
  // First sizing, needed to know the widths and heights the children are offered in the loop
  // below.
  sizeGridTracks(cols, available.width, cs, cl, true, starColsAuto);
  sizeGridTracks(rows, available.height, rs, cl, false, starRowsAuto);
  // A star track in unbounded space acts as Auto: its child is measured unbounded along it too
  // (measuring it in the size its first measure gave would cut wrapped text to one line).
  auto autoLike = [](const GridTrack& t, bool starsAsAuto) {
    return t.length.unit == GridUnitType::Auto || (t.length.unit == GridUnitType::Star && starsAsAuto);
  };
  for (auto& c : cl) {
    // A child alone in an Auto track is offered unbounded space along that axis. Any other child,
    // including one that spans Auto tracks, is offered the present size of its tracks and the gaps
    // between them.
    auto col = autoLike(cols[c.col], starColsAuto) && c.colSpan == 1 ? inf : trackSpan(cols, c.col, c.colSpan, cs);
    auto row = autoLike(rows[c.row], starRowsAuto) && c.rowSpan == 1 ? inf : trackSpan(rows, c.row, c.rowSpan, rs);
    c.child->measure({col, row});
  }
  // Sizes again, because a bounded measure can change what a child wants. Text in a star column
  // and an Auto row may ask for height 20 when unbounded but 60 once wrapped to the column, and
  // the row must then grow to 60.
  sizeGridTracks(cols, available.width, cs, cl, true, starColsAuto);
  sizeGridTracks(rows, available.height, rs, cl, false, starRowsAuto);
  // The grid asks for what its children need: star tracks take the share their children ask
  // for (in proportion to their weights), not the whole space they were measured in.
  desiredStarTracks(cols, cs, cl, true);
  desiredStarTracks(rows, rs, cl, false);
  // The content is capped at the space inside the padding before the padding goes back on. In
  // unbounded space the cap is infinite and has no effect.
  return {std::min(trackSpan(cols, 0, cols.size(), cs), available.width) + pad.left + pad.right,
          std::min(trackSpan(rows, 0, rows.size(), rs), available.height) + pad.top + pad.bottom};
}

Size Grid::arrangeOverride(Size outer) {
  const auto pad = get<Thickness>(PaddingProperty());
  const Size size = deflateSize(outer, pad);
  auto cols = gridTracks(*this, true);
  auto rows = gridTracks(*this, false);
  const double cs = get<double>(ColumnSpacingProperty());
  const double rs = get<double>(RowSpacingProperty());
  auto cl = gridCells(*this, cols.size(), rows.size());
  // Stars now share the real final size, unlike in the size the grid asked for. Passing false is
  // right for both axes, as the final size is bounded even if the measure was not. Auto tracks
  // read the desired sizes left by the last measure.
  sizeGridTracks(cols, size.width, cs, cl, true, false);
  sizeGridTracks(rows, size.height, rs, cl, false, false);
  for (auto& c : cl) {
    // The extra spacing is the gap between the preceding tracks and this one, which trackSpan
    // leaves out: after tracks of 50 and 70 with spacing 10, column 2 starts at 50 + 10 + 70 + 10
    // = 140. Column 0 needs its own case because trackSpan does not take a count of 0.
    const double x = c.col == 0 ? 0 : trackSpan(cols, 0, c.col, cs) + cs;
    const double y = c.row == 0 ? 0 : trackSpan(rows, 0, c.row, rs) + rs;
    c.child->arrange(
        {pad.left + x, pad.top + y, trackSpan(cols, c.col, c.colSpan, cs), trackSpan(rows, c.row, c.rowSpan, rs)});
  }
  return outer;
}

Size StackPanel::measureOverride(Size available) {
  const auto pad = get<Thickness>(PaddingProperty());
  available = deflateSize(available, pad);
  const bool vertical = orientation() == Orientation::Vertical;
  double main = 0, cross = 0;
  int shown = 0;
  for (auto& c : visualChildren()) {
    // Unbounded along the stacking direction, so the children do not compete for space; across it
    // they get the inner size of the panel.
    c->measure(vertical ? Size{available.width, inf} : Size{inf, available.height});
    // A collapsed child is measured but adds neither length nor a gap.
    if (c->visibility() == Visibility::Collapsed) continue;
    ++shown;
    main += vertical ? c->desiredSize().height : c->desiredSize().width;
    cross = std::max(cross, vertical ? c->desiredSize().width : c->desiredSize().height);
  }
  // Gaps lie only between shown children: heights 20 and 30 with spacing 8 and a third, collapsed
  // child give 20 + 30 + 8 = 58.
  if (shown > 1) main += spacing() * (shown - 1);
  const Size inner = vertical ? Size{cross, main} : Size{main, cross};
  return {inner.width + pad.left + pad.right, inner.height + pad.top + pad.bottom};
}

Size StackPanel::arrangeOverride(Size outer) {
  const auto pad = get<Thickness>(PaddingProperty());
  const Size size = deflateSize(outer, pad);
  const bool vertical = orientation() == Orientation::Vertical;
  // Running start of the next child along the stacking direction. The order of the child list is
  // the order on screen.
  double at = vertical ? pad.top : pad.left;
  bool first = true;
  for (auto& c : visualChildren()) {
    if (c->visibility() == Visibility::Collapsed) {
      // An empty rectangle replaces whatever place the child had while it was visible. The
      // continue also leaves `first` alone, so a collapsed first child causes no leading gap.
      c->arrange({0, 0, 0, 0});
      continue;
    }
    if (!first) at += spacing();
    first = false;
    if (vertical) {
      // The child gets its desired length and the full inner width. Lengths are not shrunk to fit,
      // so children may run past the end of the panel.
      c->arrange({pad.left, at, size.width, c->desiredSize().height});
      at += c->desiredSize().height;
    } else {
      c->arrange({at, pad.top, c->desiredSize().width, size.height});
      at += c->desiredSize().width;
    }
  }
  return outer;
}

Size Canvas::measureOverride(Size) {
  // Children take their own sizes; the canvas itself asks for nothing.
  for (auto& child : visualChildren()) child->measure({inf, inf});
  return {};
}

Size Canvas::arrangeOverride(Size finalSize) {
  // Positions are not limited to the canvas: negative or large values place a child partly or
  // wholly outside it.
  for (auto& child : visualChildren())
    child->arrange({getLeft(*child), getTop(*child), child->desiredSize().width, child->desiredSize().height});
  return finalSize;
}

// --- drawing ----------------------------------------------------------------------------------

void Panel::draw(DrawingContext& context) const { context.drawBox(renderSize(), background(), nullptr, {}, {}); }

}  // namespace murmurquill::platform::winui
