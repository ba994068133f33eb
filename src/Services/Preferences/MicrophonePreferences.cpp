/*
 * Converts the two microphone preferences between typed values and compact JSON text. Reading
 * checks shape, meaning JSON kinds and required members; the validated overrides then refuse empty
 * or repeated identifiers, so a decoded value has passed both. A refusal is nullopt for the whole
 * value, with no partial result. Writing has no way to refuse, so text that cannot be encoded is
 * repaired there instead.
 */
#include "Services/Preferences/MicrophonePreferences.h"

#include "Services/Preferences/PreferenceJson.h"
#include "platform/core/Utf.h"

#include <unordered_set>

namespace murmurquill {

using namespace preferences_detail;
using nlohmann::json;

namespace {

// The result points into object, so it must be copied before that JSON value is changed or
// destroyed. An absent member and one of another kind both give null.
const std::string* stringMember(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Unpaired surrogates become U+FFFD so that a name taken from the system always encodes.
std::string displayNameToUtf8(std::u16string_view name) {
  std::u16string repaired;
  repaired.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    // The bound is tested before name[i + 1] is read, so a high half at the very end falls through
    // to the replacement. For D83C DFA4 (the microphone emoji) both units are copied and ++i skips
    // the low half, which would otherwise be replaced on the next turn.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      repaired.push_back(unit);
      repaired.push_back(name[++i]);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // One unit is replaced and the next is still examined by itself: 'a', D800, 'b' becomes 'a',
      // FFFD, 'b'.
      repaired.push_back(u'\uFFFD');
    } else {
      repaired.push_back(unit);
    }
  }
  return platform::utf16ToUtf8(repaired).value_or(std::string());
}

// Hands the value back unchanged or not at all; a duplicate is not dropped, because that would
// alter the user's list.
std::optional<MicrophonePriorityPreference> validPriority(const MicrophonePriorityPreference& value) {
  std::unordered_set<std::string> seen;
  for (const auto& entry : value.entries) {
    if (entry.providerId.empty() || entry.sourceId.empty()) return std::nullopt;
    // insert reports false in second when the joined identity is already present. Without the
    // separator "p" + "qs" and "pq" + "s" would both be "pqs" and count as one microphone.
    if (!seen.insert(entry.providerId + '\n' + entry.sourceId).second) return std::nullopt;
  }
  return value;
}

}  // namespace

MicrophonePreferenceDefinition::MicrophonePreferenceDefinition()
    : TypedPreferenceDefinition(std::string(microphonePreferenceKey)) {}

MicrophonePreference MicrophonePreferenceDefinition::typedDefault() const {
  return MicrophonePreference{"windows", "default-input"};
}

// Empty strings pass here and are turned down by validated.
std::optional<MicrophonePreference> MicrophonePreferenceDefinition::read(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string* provider = stringMember(*parsed, "providerId");
  const std::string* source = stringMember(*parsed, "sourceId");
  if (provider == nullptr || source == nullptr) return std::nullopt;
  return MicrophonePreference{*provider, *source};
}

std::optional<MicrophonePreference> MicrophonePreferenceDefinition::validated(const MicrophonePreference& value) const {
  if (value.providerId.empty() || value.sourceId.empty()) return std::nullopt;
  return value;
}

std::string MicrophonePreferenceDefinition::write(const MicrophonePreference& microphone) const {
  return dumpCompact(json{{"providerId", microphone.providerId}, {"sourceId", microphone.sourceId}});
}

MicrophonePriorityPreferenceDefinition::MicrophonePriorityPreferenceDefinition()
    : TypedPreferenceDefinition(std::string(microphonePriorityPreferenceKey)) {}

MicrophonePriorityPreference MicrophonePriorityPreferenceDefinition::typedDefault() const { return {}; }

std::optional<MicrophonePriorityPreference> MicrophonePriorityPreferenceDefinition::read(
    std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto entries = parsed->find("entries");
  if (entries == parsed->end() || !entries->is_array()) return std::nullopt;
  MicrophonePriorityPreference value;
  // Each flag pointer aims into value, so the loop fills the result directly. An absent flag keeps
  // its false default, but one of another kind refuses the document.
  for (const auto& [name, flag] :
       {std::pair{"hasUserOrder", &value.hasUserOrder}, std::pair{"hasUserSelection", &value.hasUserSelection}}) {
    auto member = parsed->find(name);
    if (member == parsed->end()) continue;
    if (!member->is_boolean()) return std::nullopt;
    *flag = member->get<bool>();
  }
  for (const auto& element : *entries) {
    if (!element.is_object()) return std::nullopt;
    const std::string* provider = stringMember(element, "providerId");
    const std::string* source = stringMember(element, "sourceId");
    const std::string* displayName = stringMember(element, "displayName");
    auto prompted = element.find("prompted");
    // These four members are required, whereas bluetoothWarningDismissed below may be absent and
    // then stays false.
    if (provider == nullptr || source == nullptr || displayName == nullptr || prompted == element.end() ||
        !prompted->is_boolean()) {
      return std::nullopt;
    }
    MicrophonePriorityEntry entry{*provider, *source, {}, prompted->get<bool>(), false};
    if (auto dismissed = element.find("bluetoothWarningDismissed"); dismissed != element.end()) {
      if (!dismissed->is_boolean()) return std::nullopt;
      entry.bluetoothWarningDismissed = dismissed->get<bool>();
    }
    // A name that cannot be converted to UTF-16 refuses the whole list, not just this entry.
    auto name = platform::utf8ToUtf16(*displayName);
    if (!name) return std::nullopt;
    entry.displayName = std::move(*name);
    value.entries.push_back(std::move(entry));
  }
  return value;
}

std::optional<MicrophonePriorityPreference> MicrophonePriorityPreferenceDefinition::validated(
    const MicrophonePriorityPreference& value) const {
  return validPriority(value);
}

std::string MicrophonePriorityPreferenceDefinition::write(const MicrophonePriorityPreference& priority) const {
  // Starts as an explicit array so that an empty list is written as []; a default json is null,
  // which read would refuse.
  json entries = json::array();
  for (const auto& entry : priority.entries) {
    entries.push_back(json{{"bluetoothWarningDismissed", entry.bluetoothWarningDismissed},
                           {"displayName", displayNameToUtf8(entry.displayName)},
                           {"prompted", entry.prompted},
                           {"providerId", entry.providerId},
                           {"sourceId", entry.sourceId}});
  }
  return dumpCompact(json{{"entries", std::move(entries)},
                          {"hasUserOrder", priority.hasUserOrder},
                          {"hasUserSelection", priority.hasUserSelection}});
}

}  // namespace murmurquill
