/*
 * Builds the page state from two sources: the last authentication snapshot, and the local record
 * of name saves and the open picker. Commands and snapshots change that input, then render()
 * rebuilds pageState_ and publish() hands it to the observers. The commands check the locks in
 * pageState_, so a render has to follow each input change before the next command. The end of an
 * update is found by comparing the new snapshot with lastSnapshot_, which therefore must be
 * overwritten only after the comparison.
 */
#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsViewModel.h"

#include <utility>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/Profile/AccountIdentityTexts.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

// Every byte of a multi-byte UTF-8 character is 0x80 or higher, so none matches and trimming
// cannot cut a character apart.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Text that cannot be converted becomes an empty string rather than a partial one.
std::u16string utf16(const std::string& text) { return platform::utf8ToUtf16(text).value_or(std::u16string()); }

bool signedIn(const AuthenticationSnapshot& snapshot) { return snapshot.state == AuthenticationState::signedIn; }

}  // namespace

// The end is found first and bounds the search for the beginning, so an all-blank text gives 0 and
// 0 and returns "". For " \tAda\r\n" the end is 5 and the beginning 2, which leaves "Ada".
std::string trimAsciiWhitespace(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && isAsciiSpace(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && isAsciiSpace(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

// Answers once; destroyed unanswered (the service dropped the request) it tells the view model,
// so the page does not stay locked.
class ProfileSettingsViewModel::ImageCallback final : public IProfileImageSelectionCallback {
 public:
  // Holds the view model weakly: an open picker does not keep it alive, and an answer after its
  // destruction goes nowhere.
  ImageCallback(std::weak_ptr<ProfileSettingsViewModel> owner, std::uint64_t request,
                std::optional<std::string> accountId, std::optional<std::uint64_t> operationId)
      : owner_(std::move(owner)), request_(request), accountId_(std::move(accountId)), operationId_(operationId) {}
  ~ImageCallback() override {
    if (answered_) return;
    if (auto owner = owner_.lock()) owner->imageSelectionDropped(request_);
  }
  void result(ProfileImageSelectionResult result) override {
    if (answered_) return;
    // Set before the owner is called, so neither a second answer nor the destructor reports this
    // request again.
    answered_ = true;
    if (auto owner = owner_.lock()) owner->applyImageSelection(request_, accountId_, operationId_, std::move(result));
  }

 private:
  std::weak_ptr<ProfileSettingsViewModel> owner_;
  std::uint64_t request_;
  std::optional<std::string> accountId_;
  std::optional<std::uint64_t> operationId_;
  bool answered_ = false;
};

std::shared_ptr<ProfileSettingsViewModel> ProfileSettingsViewModel::create(
    IAuthenticationStateSource& authentication, IAccountProfileUpdates& updates, const IStringLocalizer& localizer,
    IMetrics* metrics, ISystemIntegrationService* systemIntegration) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<ProfileSettingsViewModel> model(
      new ProfileSettingsViewModel(authentication, updates, localizer, metrics));
  model->systemIntegration_ = systemIntegration;
  // Registration needs a weak pointer to the model, which exists only once a shared_ptr owns it;
  // in the constructor shared_from_this() would throw.
  model->controllerConnection_ =
      authentication.addObserver(std::weak_ptr<IAuthenticationStateObserver>(model->shared_from_this()));
  model->render();
  return model;
}

ProfileSettingsViewModel::ProfileSettingsViewModel(IAuthenticationStateSource& authentication,
                                                   IAccountProfileUpdates& updates, const IStringLocalizer& localizer,
                                                   IMetrics* metrics)
    : authentication_(authentication),
      updates_(updates),
      localizer_(localizer),
      metrics_(metrics),
      lastSnapshot_(authentication.snapshot()) {
  render();
}

ProfileSettingsViewModel::~ProfileSettingsViewModel() {
  // The weak pointers to this object have already expired, so a callback destroyed by the
  // cancellation cannot call back into it.
  if (imageSelectionPending_ && systemIntegration_) systemIntegration_->cancelProfileImageSelection();
  controllerConnection_.reset();
  observers_.close();
}

ObserverConnection ProfileSettingsViewModel::addObserver(std::weak_ptr<IProfileSettingsUiStateObserver> observer) {
  return observers_.add(observer);
}

void ProfileSettingsViewModel::publish() {
  observers_.notify(&IProfileSettingsUiStateObserver::onProfileSettingsUiStateChanged, pageState_);
}

// Rewrites pageState_ in place and notifies nobody; callers publish afterwards.
void ProfileSettingsViewModel::render() {
  const auto& profile = lastSnapshot_.profile;
  const auto texts = accountIdentityTexts(profile, localizer_.localize("MyAccount_DefaultDisplayName"));
  auto& s = pageState_;
  s.sectionTitle = localizer_.localize("Settings_ProfileSection");
  s.avatarLabel = localizer_.localize("Settings_ProfileAvatar");
  s.nameLabel = localizer_.localize("Settings_ProfileName");
  s.emailLabel = localizer_.localize("Settings_ProfileEmail");
  s.displayName = texts.displayName;
  s.firstNameLabel = localizer_.localize("MyAccount_FirstNameLabel");
  s.lastNameLabel = localizer_.localize("MyAccount_LastNameLabel");
  s.firstName = profile ? utf16(profile->firstName) : std::u16string();
  s.lastName = profile ? utf16(profile->lastName) : std::u16string();
  const bool ready = signedIn(lastSnapshot_) && profile.has_value();
  // The two locks differ on purpose-relevant state: a name save of this page blocks the picture
  // but leaves the names editable, since a newer pair can queue. An update with no pending name,
  // such as a picture upload, blocks both.
  s.canChangeImage = ready && !lastSnapshot_.profileUpdateInProgress && !imageSelectionPending_ && !pendingNameUpdate_;
  s.canEditName = ready && !imageSelectionPending_ && (!lastSnapshot_.profileUpdateInProgress || pendingNameUpdate_);
  // The newest names win: with "" stored, "B" in flight and "D" queued, the last name shown is
  // "D". Otherwise a snapshot during a save would put older text back.
  if (queuedNameUpdate_) {
    s.firstName = utf16(queuedNameUpdate_->firstName);
    s.lastName = utf16(queuedNameUpdate_->lastName);
  } else if (pendingNameUpdate_) {
    s.firstName = utf16(pendingNameUpdate_->firstName);
    s.lastName = utf16(pendingNameUpdate_->lastName);
  }
  // A failed account update hides localError_, which shows again once the snapshot carries another
  // error or none.
  s.errorText = lastSnapshot_.error == AuthenticationFailure::accountProfileUpdateFailed
                    ? localizer_.localize("MyAccount_EditProfileError")
                    : localError_;
  s.email = texts.email;
  s.initials = texts.initials;
  s.avatarAccessibleName = localizer_.localize("MyAccount_AvatarAccessibleName");
  s.imageRevision = imageRevision_;
  // pageState_ survives between renders, so a picture address from an earlier profile has to be
  // cleared explicitly.
  s.imageUrl.reset();
  if (profile && !profile->imageUrl.empty()) s.imageUrl = profile->imageUrl;
}

void ProfileSettingsViewModel::saveName(std::string firstName, std::string lastName) {
  firstName = trimAsciiWhitespace(std::move(firstName));
  lastName = trimAsciiWhitespace(std::move(lastName));
  // One empty name is accepted, two are not.
  if (!pageState_.canEditName || !lastSnapshot_.profile || (firstName.empty() && lastName.empty())) {
    publish();
    return;
  }
  // Comes before the comparison with the stored names, which are about to change. With "Ada" and
  // "" stored and "Ada" and "B" in flight, saving "Ada" and "" again equals the stored pair, yet
  // has to wait in the queue to undo the "B".
  if (pendingNameUpdate_) {
    queuedNameUpdate_ = AccountProfileUpdate{std::move(firstName), std::move(lastName), std::nullopt};
    render();
    publish();
    return;
  }
  if (firstName == lastSnapshot_.profile->firstName && lastName == lastSnapshot_.profile->lastName) {
    publish();
    return;
  }
  localError_.clear();
  // Recorded before the call, so a snapshot published from inside updateProfile is already
  // recognised as this page's own save. The call gets a copy.
  pendingNameUpdate_ = AccountProfileUpdate{std::move(firstName), std::move(lastName), std::nullopt};
  updates_.updateProfile(*pendingNameUpdate_);
  render();
  publish();
}

void ProfileSettingsViewModel::chooseProfileImage() {
  // Unlike a refused save, a refused choice publishes nothing.
  if (!pageState_.canChangeImage || !systemIntegration_ || !lastSnapshot_.accountId) return;
  // The lock is set and published before the picker is asked, because the answer may arrive inside
  // that call; set afterwards, it would stay on with no request left to release it.
  imageSelectionPending_ = true;
  localError_.clear();
  render();
  publish();
  // The number marks the newest request; callbacks carrying a lower one can no longer unlock the
  // page or apply a picture.
  const auto request = ++imageRequest_;
  auto callback =
      std::make_unique<ImageCallback>(weak_from_this(), request, lastSnapshot_.accountId, lastSnapshot_.attemptId);
  systemIntegration_->selectProfileImage(localizer_.localize("MyAccount_ProfileImageFileType"), std::move(callback));
}

void ProfileSettingsViewModel::imageSelectionDropped(std::uint64_t request) {
  // With request 2 open, the drop of request 1 must not release the lock. A request already
  // answered has nothing to release either.
  if (!imageSelectionPending_ || request != imageRequest_) return;
  imageSelectionPending_ = false;
  render();
  publish();
}

void ProfileSettingsViewModel::applyImageSelection(std::uint64_t request, const std::optional<std::string>& accountId,
                                                   const std::optional<std::uint64_t>& operationId,
                                                   ProfileImageSelectionResult result) {
  if (request == imageRequest_) imageSelectionPending_ = false;
  // Read from the source instead of lastSnapshot_, since the account may have moved on without
  // this object having been notified yet.
  const auto fresh = authentication_.snapshot();
  const bool applies = request == imageRequest_ && signedIn(fresh) && fresh.accountId == accountId &&
                       fresh.attemptId == operationId && fresh.profile && !fresh.profileUpdateInProgress;
  if (applies && result.status == ProfileImageSelectionStatus::selected && result.image) {
    // An update carries both names along with the picture, so the stored ones are sent back
    // unchanged.
    updates_.updateProfile(AccountProfileUpdate{
        fresh.profile->firstName, fresh.profile->lastName,
        AccountProfileImage{std::move(result.image->contentType), std::move(result.image->bytes)}});
    // Without a render the page keeps showing the picker's lock until a snapshot renders it anew,
    // so the fields do not open between the choice and the upload.
    return;
  }
  if (applies && result.status == ProfileImageSelectionStatus::failed) {
    localError_ = localizer_.localize("MyAccount_ProfileImageError");
  }
  // Cancelled, failed, outdated and image-less answers end here; if the request was the newest,
  // the page unlocks.
  render();
  publish();
}

void ProfileSettingsViewModel::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  const bool sameAccount = signedIn(snapshot) && snapshot.accountId == lastSnapshot_.accountId;
  // Needs a pending name and the running flag going from true to false; a snapshot that arrives
  // before the update has started leaves the pair pending.
  const bool updateEnded =
      pendingNameUpdate_ && lastSnapshot_.profileUpdateInProgress && !snapshot.profileUpdateInProgress;
  std::optional<AccountProfileUpdate> next;
  // Names typed for one account must not be sent to, or shown for, the next one.
  if (!sameAccount) {
    pendingNameUpdate_.reset();
    queuedNameUpdate_.reset();
  } else if (updateEnded) {
    pendingNameUpdate_.reset();
    next = std::move(queuedNameUpdate_);
    // Moving from an optional leaves it engaged, so without the reset render() would go on showing
    // an emptied queued pair.
    queuedNameUpdate_.reset();
  }
  // An end counts as success only with no operation running and no error, which excludes an update
  // cut off by another operation.
  const bool succeeded = lastSnapshot_.profileUpdateInProgress && !snapshot.profileUpdateInProgress &&
                         snapshot.operation == AuthenticationOperation::none && !snapshot.error;
  const bool withImage = lastSnapshot_.profileImageUpdateInProgress;
  lastSnapshot_ = snapshot;
  if (succeeded && metrics_) {
    metrics_->track({"dashboard",
                     {{"action", std::string("config")},
                      {"config_key", std::string("profile_name")},
                      {"config_value", std::string("updated")}}});
  }
  if (succeeded && withImage) ++imageRevision_;
  render();
  // Runs after render(), because saveName checks the fresh lock and compares with the newly stored
  // names. It publishes on every path, so the observers get one state either way.
  if (next) {
    saveName(std::move(next->firstName), std::move(next->lastName));
  } else {
    publish();
  }
}

}  // namespace murmurquill
