#pragma once
// Readers of a focused field's selection, the text around it and the text before the insertion
// point, on the focus worker. Every reader is bounded in length, returns nothing or an empty text
// instead of failing, and never reads before the insertion point of a password field, a password
// manager or a field whose labels speak of secrets, codes, keys or card data.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Focus/TargetRecords.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

inline constexpr std::size_t selectionTextLimit = 262144;
inline constexpr std::size_t selectionPrefixLimit = 1048576;
inline constexpr std::size_t selectionContextCharacters = 1024;
inline constexpr std::size_t lineTextLimit = 1024;
inline constexpr std::size_t precedingTextCharacters = 1000;
inline constexpr std::size_t valuePatternLimit = 80000;

struct ElementCapabilities {
  bool enabled = true;
  bool password = false;
  bool offscreen = false;
  bool keyboardFocusable = false;
  bool keyboardFocus = false;
  std::int32_t controlType = 0;
  platform::hresult enabledHr = platform::uia::pending;
  platform::hresult passwordHr = platform::uia::pending;
  platform::hresult offscreenHr = platform::uia::pending;
  platform::hresult keyboardFocusableHr = platform::uia::pending;
  platform::hresult keyboardFocusHr = platform::uia::pending;
  platform::hresult controlTypeHr = platform::uia::pending;
  platform::uia::ValuePattern valuePattern;
  platform::uia::TextPattern textPattern;
  platform::hresult valuePatternHr = platform::uia::pending;
  platform::hresult textPatternHr = platform::uia::pending;
};

struct ReadOnlyState {
  bool readOnly = false;
  platform::hresult hr = platform::uia::pending;
  std::uint16_t attributeType = 0;
};

struct SelectionText {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t rawStart = 0;
  std::uint64_t rawLength = 0;
};

std::optional<platform::uia::TextRange> readFirstSelectionRange(const platform::uia::TextPattern& pattern,
                                                                const SessionId& sessionId, std::string_view phase);
std::optional<std::u16string> readRangeText(const platform::uia::TextRange* range, std::size_t limit,
                                            const SessionId* sessionId, std::string_view phase);
std::optional<SelectionText> readSelectionText(const platform::uia::TextPattern& pattern,
                                               const platform::uia::TextRange& range, const SessionId& sessionId,
                                               std::string_view phase);
// side 0: before the range, 1: after it; at most `count` characters, clamped to the document.
std::string readTextBesideRange(const platform::uia::TextPattern& pattern, const platform::uia::TextRange& range,
                                int side, std::int32_t count);
std::string readRangeLineText(const platform::uia::TextRange& range, std::size_t limit);
// Whether text around the insertion point or a selection may be read from this field at all: never
// from a password field (or one whose password state is unknown), a password manager, or a field
// whose name, help text or ARIA properties speak of secrets.
bool isFieldContextReadable(const platform::uia::Element& element, const ElementCapabilities& capabilities,
                            const ApplicationIdentity& application);
std::string readPrecedingText(const platform::uia::Element& element, const ElementCapabilities& capabilities,
                              const std::optional<platform::uia::TextRange>& range, const ReadOnlyState& readOnly,
                              const ApplicationIdentity& application, WindowHandle scintillaWindow,
                              std::optional<ScintillaSelection>& scintillaSelection, bool allowContext);
// The text before the caret of a Scintilla editor window (or, with a selection, nothing and the
// selection recorded in `scintillaSelection`), read with bounded window messages.
std::u16string readScintillaContext(WindowHandle window, std::optional<ScintillaSelection>& scintillaSelection,
                                    bool allowContext);
// True when the lower-cased description names a secret (password, code, key, card and the like).
bool describesSensitiveField(std::u16string_view description);

}  // namespace murmurquill
