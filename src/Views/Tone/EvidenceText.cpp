/*
 * Turns one side of a word diff into a text element. evidenceText walks the segments, cuts the
 * shown ones out of the received text and makes a run of each; when deleted runs are among them,
 * it lays a canvas over the block and has drawStrikes fill it on load and on each size change. The
 * list of removed runs links the two steps: drawStrikes looks up where each run landed, so it
 * needs a block that is loaded and has a width.
 */
#include "Views/Tone/EvidenceText.h"

#include <cmath>
#include <utility>
#include <vector>

#include "Views/Tone/ToneHelpers.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::tonepage {
namespace {

namespace winui = platform::winui;

// XamlReader parses each fragment on its own, so every root element has to declare the default
// XAML namespace itself.
constexpr std::u16string_view presentation = u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";

// The run comes from markup so that its brush is a ThemeResource reference rather than a fixed
// colour. The text is set afterwards and not pasted into the markup, so a "<" or "{" in it is not
// parsed.
std::shared_ptr<winui::Run> themedRun(std::u16string text, std::u16string_view brushKey) {
  auto run = winui::XamlReader::load<winui::Run>(
      u"<Run " + std::u16string(presentation) + u" Foreground=\"{ThemeResource " + std::u16string(brushKey) + u"}\"/>");
  run->setText(std::move(text));
  return run;
}

// One strike line per visual line of every removed run, from the block's character boxes.
void drawStrikes(const std::weak_ptr<winui::TextBlock>& weakBlock, const std::weak_ptr<winui::Canvas>& weakCanvas,
                 const std::vector<std::shared_ptr<winui::Run>>& removed) {
  auto block = weakBlock.lock();
  auto canvas = weakCanvas.lock();
  // Written as !(width > 0) so that a NaN width is refused as well as zero.
  if (!block || !canvas || !block->isLoaded() || !(block->actualWidth() > 0)) return;
  canvas->children().clear();
  for (const auto& run : removed) {
    auto position = block->contentStart(*run);
    if (!position) continue;
    const std::size_t count = run->text().size();
    std::size_t index = 0;
    while (index < count) {
      // One pass of the outer loop covers the characters of one visual line. If the third of five
      // characters wraps, the first pass ends with index 2 and the second starts from there.
      const winui::Rect start = position->characterRect(winui::LogicalDirection::Forward);
      double endX = start.x;
      while (true) {
        *position = position->positionAtOffset(1);
        // The backward box is the trailing edge of the character just passed, so endX stays on the
        // old line even when the next character wraps.
        endX = position->characterRect(winui::LogicalDirection::Backward).x;
        ++index;
        if (index >= count) break;
        const winui::Rect next = position->characterRect(winui::LogicalDirection::Forward);
        if (std::isnan(next.y) || std::isnan(start.y) || next.y != start.y) break;
      }
      if (std::isnan(start.x) || std::isnan(endX)) continue;
      auto line = winui::XamlReader::load<winui::Rectangle>(u"<Rectangle " + std::u16string(presentation) +
                                                            u" Height=\"1\" Fill=\"{ThemeResource MqToneStrike}\"/>");
      // The absolute width and the smaller x keep the line right where the end lies left of the
      // start, as in right-to-left text.
      line->setWidth(std::abs(endX - start.x));
      winui::Canvas::setLeft(*line, std::min(start.x, endX));
      winui::Canvas::setTop(*line, std::floor(start.y + start.height / 2));
      canvas->children().append(line);
    }
  }
}

}  // namespace

std::shared_ptr<winui::FrameworkElement> evidenceText(ElementHandlers& handlers, std::u16string_view text,
                                                      const tonepage::WordDiff& diff,
                                                      tonepage::WordDiffKind shown) {
  auto block = themedText(u"", 13, true);
  block->setValue(winui::TextBlock::LineHeightProperty(), 18.0);
  block->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  block->inlines().clear();
  std::vector<std::shared_ptr<winui::Run>> removed;
  std::size_t offset = 0;
  for (const tonepage::WordDiffSegment& segment : diff.segments) {
    if (segment.kind != tonepage::WordDiffKind::unchanged && segment.kind != shown) continue;
    // Segments give only the lengths; the characters come from `text`. If the segments run past
    // its end, the part is shortened or empty, where substr would otherwise throw.
    const std::u16string part(offset < text.size() ? text.substr(offset, segment.text.size()) : std::u16string_view());
    // Skipped segments do not advance the offset, because the words of the other side are not in
    // `text`.
    offset += segment.text.size();
    if (segment.kind == tonepage::WordDiffKind::unchanged) {
      block->inlines().append(std::make_shared<winui::Run>(part));
    } else if (segment.kind == tonepage::WordDiffKind::deleted) {
      // Removed words are muted rather than the paler removed-text colour, which reads at under
      // 2.3:1 on the example's surface in both themes; the strike line marks them as removed.
      auto run = themedRun(part, u"MqTextMuted");
      removed.push_back(run);
      block->inlines().append(run);
    } else {
      auto run = themedRun(part, u"MqTextPrimary");
      run->setValue(winui::Inline::FontWeightProperty(), std::int32_t{600});
      block->inlines().append(run);
    }
  }
  block->inlinesChanged();
  if (removed.empty()) return block;

  // A grid without rows or columns puts both children in one cell, so the block's character
  // coordinates serve as canvas coordinates. The canvas comes second to lie on top.
  auto grid = std::make_shared<winui::Grid>();
  auto canvas = std::make_shared<winui::Canvas>();
  canvas->setIsHitTestVisible(false);
  grid->children().append(block);
  grid->children().append(canvas);
  // The handlers sit on the block itself, so a strong pointer to it in them would be a cycle.
  std::weak_ptr<winui::TextBlock> weakBlock = block;
  std::weak_ptr<winui::Canvas> weakCanvas = canvas;
  handlers.on(*block, block->loaded,
              [weakBlock, weakCanvas, removed](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                drawStrikes(weakBlock, weakCanvas, removed);
              });
  handlers.on(*block, block->sizeChanged,
              [weakBlock, weakCanvas, removed](const std::shared_ptr<winui::Object>&,
                                               const winui::FrameworkElement::SizeChangedEventArgs&) {
                drawStrikes(weakBlock, weakCanvas, removed);
              });
  return grid;
}

}  // namespace murmurquill::tonepage
