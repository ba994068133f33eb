// The Home page's heat map: its cells, the weeks that scroll into view, and the tooltip a cell
// shows under the pointer.

#include "Views/Home/HomeView.h"
#include "Views/Home/HomeViewParts.h"

#include <algorithm>

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// The row definitions of both grids and the hit test in onHeatmapPointer share this height, so
// pointer and picture agree. With the spacing, rows start 12 apart, and seven of them take 7 * 8 +
// 6 * 4 = 80.
constexpr double heatmapRowHeight = 8;
constexpr double heatmapSpacing = 4;
int clampLevel(int level) { return std::clamp(level, 0, 4); }
// The level's digit is spliced into two resource names: level 3 reads MqHeatmap3 and
// MqHeatmapStroke3. Each call parses a new style, so renderHeatmap asks for one just where a
// cell's look may have changed.
std::shared_ptr<winui::Style> heatmapCellStyle(int level) {
  // Clamping first keeps this a single digit from 0 to 4; a level of 7 is drawn as 4 and -1 as 0.
  const std::u16string n(1, static_cast<char16_t>(u'0' + clampLevel(level)));
  return winui::XamlReader::load<winui::Style>(
      u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"Border\">"
      u"<Setter Property=\"Background\" Value=\"{ThemeResource MqHeatmap" +
      n +
      u"}\"/><Setter Property=\"BorderBrush\" Value=\"{ThemeResource MqTextPrimary}\"/>"
      u"<Setter Property=\"BorderThickness\" Value=\"{ThemeResource MqHeatmapStroke" +
      n + u"}\"/></Style>");
}
// The cell has no size of its own: in the heat map it fills its grid slot, while the legend has to
// size its samples.
std::shared_ptr<winui::Border> heatmapCell(int level) {
  auto cell = std::make_shared<winui::Border>();
  cell->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{2, 2, 2, 2});
  cell->setStyle(heatmapCellStyle(level));
  return cell;
}

}  // namespace

// Restyles the existing cells when just levels, loading or the accessible text changed, and
// rebuilds the card when anything fixed at build time differs. Cells are matched by index, so
// heatmapCells has to keep the order of streak.cells.
void HomeView::renderHeatmap(const HomeUiState& state, const HomeUiState& old, bool pageExisted) {
  const auto& before = old.streak.cells;
  const auto& after = state.streak.cells;
  // The size checks come first because the loops below index before, after and heatmapCells with
  // the same i.
  bool sameShape = pageExisted && parts_.heatmapCard && before.size() == after.size() &&
                   parts_.heatmapCells.size() == after.size() && old.streak.rowLabels == state.streak.rowLabels &&
                   old.streak.title == state.streak.title && old.streak.lessLabel == state.streak.lessLabel &&
                   old.streak.moreLabel == state.streak.moreLabel;
  // Stops at the first difference. Levels are left out on purpose, since a new level needs a new
  // style and not a new layout.
  for (std::size_t i = 0; sameShape && i < after.size(); ++i) {
    sameShape = before[i].column == after[i].column && before[i].row == after[i].row &&
                before[i].monthLabel == after[i].monthLabel;
  }
  if (!sameShape) {
    buildHeatmapCard(state);
    return;
  }
  // The card's name carries the streak, which the summary brings after the card was built.
  if (old.streak.accessibleText != state.streak.accessibleText) {
    // The name sits on the stack inside the card, where buildHeatmapCard put it, not on the border
    // itself.
    if (const auto outer = parts_.heatmapCard->child()) winUI::setAccessibleName(*outer, state.streak.accessibleText);
  }
  // While metrics load, every cell is drawn at level 0. When loading ends, a cell whose level is 3
  // both before and after still has to go from 0 to 3, so a flip restyles them all.
  const bool loadingChanged = old.metricsLoading != state.metricsLoading;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (loadingChanged || before[i].level != after[i].level) {
      parts_.heatmapCells[i]->setStyle(heatmapCellStyle(state.metricsLoading ? 0 : after[i].level));
    }
  }
}

// Replaces the card in metricsGrid, which must already exist, and refills the lists that
// renderHeatmap and the pointer code index.
void HomeView::buildHeatmapCard(const HomeUiState& state) {
  Parts& p = parts_;
  const HomeStreakUiState& streak = state.streak;
  // This must come before the cells are dropped: the tooltip may be anchored to one of them, and
  // hoveredCell_ is an index into the old list.
  hideHeatmapTooltip();
  if (p.heatmapCard) {
    auto& children = p.metricsGrid->children();
    for (std::size_t n = 0; n < children.size(); ++n) {
      if (children.at(n) == p.heatmapCard) {
        children.removeAt(n);
        break;
      }
    }
    p.heatmapCard.reset();
  }
  p.heatmapCells.clear();
  p.rowLabels.clear();

  auto outer = homeview::verticalStack(4);
  winUI::setAccessibleName(*outer, streak.accessibleText);
  auto header = std::make_shared<winui::Grid>();
  header->setHeight(20);
  header->children().append(homeview::mutedText(streak.title, 14));
  auto legend = homeview::horizontalStack(4);
  legend->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  legend->children().append(homeview::mutedText(streak.lessLabel, 12));
  // The samples are not added to heatmapCells, so loading and level changes leave the legend as it
  // is.
  for (int level = 0; level <= 4; ++level) {
    auto sample = heatmapCell(level);
    sample->setWidth(8);
    sample->setHeight(8);
    sample->setVerticalAlignment(winui::VerticalAlignment::Center);
    legend->children().append(sample);
  }
  legend->children().append(homeview::mutedText(streak.moreLabel, 12));
  header->children().append(legend);
  outer->children().append(header);

  // The highest column index plus one, and at least 1 when there are no cells. heatmapColumns_
  // keeps it for the hit test.
  int columns = 1;
  for (const auto& cell : streak.cells) columns = std::max(columns, cell.column + 1);
  heatmapColumns_ = columns;
  // A panel without a background gets no pointer input between its children; this one makes the
  // gaps report moves too.
  auto cellGrid = winUI::markupElement<winui::Grid>(u"Grid", u"Background=\"{ThemeResource MqTransparent}\"");
  cellGrid->setName(u"HomeHeatmapCells");
  cellGrid->setColumnSpacing(heatmapSpacing);
  cellGrid->setRowSpacing(heatmapSpacing);
  cellGrid->setMargin({0, 4, 0, 0});
  for (int n = 0; n < columns; ++n) homeview::addColumns(*cellGrid, {homeview::star()});
  homeview::addRows(*cellGrid, 7, homeview::pixels(heatmapRowHeight));
  // The view owns the grid and the grid owns its handlers, so a strong pointer here would keep the
  // view alive in a cycle.
  std::weak_ptr<HomeView> weak = weak_from_this();
  const auto pointer = [weak](const std::shared_ptr<winui::Object>& sender, winui::PointerRoutedEventArgs& args) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      auto grid = std::dynamic_pointer_cast<winui::Grid>(sender);
      if (!view || !grid) return;
      const auto at = args.getPosition(grid.get());
      view->onHeatmapPointer(at.x, at.y);
    });
  };
  cellGrid->addHandler<winui::PointerRoutedEventArgs>(winui::UIElement::PointerEnteredEvent(), pointer);
  cellGrid->addHandler<winui::PointerRoutedEventArgs>(winui::UIElement::PointerMovedEvent(), pointer);
  cellGrid->addHandler(winui::UIElement::PointerExitedEvent(),
                       [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                         winui::invokeAsHandler([&] {
                           if (auto view = weak.lock()) view->hideHeatmapTooltip();
                         });
                       });
  auto monthGrid = std::make_shared<winui::Grid>();
  monthGrid->setHeight(16);
  for (int n = 0; n < columns; ++n) homeview::addColumns(*monthGrid, {homeview::star()});
  // Low enough for a label in column 0 to pass the spacing test below: 0 >= -4 + 3.
  int lastLabelColumn = -4;
  for (const auto& cell : streak.cells) {
    auto element = heatmapCell(state.metricsLoading ? 0 : cell.level);
    p.heatmapCells.push_back(element);
    winui::Grid::setColumn(*element, cell.column);
    winui::Grid::setRow(*element, cell.row);
    cellGrid->children().append(element);
    // Labels start at least three columns apart, the widest span one can take. After a label in
    // column 4, one in column 6 is dropped and one in column 7 is kept.
    if (!cell.monthLabel.empty() && cell.column >= lastLabelColumn + 3) {
      auto label = homeview::homeText(cell.monthLabel, 12, false);
      label->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
      // A month that begins in the last column (its first days, every month) would have one
      // column for its name, which the layout clips: the label then starts a column earlier
      // where the previous label leaves it free, and stands against the grid's edge, above its
      // own days.
      int first = cell.column;
      // With 18 columns and a month starting in column 17, the label moves to 16 if the previous
      // one is in column 13 or earlier; after one in column 14 it stays at 17.
      if (columns - first < 2 && first - 1 >= lastLabelColumn + 3) {
        first -= 1;
        label->setHorizontalAlignment(winui::HorizontalAlignment::Right);
      }
      homeview::placeInGrid(*monthGrid, label, first, 0, std::min(columns - first, 3));
      lastLabelColumn = cell.column;
    }
  }
  p.heatmapGrid = cellGrid;

  // Every row is labelled with the weekday it holds, so the names stay right whatever today is.
  auto body = std::make_shared<winui::Grid>();
  body->setColumnSpacing(4);
  homeview::addColumns(*body, {homeview::pixels(28), homeview::star()});
  auto weekdays = std::make_shared<winui::Grid>();
  weekdays->setMargin({0, 20, 0, 0});  // below the month labels and the cell grid's own margin
  weekdays->setRowSpacing(heatmapSpacing);
  homeview::addRows(*weekdays, 7, homeview::pixels(heatmapRowHeight));
  for (std::size_t row = 0; row < streak.rowLabels.size(); ++row) {
    // An empty label leaves its row blank without shifting the others, so an index into
    // p.rowLabels is not a row number.
    if (streak.rowLabels[row].empty()) continue;
    // Centred on its row, the label borrows the gap and half of the next row.
    auto label = homeview::homeText(streak.rowLabels[row], 11, false);
    label->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
    label->setVerticalAlignment(winui::VerticalAlignment::Top);
    label->setMargin({0, -3, 0, 0});
    winui::Grid::setRow(*label, static_cast<std::int32_t>(row));
    // Two rows and their gap give 8 + 4 + 8 = 20 of height; the last label has no row below it to
    // borrow.
    winui::Grid::setRowSpan(*label, row + 1 < streak.rowLabels.size() ? 2 : 1);
    weekdays->children().append(label);
    p.rowLabels.push_back(label);
  }
  homeview::placeInGrid(*body, weekdays, 0, 0, 1);
  auto cellsColumn = homeview::verticalStack(0);
  cellsColumn->children().append(monthGrid);
  cellsColumn->children().append(cellGrid);
  homeview::placeInGrid(*body, cellsColumn, 1, 0, 1);
  outer->children().append(body);

  p.heatmapCard = winUI::markupElement<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
      u"BorderThickness=\"1\" CornerRadius=\"20\" Padding=\"16,16,16,4\"");
  p.heatmapCard->setName(u"HomeHeatmap");
  p.heatmapCard->setChild(outer);
  homeview::placeInGrid(*p.metricsGrid, p.heatmapCard, 2, 1, 2);
}

// Runs on every enter and move over the grid, turning the position into a column and row and then
// into an index in the rendered cells. A position without a day ends the hover.
void HomeView::onHeatmapPointer(double x, double y) {
  Parts& p = parts_;
  if (p.heatmapCells.empty() || !p.heatmapGrid) return;
  const auto at = winui::uniformGridCellAt(
      {x, y}, {.width = p.heatmapGrid->actualWidth(),
               .columns = heatmapColumns_,
               .columnSpacing = p.heatmapGrid->get<double>(winui::Grid::ColumnSpacingProperty()),
               .rowHeight = heatmapRowHeight,
               .rowSpacing = p.heatmapGrid->get<double>(winui::Grid::RowSpacingProperty()),
               .rows = 7});
  const auto& cells = rendered_.streak.cells;
  std::optional<std::size_t> found;
  if (at) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].column == at->column && cells[i].row == at->row) {
        found = i;
        break;
      }
    }
  }
  if (!found) {
    hideHeatmapTooltip();
    return;
  }
  if (render_.isClosed() || !pageShown_ || !tooltipDelayTimer_ || rendered_.metricsLoading) return;
  // Moves within one cell stop here; otherwise each would restart the delays.
  if (hoveredCell_ == found) return;
  if (model_) model_->clearHoveredDay();
  // Starts only when no cell was hovered before, so going from cell to cell does not begin the
  // wait again. hoveredCell_ must therefore be set after this test.
  if (!hoveredCell_) tooltipDelayTimer_.start();
  hoveredCell_ = found;
  // Unlike the tooltip's delay, this one starts over for each cell, and stays stopped for a cell
  // without a day key.
  dayWordsDelayTimer_.stop();
  if (!cells[*found].dayKey.empty()) dayWordsDelayTimer_.start();
  showHeatmapTooltip();
}

// Does nothing until a cell is hovered and tooltipReady_ is set, so callers need not check either.
void HomeView::showHeatmapTooltip() {
  Parts& p = parts_;
  if (!hoveredCell_ || !tooltipReady_) return;
  const auto& cells = rendered_.streak.cells;
  if (*hoveredCell_ >= cells.size() || *hoveredCell_ >= p.heatmapCells.size()) return;
  const auto& cell = cells[*hoveredCell_];
  const auto& element = p.heatmapCells[*hoveredCell_];
  // Only the popup closes here; the hover state stays, so a later call can open it once the words
  // have arrived.
  if (cell.dayKey.empty() || cell.wordsText.empty() || !element->xamlRoot()) {
    closeHeatmapTooltip();
    return;
  }
  // Built on first use, then reused for every cell, also after the card is rebuilt.
  if (!p.heatmapTooltip) {
    p.tooltipDateText = std::make_shared<winui::TextBlock>();
    p.tooltipWordsText = std::make_shared<winui::TextBlock>();
    p.heatmapTooltip = winUI::tooltipPopup({p.tooltipDateText, p.tooltipWordsText},
                                           {.size = winUI::TooltipSize::Compact, .showArrow = true});
  }
  p.tooltipDateText->setText(cell.dateText);
  p.tooltipWordsText->setText(cell.wordsText);
  // The popup is not part of the card's tree, so it takes its root and theme from the cell before
  // it opens.
  p.heatmapTooltip->setXamlRoot(element->xamlRoot());
  p.heatmapTooltip->setRequestedTheme(element->actualTheme());
  p.heatmapTooltip->setPlacementTarget(element);
  p.heatmapTooltip->setIsOpen(true);
}

// Ends the hover entirely: with tooltipReady_ cleared, the next cell entered waits the full delay
// again. The model is told first, while hoveredCell_ still shows that there was a hover.
void HomeView::hideHeatmapTooltip() {
  if (hoveredCell_ && model_) model_->clearHoveredDay();
  hoveredCell_.reset();
  tooltipReady_ = false;
  if (tooltipDelayTimer_) tooltipDelayTimer_.stop();
  if (dayWordsDelayTimer_) dayWordsDelayTimer_.stop();
  closeHeatmapTooltip();
}

void HomeView::closeHeatmapTooltip() {
  if (!parts_.heatmapTooltip) return;
  parts_.heatmapTooltip->setIsOpen(false);
  // Lets go of the cell, which buildHeatmapCard may be about to discard.
  parts_.heatmapTooltip->setPlacementTarget(nullptr);
}

}  // namespace murmurquill
