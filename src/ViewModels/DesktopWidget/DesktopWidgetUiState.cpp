#include "ViewModels/DesktopWidget/DesktopWidgetUiState.h"

#include <array>
#include <stdexcept>

namespace murmurquill {
namespace {

template <std::size_t N>
std::string_view nameAt(const std::array<std::string_view, N>& names, std::uint32_t value,
                        std::string_view otherwise) noexcept {
  return value < N ? names[value] : otherwise;
}

constexpr std::array<std::string_view, 16> kindNames{"hidden",
                                                     "ready",
                                                     "microphonePrompt",
                                                     "clipboardIntroduction",
                                                     "clipboardDelivery",
                                                     "microphoneSwitched",
                                                     "microphoneKeeping",
                                                     "bluetoothWarning",
                                                     "handsFreeHint",
                                                     "learnedWord",
                                                     "learnedLanguage",
                                                     "recording",
                                                     "processing",
                                                     "feedback",
                                                     "lastDictationFallback",
                                                     "editFeedback"};

constexpr std::array<std::string_view, 9> modeNames{
    "hidden",        "iconCapsule",       "iconTextCapsule", "choiceCard", "waveformCapsule",
    "statusCapsule", "textActionCapsule", "messageCard",     "detailCard"};

}  // namespace

std::string_view pageName(DesktopWidgetViewKind kind) noexcept {
  return nameAt(kindNames, static_cast<std::uint32_t>(kind), "hidden");
}

std::string_view pageName(DesktopWidgetLayoutMode mode) noexcept {
  return nameAt(modeNames, static_cast<std::uint32_t>(mode), "hidden");
}

std::string_view pageName(EditFeedbackPresentation presentation) noexcept {
  static constexpr std::array<std::string_view, 4> names{"none", "complete", "failed", "changes"};
  return nameAt(names, static_cast<std::uint32_t>(presentation), "none");
}

std::string_view pageName(WidgetFeedbackPrompt prompt) noexcept {
  static constexpr std::array<std::string_view, 5> names{"none", "retryTranscription", "recoverTranscription",
                                                         "recoverCancelledTranscription", "dismissSelectionLimit"};
  return nameAt(names, static_cast<std::uint32_t>(prompt), "none");
}

std::string_view pageName(WidgetActionKind action) noexcept {
  static constexpr std::array<std::string_view, 3> names{"none", "openMicrophoneSettings", "openMicrophoneSelector"};
  return nameAt(names, static_cast<std::uint32_t>(action), "none");
}

std::string_view pageName(const EditChangeSegment& segment) noexcept {
  static constexpr std::array<std::string_view, 3> names{"unchanged", "deleted", "inserted"};
  return nameAt(names, segment.kind, "unchanged");
}

std::optional<DesktopWidgetViewKind> viewKindFromPageName(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kindNames.size(); ++i) {
    if (kindNames[i] == name) return static_cast<DesktopWidgetViewKind>(i);
  }
  return std::nullopt;
}

LearningPrompt parseLearningPrompt(std::string_view kind, std::uint64_t value) {
  if (value >= 1) {
    if (kind == "learned") return LearningPrompt{value, 0};
    if (kind == "selfLearningOff") return LearningPrompt{value, 1};
  }
  throw std::invalid_argument("Invalid dictionary learning prompt");
}

std::string_view learningPromptKindName(const LearningPrompt& prompt) noexcept {
  return prompt.kind == 0 ? "learned" : "selfLearningOff";
}

}  // namespace murmurquill
