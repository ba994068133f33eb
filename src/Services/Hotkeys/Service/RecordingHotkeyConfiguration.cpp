// The configuration in force: validated replacement when the hotkeys are idle, the default that
// follows the foreground keyboard layout until a configuration arrives, and its analytics.

#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"

namespace murmurquill {

namespace {

// Label i belongs to shortcut i, and the two lists are stored together under one lock so that they
// stay paired.
std::vector<std::u16string> labelsOf(const std::vector<RecordingShortcut>& shortcuts) {
  std::vector<std::u16string> labels;
  labels.reserve(shortcuts.size());
  for (const auto& shortcut : shortcuts) labels.push_back(recordingShortcutDisplayText(shortcut));
  return labels;
}

// A value from classifyRecordingShortcut is the reason for a rejection. An empty list passes,
// which suits hands-free; the dictation list is checked for emptiness by the caller.
bool acceptable(const std::vector<RecordingShortcut>& shortcuts) {
  for (const auto& shortcut : shortcuts) {
    if (classifyRecordingShortcut(shortcut)) return false;
  }
  return true;
}

}  // namespace

// Accepts one to four dictation shortcuts and up to three hands-free ones, and only while the host
// has its window. Anything else is dropped without a report. All checks come before
// replaceConfiguration because that call ends the layout default, which a refused configuration
// must leave in place.
void RecordingHotkeyEngine::setConfigurationStep(RecordingHotkeyConfiguration configuration) {
  auto& s = *s_;
  if (configuration.dictation.empty() || configuration.dictation.size() > 4) return;
  if (configuration.handsFreeSingleTap.size() > 3) return;
  if (!s.host.hasWindow()) return;
  if (!acceptable(configuration.dictation) || !acceptable(configuration.handsFreeSingleTap)) return;
  s.replaceConfiguration(std::move(configuration));
}

// Stricter than the test in replaceConfiguration: a waiting configuration also needs every held
// key released.
bool RecordingHotkeyEngine::State::hotkeysIdle() const {
  return !gestureCandidate && tracker.state == HotkeyPressTracker::idle && !tracker.keyDown && !handsFreeSession &&
         heldKeys.empty();
}

// Ends in one of three ways: an equal configuration only drops a waiting one, a busy engine stores
// the new one as pending, and otherwise it is installed and announced.
void RecordingHotkeyEngine::State::replaceConfiguration(RecordingHotkeyConfiguration configuration) {
  // Set before the comparison, so even a configuration equal to the layout default stops
  // applyLayout from changing it later.
  explicitConfiguration = true;
  bool equal;
  {
    // The lock ends with this block because reportConfiguration takes the same mutex through
    // buildGestureSnapshot.
    std::lock_guard lock(mutex);
    equal = configuration.dictation == effectiveDictation && configuration.handsFreeSingleTap == effectiveHandsFree;
  }
  if (equal) {
    // The latest request wins. If right Alt is in force, right Ctrl waits and right Alt is sent
    // again, right Ctrl must not be applied afterwards.
    pendingConfiguration.reset();
    reportConfiguration();
    return;
  }
  // Held keys are left out on purpose of this condition: a key outside a gesture does not delay
  // the replacement but blocks input further down.
  const bool gestureInProgress = gestureCandidate || tracker.state != HotkeyPressTracker::idle || tracker.keyDown;
  // An already waiting configuration also leads here, so the newer one overwrites it instead of
  // overtaking it.
  if (gestureInProgress || handsFreeSession || pendingConfiguration) {
    pendingConfiguration = std::move(configuration);
    reportConfiguration();
    maybeApplyPendingConfiguration();
    return;
  }
  // The gesture state refers to the old shortcuts, so it is cleared before the lists change.
  resetGesture("configuration_replaced");
  // Labels are made before the lists are moved away and outside the lock, which keeps the locked
  // part short.
  auto dictationLabels = labelsOf(configuration.dictation);
  auto handsFreeLabels = labelsOf(configuration.handsFreeSingleTap);
  {
    std::lock_guard lock(mutex);
    // Both revisions get the same number in the same locked block as the lists and labels, so a
    // reader holding the mutex cannot see a mixture. After a layout default with revision 2, the
    // first replacement gives 3.
    const std::uint64_t revision = configurationRevision + 1;
    effectiveDictation = std::move(configuration.dictation);
    effectiveDictationLabels = std::move(dictationLabels);
    effectiveHandsFree = std::move(configuration.handsFreeSingleTap);
    effectiveHandsFreeLabels = std::move(handsFreeLabels);
    configurationRevision = revision;
    layoutState.revision = revision;
    // front() relies on the caller having refused an empty dictation list.
    primaryInputs = effectiveDictation.front().inputs;
    // Only a first shortcut made of one extended key decides the flag: 0x38 sets 0 and 0x1D sets
    // 1. Left Ctrl with Space has two inputs, so the earlier value stays.
    if (primaryInputs.size() == 1 && primaryInputs[0].mouseButton == 0 && primaryInputs[0].extended) {
      if (primaryInputs[0].scanCode == 0x38) layoutState.rightControlPrimary = 0;
      if (primaryInputs[0].scanCode == 0x1D) layoutState.rightControlPrimary = 1;
    }
  }
  // A key still down from before the change must not count as the start of a new shortcut.
  inputBlocked = !heldKeys.empty();
  postHotkeyCommand(RecordingHotkeyEventKind::configurationChanged, false);
}

// Only posts a message; the change itself happens when the window handles it. If posting fails the
// configuration stays pending, so a later call can try again.
void RecordingHotkeyEngine::State::maybeApplyPendingConfiguration() {
  if (!pendingConfiguration || !hotkeysIdle()) return;
  const platform::win32Error error = host.postMessage(hotkeyMessage::applyPendingConfiguration, 0, 0);
  if (error != platform::win32::success) recordHotkeyDiagnostic(HotkeyDiagnosticStage::postFailed, error, 0, 0);
}

void RecordingHotkeyEngine::State::applyPendingConfigurationMessage() {
  // Checked again because a key may have gone down, or the pending configuration been dropped,
  // between post and arrival.
  if (!pendingConfiguration || !hotkeysIdle()) return;
  RecordingHotkeyConfiguration configuration = std::move(*pendingConfiguration);
  // A moved-from optional still holds a value. Without this reset replaceConfiguration would find
  // something pending, store the configuration again and post another message instead of applying
  // it.
  pendingConfiguration.reset();
  replaceConfiguration(std::move(configuration));
}

void RecordingHotkeyEngine::State::applyLayout(KeyboardLayoutHandle layout, bool usesAltGr) {
  if (explicitConfiguration) return;
  // The second field marks the extended key, so 0x1D is right Ctrl and 0x38 right Alt. Layouts
  // with AltGr need right Alt for typing, hence right Ctrl there.
  const RecordingShortcutInput input{static_cast<std::uint16_t>(usesAltGr ? 0x1D : 0x38), 1, 0};
  const RecordingShortcut shortcut =
      normalizeRecordingShortcut(std::span(&input, 1)).value_or(RecordingShortcut{{input}});
  const std::u16string label = recordingShortcutDisplayText(shortcut);
  {
    std::lock_guard lock(mutex);
    const std::uint32_t flag = usesAltGr ? 1 : 0;
    // The empty check matters at the first start: a null layout without AltGr matches the initial
    // state and would otherwise return with no dictation shortcut installed.
    if (layout == appliedLayout && flag == layoutState.rightControlPrimary && !effectiveDictation.empty()) return;
    appliedLayout = layout;
    layoutState.rightControlPrimary = flag;
    layoutState.altGrLayout = flag;
    const std::uint64_t revision = layoutState.revision + 1;
    layoutState.revision = revision;
    configurationRevision = revision;
    effectiveDictation = {shortcut};
    effectiveDictationLabels = {label};
    primaryInputs = shortcut.inputs;
  }
  postHotkeyCommand(RecordingHotkeyEventKind::configurationChanged, false);
}

// Asks the host once for each layout handle and remembers the answer, so switching back to a known
// layout costs no probe.
bool RecordingHotkeyEngine::State::layoutAltGr(KeyboardLayoutHandle layout) {
  if (auto cached = altGrCache.find(layout); cached != altGrCache.end()) return cached->second;
  const bool usesAltGr = host.probeLayoutUsesAltGr(layout);
  altGrCache[layout] = usesAltGr;
  return usesAltGr;
}

void RecordingHotkeyEngine::State::evaluateForegroundLayout() {
  const KeyboardLayoutHandle layout = host.foregroundLayout();
  applyLayout(layout, layoutAltGr(layout));
}

void RecordingHotkeyEngine::State::onEvaluateLayoutMessage() {
  // Cleared even when a recording skips the evaluation, so the flag does not outlast the message
  // it stands for.
  evaluationPosted = false;
  if (recordingActive) return;
  applyLayout(pendingLayout, layoutAltGr(pendingLayout));
}

RecordingGestureSnapshot RecordingHotkeyEngine::State::buildGestureSnapshot() const {
  RecordingGestureSnapshot snapshot;
  std::lock_guard lock(mutex);
  // Configured means what was last asked for, effective what is in force. The two differ only
  // while a configuration waits.
  const auto& configuredDictation = pendingConfiguration ? pendingConfiguration->dictation : effectiveDictation;
  const auto& configuredHandsFree =
      pendingConfiguration ? pendingConfiguration->handsFreeSingleTap : effectiveHandsFree;
  snapshot.configuredDictationHotkeys = recordingShortcutListDescriptor(configuredDictation);
  snapshot.configuredHandsFreeHotkeys = recordingShortcutListDescriptor(configuredHandsFree);
  snapshot.effectiveDictationHotkeys = recordingShortcutListDescriptor(effectiveDictation);
  snapshot.effectiveHandsFreeHotkeys = recordingShortcutListDescriptor(effectiveHandsFree);
  return snapshot;
}

void RecordingHotkeyEngine::State::reportConfiguration() {
  if (!host.hasMetrics()) return;
  const RecordingGestureSnapshot lists = buildGestureSnapshot();
  std::map<std::string, std::string> properties{
      {"configured_dictation_hotkeys", lists.configuredDictationHotkeys},
      {"configured_hands_free_hotkeys", lists.configuredHandsFreeHotkeys},
      {"effective_dictation_hotkeys", lists.effectiveDictationHotkeys},
      {"effective_hands_free_hotkeys", lists.effectiveHandsFreeHotkeys},
      {"hotkey_configuration_status", "active"},
  };
  // Compares the complete set with the last one sent, so repeated calls with unchanged lists
  // publish nothing.
  if (properties == lastReportedProperties) return;
  lastReportedProperties = properties;
  MetricEvent changed{"hotkey_configuration_changed", {}};
  for (const auto& [name, value] : properties) changed.properties[name] = value;
  // Added after the comparison and only to the event, so it neither affects the duplicate check
  // nor appears among the $set properties.
  changed.properties["attempt_telemetry_version"] = std::int64_t{1};
  host.publishMetric(std::move(changed));
  host.publishMetric(MetricEvent{"$set", {{"$set", properties}}});
}

}  // namespace murmurquill
