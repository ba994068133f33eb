#pragma once
// The ownership tracker of one observed field: registers every dictation opened in the field,
// hears the field's key presses and the voice edits the system applies, and turns each accepted
// reading into a new immutable `PairOwnershipFrame`. Lives on the coordinator's serial executor;
// no lock. Bad readings never throw: they give no frame and count a gap.
//
// Budget: texts up to 20,000 units each and 80,000 units for everything the tracker keeps alive
// (insertions' texts, the pending edit's replacement and every frame still held anywhere, counted
// once). A budget failure never drops a pair; it lowers what the frames can say.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Pairs/Capture/PairOwnership.h"

namespace murmurquill::pairs {

using PairOwnershipFramePtr = std::shared_ptr<const PairOwnershipFrame>;

struct PendingVoiceEdit {
  std::string sessionKey;
  TextSpan selection;
  std::u16string replacement;
  std::int64_t timeMs = 0;
  PairOwnershipFramePtr base;
};

class PairOwnershipTracker {
 public:
  PairOwnershipFramePtr update(const FieldReading& reading);
  bool registerInsertion(TrackedInsertion insertion);
  void noteInput(PairKeyKind kind, std::int64_t timeMs);

  PairOwnershipFramePtr currentFrame() const { return current_; }
  const PairOwnershipCounters& counters() const { return counters_; }
  std::uint64_t budgetInUse();
  const std::vector<TrackedInsertion>& insertions() const { return insertions_; }
  std::size_t undoDepth() const { return undo_.size(); }
  bool continuityLost() const { return continuityLost_; }

  // Voice edits the system applies to a selection of the field.
  bool prepareEdit(std::string sessionKey, TextSpan selection, std::u16string replacement, std::int64_t timeMs);
  void cancelEdit(const std::string& sessionKey);
  std::optional<PairOwnershipEntry> pendingEditOwner(const std::string& sessionKey) const;
  std::vector<std::string> pairsEditedBy(const std::string& sessionKey) const;
  std::optional<std::string> editTargetFor(const std::string& sessionKey) const;
  bool isCompletedEditKey(const std::string& sessionKey) const { return sessionKey == completedEditKey_; }
  const std::optional<PendingVoiceEdit>& pendingEdit() const { return pendingEdit_; }

  // Pair maintenance.
  void supersedeAt(std::int64_t timeMs);
  void markInsertion(const std::string& pairId);
  void setBaselineRevision(const std::string& pairId, std::uint64_t revision);
  // Takes the id by value: a caller may name the pair by an id the tracker itself holds, which
  // the removal moves.
  void removePair(std::string pairId);

 private:
  struct InputEvidence {
    PairOwnershipFramePtr frame;
    std::int64_t timeMs = 0;
    PairKeyKind kind = PairKeyKind::other;
  };

  PairOwnershipFramePtr runUpdate(const FieldReading& reading);
  bool applyKeyEvidence(const PairOwnershipFrame& c, PairOwnershipFrame& f, OwnerMap& m) const;
  bool applyVoiceEdit(const FieldReading& reading, PairOwnershipFrame& f, OwnerMap& m);
  bool anchorAgainstCurrent(const FieldReading& reading, PairOwnershipFrame& f, OwnerMap& m);
  void anchoringPass(const FieldReading& reading, PairOwnershipFrame& f, OwnerMap& m);
  bool mayAnchor(std::size_t i, const FieldReading& reading, const PairOwnershipFrame& f) const;
  void conflictCheck(const PairOwnershipFrame& c, PairOwnershipFrame& f, const OwnerMap& m) const;
  std::uint64_t liveFrameUnits();
  std::uint64_t updateSum(const PairOwnershipFrame& f);
  void addLive(const PairOwnershipFramePtr& frame);
  void loseContinuityForBudget();
  std::size_t awaitingCount() const;

  std::vector<TrackedInsertion> insertions_;
  PairOwnershipFramePtr current_;
  std::deque<PairOwnershipFramePtr> undo_;
  std::vector<std::weak_ptr<const PairOwnershipFrame>> live_;
  std::optional<PendingVoiceEdit> pendingEdit_;
  std::optional<InputEvidence> evidence_;
  std::int64_t lastInputMs_ = 0;
  std::optional<std::int64_t> lastTypingMs_;
  std::string completedEditKey_;
  std::optional<std::string> editTarget_;
  std::vector<std::string> lastEditPairs_;
  std::int64_t undoMs_ = 0;
  bool undoPending_ = false;
  bool continuityLost_ = false;
  PairOwnershipCounters counters_;
};

}  // namespace murmurquill::pairs
