#pragma once
// Watches one observed field after an insertion until the user is done with it: sent (Enter in a
// chat composer, or a reset of the field), cleared, left (focus or application), closed, or no
// longer readable. Each observation (`FieldRead`) gives a `TrackerStep`: read now, read again after
// given delays, and, once decided, a `CloseRequest` saying why the field's pairs close and which
// read holds their final text. Decides once; afterwards every event gives an empty step.
//
// A plain single-threaded object: every call comes from the coordinator's executor. `classifyKey`
// is pure and may run on the keyboard hook's thread. Steady-clock milliseconds throughout.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Pairs/Capture/FieldObservation.h"

namespace murmurquill::pairs {

struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool altGr = false;  // Ctrl, Alt and right Alt down on a layout that types with Ctrl+Alt
};

PairKeyKind classifyKey(std::uint32_t virtualKey, KeyModifiers modifiers);
// The same with the modifiers as bits: 0 Ctrl, 8 Shift, 16 Alt, 24 AltGr.
PairKeyKind classifyPairKey(std::uint32_t virtualKey, std::uint32_t modifierBits);
// The class of a key press the user made, or nothing for input this application injected itself
// (its extra information carries `ownInputMarker`) and for the modifier keys themselves.
std::optional<PairKeyKind> classifyUserKey(std::uint32_t virtualKey, KeyModifiers modifiers,
                                           std::uint64_t extraInformation);

struct CloseRequest {
  std::string final_source = "none";  // also "send", "left_field", "left_app"
  std::string close_reason = "field_unreadable";
  std::optional<FieldReading> read;  // the read that holds t1
  std::string t1_read_timing = "none";
  std::string read_status = "read_unavailable";  // also "ok", "stale", "degraded", "no_trusted_body"
  std::string empty_shape = "none";
  std::optional<std::string> send_evidence;
  std::optional<std::string> send_confirmed_by;
  bool provisional = false;
};

struct TrackerStep {
  bool readNow = false;
  std::vector<std::int64_t> followUpDelaysMs;
  std::optional<CloseRequest> decision;
};

class FieldCloseTracker {
 public:
  FieldCloseTracker() = default;
  FieldCloseTracker(bool enterMaySend, bool chatRole, std::int64_t interval, std::vector<std::u16string> openT0Texts);

  // The field role of the capture target policy: "chat", "browser_text" and "code_app" may send
  // with Enter; "chat" also sends by a reset of the field.
  void setFieldRole(std::string_view fieldRole);
  void setOpenT0Texts(std::vector<std::u16string> texts);
  TrackerStep handleFieldRead(const FieldRead& event);
  // The system itself wrote into the field at `time`; `read` is what it read afterwards, if any.
  void noteOwnMutation(const std::optional<FieldReading>& read, std::int64_t time, bool changed);

  bool decided() const { return decided_; }
  bool degraded() const { return degraded_; }
  bool hasCandidate() const { return candidate_.has_value(); }
  std::optional<CloseRequest> candidate() const;
  const std::optional<FieldReading>& lastRead() const { return lastRead_; }
  const std::map<std::string, std::uint64_t>& counters() const { return counters_; }

 private:
  struct PendingSend {
    std::int64_t sendTime = 0;
    std::optional<FieldReading> snapshot;
    std::string timing;
    bool late = false;
  };
  struct Candidate {
    CloseRequest request;
    std::int64_t deadline = 0;
    bool typedSince = false;
  };

  CloseRequest makeDecision(std::string finalSource, std::string closeReason, const std::optional<FieldReading>& read,
                            std::string timing, std::int64_t time) const;
  TrackerStep finish(CloseRequest decision);
  TrackerStep confirmSend(std::string_view shape, std::optional<std::string> confirmedBy);
  TrackerStep decideCandidate(std::string confirmedBy);
  TrackerStep onKey(PairKeyKind kind, std::int64_t time);
  TrackerStep onDestroyed(std::int64_t time);
  TrackerStep onTick(std::int64_t time);
  TrackerStep trackReading(const FieldReading& reading);
  TrackerStep trackContent(const FieldReading& reading);
  bool openT0Present(std::u16string_view text) const;
  void count(const char* name) { ++counters_[name]; }
  void record(const FieldReading& reading, bool cleared);

  bool enterMaySend_ = false;
  bool chatRole_ = false;
  std::int64_t interval_ = 500;
  std::vector<std::u16string> openT0Texts_;
  bool decided_ = false;
  bool degraded_ = false;
  bool lastReadCleared_ = false;
  std::uint64_t maxSequence_ = 0;
  std::uint32_t unavailableCount_ = 0;
  std::uint32_t invalidElementCount_ = 0;
  std::optional<FieldReading> lastRead_;
  std::optional<FieldReading> focusLossSnapshot_;
  std::optional<FieldReading> switchSnapshot_;
  std::optional<PendingSend> pendingSend_;
  std::optional<Candidate> candidate_;
  std::optional<std::int64_t> focusLoss_;
  std::optional<std::int64_t> appSwitch_;
  std::optional<std::int64_t> lastEditKey_;
  std::optional<std::int64_t> lineBreakChord_;
  std::optional<std::int64_t> shortcut_;
  std::optional<std::int64_t> unexplainedEmpty_;
  std::optional<std::int64_t> typing_;
  std::map<std::string, std::uint64_t> counters_;
};

}  // namespace murmurquill::pairs
