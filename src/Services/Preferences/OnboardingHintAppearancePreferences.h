#pragma once
// Whether onboarding is finished, what the widget remembers of its hands-free hint, and the colour
// theme. The definitions are stateless; their keys live for the whole process.

#include "Services/Preferences/LocalPreferenceDefinition.h"

#include <cstdint>

namespace murmurquill {

inline constexpr std::string_view onboardingCompletedPreferenceKey = "onboarding.completed";
inline constexpr std::string_view handsFreeHintHistoryPreferenceKey = "dictation.handsFreeHintHistory";
inline constexpr std::string_view appearancePreferenceKey = "ui.appearance";

struct HandsFreeHintHistory {
  bool seen = false;  // the widget has shown the hint
  bool used = false;  // the user has dictated hands-free at least once
  friend bool operator==(const HandsFreeHintHistory&, const HandsFreeHintHistory&) = default;
};

enum class AppearancePreference : std::int32_t { System = 0, Light = 1, Dark = 2 };

// bool, default false; stored as a JSON boolean.
class OnboardingCompletedPreferenceDefinition : public TypedPreferenceDefinition<bool> {
 public:
  OnboardingCompletedPreferenceDefinition();

 protected:
  bool typedDefault() const override;
  std::optional<bool> read(std::string_view stored) const override;
  std::string write(const bool& value) const override;
};

// HandsFreeHintHistory, default both false; stored as {"seen":b,"used":b}, both members required.
class HandsFreeHintPreferenceDefinition : public TypedPreferenceDefinition<HandsFreeHintHistory> {
 public:
  HandsFreeHintPreferenceDefinition();

 protected:
  HandsFreeHintHistory typedDefault() const override;
  std::optional<HandsFreeHintHistory> read(std::string_view stored) const override;
  std::string write(const HandsFreeHintHistory& value) const override;
};

// AppearancePreference, default System; stored as "system", "light" or "dark" (exact case).
// normalize keeps an out-of-range number as it is; encode writes it as "system".
class AppearancePreferenceDefinition : public TypedPreferenceDefinition<AppearancePreference> {
 public:
  AppearancePreferenceDefinition();

 protected:
  AppearancePreference typedDefault() const override;
  std::optional<AppearancePreference> read(std::string_view stored) const override;
  std::string write(const AppearancePreference& value) const override;
};

}  // namespace murmurquill
