// The Profile settings view model: identity texts, name saves with one in flight and one
// waiting, the picture picker with its stale and dropped answers, failures and analytics.

#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsTestSupport.h"
#include "ViewModels/RootWindow/Settings/Profile/AccountIdentityTexts.h"

namespace murmurquill {
namespace {

using namespace profilesettingstest;

// The table fixes the rule: the first character of each of the first two words, case kept, with
// only the plain space as separator. A tab or no-break space therefore leaves one word and one
// initial, and a blank name gives "MQ".
TEST(AccountIdentityTexts, InitialsOfTheFirstTwoWordsSplitBySpacesOnly) {
  struct Case {
    std::u16string name;
    std::u16string initials;
  };
  // A character outside the basic plane takes two UTF-16 units; the last two rows check that both
  // are kept and count as one initial.
  for (const Case& c : std::vector<Case>{{u"Ada Lovelace", u"AL"},
                                         {u"Ada King Lovelace", u"AK"},
                                         {u"   Ada", u"A"},
                                         {u"", u"MQ"},
                                         {u"    ", u"MQ"},
                                         {u"Ada\tLovelace", u"A"},
                                         {u"Ada\u00A0Lovelace", u"A"},
                                         {u"ada lovelace", u"al"},
                                         {u"\U0001F600 Smile", u"\U0001F600S"},
                                         {u"Zoë \U00020000x", u"Z\U00020000"}}) {
    // The narrowed name is only for the failure message and is not readable for non-ASCII rows.
    EXPECT_EQ(displayInitials(c.name), c.initials) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(AccountIdentityTexts, TheDefaultNameStandsInForAMissingOrUnreadableName) {
  const auto none = accountIdentityTexts(std::nullopt, u"Your account");
  EXPECT_EQ(none, (AccountIdentityTexts{u"Your account", u"", u"Ya"}));

  AccountProfile profile;
  // An empty display name is replaced while the e-mail address of the same profile is kept.
  profile.email = "ada@example.com";
  EXPECT_EQ(accountIdentityTexts(profile, u"Your account"),
            (AccountIdentityTexts{u"Your account", u"ada@example.com", u"Ya"}));
  profile.displayName = "Ada \xC3";  // cut inside a character
  // The whole name falls back; the readable "Ada " before the broken byte is not used.
  EXPECT_EQ(accountIdentityTexts(profile, u"Your account").displayName, u"Your account");
  profile.displayName = "Grace Hopper";
  EXPECT_EQ(accountIdentityTexts(profile, u"Your account"),
            (AccountIdentityTexts{u"Grace Hopper", u"ada@example.com", u"GH"}));
}

TEST(ProfileSettingsViewModel, WithoutAProfileNothingCanBeChangedAndNothingIsSent) {
  // The snapshot still says signed in, so the locks below come from the absent profile alone.
  AuthenticationSnapshot noProfile = testing::signedInSnapshot("user_a");
  noProfile.profile.reset();
  ProfileHarness h(noProfile);
  h.make();
  const auto state = h.state();
  EXPECT_EQ(state.displayName, u"MyAccount_DefaultDisplayName");
  // The localizer returns the key, a single word without spaces, hence one initial.
  EXPECT_EQ(state.initials, u"M");
  EXPECT_TRUE(state.email.empty());
  EXPECT_TRUE(state.firstName.empty());
  EXPECT_FALSE(state.imageUrl);
  EXPECT_FALSE(state.canEditName);
  EXPECT_FALSE(state.canChangeImage);
  h.viewModel->saveName("Ada", "Lovelace");
  EXPECT_TRUE(h.updates.sent.empty());
  EXPECT_EQ(h.observer->seen.size(), 1u) << "a refused save still publishes";
  h.viewModel->chooseProfileImage();
  EXPECT_TRUE(h.picker.labels.empty());
  // The count stays at 1 because a refused picture choice returns before publishing.
  EXPECT_EQ(h.observer->seen.size(), 1u);
}

TEST(ProfileSettingsViewModel, NameSavesAreTrimmedQueuedAndTheLatestPairIsSent) {
  ProfileHarness h;
  h.make();
  EXPECT_TRUE(h.state().canEditName);

  // The stored pair is "Ada" and "", so the trimmed input matches it: the state is published and
  // nothing is sent.
  h.viewModel->saveName(" \tAda\r\n", "");
  EXPECT_TRUE(h.updates.sent.empty()) << "unchanged after trimming";
  EXPECT_EQ(h.observer->seen.size(), 1u);
  h.viewModel->saveName("   ", "\t");
  EXPECT_TRUE(h.updates.sent.empty()) << "both blank";

  h.viewModel->saveName("Ada", "B");
  ASSERT_EQ(h.updates.sent.size(), 1u);
  EXPECT_EQ(h.updates.sent[0].lastName, "B");
  EXPECT_FALSE(h.updates.sent[0].image);
  // The double only records the save, so the running update has to be announced separately.
  h.beginUpdate(false);
  EXPECT_TRUE(h.state().canEditName) << "this page's own save keeps the fields editable";
  EXPECT_FALSE(h.state().canChangeImage);
  EXPECT_EQ(h.state().lastName, u"B") << "the pending names show";

  // "C" goes to the single waiting slot and "D" replaces it there, so "C" is never sent.
  h.viewModel->saveName("Ada", "C");
  h.viewModel->saveName("Ada", "D");
  EXPECT_EQ(h.updates.sent.size(), 1u);
  EXPECT_EQ(h.state().lastName, u"D") << "the queued names show";

  // Ending the update stores "B". The waiting "D" then differs from the stored pair and goes out
  // from inside the same notification.
  h.endUpdate(h.updates.sent[0]);
  ASSERT_EQ(h.updates.sent.size(), 2u);
  EXPECT_EQ(h.updates.sent[1].firstName, "Ada");
  EXPECT_EQ(h.updates.sent[1].lastName, "D");
  // Only the save of "B" has ended; the one of "D" is still open and not counted.
  EXPECT_EQ(h.dashboardEvents(), 1u);
}

TEST(ProfileSettingsViewModel, MultiByteWhiteSpaceIsKeptAndOneEmptyNameIsAccepted) {
  ProfileHarness h;
  h.make();
  // The literal is split because "A", "d" and "a" are hexadecimal digits and would be read as part
  // of the \xA0 escape.
  h.viewModel->saveName(
      "\xC2\xA0"
      "Ada",
      "");
  // The kept no-break space makes the first name differ from the stored "Ada", and one empty name
  // does not block a save.
  ASSERT_EQ(h.updates.sent.size(), 1u);
  EXPECT_EQ(h.updates.sent[0].firstName,
            "\xC2\xA0"
            "Ada");
  // "\x0B" is the vertical tab written as a number, so both spellings are trimmed.
  EXPECT_EQ(trimAsciiWhitespace("\v\f x \x0B"), "x");
}

TEST(ProfileSettingsViewModel, AFailedUpdateShowsTheErrorAndStillSendsTheQueuedNames) {
  ProfileHarness h;
  h.make();
  h.viewModel->saveName("Ada", "B");
  h.beginUpdate(false);
  h.viewModel->saveName("Ada", "C");
  // The names stay as stored, "Ada" and "", so the waiting "C" still counts as a change.
  h.endUpdate(std::nullopt, true);
  // Sending the waiting pair clears only the local error; this one comes from the snapshot, which
  // still carries the failure.
  EXPECT_EQ(h.state().errorText, u"MyAccount_EditProfileError");
  ASSERT_EQ(h.updates.sent.size(), 2u);
  EXPECT_EQ(h.updates.sent[1].lastName, "C");
  EXPECT_EQ(h.dashboardEvents(), 0u);
}

TEST(ProfileSettingsViewModel, SigningOutDropsPendingAndQueuedNames) {
  ProfileHarness h;
  h.make();
  h.viewModel->saveName("Ada", "B");
  h.beginUpdate(false);
  h.viewModel->saveName("Ada", "C");
  h.authentication.publish(testing::signingOutSnapshot("user_a"));
  h.authentication.publish(signedInAs("user_b", "Grace", "Hopper"));
  // A pending or waiting pair left over from user_a would take precedence over this profile in the
  // rendered names.
  EXPECT_EQ(h.state().firstName, u"Grace");
  EXPECT_EQ(h.state().lastName, u"Hopper");
  // The single update is the "B" sent before signing out; the waiting "C" went with its account.
  EXPECT_EQ(h.updates.sent.size(), 1u);
}

TEST(ProfileSettingsViewModel, APictureUploadLocksThePageAndRaisesTheImageRevision) {
  ProfileHarness h;
  h.make();
  h.viewModel->chooseProfileImage();
  ASSERT_EQ(h.picker.labels, std::vector<std::u16string>{u"MyAccount_ProfileImageFileType"});
  EXPECT_FALSE(h.state().canChangeImage);
  EXPECT_FALSE(h.state().canEditName) << "locked while the picker is open";
  // The answer sends the update at once, with the stored names beside the image.
  h.picker.answer(pickedImage());
  ASSERT_EQ(h.updates.sent.size(), 1u);
  EXPECT_EQ(h.updates.sent[0].firstName, "Ada");
  ASSERT_TRUE(h.updates.sent[0].image);
  EXPECT_EQ(h.updates.sent[0].image->mimeType, "image/jpeg");
  EXPECT_EQ(h.updates.sent[0].image->bytes.size(), 4u);

  // No name save of this page is pending, so this update locks the name fields as well, unlike in
  // the name save test.
  h.beginUpdate(true);
  EXPECT_FALSE(h.state().canEditName);
  EXPECT_FALSE(h.state().canChangeImage);
  // The end snapshot has the image flag off already; the revision rises because the snapshot
  // before it had the flag on.
  h.endUpdate(std::nullopt);
  EXPECT_EQ(h.state().imageRevision, 1u);
  EXPECT_EQ(h.dashboardEvents(), 1u);
  EXPECT_TRUE(h.state().canChangeImage);

  // A name-only update elsewhere leaves the picture revision alone.
  h.beginUpdate(false);
  // This update also ends successfully, but its image flag was never set.
  h.endUpdate(std::nullopt);
  EXPECT_EQ(h.state().imageRevision, 1u);
}

TEST(ProfileSettingsViewModel, PickerResultsForAnotherAccountOrOperationAreIgnored) {
  struct Case {
    const char* what;
    std::function<void(AuthenticationSnapshot&)> change;
  };
  // Each row breaks one of the conditions for applying a picture and leaves the others as they
  // were when the picker opened.
  for (const Case& c : std::vector<Case>{
           {"another account", [](AuthenticationSnapshot& s) { s.accountId = "user_b"; }},
           {"another operation", [](AuthenticationSnapshot& s) { s.attemptId = 7; }},
           {"signed out", [](AuthenticationSnapshot& s) { s.state = AuthenticationState::signedOut; }},
           {"an update running", [](AuthenticationSnapshot& s) { s.profileUpdateInProgress = true; }},
       }) {
    ProfileHarness h;
    h.make();
    h.viewModel->chooseProfileImage();
    auto moved = h.authentication.snapshot();
    c.change(moved);
    // Set without publishing, so the refusal has to come from the snapshot read when the answer
    // arrives, not from the last one delivered.
    h.authentication.setSilently(moved);
    h.picker.answer(pickedImage());
    EXPECT_TRUE(h.updates.sent.empty()) << c.what;
  }
}

TEST(ProfileSettingsViewModel, PickerOutcomesOtherThanAnImage) {
  ProfileHarness h;
  h.make();
  h.viewModel->chooseProfileImage();
  // Account and operation are unchanged, so the failure applies: it sets the local error and
  // releases the lock.
  h.picker.answer({ProfileImageSelectionStatus::failed, std::nullopt});
  EXPECT_EQ(h.state().errorText, u"MyAccount_ProfileImageError");
  EXPECT_TRUE(h.state().canChangeImage);

  h.viewModel->chooseProfileImage();
  EXPECT_TRUE(h.state().errorText.empty()) << "a new selection clears the error";
  h.picker.answer({ProfileImageSelectionStatus::cancelled, std::nullopt});
  EXPECT_TRUE(h.state().canEditName);

  h.viewModel->chooseProfileImage();
  // Matches neither the sending branch nor the failure branch, so it only unlocks the page.
  h.picker.answer({ProfileImageSelectionStatus::selected, std::nullopt});
  EXPECT_TRUE(h.updates.sent.empty()) << "an image outcome without an image sends nothing";
  EXPECT_TRUE(h.state().canChangeImage);

  // The picker answers inside the call (another picker was open).
  h.picker.answerAtOnce = ProfileImageSelectionResult{ProfileImageSelectionStatus::cancelled, std::nullopt};
  // The lock and the request number are set before the picker is called, so an answer from inside
  // the call finds its request current and releases it.
  h.viewModel->chooseProfileImage();
  EXPECT_TRUE(h.state().canChangeImage);
}

TEST(ProfileSettingsViewModel, APickerDroppedUnansweredLeavesThePageEditable) {
  ProfileHarness h;
  h.make();
  h.viewModel->chooseProfileImage();
  EXPECT_FALSE(h.state().canEditName);
  // Counted after the publish that locked the page, so the drop alone accounts for the one added
  // below.
  const auto published = h.observer->seen.size();
  // Destroys the callback unanswered; its destructor reports the drop.
  h.picker.drop();
  EXPECT_TRUE(h.state().canEditName);
  EXPECT_TRUE(h.state().canChangeImage);
  EXPECT_EQ(h.observer->seen.size(), published + 1);
  EXPECT_TRUE(h.observer->seen.back().canEditName);
}

TEST(ProfileSettingsViewModel, ChoosingWithoutPickerOrAccountDoesNothingAndDestructionCancelsAnOpenPicker) {
  ProfileHarness none;
  none.make(false);
  none.viewModel->chooseProfileImage();
  // Without a picker the command returns before it locks or publishes anything.
  EXPECT_TRUE(none.observer->seen.empty());

  auto noAccount = signedInAs("user_a", "Ada", "");
  // The profile is still there, so canChangeImage holds and the check for an account id is what
  // stops the request.
  noAccount.accountId.reset();
  ProfileHarness h(noAccount);
  h.make();
  h.viewModel->chooseProfileImage();
  EXPECT_TRUE(h.picker.labels.empty());

  ProfileHarness open;
  open.make();
  open.viewModel->chooseProfileImage();
  // The harness holds the last reference, so the destructor runs on this line with the picker
  // still open.
  open.viewModel.reset();
  EXPECT_EQ(open.picker.cancellations, 1);
}

TEST(ProfileSettingsViewModel, ThePictureAddressIsPassedOnOnlyWhenPresent) {
  auto withImage = signedInAs("user_a", "Ada", "");
  withImage.profile->imageUrl = "https://img.example.com/a.png";
  ProfileHarness h(withImage);
  h.make();
  EXPECT_EQ(h.state().imageUrl, std::optional<std::string>("https://img.example.com/a.png"));
  // The initials are filled in even when there is a picture.
  EXPECT_EQ(h.state().initials, u"A");
  EXPECT_EQ(h.state().email, u"ada@example.com");
}

}  // namespace
}  // namespace murmurquill
