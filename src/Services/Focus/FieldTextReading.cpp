#include "Services/Focus/FieldTextReading.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "Services/Focus/TargetEligibility.h"
#include "Services/Focus/FieldWindow.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace uia = platform::uia;

namespace {

bool onlyInvisible(std::u16string_view text) {
  for (char16_t c : text) {
    if (c != 0x200B && c != 0x200C && c != 0x200D && c != 0x2060 && c != 0xFEFF) return false;
  }
  return true;
}

std::u16string lowerForMatching(std::u16string_view text) {
  if (isUnicodeServiceAvailable()) {
    try {
      return toLowercase(text);
    } catch (...) {
      // Fall back to ASCII folding below.
    }
  }
  return asciiLower(text);
}

constexpr std::uint32_t sciGetCharAt = 2007;
constexpr std::uint32_t sciGetLength = 2006;
constexpr std::uint32_t sciGetCurrentPos = 2008;
constexpr std::uint32_t sciGetAnchor = 2009;
constexpr std::uint32_t sciGetCodePage = 2137;
constexpr std::uint32_t sciGetReadOnly = 2140;
constexpr std::uint32_t sciGetSelectionMode = 2423;
constexpr std::uint32_t sciGetSelections = 2570;
constexpr std::int64_t scintillaWholeDocumentLimit = 20000;
constexpr auto scintillaMessageTimeout = std::chrono::milliseconds(20);

std::optional<std::int64_t> ask(WindowHandle window, std::uint32_t message, std::uint64_t wParam = 0) {
  const auto answer = uia::sendMessageTimeout(window, message, wParam, 0, scintillaMessageTimeout);
  if (!answer) return std::nullopt;
  return static_cast<std::int64_t>(*answer);
}

}  // namespace

std::u16string readScintillaContext(WindowHandle window, std::optional<ScintillaSelection>& scintillaSelection,
                                    bool allowContext) {
  if (uia::windowClassName(window, 32) != u"Scintilla") return {};
  const auto caret = ask(window, sciGetCurrentPos);
  const auto document = ask(window, sciGetDocPointer);
  const auto anchor = ask(window, sciGetAnchor);
  if (!caret || !document || !anchor || *document == 0 || *caret < 0 || *anchor < 0) return {};
  if (ask(window, sciGetReadOnly) != 0 || ask(window, sciGetSelectionMode) != 0 ||
      ask(window, sciGetCodePage) != 65001 || ask(window, sciGetSelections) != 1) {
    return {};
  }
  if (!allowContext && *caret == *anchor) return {};
  const auto length = ask(window, wmGetTextLength);
  if (!length || *length <= 0) return {};
  auto unchanged = [&] {
    return ask(window, sciGetDocPointer) == document && ask(window, sciGetCurrentPos) == caret &&
           ask(window, sciGetAnchor) == anchor;
  };
  const auto low = static_cast<std::uint64_t>(std::min(*caret, *anchor));
  const auto high = static_cast<std::uint64_t>(std::max(*caret, *anchor));
  if (*length > scintillaWholeDocumentLimit) {
    if (high == low || high - low > static_cast<std::uint64_t>(scintillaWholeDocumentLimit)) return {};
    const auto deadline = platform::steadyNow() + std::chrono::milliseconds(60);
    std::string bytes;
    for (std::uint64_t position = low; position < high; ++position) {
      if (platform::steadyNow() > deadline) return {};
      const auto byte = ask(window, sciGetCharAt, position);
      if (!byte) return {};
      bytes.push_back(static_cast<char>(*byte & 0xFF));
    }
    if (!unchanged()) return {};
    // Only a selection that is well-formed UTF-8 is kept (an empty one is no selection).
    if (bytes.empty() || !platform::isWellFormedUtf8(bytes)) return {};
    scintillaSelection = ScintillaSelection{static_cast<std::uint64_t>(*document), low, high, bytes};
    return {};
  }
  const auto text =
      uia::getWindowTextTimeout(window, static_cast<std::size_t>(*length) + 2, std::chrono::milliseconds(40));
  if (!text || text->size() >= static_cast<std::size_t>(*length) + 1 || !isWellFormedUtf16(*text)) return {};
  const std::string utf8 = platform::utf16ToUtf8OrThrow(*text);  // checked well-formed above
  const auto byteLength = ask(window, sciGetLength);
  if (!byteLength || static_cast<std::int64_t>(utf8.size()) != *byteLength) return {};
  if (high > utf8.size()) return {};
  if (!unchanged()) return {};
  if (*caret != *anchor) {
    scintillaSelection =
        ScintillaSelection{static_cast<std::uint64_t>(*document), low, high, utf8.substr(low, high - low)};
    return {};
  }
  // A caret inside a sequence leaves no readable prefix: nothing is read.
  const auto before = platform::utf8ToUtf16(std::string_view(utf8).substr(0, static_cast<std::size_t>(*caret)));
  if (!before) return {};
  return trailingGraphemes(*before, precedingTextCharacters);
}

bool describesSensitiveField(std::u16string_view description) {
  static constexpr std::array<std::u16string_view, 19> terms = {u"password",
                                                                u"passcode",
                                                                u"verification code",
                                                                u"one-time code",
                                                                u"one-time-code",
                                                                u"security code",
                                                                u"secret",
                                                                u"token",
                                                                u"api key",
                                                                u"private key",
                                                                u"credit card",
                                                                u"card number",
                                                                u"cvv",
                                                                u"ssn",
                                                                u"social security",
                                                                u"\u5BC6\u7801",
                                                                u"\u9A8C\u8BC1\u7801",
                                                                u"\u5BC6\u94A5",
                                                                u"\u4FE1\u7528\u5361"};
  const std::u16string lowered = lowerForMatching(description);
  for (const auto term : terms) {
    if (lowered.find(term) != std::u16string::npos) return true;
  }
  return false;
}

std::optional<uia::TextRange> readFirstSelectionRange(const uia::TextPattern& pattern, const SessionId& sessionId,
                                                      std::string_view phase) {
  platform::hresult selectionHr = uia::pending;
  platform::hresult lengthHr = uia::pending;
  platform::hresult elementHr = uia::pending;
  platform::hresult endpointHr = uia::pending;
  std::int32_t count = 0;
  std::int32_t comparison = 0;
  std::optional<uia::TextRange> range;
  const auto selection = pattern.selection();
  selectionHr = selection.hr;
  if (selection.ok()) {
    lengthHr = platform::hr::ok;
    count = static_cast<std::int32_t>(selection.value.size());
    if (count >= 1) {
      elementHr = platform::hr::ok;
      range = selection.value.front();
      const auto compared = range->compareEndpoints(uia::Endpoint::start, *range, uia::Endpoint::end);
      endpointHr = compared.hr;
      comparison = compared.ok() ? compared.value : 0;
    }
  }
  writeRecordingDiagnostic("stage=edit_selection_range session=", formatUuid(sessionId), " phase=", phase,
                           " selection_hr=", selectionHr, " length_hr=", lengthHr, " range_count=", count,
                           " element_hr=", elementHr, " endpoint_hr=", endpointHr, " endpoint_comparison=", comparison);
  return range;
}

std::optional<std::u16string> readRangeText(const uia::TextRange* range, std::size_t limit, const SessionId* sessionId,
                                            std::string_view phase) {
  uia::UiaRead<std::u16string> read;
  read.hr = platform::hr::pointer;
  if (range && *range) read = range->text(static_cast<std::int32_t>(limit + 1));
  if (sessionId) {
    writeRecordingDiagnostic("stage=edit_selection_text session=", formatUuid(*sessionId), " phase=", phase,
                             " hr=", read.hr, " has_bstr=", read.ok(), " raw_utf16_length=", read.value.size());
  }
  if (!read.ok() || read.value.size() > limit) return std::nullopt;
  return read.value;
}

std::optional<SelectionText> readSelectionText(const uia::TextPattern& pattern, const uia::TextRange& range,
                                               const SessionId& sessionId, std::string_view phase) {
  auto selected = readRangeText(&range, selectionTextLimit, &sessionId, phase);
  if (!pattern || !range) return std::nullopt;
  const auto document = pattern.documentRange();
  if (!document.ok()) return std::nullopt;
  uia::TextRange prefixRange = document.value.clone();
  if (platform::failed(prefixRange.moveEndpointByRange(uia::Endpoint::end, range, uia::Endpoint::start))) {
    return std::nullopt;
  }
  const auto prefix = readRangeText(&prefixRange, selectionPrefixLimit, nullptr, phase);
  if (!selected || !prefix) return std::nullopt;
  const std::size_t rawLength = selected->size();
  const auto atEnd = range.compareEndpoints(uia::Endpoint::end, document.value, uia::Endpoint::end);
  const bool endsAtDocumentEnd = atEnd.ok() && atEnd.value == 0;
  // A selection that runs to the end of the document includes the editor's final paragraph mark.
  if (endsAtDocumentEnd && !selected->empty() && selected->back() == u'\r') selected->pop_back();
  writeRecordingDiagnostic("stage=edit_selection_normalized session=", formatUuid(sessionId), " phase=", phase,
                           " normalized_utf16_length=", selected->size(), " ends_at_document_end=", endsAtDocumentEnd);
  SelectionText result;
  std::optional<std::string> selectedUtf8 = platform::utf16ToUtf8(*selected);
  if (!selectedUtf8) {
    writeRecordingDiagnostic("stage=edit_selection_unreadable session=", formatUuid(sessionId), " phase=", phase,
                             " reason=not_utf16");
    return std::nullopt;
  }
  result.text = std::move(*selectedUtf8);
  result.start = prefix->size();
  result.length = selected->size();
  result.rawStart = prefix->size();
  result.rawLength = rawLength;
  return result;
}

std::string readTextBesideRange(const uia::TextPattern& pattern, const uia::TextRange& range, int side,
                                std::int32_t count) {
  const auto document = pattern.documentRange();
  if (!document.ok() || !range) return {};
  const auto startCheck = range.compareEndpoints(uia::Endpoint::start, document.value, uia::Endpoint::start);
  const auto endCheck = range.compareEndpoints(uia::Endpoint::end, document.value, uia::Endpoint::end);
  if (!startCheck.ok() || !endCheck.ok() || startCheck.value < 0 || endCheck.value > 0) return {};
  uia::TextRange beside = range.clone();
  if (side == 0) {
    if (platform::failed(beside.moveEndpointByRange(uia::Endpoint::end, range, uia::Endpoint::start))) return {};
    if (!beside.moveEndpointByUnit(uia::Endpoint::start, uia::TextUnit::character, -count).ok()) return {};
    const auto outside = beside.compareEndpoints(uia::Endpoint::start, document.value, uia::Endpoint::start);
    if (!outside.ok()) return {};
    if (outside.value < 0 &&
        platform::failed(beside.moveEndpointByRange(uia::Endpoint::start, document.value, uia::Endpoint::start))) {
      return {};
    }
  } else {
    if (platform::failed(beside.moveEndpointByRange(uia::Endpoint::start, range, uia::Endpoint::end))) return {};
    if (!beside.moveEndpointByUnit(uia::Endpoint::end, uia::TextUnit::character, count).ok()) return {};
    const auto outside = beside.compareEndpoints(uia::Endpoint::end, document.value, uia::Endpoint::end);
    if (!outside.ok()) return {};
    if (outside.value > 0 &&
        platform::failed(beside.moveEndpointByRange(uia::Endpoint::end, document.value, uia::Endpoint::end))) {
      return {};
    }
  }
  const auto text = beside.text(count);
  // Context beside the caret is optional: text that does not convert is no context.
  return text.ok() ? platform::utf16ToUtf8(text.value).value_or(std::string()) : std::string();
}

std::string readRangeLineText(const uia::TextRange& range, std::size_t limit) {
  const auto text = range.text(static_cast<std::int32_t>(limit));
  return text.ok() ? platform::utf16ToUtf8(text.value).value_or(std::string()) : std::string();
}

bool isFieldContextReadable(const uia::Element& element, const ElementCapabilities& capabilities,
                            const ApplicationIdentity& application) {
  if (platform::failed(capabilities.passwordHr) || capabilities.password) return false;
  if (isPasswordManagerProcess(application)) return false;
  const auto aria = element.ariaProperties();
  const auto help = element.helpText();
  const auto name = element.name();
  const std::u16string description =
      (name.ok() ? name.value : u"") + u" " + (help.ok() ? help.value : u"") + u" " + (aria.ok() ? aria.value : u"");
  return !describesSensitiveField(description);
}

std::string readPrecedingText(const uia::Element& element, const ElementCapabilities& capabilities,
                              const std::optional<uia::TextRange>& range, const ReadOnlyState& readOnly,
                              const ApplicationIdentity& application, WindowHandle scintillaWindow,
                              std::optional<ScintillaSelection>& scintillaSelection, bool allowContext) {
  if (platform::failed(capabilities.passwordHr) || capabilities.password) return {};
  if (isPasswordManagerProcess(application)) return {};
  if (platform::failed(capabilities.keyboardFocusHr) || !capabilities.keyboardFocus) return {};
  if (scintillaWindow == 0) {
    if (platform::failed(readOnly.hr) || readOnly.readOnly) return {};
    if (!capabilities.valuePattern && readOnly.attributeType != uia::vtBool) return {};
  }
  if (!isFieldContextReadable(element, capabilities, application)) return {};
  const auto aria = element.ariaProperties();
  const std::u16string ariaText = aria.ok() ? aria.value : std::u16string();
  const std::optional<std::u16string> placeholder = findPropertyListValue(ariaText, u"placeholder");

  std::u16string text;
  if (scintillaWindow != 0) {
    text = readScintillaContext(scintillaWindow, scintillaSelection, allowContext);
  } else if (range) {
    const auto caret = range->compareEndpoints(uia::Endpoint::start, *range, uia::Endpoint::end);
    if (!caret.ok() || caret.value != 0) return {};  // with a selection nothing is read
    if (!capabilities.textPattern) return {};
    // Read back from UTF-8 made above, so it converts.
    text =
        platform::utf8ToUtf16OrThrow(readTextBesideRange(capabilities.textPattern, *range, 0, precedingTextCharacters));
  } else if (capabilities.valuePattern) {
    const auto value = capabilities.valuePattern.value();
    if (!value.ok() || value.value.size() > valuePatternLimit || !isWellFormedUtf16(value.value)) return {};
    if (placeholder && value.value == *placeholder) return {};
    text = trailingGraphemes(value.value, precedingTextCharacters);
  }
  if (text.empty() || (placeholder && text == *placeholder) || onlyInvisible(text)) return {};
  return platform::utf16ToUtf8(text).value_or(std::string());
}

}  // namespace murmurquill
