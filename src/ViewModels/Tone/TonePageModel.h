#pragma once
// The Tone page's model: the page's own records of the tone catalogue and of the tone data outside
// it, the page model the view asks (the catalogue, changes, queries, texts, icons and share
// receipts), and the page's text rules. Service-free; the view includes only this.
//
// 1. `catalog`, `isAvailable`, `text` and `icon` answer at once, on the UI thread.
// 2. `submit` queues a change; a change dropped at submission (the session is unavailable or the
//    application is already known) has no completion call.
// 3. A query's callback runs once, on any thread, with the result or nothing on a failure; the
//    page re-posts it to its own thread.
// 4. Observers hear `onToneCatalogChanged` with the catalogue on the UI executor the model was made
//    with: the newest of a burst, and only when it differs from the one they last heard. The page
//    renders `catalog` first, then what it hears. After `close` nothing is heard or answered.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill::tonepage {

// Usage counters of the whole catalogue, of each application and of each preset.
struct ToneStats {
  std::int32_t messagesSent = 0;
  std::optional<std::int32_t> sentWithoutEditsPercent;
  friend bool operator==(const ToneStats&, const ToneStats&) = default;
};

struct TonePreset {
  std::string id;  // "default", "default_casual", "default_formal" for built-in presets
  std::string name;
  std::string prompt;
  std::string sttModel;          // empty: the backend's default
  std::string postprocessModel;  // empty: the backend's default; "none": no post-processing
  bool system = false;           // built-in
  bool inUse = false;
  ToneStats stats;
  friend bool operator==(const TonePreset&, const TonePreset&) = default;
};

struct ToneApp {
  std::string id;  // the application key
  std::string name;
  std::vector<TonePreset> tones;
  ToneStats stats;
  std::vector<std::string> placeholders;  // variable names a prompt may use
  std::string imageUrl;
  friend bool operator==(const ToneApp&, const ToneApp&) = default;
};

struct ToneCatalog {
  std::vector<ToneApp> apps;
  ToneStats stats;
  bool loaded = false;               // a catalogue was read at least once
  bool changePending = false;        // a change is queued or running
  bool lastChangeFailed = false;     // the most recently finished change failed
  bool presetChangePending = false;  // a select, create, update or remove is queued or running
  friend bool operator==(const ToneCatalog&, const ToneCatalog&) = default;
};

enum class ToneChangeKind : std::int32_t { refresh, registerApp, select, create, update, remove };

struct ToneChange {
  ToneChangeKind kind = ToneChangeKind::refresh;
  std::string appId;
  TonePreset preset;                     // for `registerApp` only `name` is read: the application's display name
  std::function<void(bool)> completion;  // once with the outcome; may be empty
};

struct ToneModelOption {
  std::string id;
  std::string name;
  friend bool operator==(const ToneModelOption&, const ToneModelOption&) = default;
};

struct ToneModels {
  std::vector<ToneModelOption> transcriptionModels;
  std::vector<ToneModelOption> postprocessModels;
};

// A text before and after the tone was applied.
struct ToneTextExample {
  std::string before;
  std::string after;
  std::string createdAt;  // as the backend sends it, or empty
  friend bool operator==(const ToneTextExample&, const ToneTextExample&) = default;
};

struct LearnedToneRule {
  std::int64_t id = 0;
  std::string appName;
  std::string description;
  std::string toneAppId;
  friend bool operator==(const LearnedToneRule&, const LearnedToneRule&) = default;
};

// A tone another user shared, ready to be imported.
struct SharedToneDraft {
  std::string appId;
  std::string appDisplayName;
  TonePreset tone;
  ToneTextExample example;
  std::string appSource;
};
struct UnavailableToneShare {};  // no share with that code
struct ToneShareRateLimited {};  // no more share links for now
using SharedToneResult = std::variant<SharedToneDraft, UnavailableToneShare>;
using ToneShareResult = std::variant<std::string, ToneShareRateLimited>;  // the link, or the refusal

// The picture an application's icon key has, as the icon cache holds it.
struct AppIcon {
  std::string key;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
  bool isFallback = true;
  friend bool operator==(const AppIcon&, const AppIcon&) = default;
};

enum class WordDiffKind : std::int32_t { unchanged, deleted, inserted };
struct WordDiffSegment {
  WordDiffKind kind = WordDiffKind::unchanged;
  std::u16string text;
  friend bool operator==(const WordDiffSegment&, const WordDiffSegment&) = default;
};
struct WordDiff {
  std::u16string before;
  std::u16string after;
  std::int64_t changeCount = 0;
  std::vector<WordDiffSegment> segments;
};

class ITonePageObserver {
 public:
  virtual ~ITonePageObserver() = default;
  // On the UI executor, after the catalogue changed.
  virtual void onToneCatalogChanged(const ToneCatalog& catalog) = 0;
};

template <class T>
using ToneReply = std::function<void(std::optional<T>)>;

class ITonePageModel {
 public:
  virtual ~ITonePageModel() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<ITonePageObserver> observer) = 0;
  // The catalogue last published (what the page draws before it hears a change); empty once
  // the model is closed.
  virtual ToneCatalog catalog() = 0;
  virtual bool isAvailable() = 0;
  virtual void submit(ToneChange change) = 0;
  virtual void readModels(ToneReply<ToneModels> reply) = 0;
  virtual void readSharedTone(std::string code, ToneReply<SharedToneResult> reply) = 0;
  virtual void readRules(ToneReply<std::vector<LearnedToneRule>> reply) = 0;
  virtual void readEvidence(std::int64_t ruleId, ToneReply<std::vector<ToneTextExample>> reply) = 0;
  virtual void removeRule(std::int64_t ruleId, ToneReply<bool> reply) = 0;
  virtual void readExamples(std::string appId, std::string toneId, ToneReply<std::vector<ToneTextExample>> reply) = 0;
  virtual void shareTone(std::string appId, std::string toneId, ToneTextExample example,
                         ToneReply<ToneShareResult> reply) = 0;
  // A received share link was opened for the page's account: it is not handed to it again.
  virtual void markShareOpened(const std::string& code, const std::string& name) = 0;
  // The localized text of `key`.
  virtual std::u16string text(std::string_view key) const = 0;
  // The icon the icon cache holds for an application key, if any.
  virtual std::optional<AppIcon> icon(const std::string& appKey) = 0;
  // The page is gone: nothing is heard or answered any more.
  virtual void close() = 0;
};

// The page's text rules (pure functions, any thread).

// UTF-8 to UTF-16; ill-formed text gives an empty string.
std::u16string widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate gives an empty string.
std::string narrow(std::u16string_view text);

// The first "{0}" becomes `first`, then the first "{1}" of that result becomes `second`.
std::u16string fillPlaceholders(std::u16string_view text, std::u16string_view first, std::u16string_view second);
// "83%", "-4%", "0%"; the em dash when the backend gave no percentage.
std::u16string percentText(const ToneStats& stats);

// Leading and trailing Unicode white space removed, in UTF-8 (unpaired surrogates dropped).
std::string trimmedUtf8(std::u16string_view text);

// The first character of a name as a badge shows it: one UTF-16 unit, or a whole surrogate pair.
std::u16string badgeLetter(std::u16string_view name);

// "custom_" and 32 lower-case hex digits of a fresh random UUID.
std::string newCustomPresetId();

// "just now", "5 minutes ago", "2 hours ago" the same local day, "Yesterday", else the date part;
// `text` gives the localized texts by key.
std::u16string relativeTimeText(std::string_view timestamp,
                                const std::function<std::u16string(std::string_view)>& text);

// The change between two texts that letter case alone never makes: both are lower-cased unit by
// unit (their lengths, and so every offset, kept) before they are compared.
WordDiff caseBlindDiff(std::u16string before, std::u16string after);

// The date a rule's example shows: its short date, else the first ten bytes as they stand
// (nothing when they cut a character), else nothing.
std::u16string exampleDateText(const std::string& closedAt);

}  // namespace murmurquill::tonepage
