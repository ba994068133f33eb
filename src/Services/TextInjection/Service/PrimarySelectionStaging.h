#pragma once
// The primary selection lent to a paste into a terminal that pastes nothing else (the xterm
// family, with Shift+Insert), for a delivery and an edit alike: the clipboard alone does not reach
// it, and its paste keys without the lease would insert whatever another client selected last
// (into a shell, where a line break runs it).
//
// Contract:
//  1. `lend` offers the text where the target pastes only the primary selection and answers
//     whether the target can be given its paste keys: false only when it must be lent and the
//     lease could not be made (no X display reached, the selection not taken). Nothing is lent,
//     and true answered, for any other target.
//  2. `requested` is true once the target's own process (or a client whose process the server
//     cannot tell) asked for the lent text; a clipboard manager reading every new selection is
//     not the paste.
//  3. The lease lives as long as the object; its owner (the run) ends after the clipboard's
//     restore, once nothing may still read the text.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/clipboard/PrimarySelection.h"

namespace murmurquill {

struct TargetSnapshot;

class PrimarySelectionStaging {
 public:
  // `stage` names the diagnostic line ("dictation_primary_selection", ...).
  bool lend(const TargetSnapshot& target, std::u16string_view text, std::string_view stage, std::string_view session);
  bool requested() const { return lease_ && lease_->requestedBy(processId_); }

 private:
  std::unique_ptr<platform::clipboard::PrimarySelectionLease> lease_;
  std::uint32_t processId_ = 0;
};

}  // namespace murmurquill
