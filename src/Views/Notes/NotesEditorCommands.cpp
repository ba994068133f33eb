// The Notes editor's commands: character and paragraph formats, the prefixes of bullets,
// checklist boxes and numbers, the checklist panel of an open note, and links.

#include <algorithm>
#include <string>

#include "Views/Notes/NotesView.h"
#include "Views/Notes/NotesViewParts.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichText.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill::notes {

namespace winui = platform::winui;

namespace {

// The blank belongs to the prefix: refreshChecklist accepts a box as a checklist mark just when a
// blank follows it.
constexpr std::u16string_view kBullet = u"\u2022 ";
constexpr std::u16string_view kOpenBox = u"\u2610 ";
// The two marks are one UTF-16 unit each, so swapping one for the other does not shift the text
// behind it.
constexpr char16_t kOpenBoxChar = u'\u2610';
constexpr char16_t kCheckedBoxChar = u'\u2611';

}  // namespace

// The length counts UTF-16 units and the limit itself is allowed. Quotes are refused because
// applyLink wraps the address in them and one inside would end it early; line breaks are refused
// as well.
bool isValidNoteLink(std::u16string_view url) noexcept {
  if (!isAllowedLinkTarget(url) || url.size() > kMaxLinkUnits) return false;
  return url.find_first_of(u"\"\r\n") == std::u16string_view::npos;
}

// Gives the number that continues a list from the paragraph above it: "12. Milk" has its separator
// at index 2, reads 12 and returns 13. Anything that does not start with digits, a full stop and a
// blank returns 1.
std::uint64_t numberAfter(std::u16string_view above) noexcept {
  if (above.size() < 2) return 1;
  const auto k = above.find(u". ");
  // One to five digits are accepted, so the value stays at 99999 or below and cannot overflow. A
  // paragraph numbered 100000 makes the count start at 1 again.
  if (k == std::u16string_view::npos || k < 1 || k > 5) return 1;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (above[i] < u'0' || above[i] > u'9') return 1;
    value = value * 10 + static_cast<std::uint64_t>(above[i] - u'0');
  }
  return value + 1;
}

// The shared end of the formatting commands: pressing a toolbar button may take the focus, so it
// goes back to the text, and the change is then stored.
void NotesView::afterCommand() {
  parts_.bodyEditor->focus(winui::FocusState::Programmatic);
  persistEditor();
}

void NotesView::toggleBold() {
  parts_.bodyEditor->document()->selection()->characterFormat()->setBold(winui::FormatEffect::Toggle);
  afterCommand();
}

void NotesView::toggleItalic() {
  parts_.bodyEditor->document()->selection()->characterFormat()->setItalic(winui::FormatEffect::Toggle);
  afterCommand();
}

void NotesView::toggleUnderline() {
  auto format = parts_.bodyEditor->document()->selection()->characterFormat();
  // Underline is a kind, not an on-off effect, so the current one is read first. Just a plain
  // single underline is removed; none, another kind or a mixed selection becomes single.
  format->setUnderline(format->underline() == winui::UnderlineType::Single ? winui::UnderlineType::None
                                                                           : winui::UnderlineType::Single);
  afterCommand();
}

void NotesView::applyHeading() {
  // A paragraph format covers the whole paragraphs the selection touches, so a caret without
  // selected text is enough.
  parts_.bodyEditor->document()->selection()->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading1);
  afterCommand();
}

void NotesView::applySubheading() {
  parts_.bodyEditor->document()->selection()->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading2);
  afterCommand();
}

void NotesView::applyMonospace() {
  // Sets the font and does not switch back: a second press changes nothing.
  parts_.bodyEditor->document()->selection()->characterFormat()->setName(u"Consolas");
  afterCommand();
}

// Works on a copy of the selection's range. Moving it to the start of its paragraph without
// extending leaves it empty, so setting its text inserts and replaces nothing. Across several
// paragraphs just the first gets the prefix, and a second call adds another.
void NotesView::insertPrefix(std::u16string_view prefix) {
  auto range = parts_.bodyEditor->document()->selection()->getClone();
  range->startOf(winui::TextRangeUnit::Paragraph, false);
  range->setText(prefix);
  afterCommand();
}

void NotesView::insertBullet() { insertPrefix(kBullet); }

void NotesView::insertChecklistBox() { insertPrefix(kOpenBox); }

// Numbers the paragraphs the selection touches. With "Tea" and "Milk" selected from 0 to 6, "1. "
// goes in at 0, the next paragraph starts at 7 and the end moves from 6 to 9, so 7 is still inside
// and gets "2. ". After that the next start is 15 and the end 12, which stops the loop.
void NotesView::numberParagraphs() {
  auto range = parts_.bodyEditor->document()->selection()->getClone();
  auto end = range->endPosition();
  range->startOf(winui::TextRangeUnit::Paragraph, false);
  auto above = range->getClone();
  std::uint64_t number = 1;
  // A result of zero means there is no paragraph above, and the count starts at 1.
  if (above->moveStart(winui::TextRangeUnit::Paragraph, -1) != 0) number = numberAfter(above->text());
  while (true) {
    std::u16string prefix;
    for (const char c : std::to_string(number)) prefix += static_cast<char16_t>(c);
    prefix += u". ";
    range->setText(prefix);
    // No movement means the end of the document has been reached; without this exit the loop could
    // keep writing numbers at the same place.
    if (range->endOf(winui::TextRangeUnit::Paragraph, false) == 0) break;
    const auto e = range->endPosition();
    // The inserted prefix pushes the selection's end along, and this plain number has to follow by
    // hand. Otherwise later paragraphs of a long selection would be left out.
    end += static_cast<std::int32_t>(prefix.size());
    // A selection that ends exactly where the next paragraph starts does not include that
    // paragraph.
    if (e >= end) break;
    range->setRange(e, e);
    ++number;
  }
  afterCommand();
}

// Rebuilds the panel from the text instead of adjusting it. It starts out collapsed, so the early
// returns leave it empty and hidden.
void NotesView::refreshChecklist() {
  auto& panel = *parts_.checklistPanel;
  panel.children().clear();
  checklistRevokers_.clear();
  panel.setVisibility(winui::Visibility::Collapsed);
  if (editingId_.empty()) return;
  const auto& document = parts_.bodyEditor->document();
  const auto plain = document->getText(winui::TextGetOptions::UseLf);
  const auto visible = document->getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden);
  if (visible.find_first_of(u"\u2610\u2611") == std::u16string::npos) return;
  // Lines are found in the visible text, but ranges need document positions, which also count
  // hidden text such as a link's address. This table leads from one to the other.
  const auto positions = visiblePositions(*document, plain);
  std::size_t g = 0;
  // The end itself is allowed, so a text ending in a line break has its empty last line looked at
  // too; that line is too short to match.
  while (g <= visible.size()) {
    const auto lineEnd = std::min(visible.find(u'\n', g), visible.size());
    const std::u16string_view line(visible.data() + g, lineEnd - g);
    if (line.size() >= 2 && (line[0] == kOpenBoxChar || line[0] == kCheckedBoxChar) && line[1] == u' ') {
      auto box = winUI::checkBox(std::u16string(line.substr(2)));
      box->setIsChecked(line[0] == kCheckedBoxChar);
      const auto [from, to] =
          visibleSpanRange(positions, static_cast<std::int64_t>(g), static_cast<std::int64_t>(g) + 1);
      // Covers the mark alone, so a click replaces that one character and leaves the words and
      // their formats untouched.
      auto range = document->getRange(from, to);
      std::weak_ptr<winui::CheckBox> weakBox = box;
      // The box is held weakly because it owns this handler. The range is held firmly: it follows
      // edits made before it, so the click still meets its own mark.
      checklistRevokers_.push_back(box->click.addRevocable([range, weakBox](auto&&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto checked = weakBox.lock()) range->setText(checked->isChecked() ? u"\u2611" : u"\u2610");
        });
      }));
      panel.children().append(box);
    }
    if (lineEnd >= visible.size()) break;
    g = lineEnd + 1;
  }
  if (panel.children().size() > 0) panel.setVisibility(winui::Visibility::Visible);
}

void NotesView::editLink() {
  std::weak_ptr<NotesView> weak = weak_from_this();
  // Compared when the dialog closes, so an address entered for one note is not put into another
  // that was opened meanwhile.
  const auto generation = editorGeneration_;
  // Copied now, because the dialog takes the focus and the link belongs to the text selected when
  // the command was given.
  auto range = parts_.bodyEditor->document()->selection()->getClone();
  try {
    auto box = winUI::textBox(text("Notes_Link"), u"https://", {.size = winUI::ControlSize::extraLarge});
    auto dialog = winUI::contentDialog(parts_.pageRoot->xamlRoot(), text("Notes_Link"), u"", text("Common_Save"),
                                       text("Common_Cancel"), {});
    dialog->setContent(box);
    render_.on(dialog->closed, [weak, generation, range, box](auto&&, const winui::ContentDialogClosedEventArgs& args) {
      if (args.result != winui::ContentDialogResult::Primary) return;
      auto view = weak.lock();
      if (!view || view->editorGeneration_ != generation) return;
      try {
        view->applyLink(range, box->text());
      } catch (const std::exception&) {
        view->setStatus(view->text("Notes_InvalidLink"));
      }
    });
    dialog->showAsync();
  } catch (const std::exception&) {
    setStatus(text("Notes_InvalidLink"));
  }
}

void NotesView::applyLink(const std::shared_ptr<winui::TextRange>& range, const std::u16string& url) {
  if (!isValidNoteLink(url)) {
    setStatus(text("Notes_InvalidLink"));
    return;
  }
  // With nothing selected the address becomes the text, and the range then covers it; a link
  // cannot be set on an empty range.
  if (range->startPosition() == range->endPosition()) range->setText(url);
  // The text object model expects the address inside quotation marks.
  range->setLink(u"\"" + url + u"\"");
  persistEditor();
  parts_.bodyEditor->focus(winui::FocusState::Programmatic);
}

}  // namespace murmurquill::notes
