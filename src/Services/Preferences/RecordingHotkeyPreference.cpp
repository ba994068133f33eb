/*
 * Turns the stored JSON text of the recording hotkeys into a RecordingHotkeyConfiguration and
 * back, and decides which configurations are acceptable. Reading works down from the document to
 * lists, shortcuts and single inputs, and a fault at any level makes the whole read return nothing
 * instead of a partial result. Shortcuts are normalized as they are read, whereas validating and
 * writing take the inputs in the order given. Counts, unusable shortcuts and overlaps are checked
 * separately, so validated may still refuse what read accepts.
 */
#include "Services/Preferences/RecordingHotkeyPreference.h"

#include "Services/Preferences/PreferenceJson.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmurquill {

using namespace preferences_detail;
using nlohmann::json;

namespace {

// Scan codes follow the JSON library's unsigned 16-bit conversion: a fraction is cut toward zero,
// an integer wraps modulo 65536, booleans count as 1 and 0. Fractions too large for a 64-bit
// integer have no defined conversion and are refused instead.
std::optional<std::uint16_t> readScanCode(const json& value) {
  if (value.is_boolean()) return static_cast<std::uint16_t>(value.get<bool>() ? 1 : 0);
  // For example 65565 becomes 29 and 65536 becomes 0. A zero is not refused here but later, by
  // normalizeRecordingShortcut.
  if (value.is_number_unsigned()) return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<std::uint16_t>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // The bounds lie just inside the signed 64-bit range, which ends near 9.22e18, so the cast
    // below is defined for whatever passes. 29.9 arrives here as 29, while 1e300 is refused.
    if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(number));
  }
  return std::nullopt;
}

std::optional<RecordingShortcutInput> readInput(const json& value) {
  if (!value.is_object()) return std::nullopt;
  // The presence of mouseButton alone makes this a mouse input, even when its value is null.
  // Mixing it with keyboard members is refused, while other members are ignored.
  if (auto mouse = value.find("mouseButton"); mouse != value.end()) {
    if (value.contains("scanCode") || value.contains("extended")) return std::nullopt;
    if (!mouse->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, and those may exceed the signed range.
    // Capping at 1000 before the cast keeps a huge value positive and outside 3 to 5, so the range
    // check refuses it.
    const bool isUnsigned = mouse->is_number_unsigned();
    const std::int64_t button =
        isUnsigned ? static_cast<std::int64_t>(std::min<std::uint64_t>(mouse->get<std::uint64_t>(), 1000))
                   : mouse->get<std::int64_t>();
    if (button < 3 || button > 5) return std::nullopt;
    return RecordingShortcutInput{0, 0, static_cast<std::uint8_t>(button)};
  }
  auto scanCode = value.find("scanCode");
  auto extended = value.find("extended");
  if (scanCode == value.end() || extended == value.end() || !extended->is_boolean()) return std::nullopt;
  auto code = readScanCode(*scanCode);
  if (!code) return std::nullopt;
  return RecordingShortcutInput{*code, static_cast<std::uint8_t>(extended->get<bool>() ? 1 : 0), 0};
}

std::optional<std::vector<RecordingShortcut>> readRecordingShortcutList(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<RecordingShortcut> shortcuts;
  for (const auto& shortcutValue : value) {
    if (!shortcutValue.is_array()) return std::nullopt;
    std::vector<RecordingShortcutInput> inputs;
    for (const auto& inputValue : shortcutValue) {
      auto input = readInput(inputValue);
      if (!input) return std::nullopt;
      inputs.push_back(*input);
    }
    // Sorting here matters because shortcuts compare input by input in order: Space with Ctrl and
    // Ctrl with Space are equal only once both are normalized.
    auto shortcut = normalizeRecordingShortcut(inputs);
    if (!shortcut) return std::nullopt;
    shortcuts.push_back(std::move(*shortcut));
  }
  return shortcuts;
}

json writeRecordingShortcutList(const std::vector<RecordingShortcut>& shortcuts) {
  json list = json::array();
  for (const auto& shortcut : shortcuts) {
    json inputs = json::array();
    for (const auto& input : shortcut.inputs) {
      if (input.mouseButton == 0) {
        inputs.push_back(
            json{{"extended", input.extended != 0}, {"scanCode", static_cast<std::uint64_t>(input.scanCode)}});
      } else {
        inputs.push_back(json{{"mouseButton", static_cast<std::int64_t>(input.mouseButton)}});
      }
    }
    list.push_back(std::move(inputs));
  }
  return list;
}

// Order does not matter, and an empty inner shortcut counts as contained in every outer one.
bool containsAll(const RecordingShortcut& outer, const RecordingShortcut& inner) {
  return std::all_of(inner.inputs.begin(), inner.inputs.end(), [&](const RecordingShortcutInput& input) {
    return std::find(outer.inputs.begin(), outer.inputs.end(), input) != outer.inputs.end();
  });
}

}  // namespace

RecordingHotkeyConfiguration defaultRecordingHotkeys(bool layoutUsesAltGr) {
  const RecordingShortcutInput input{layoutUsesAltGr ? scanCodeControl : scanCodeAlt, 1, 0};
  RecordingHotkeyConfiguration configuration;
  configuration.dictation.push_back(normalizeRecordingShortcut(std::span(&input, 1)).value());
  return configuration;
}

// Sharing some inputs is not enough: Ctrl with Space and Ctrl with A do not overlap, but right Alt
// and right Alt with Space do. Identical shortcuts overlap too, so this also catches duplicates in
// a list.
bool recordingShortcutsOverlap(const RecordingShortcut& a, const RecordingShortcut& b) {
  return containsAll(a, b) || containsAll(b, a);
}

bool validateRecordingShortcutList(const std::vector<RecordingShortcut>& shortcuts, std::size_t maxCount,
                                   bool allowEmpty) {
  if (shortcuts.empty() && !allowEmpty) return false;
  if (shortcuts.size() > maxCount) return false;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    // The optional holds the reason for a refusal, so having a value means rejected, even for
    // severalMainInputs, whose numeric value is 0.
    if (classifyRecordingShortcut(shortcuts[i])) return false;
    for (std::size_t j = i + 1; j < shortcuts.size(); ++j) {
      if (recordingShortcutsOverlap(shortcuts[i], shortcuts[j])) return false;
    }
  }
  return true;
}

bool validateRecordingHotkeyConfiguration(const RecordingHotkeyConfiguration& configuration) {
  if (!validateRecordingShortcutList(configuration.dictation, 4, false)) return false;
  if (!validateRecordingShortcutList(configuration.handsFreeSingleTap, 3, true)) return false;
  for (const auto& handsFree : configuration.handsFreeSingleTap) {
    for (const auto& dictation : configuration.dictation) {
      if (recordingShortcutsOverlap(handsFree, dictation)) return false;
    }
  }
  return true;
}

RecordingHotkeyPreferenceDefinition::RecordingHotkeyPreferenceDefinition(ForegroundLayoutAltGrProbe layoutUsesAltGr)
    : TypedPreferenceDefinition(std::string(recordingHotkeysPreferenceKey)),
      layoutUsesAltGr_(std::move(layoutUsesAltGr)) {
  // Tests the member, since the parameter has already been moved from.
  if (!layoutUsesAltGr_) throw std::invalid_argument("Keyboard layout probe is required");
}

RecordingHotkeyConfiguration RecordingHotkeyPreferenceDefinition::typedDefault() const {
  return defaultRecordingHotkeys(layoutUsesAltGr_());
}

std::optional<RecordingHotkeyConfiguration> RecordingHotkeyPreferenceDefinition::read(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed) return std::nullopt;
  RecordingHotkeyConfiguration configuration;
  if (parsed->is_array()) {
    auto dictation = readRecordingShortcutList(*parsed);
    if (!dictation) return std::nullopt;
    configuration.dictation = std::move(*dictation);
  } else if (parsed->is_object()) {
    auto dictationValue = parsed->find("dictation");
    if (dictationValue == parsed->end()) return std::nullopt;
    auto dictation = readRecordingShortcutList(*dictationValue);
    if (!dictation) return std::nullopt;
    auto handsFreeValue = parsed->find("handsFreeSingleTap");
    // std::in_place makes an optional that holds an empty list, so a missing member means no
    // hands-free shortcuts; an optional without a value would count as a failed read below. An
    // explicit null is not missing: it reaches the list reader and is refused as a non-array.
    auto handsFree = handsFreeValue == parsed->end() ? std::optional<std::vector<RecordingShortcut>>(std::in_place)
                                                     : readRecordingShortcutList(*handsFreeValue);
    if (!handsFree) return std::nullopt;
    configuration.dictation = std::move(*dictation);
    configuration.handsFreeSingleTap = std::move(*handsFree);
  } else {
    return std::nullopt;
  }
  return configuration;
}

std::optional<RecordingHotkeyConfiguration> RecordingHotkeyPreferenceDefinition::validated(
    const RecordingHotkeyConfiguration& configuration) const {
  if (!validateRecordingHotkeyConfiguration(configuration)) return std::nullopt;
  return configuration;
}

std::string RecordingHotkeyPreferenceDefinition::write(const RecordingHotkeyConfiguration& configuration) const {
  // Both members are written even when a list is empty, so a value read from the older array form
  // is written back as an object.
  return dumpCompact(json{{"dictation", writeRecordingShortcutList(configuration.dictation)},
                          {"handsFreeSingleTap", writeRecordingShortcutList(configuration.handsFreeSingleTap)}});
}

}  // namespace murmurquill
