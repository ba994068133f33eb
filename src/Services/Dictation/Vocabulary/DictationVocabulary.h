#pragma once
// The words of one dictation that the controller decides and its neighbours (speech-to-text, text
// delivery) read: what the session does with its text, why it was started, the kind of the
// focused field and the target of a voice edit. Plain values with no dependencies, so every
// service the controller drives can include them without depending on another one of them.

#include <cstdint>
#include <string>

namespace murmurquill {

// What a dictation session does with its text. Stored and compared as a 32-bit number.
enum class RecordingIntent : std::int32_t {
  dictation = 0,  // insert the text
  edit = 1,       // rewrite the selected text
};

// Why a dictation was started, when it is not an ordinary one.
enum class InvocationContext : std::int32_t {
  onboardingPractice = 0,
};

// The focused field's kind. Only `search` is told apart; every other value is a text field.
enum class TargetFieldKind : std::int32_t {
  search = 1,
};

// The target of a voice edit, as far as the speech-to-text client reads it.
struct EditContext {
  std::u16string appName;  // display name of the target application
  std::string bundleId;    // identifier of the target application (UTF-8)
  std::string selectedText;
  std::string textBeforeCursor;
  std::string textAfterCursor;
  std::string language;
};

}  // namespace murmurquill
