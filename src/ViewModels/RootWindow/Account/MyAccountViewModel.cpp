/*
 * Turns authentication snapshots into the record the account menu shows. Each snapshot replaces
 * the stored one, the record is rebuilt from it, and the publisher passes it to the observers. The
 * sign-out commands instead edit the current record directly and publish it, since they act before
 * a new snapshot exists. The two text functions above the class code hold no state and depend only
 * on their arguments, the localizer and, for dates, the user's locale.
 */
#include "ViewModels/RootWindow/Account/MyAccountViewModel.h"

#include <cwctype>
#include <utility>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/Profile/AccountIdentityTexts.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

constexpr std::int64_t largestSecondsValue = 99'999'999'999;

bool signedIn(const AuthenticationSnapshot& s) { return s.state == AuthenticationState::signedIn; }

// The visible text also serves as the accessible name. The action starts visible, enabled and not
// busy, and callers change what differs.
AccountActionUiState action(std::u16string text) { return {text, text, true, true, false}; }

}  // namespace

std::pair<std::u16string, std::int32_t> connectedProviderName(const std::string& provider,
                                                              const IStringLocalizer& localizer) {
  // Ids are compared exactly, so "Google" with a capital is not a known id: it passes to the
  // general case below and gets kind 0.
  if (provider == "google" || provider == "oauth_google") return {localizer.localize("MyAccount_ProviderGoogle"), 1};
  if (provider == "apple" || provider == "oauth_apple") return {localizer.localize("MyAccount_ProviderApple"), 0};
  if (provider == "microsoft" || provider == "oauth_microsoft") {
    return {localizer.localize("MyAccount_ProviderMicrosoft"), 0};
  }
  constexpr std::string_view prefix = "oauth_";
  const std::string_view id =
      std::string_view(provider).starts_with(prefix) ? std::string_view(provider).substr(prefix.size()) : provider;
  // An id that is not valid UTF-8 becomes an empty name and so gets the general account text, just
  // like a bare "oauth_".
  std::u16string name = platform::utf8ToUtf16(id).value_or(std::u16string());
  if (name.empty()) return {localizer.localize("MyAccount_ProviderAccount"), 0};
  const char16_t first = name[0];
  // Half of a surrogate pair has no upper case of its own, so such a name is left as it is.
  if (first < 0xD800 || first > 0xDFFF) {
    name[0] = static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(first)));
  }
  return {std::move(name), 0};
}

std::u16string memberSinceText(const std::optional<std::int64_t>& createdAt, const IStringLocalizer& localizer) {
  if (!createdAt) return localizer.localize("MyAccount_Member");
  std::int64_t milliseconds = *createdAt;
  // The range check also keeps the multiplication from overflowing. 1,700,000,000 becomes
  // 1,700,000,000,000, while 100,000,000,000 is just past the limit and is already taken as
  // milliseconds.
  if (milliseconds >= -largestSecondsValue && milliseconds <= largestSecondsValue) milliseconds *= 1000;
  // Whole seconds: the month cannot depend on the milliseconds of the instant.
  milliseconds = milliseconds / 1000 * 1000;
  const auto local = platform::localTimeFromUnixMilliseconds(milliseconds);
  if (!local) return localizer.localize("MyAccount_Member");
  const auto date = platform::formatDate(local->time, "MMM yyyy");
  if (!date) return localizer.localize("MyAccount_Member");
  // Only the first placeholder takes the date; a second one stays as written.
  std::u16string line = localizer.localize("MyAccount_MemberSinceFormat");
  // The 3 is the length of "{0}". A format without the placeholder is returned as written, without
  // a date.
  if (const auto at = line.find(u"{0}"); at != std::u16string::npos) line.replace(at, 3, *date);
  return line;
}

// Registration has to wait until a shared_ptr owns the model, because shared_from_this does not
// work inside the constructor. The publisher is made first, since a snapshot arriving through the
// observer publishes at once and needs it.
std::shared_ptr<MyAccountViewModel> MyAccountViewModel::create(IAuthenticationStateSource& authentication,
                                                               IAccountSignOut& signOut,
                                                               const IStringLocalizer& localizer,
                                                               ISerialExecutor& uiExecutor) {
  std::shared_ptr<MyAccountViewModel> model(new MyAccountViewModel(authentication, signOut, localizer));
  model->publisher_ = PageStatePublisher<MyAccountUiState, IMyAccountUiStateObserver>::create(
      uiExecutor, &IMyAccountUiStateObserver::onMyAccountUiStateChanged, model->accountState_);
  model->controllerConnection_ =
      authentication.addObserver(std::weak_ptr<IAuthenticationStateObserver>(model->shared_from_this()));
  return model;
}

MyAccountViewModel::MyAccountViewModel(IAuthenticationStateSource& authentication, IAccountSignOut& signOut,
                                       const IStringLocalizer& localizer)
    : signOut_(signOut), localizer_(localizer), lastSnapshot_(authentication.snapshot()) {
  // Only fills the record. Nothing can be published here, because the publisher does not exist
  // until create adds it.
  build();
}

MyAccountViewModel::~MyAccountViewModel() {
  // Disconnecting first stops further snapshots from reaching the model before its publisher is
  // closed.
  controllerConnection_.reset();
  if (publisher_) publisher_->close();
}

ObserverConnection MyAccountViewModel::addObserver(std::weak_ptr<IMyAccountUiStateObserver> observer) {
  return publisher_->addObserver(std::move(observer));
}

void MyAccountViewModel::notify() {
  publisher_->publish(accountState_);
}

// Rewrites every field of the record except signOutDialog, which is how an open confirmation
// outlives a new snapshot. A field added to the record must be set here, or it keeps its old
// value.
void MyAccountViewModel::build() {
  auto& s = accountState_;
  const auto& profile = lastSnapshot_.profile;
  s.title = localizer_.localize("MyAccount_Title");
  s.description = localizer_.localize("MyAccount_Description");
  const auto texts = accountIdentityTexts(profile, localizer_.localize("MyAccount_DefaultDisplayName"));
  s.displayName = texts.displayName;
  s.email = texts.email;
  s.memberSince = memberSinceText(profile ? profile->createdAtUnixMilliseconds : std::nullopt, localizer_);
  s.initials = texts.initials;
  s.imageRevision = imageRevision_;
  s.imageUrl.reset();
  if (profile && !profile->imageUrl.empty()) s.imageUrl = profile->imageUrl;
  s.avatarAccessibleName = localizer_.localize("MyAccount_AvatarAccessibleName");
  // Editing and signing out share this condition: both are disabled while a profile update runs,
  // and whenever nobody is signed in.
  const bool idle = signedIn(lastSnapshot_) && !lastSnapshot_.profileUpdateInProgress;
  s.editAction = action(localizer_.localize("Common_Edit"));
  s.editAction.enabled = idle;
  s.connectedAccountsTitle = localizer_.localize("MyAccount_ConnectedAccountsTitle");
  s.connectedAccounts.clear();
  if (profile) {
    for (const auto& account : profile->connectedAccounts) {
      ConnectedAccountUiState row;
      std::tie(row.providerName, row.providerKind) = connectedProviderName(account.provider, localizer_);
      if (!row.providerName.empty()) row.monogram = row.providerName.substr(0, 1);
      // An account without its own address shows the profile's. Text that cannot be converted
      // leaves the field empty.
      row.email =
          platform::utf8ToUtf16(account.email.empty() ? profile->email : account.email).value_or(std::u16string());
      row.isVerified = account.isVerified;
      row.statusText = localizer_.localize(account.isVerified ? "MyAccount_ConnectedAccountGranted"
                                                              : "MyAccount_ConnectedAccountConnected");
      s.connectedAccounts.push_back(std::move(row));
    }
  }
  s.signOutAction = action(localizer_.localize("Common_SignOut"));
  s.signOutAction.enabled = idle;
  // Replaces the busy mark that confirmSignOut set early, so from the next snapshot on the real
  // state decides.
  s.signOutAction.busy = lastSnapshot_.state == AuthenticationState::signingOut;
  s.accountScope = signedIn(lastSnapshot_) ? lastSnapshot_.accountId : std::nullopt;
  s.errorText.clear();
  s.errorVisible = false;
  // Only these two failures of a sign-out are shown. Any other error, such as a failed profile
  // update, leaves the line empty and hidden.
  if (lastSnapshot_.error == AuthenticationFailure::signOutSessionStillActive) {
    s.errorText = localizer_.localize("SignOut_ErrorSessionStillActive");
    s.errorVisible = true;
  } else if (lastSnapshot_.error == AuthenticationFailure::signOutOutcomeUnknown) {
    s.errorText = localizer_.localize("SignOut_ErrorOutcomeUnknown");
    s.errorVisible = true;
  }
}

void MyAccountViewModel::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  // Compares the old snapshot with the new one, so it must run before lastSnapshot_ is replaced. A
  // picture update counts as successful when it was running before and the new snapshot shows no
  // update, no operation and no error. The higher revision makes the record differ even if the
  // picture's URL is the same.
  if (lastSnapshot_.profileImageUpdateInProgress && !snapshot.profileUpdateInProgress &&
      snapshot.operation == AuthenticationOperation::none && !snapshot.error) {
    ++imageRevision_;
  }
  lastSnapshot_ = snapshot;
  build();
  notify();
}

void MyAccountViewModel::requestSignOut() {
  // A second request while the confirmation is open ends here, so nothing is published again.
  if (!signedIn(lastSnapshot_) || accountState_.signOutDialog) return;
  MyAccountDialogUiState dialog;
  dialog.title = localizer_.localize("Common_SignOut");
  dialog.message = localizer_.localize("SignOut_Description");
  dialog.confirm = action(localizer_.localize("Common_SignOut"));
  dialog.cancel = action(localizer_.localize("Common_Cancel"));
  accountState_.signOutDialog = std::move(dialog);
  notify();
}

void MyAccountViewModel::confirmSignOut() {
  // The confirmation is closed just below, so a second call ends here and signOut is not called
  // twice.
  if (!signedIn(lastSnapshot_) || !accountState_.signOutDialog) return;
  accountState_.signOutDialog.reset();
  // Set by hand because the last snapshot still says signed in, and the menu should show the
  // sign-out as running before the state source reports it.
  accountState_.signOutAction.enabled = false;
  accountState_.signOutAction.busy = true;
  accountState_.errorText.clear();
  accountState_.errorVisible = false;
  notify();
  // Called last, so that a snapshot arriving during the call is applied on top of the busy record
  // and not overwritten by it.
  signOut_.signOut();
}

void MyAccountViewModel::dismissDialog() {
  if (lastSnapshot_.state == AuthenticationState::signingOut || !accountState_.signOutDialog) return;
  accountState_.signOutDialog.reset();
  notify();
}

}  // namespace murmurquill
