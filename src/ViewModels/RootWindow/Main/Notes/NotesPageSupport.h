#pragma once
// What the Notes page takes from the layers below it: the note records, the engine's observer
// interface, and the two helpers that reach the preferences key and the diagnostic line.

#include <string>
#include <string_view>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Notes/NoteRecords.h"
#include "Services/Notes/NotesSynchronization.h"

namespace murmurquill::notes {

// The store's key of an account in a service environment (64 lower-case hexadecimal digits), so
// notes of the same account stay apart per environment. Throws what the digest throws.
std::string notesStoreKey(const std::string& environment, const std::string& accountKey);

// One diagnostic line: `prefix` followed by `message` (never note text).
void writeNotesDiagnostic(std::string_view prefix, std::string_view message) noexcept;

}  // namespace murmurquill::notes
