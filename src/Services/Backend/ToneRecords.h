#pragma once
// The tone records every user of tones shares, and their JSON forms on the wire: the backend's
// catalog reply, the request bodies of tone changes, and the comparison and lookup of presets.
//
// Contract
// 1. `parseToneCatalog` reads the whole reply or nothing: a reply that is not the Windows catalog
//    throws "Invalid Windows Tone catalog"; a missing or mistyped required member throws the JSON
//    library's error. The caller discards the reply on any throw.
// 2. `toneChangeBody` is a JSON object; its member order carries no meaning. Serialise it with
//    `dump()` (compact, non-ASCII left unescaped); text that is not UTF-8 throws there.
// 3. Free functions without shared state: callable from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murmurquill {

// Usage counters the backend attaches to the whole catalog, to each application and each preset.
struct ToneStats {
  std::int32_t messagesSent = 0;
  std::optional<std::int32_t> sentWithoutEditsPercent;  // only when the reply holds an integer
  friend bool operator==(const ToneStats&, const ToneStats&) = default;
};

struct TonePreset {
  std::string id;  // "default", "default_casual", "default_formal" for built-in presets
  std::string name;
  std::string prompt;
  std::string sttModel;          // empty: the backend's default
  std::string postprocessModel;  // empty: the backend's default; "none": no post-processing
  bool system = false;           // built-in: its selection is stored and reported as "default"
  bool inUse = false;
  ToneStats stats;
  friend bool operator==(const TonePreset&, const TonePreset&) = default;
};

struct ToneApp {
  std::string id;  // the application key the dictation controller registers
  std::string name;
  std::vector<TonePreset> tones;
  ToneStats stats;
  std::vector<std::string> placeholders;  // variable names a prompt may use, without duplicates
  std::string imageUrl;
  friend bool operator==(const ToneApp&, const ToneApp&) = default;
};

struct ToneCatalog {
  std::vector<ToneApp> apps;
  ToneStats stats;
  bool loaded = false;               // a catalog reply was read at least once
  bool changePending = false;        // a change is queued or running
  bool lastChangeFailed = false;     // the most recently finished change failed
  bool presetChangePending = false;  // a select, create, update or remove is queued or running
  friend bool operator==(const ToneCatalog&, const ToneCatalog&) = default;
};

enum class ToneChangeKind : std::int32_t {
  refresh = 0,
  registerApp = 1,
  select = 2,
  create = 3,
  update = 4,
  remove = 5,
};

struct ToneChange {
  ToneChangeKind kind = ToneChangeKind::refresh;
  std::string appId;
  // The preset to select, create, change or delete. For `registerApp` only `name` is read: the
  // application's display name.
  TonePreset preset;
  // Called once with the outcome; never for a change that is dropped at submission. May be empty.
  std::function<void(bool)> completion;
};

// The member's string value when `value` is an object holding `member` as a string; otherwise
// empty. Never throws.
std::string jsonStringOrEmpty(const nlohmann::json& value, std::string_view member);

// The counters of the "stats" object of `value`; zero and absent when there is none. A present
// "messages_sent" that is not a number throws the JSON library's error.
ToneStats parseToneStats(const nlohmann::json& value);

ToneCatalog parseToneCatalog(std::string_view body);

nlohmann::json toneChangeBody(const ToneChange& change);

// Same name, prompt, in-use flag and models; id, built-in flag and counters are not compared.
bool sameTonePreset(const TonePreset& a, const TonePreset& b);

// The first application with `appId`, then its first preset with `presetId`.
std::optional<TonePreset> findTonePreset(const ToneCatalog& catalog, std::string_view appId, std::string_view presetId);

// Ids the backend gives its built-in presets.
bool isBuiltInToneId(std::string_view id);

}  // namespace murmurquill
