#pragma once
// The Profile section's page model: the record the page shows (the account's picture or
// initials, name and e-mail) and its two commands. Service-free; the view model behind it is
// made by the composition root.
//
// Contract: records reach observers on the UI thread, where the commands are called; nothing is
// sent on registration.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

struct ProfileSettingsUiState {
  std::u16string sectionTitle;
  std::u16string avatarLabel;
  std::u16string nameLabel;
  std::u16string emailLabel;
  std::optional<std::string> imageUrl;
  std::uint64_t imageRevision = 0;
  std::u16string initials;
  std::u16string avatarAccessibleName;
  std::u16string displayName;
  std::u16string firstNameLabel;
  std::u16string lastNameLabel;
  std::u16string firstName;
  std::u16string lastName;
  std::u16string errorText;
  bool canChangeImage = false;
  bool canEditName = false;
  std::u16string email;
  friend bool operator==(const ProfileSettingsUiState&, const ProfileSettingsUiState&) = default;
};

class IProfileSettingsUiStateObserver {
 public:
  virtual ~IProfileSettingsUiStateObserver() = default;
  virtual void onProfileSettingsUiStateChanged(const ProfileSettingsUiState& state) = 0;
};

class IProfileSettingsPageModel {
 public:
  virtual ~IProfileSettingsPageModel() = default;
  virtual ProfileSettingsUiState uiState() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IProfileSettingsUiStateObserver> observer) = 0;
  // Opens the picture picker; its answer comes back as a new record.
  virtual void chooseProfileImage() = 0;
  // Sends the names the user typed (trimmed by the model); the latest save wins.
  virtual void saveName(std::string firstName, std::string lastName) = 0;
};

}  // namespace murmurquill
