#pragma once
// The final text (t1) and outcome of a closing pair from the field's final reading: a pair whose
// text ownership tracking followed exactly takes t1 from the reading's ownership frame
// ("tracked"); any other pair goes to content capture with the runs other pairs own cut out.

#include <optional>
#include <vector>

#include "Services/Pairs/Capture/FieldObservation.h"
#include "Services/Pairs/Capture/PairRecord.h"
#include "Services/Pairs/Capture/PairText.h"

namespace murmurquill::pairs {

// The reading carries an ownership frame built from this very reading.
bool frameMatchesReading(const FieldReading& reading);
void applyOwnershipOutcome(PairRecord& pair, const FieldReading& reading);
// The complete outcome of one pair of a close, newest first; `claimed` collects the spans earlier
// pairs of the same close took.
void finishOwnershipOutcome(PairRecord& pair, const FieldReading& reading, std::vector<TextSpan>& claimed,
                            std::optional<std::uint64_t> anchor, bool wholeFieldMark);

}  // namespace murmurquill::pairs
