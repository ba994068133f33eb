#pragma once
// The Clipboard settings page's model: the page's own clip record and actions, the page state and
// the commands. The view includes only this; the adapter over the clipboard-history view model
// (ClipboardSettingsPageServices.h) keeps the full history entries and finds them by id.
//
// 1. UI thread only. `onChanged` asks the page to render again; every completion runs on the UI
//    thread, after the command returned.
// 2. A command for a clip the history no longer lists completes with false (an empty picture).
// 3. Clip texts never reach a log line.
//
// Why the page reads its state here rather than receiving a record through the page state
// publisher: what it lists depends on its own search text (`visibleClips`) and on the moment it
// draws (a clip's age in `subtitle`), so the answers are computed when the page asks, from the
// history as it is then; `onChanged` only says that something changed. A record published ahead
// would carry ages frozen at publication and the clips for one search only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

enum class ClipboardPageAction : std::int32_t { pin = 0, unpin = 1, remove = 2, restore = 3 };

// What one listed clip offers.
struct ClipboardPageRowActions {
  bool canEdit = false;
  bool canDelete = false;
  bool busy = false;  // an action on the clip is in flight, or a pin change is pending
  std::optional<ClipboardPageAction> pinAction;
  std::u16string pinLabel;
  friend bool operator==(const ClipboardPageRowActions&, const ClipboardPageRowActions&) = default;
};

// One listed clip as the page shows it.
struct ClipboardPageClip {
  std::string id{};         // empty for a phrase the Add dialog is about to make
  std::u16string text{};    // what the editor starts with; empty for images
  std::u16string title{};   // the row's line
  std::u16string subtitle{};  // unpinned clips: where and when it was captured
  bool image = false;
  bool pinned = false;
  std::int64_t version = 0;  // of a pinned phrase: an image row is redrawn when it moves
  ClipboardPageRowActions actions{};
  friend bool operator==(const ClipboardPageClip&, const ClipboardPageClip&) = default;
};

struct ClipboardPageState {
  bool on = false;     // history is on: the search, list and notes show
  bool ready = false;  // attached with data: the switch and search take input
  bool canAdd = false;
  bool canEdit = false;
  bool canUseEntries = false;  // copy, images and the row's main button
  bool failed = false;         // Retry and the failure text show
  bool accountOff = false;     // the failure is the account's switch waiting for a confirmation
};

// 1 to 65,536 UTF-16 units without NUL, not only white space, and 1 to 65,536 bytes as UTF-8.
bool isValidClipText(std::u16string_view text);

class IClipboardSettingsPageModel {
 public:
  virtual ~IClipboardSettingsPageModel() = default;
  virtual void setOnChanged(std::function<void()> onChanged) = 0;
  // The page is on screen: reads the history unless a shared presentation already holds it.
  virtual void open() = 0;
  virtual ClipboardPageState state() const = 0;
  // Pinned first, searched case-insensitively over the trimmed query.
  virtual std::vector<ClipboardPageClip> visibleClips(std::u16string_view search) const = 0;
  // The clip's subtitle as of now (ages move on).
  virtual std::u16string subtitle(const ClipboardPageClip& clip) const = 0;
  // Empty while fewer than 100 clips are pinned.
  virtual std::u16string pinLimitMessage() const = 0;
  virtual std::u16string localize(std::string_view key) const = 0;

  virtual void setSyncEnabled(bool value) = 0;
  // What the Retry button does for the failure shown.
  virtual void retry() = 0;
  // Adds a pinned phrase (a clip without id) or edits a clip's text.
  virtual void save(const ClipboardPageClip& clip, std::u16string text, std::function<void(bool)> completion) = 0;
  // The completion also gets a removal's undo deadline (ms since 1970, 0 otherwise); may be null.
  virtual void change(ClipboardPageAction action, const ClipboardPageClip& clip,
                      std::function<void(bool, std::int64_t)> completion) = 0;
  // Puts the clip on the system clipboard; does nothing when the page was given no clipboard.
  virtual void copy(const ClipboardPageClip& clip, std::function<void(bool)> completion) = 0;
  // The picture's encoded bytes, empty when it could not be read.
  virtual void readImage(const ClipboardPageClip& clip, std::function<void(std::string)> completion) = 0;
};

}  // namespace murmurquill
