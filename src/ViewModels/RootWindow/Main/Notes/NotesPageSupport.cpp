/*
 * Derives the Notes page's store key from the preferences file stem of environment and account, in
 * that order, and passes its log lines to the recording diagnostic.
 */
#include "ViewModels/RootWindow/Main/Notes/NotesPageSupport.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"

namespace murmurquill::notes {

std::string notesStoreKey(const std::string& environment, const std::string& accountKey) {
  return localPreferencesFileStem({environment, accountKey}).value;
}

void writeNotesDiagnostic(std::string_view prefix, std::string_view message) noexcept {
  writeRecordingDiagnostic(prefix, message);
}

}  // namespace murmurquill::notes
