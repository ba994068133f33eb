/*
 * Lends text as the primary selection to targets that paste nothing else, and keeps the lease and
 * the target's process id so that a later request can be matched to the paste.
 */
#include "Services/TextInjection/Service/PrimarySelectionStaging.h"

#include "Services/Focus/ProgramLists.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill {

bool PrimarySelectionStaging::lend(const TargetSnapshot& target, std::u16string_view text, std::string_view stage,
                                   std::string_view session) {
  if (!pastesOnlyPrimarySelection(target)) return true;
  lease_ = platform::clipboard::PrimarySelectionLease::offer(text);
  processId_ = target.application.processId;
  writeRecordingDiagnostic("stage=", stage, " session=", session, " offered=", lease_ != nullptr);
  return lease_ != nullptr;
}

}  // namespace murmurquill
