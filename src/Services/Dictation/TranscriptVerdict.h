#pragma once
// What a transcript read for the running attempt leads to: the attempt's end when the answer
// cannot go on (invalid, empty, an edit with nothing to edit or one the answer declines, words
// the row cannot keep), else where its words go (the practice page, the field, the edit
// service), with the processing time the attempt's row carries.
//
// Contract: pure.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Dictation/AttemptBooks.h"

namespace murmurquill {

enum class TranscriptEnding : std::uint8_t {
  invalid,               // its row says so; a dictation fails, an edit is not applied
  empty,                 // nothing was said: the row completes with no text
  editWithoutSelection,  // an edit's answer with no selection to edit: the edit fails
  editDeclined,          // the answer asks for no edit (or is unclear): the edit is not applied
  unkeepable,            // words the row cannot keep: the dictation fails
  practice,              // the words go to the practice page
  deliver,               // the dictation's words go to the field
  applyEdit,             // the edit service replaces the selection
};

struct TranscriptVerdict {
  TranscriptEnding ending = TranscriptEnding::invalid;
  // For words that go on: the time from the audio's end to the processed answer, as the row keeps it.
  std::optional<std::string> audioEndToProcessedMs;
};

TranscriptVerdict judgeTranscript(const AttemptBooks::ReadTranscript& read);

// How an attempt whose transcript cannot go on ends: the row its kept recording gets, what its
// record and its edit's result say, and the event that ends it.
struct TranscriptStop {
  enum class Row : std::uint8_t { none, invalid, empty };
  Row row = Row::none;
  bool emptyTranscript = false;                // the record says nothing was said
  std::optional<EditFailureKind> refusedEdit;  // the edit's result says why it was not applied
  SessionEvent event;
};
// None for the endings whose words go on, and for a declined edit, whose plan ends it.
std::optional<TranscriptStop> transcriptStop(TranscriptEnding ending, const DictationSession& attempt);

}  // namespace murmurquill
