#pragma once
// The account menu's page model: who is signed in (name, e-mail, picture or initials), since when,
// the connected sign-in providers, and signing out behind a confirmation. Service-free; the menu
// includes only this.
//
// 1. UI thread only. The confirmation survives every rebuild; it cannot be dismissed while the
//    sign-out runs. Commands in the wrong state change nothing and notify nobody.
// 2. The whole record is published after every change; nothing is sent on registration.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

struct AccountActionUiState {
  std::u16string text;
  std::u16string accessibleName;
  bool visible = true;
  bool enabled = true;
  bool busy = false;
  friend bool operator==(const AccountActionUiState&, const AccountActionUiState&) = default;
};

struct MyAccountDialogUiState {
  std::u16string title;
  std::u16string message;
  AccountActionUiState confirm;
  AccountActionUiState cancel;
  std::u16string errorText;
  friend bool operator==(const MyAccountDialogUiState&, const MyAccountDialogUiState&) = default;
};

struct ConnectedAccountUiState {
  std::u16string providerName;
  std::u16string monogram;
  std::u16string email;
  std::u16string statusText;
  std::int32_t providerKind = 0;  // 1 Google, 0 any other
  bool isVerified = false;
  friend bool operator==(const ConnectedAccountUiState&, const ConnectedAccountUiState&) = default;
};

struct MyAccountUiState {
  std::u16string title;
  std::u16string description;
  std::u16string displayName;
  std::u16string email;
  std::u16string memberSince;
  std::optional<std::string> imageUrl;
  std::uint64_t imageRevision = 0;
  std::u16string initials;
  std::u16string avatarAccessibleName;
  AccountActionUiState editAction;
  std::u16string connectedAccountsTitle;
  std::vector<ConnectedAccountUiState> connectedAccounts;
  AccountActionUiState signOutAction;
  std::optional<MyAccountDialogUiState> signOutDialog;
  std::u16string errorText;
  bool errorVisible = false;
  // The signed-in account's id; none while nobody is signed in. What a draft kept for one
  // account (the contact form) is checked against.
  std::optional<std::string> accountScope;
  friend bool operator==(const MyAccountUiState&, const MyAccountUiState&) = default;
};

class IMyAccountUiStateObserver {
 public:
  virtual ~IMyAccountUiStateObserver() = default;
  virtual void onMyAccountUiStateChanged(const MyAccountUiState& state) = 0;
};

class IMyAccountPageModel {
 public:
  virtual ~IMyAccountPageModel() = default;
  virtual MyAccountUiState uiState() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IMyAccountUiStateObserver> observer) = 0;
  virtual void requestSignOut() = 0;
  virtual void confirmSignOut() = 0;
  virtual void dismissDialog() = 0;
};

}  // namespace murmurquill
