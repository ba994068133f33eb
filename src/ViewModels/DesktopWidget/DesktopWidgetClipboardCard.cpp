// The widget's clipboard card: up to six pinned and six recent entries under their headings, then
// the entry that opens the clipboard settings. Item ids are fresh for every card, so a choice made
// on an old card finds its entry only while that entry is unchanged.

#include <set>

#include "Services/Foundation/Text/Identifiers.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

namespace murmurquill {
namespace {

constexpr std::size_t perSection = 6;
// Counted in UTF-16 code units, not characters, so clipLabel has to watch for a pair cut in half.
constexpr std::size_t labelUnits = 60;

// Presentation order without superseded entries or repeated ids.
std::vector<const ClipboardHistoryEntry*> orderedEntries(const ClipboardHistorySnapshot& snapshot) {
  // The result points into the snapshot and must not outlive it.
  std::vector<const ClipboardHistoryEntry*> out;
  std::set<std::string> seen;
  for (const ClipboardHistoryEntry& entry : snapshot.entries) {
    // A superseded entry is skipped before its id is noted, so a later live entry with the same id
    // still gets in. Among live ones the first wins.
    if (entry.supersededByCloud || !seen.insert(entry.id).second) continue;
    out.push_back(&entry);
  }
  return out;
}

// Keeps the first line, at most 60 units. "abc" followed by a line break and more becomes "abc…",
// while a single line of exactly 60 units is returned whole.
std::u16string clipLabel(const std::u16string& text) {
  std::size_t end = std::min(text.find_first_of(u"\r\n"), text.size());
  end = std::min(end, labelUnits);
  if (end == text.size()) return text;
  std::u16string label = text.substr(0, end);
  // With 59 letters and then an emoji, the cut at 60 falls between the emoji's two units. The lone
  // first half is removed, leaving 59 letters and the ellipsis.
  if (!label.empty() && label.back() >= 0xD800 && label.back() <= 0xDBFF) label.pop_back();
  return label + u"\u2026";
}

ClipboardPreviewKind previewOf(const ClipboardHistoryEntry& entry) {
  if (entry.image) return ClipboardPreviewKind::image;
  const std::u16string& t = entry.text;
  if ((t.size() > 7 && t.starts_with(u"https://")) || t.starts_with(u"http://")) return ClipboardPreviewKind::link;
  return ClipboardPreviewKind::text;
}

// Content and state count as well as the id: an entry pinned or edited since the card was built no
// longer matches.
bool sameEntry(const ClipboardHistoryEntry& a, const ClipboardHistoryEntry& b) {
  return a.id == b.id && a.pinned == b.pinned && a.image == b.image && a.text == b.text && a.version == b.version &&
         a.cloudId == b.cloudId;
}

}  // namespace

// Only real entries go into the item map. The headings and the final entry are absent from it, so
// findClipboardCardEntry returns nothing for their ids.
ClipboardCardModel buildClipboardCard(const ClipboardHistorySnapshot& snapshot, const IStringLocalizer& localizer,
                                      ClipboardCardItemMap& items) {
  items.clear();
  ClipboardCardModel card;
  card.title = localizer.localize("Settings_ClipboardSection");
  const auto entries = orderedEntries(snapshot);
  for (const bool pinned : {true, false}) {
    std::size_t taken = 0;
    for (const ClipboardHistoryEntry* entry : entries) {
      if (entry->pinned != pinned || taken == perSection) continue;
      // The heading is added with the section's first entry, so an empty section leaves no heading
      // behind.
      if (taken++ == 0) {
        card.items.push_back(ClipboardCardItem{pinned ? "pinned" : "recent",
                                               localizer.localize(pinned ? "Clipboard_Pinned" : "Clipboard_Recent"),
                                               true, !card.items.empty(), ClipboardPreviewKind::none});
      }
      ClipboardCardItem item;
      item.id = "clip:" + formatUuid(randomUuid());
      item.labelText = entry->image ? localizer.localize("Clipboard_Image") : clipLabel(entry->text);
      item.previewKind = previewOf(*entry);
      // Stores a copy, which can be compared after this snapshot is gone. It must precede the move
      // of item, whose id it reads.
      items.emplace(item.id, *entry);
      card.items.push_back(std::move(item));
    }
  }
  card.items.push_back(ClipboardCardItem{"clip:open", localizer.localize("Clipboard_Open"), false, !card.items.empty(),
                                         ClipboardPreviewKind::none});
  return card;
}

std::optional<ClipboardHistoryEntry> findClipboardCardEntry(const ClipboardCardItemMap& items, std::string_view id,
                                                            const ClipboardHistorySnapshot& snapshot) {
  const auto it = items.find(std::string(id));
  if (it == items.end()) return std::nullopt;
  // Searches the present snapshot through the same filter, so an entry superseded since the card
  // was built is not found. The caller gets the present entry, not the stored copy.
  for (const ClipboardHistoryEntry* entry : orderedEntries(snapshot)) {
    if (sameEntry(*entry, it->second)) return *entry;
  }
  return std::nullopt;
}

}  // namespace murmurquill
