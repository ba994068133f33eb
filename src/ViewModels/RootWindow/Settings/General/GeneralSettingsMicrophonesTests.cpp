// The microphone dialog: fallback rows built from the device catalogue and written to
// "audio.microphone", and the selection service's options over the scripted audio system.

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsTestSupport.h"

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionService.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace generalsettingstest;
using namespace std::chrono_literals;

// The four flags are positional: default, built-in, present, Bluetooth. device("{head}",
// u"Headset", false, false, true, true) is thus a connected Bluetooth headset that is not the
// default.
AudioInputDevice device(std::string id, std::u16string name, bool isDefault, bool builtIn, bool present,
                        bool bluetooth) {
  AudioInputDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.isDefault = isDefault;
  d.isBuiltIn = builtIn;
  d.isAvailable = present;
  d.isBluetooth = bluetooth;
  return d;
}

// id, label, selected, enabled, caption
using Row = std::tuple<std::string, std::u16string, bool, bool, std::u16string>;

// Turns the rows into tuples so that a whole list compares in one expectation, order included. The
// move and remove flags are left out and are checked separately where the service is used.
std::vector<Row> rows(const GeneralSettingsUiState& state) {
  std::vector<Row> found;
  for (const auto& row : state.audio.microphoneDialog.rows) {
    found.emplace_back(row.id, row.label, row.selected, row.enabled, row.caption);
  }
  return found;
}

// Both this device and usb are marked as the default, so a catalogue in these tests holds one or
// the other. The headset goes with either.
const AudioInputDevice arrayDevice = device("{array}", u"Microphone Array", true, true, true, false);
const AudioInputDevice headset = device("{head}", u"Headset", false, false, true, true);
const AudioInputDevice usb = device("{usb}", u"USB", true, false, true, false);
const std::u16string builtInLabel = u"Settings_BuiltInMicrophoneRecommended";
const std::u16string bluetooth = u"Settings_BluetoothMicrophoneCaption";

TEST(GeneralSettingsMicrophones, WithoutTheSelectionServiceTheRowsComeFromTheCatalogue) {
  struct Case {
    std::string_view name;
    std::vector<AudioInputDevice> devices;
    std::string source;
    std::u16string summary;
    std::vector<Row> rows;
  };
  // In the third case the stored "{gone}" matches no device: the summary is the plain
  // follow-system text and no row is selected, though the follow-system row itself names the
  // Headset. In the last case nothing is the default, so that row has no device name.
  const Case cases[] = {
      {"an array that is the default and a Bluetooth headset",
       {arrayDevice, headset},
       "built-in",
       u"Settings_BuiltInMicrophone",
       {{"microphone-built-in", builtInLabel, true, true, u""},
        {"microphone-follow-system", u"Follow system (Microphone Array)", false, true, u""},
        {"microphone-endpoint:{head}", u"Headset", false, true, bluetooth}}},
      {"no array: the built-in row is disabled and every endpoint has a row",
       {usb, headset},
       "default-input",
       u"Follow system (USB)",
       {{"microphone-built-in", builtInLabel, false, false, u""},
        {"microphone-follow-system", u"Follow system (USB)", true, true, u""},
        {"microphone-endpoint:{usb}", u"USB", false, true, u""},
        {"microphone-endpoint:{head}", u"Headset", false, true, bluetooth}}},
      {"a Bluetooth default gives the follow-system row its caption",
       {device("{head}", u"Headset", true, false, true, true)},
       "{gone}",
       u"Settings_FollowSystem",
       {{"microphone-built-in", builtInLabel, false, false, u""},
        {"microphone-follow-system", u"Follow system (Headset)", false, true, bluetooth},
        {"microphone-endpoint:{head}", u"Headset", false, true, bluetooth}}},
      {"an unplugged choice is still named and selected, disabled",
       {device("{usb}", u"USB", false, false, false, true)},
       "{usb}",
       u"USB",
       {{"microphone-built-in", builtInLabel, false, false, u""},
        {"microphone-follow-system", u"Settings_FollowSystem", false, true, u""},
        {"microphone-endpoint:{usb}", u"USB", true, false, u""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.signIn("a");
    // Stored before the view model is made, so the case also covers reading an existing preference
    // at the start.
    h.storeValue("audio.microphone", MicrophonePreference{"windows", c.source});
    FakeCatalog catalog;
    catalog.current = {1, c.devices};
    h.make([&](GeneralSettingsDependencies& d) { d.deviceCatalog = &catalog; });
    h.viewModel->openMicrophoneDialog(h.revision());
    EXPECT_EQ(h.state().audio.microphoneSummary, c.summary);
    EXPECT_EQ(rows(h.state()), c.rows);
  }
}

TEST(GeneralSettingsMicrophones, WithoutACatalogueOnlyTheBuiltInAndFollowSystemRowsRemain) {
  Harness h;
  h.signIn("a");
  h.make();
  h.viewModel->openMicrophoneDialog(h.revision());
  // This test stores no choice, so follow-system is the selected row. The built-in row stays in
  // the list but is disabled, as no array is known.
  EXPECT_EQ(rows(h.state()),
            (std::vector<Row>{{"microphone-built-in", builtInLabel, false, false, u""},
                              {"microphone-follow-system", u"Settings_FollowSystem", true, true, u""}}));
  EXPECT_EQ(h.state().audio.microphoneDialog.description, u"Settings_SelectInputDevice");
  expectError([&] { h.viewModel->openMicrophoneRanking(); }, "Microphone ranking is unavailable");
  expectError([&] { h.viewModel->closeMicrophoneRanking(); }, "Microphone ranking is not open");
  // The step of 1 is within range, so the refusal comes from the missing service and ranking mode
  // and not from the step.
  expectError([&] { h.viewModel->moveMicrophone("microphone-built-in", 1, h.revision()); }, "Invalid microphone move");
  expectError([&] { h.viewModel->removeMicrophone("microphone-built-in", h.revision()); },
              "Microphone priority is unavailable");
}

TEST(GeneralSettingsMicrophones, AFallbackChoiceShowsAtOnceAndReachesTheRuntimeOnlyOnceWritten) {
  Harness h;
  h.signIn("a");
  FakeCatalog catalog;
  catalog.current = {1, {usb, headset}};
  std::vector<MicrophonePreference> applied;
  h.make([&](GeneralSettingsDependencies& d) {
    d.deviceCatalog = &catalog;
    d.microphoneApplier = [&](const MicrophonePreference& p) { applied.push_back(p); };
  });
  h.viewModel->openMicrophoneDialog(h.revision());
  // An unknown row is rejected before the dialog closes or a write starts, so the valid choice
  // that follows starts from an unchanged state.
  expectError([&] { h.viewModel->selectMicrophoneSource("microphone-endpoint:{nope}", h.revision()); },
              "Unknown microphone option");
  h.viewModel->selectMicrophoneSource("microphone-endpoint:{head}", h.revision());
  EXPECT_FALSE(h.state().audio.microphoneDialog.open);
  EXPECT_EQ(h.state().audio.microphoneSummary, u"Headset");
  // The summary already names the headset, but the runtime must not switch until the write, which
  // settle() runs, has succeeded.
  EXPECT_TRUE(applied.empty());
  h.settle();
  EXPECT_EQ(applied, (std::vector{MicrophonePreference{"windows", "{head}"}}));
  EXPECT_TRUE(h.dashboardEvents().empty()) << "microphone choices send no settings event";

  h.viewModel->openMicrophoneDialog(h.revision());
  // The headset is now unplugged and listed first. Its row stays selected but becomes disabled and
  // loses the Bluetooth caption, which needs a present device, and the endpoint rows take the
  // catalogue's new order.
  catalog.publish(
      {device("{head}", u"Headset", false, false, false, true), device("{usb}", u"USB", true, false, true, false)});
  EXPECT_EQ(rows(h.state()), (std::vector<Row>{{"microphone-built-in", builtInLabel, false, false, u""},
                                               {"microphone-follow-system", u"Follow system (USB)", false, true, u""},
                                               {"microphone-endpoint:{head}", u"Headset", true, false, u""},
                                               {"microphone-endpoint:{usb}", u"USB", false, true, u""}}))
      << "the open dialog follows the catalogue";
}

TEST(GeneralSettingsMicrophones, AStaleCompletionIsSilentAndAFailedWriteFallsBack) {
  Harness h;
  h.signIn("a");
  HeldCommands commands;
  // Set before make(), so that writes wait until the test answers them by index, in whatever order
  // it needs.
  h.commands = &commands;
  FakeCatalog catalog;
  catalog.current = {1, {usb, headset}};
  std::vector<MicrophonePreference> applied;
  h.make([&](GeneralSettingsDependencies& d) {
    d.deviceCatalog = &catalog;
    d.microphoneApplier = [&](const MicrophonePreference& p) { applied.push_back(p); };
  });
  h.viewModel->openMicrophoneDialog(h.revision());
  h.viewModel->selectMicrophoneSource("microphone-endpoint:{head}", h.revision());
  h.viewModel->openMicrophoneDialog(h.revision());
  // A second choice while the first write is still held, which makes this one the pending write.
  h.viewModel->selectMicrophoneSource("microphone-endpoint:{usb}", h.revision());
  const auto published = h.observer->seen.size();
  // The older write did succeed, so its applier runs, but it is no longer the pending one: nothing
  // is published and the summary keeps showing USB.
  commands.answer(0, LocalPreferenceWriteResult::written);
  EXPECT_EQ(h.observer->seen.size(), published);
  EXPECT_EQ(applied, (std::vector{MicrophonePreference{"windows", "{head}"}})) << "a written value still applies";
  EXPECT_EQ(h.state().audio.microphoneSummary, u"USB");
  // The held commands store nothing, so once the pending value is dropped the preference is again
  // the default one, and that follows the USB device.
  commands.answer(1, LocalPreferenceWriteResult::failed);
  EXPECT_EQ(h.state().audio.microphoneSummary, u"Follow system (USB)") << "the stored value again";
  EXPECT_EQ(applied.size(), 1u);

  h.viewModel->openMicrophoneDialog(h.revision());
  h.viewModel->selectMicrophoneSource("microphone-endpoint:{head}", h.revision());
  // Releases the view model while write 2 is held. The completion finds its weak pointer expired,
  // but the applier was copied into the callback and still gets the preference.
  h.viewModel.reset();
  h.connection.reset();
  commands.answer(2, LocalPreferenceWriteResult::written);
  EXPECT_EQ(applied.size(), 2u) << "the page is gone, the runtime still switches";
}

// The catalogue over the scripted audio system and the real selection service, on the test's
// thread as on the UI thread.
struct ScriptedMicrophones {
  // The endpoints and the default are in place before the catalogue is made, so its first scan
  // already finds both devices.
  ScriptedMicrophones() {
    system->addEndpoint(endpoint(u"{usb}", u"USB Microphone", u"USB\\VID_1234&PID_0001\\5"));
    // The BTHENUM parent is the Windows Bluetooth enumerator. It is what sets the headset apart
    // from the USB microphone, and the test expects the Bluetooth caption on its row.
    system->addEndpoint(endpoint(u"{head}", u"Headset", u"BTHENUM\\{0000111e}_VID&0001\\1"));
    system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications, u"{usb}");
    catalog = makeWindowsAudioInputDeviceCatalog(capture, owner);
  }
  static platform::audio::ScriptedEndpointDescription endpoint(std::u16string id, std::u16string name,
                                                               std::u16string parent) {
    platform::audio::ScriptedEndpointDescription d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.parentDevice = std::move(parent);
    return d;
  }
  // Lets the catalogue's worker scan and runs what it published.
  bool scan(Harness& h) {
    // Read before the clock moves, so that a post made as soon as the first advance wakes the
    // worker still counts as new.
    const int before = owner.postCount();
    bool posted = false;
    // The worker runs on its own and may not be waiting yet when the manual clock moves, so the
    // clock is advanced again in each round. The loop ends at the first post, or after 100 rounds
    // and 8 s of manual time.
    for (int i = 0; i < 100 && !posted; ++i) {
      clock.advance(80ms);
      posted = owner.waitForPosts(before + 1, 50ms);
    }
    // The posted work runs here, on the test's thread, and settle() then lets the harness handle
    // what follows from it. A false result means that no post came, which the tests assert on.
    owner.inner.runUntilIdle();
    h.settle();
    return posted;
  }
  // The member order matters. The clock and the audio system come before the overrides that
  // install them, and both overrides before the capture and the catalogue, so these are built with
  // the scripted parts and destroyed before them.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  WasapiAudioCapture capture{nullptr, nullptr};
  testing::OwnerExecutor owner;
  std::shared_ptr<IAudioInputDeviceCatalog> catalog;
  // Declared after the catalogue it is built on, and therefore destroyed before it.
  std::shared_ptr<IMicrophoneSelectionService> selection;
};

TEST(GeneralSettingsMicrophones, TheSelectionServicesOptionsAreShownRankedAndForwarded) {
  Harness h;
  h.signIn("a");
  ScriptedMicrophones mics;
  // The devices must be known before the selection service is made, so that its first options
  // already contain them.
  ASSERT_TRUE(mics.scan(h));
  mics.selection = makeMicrophoneSelectionService(*mics.catalog, h.preferences, h.preferences, {});
  // Runs the work that making the service left on the harness and on the owner, so that the view
  // model starts from a settled state.
  h.settle();
  mics.owner.inner.runUntilIdle();
  h.make([&](GeneralSettingsDependencies& d) {
    // The view model gets plain pointers to objects that mics owns, so it must not outlive mics.
    d.deviceCatalog = mics.catalog.get();
    d.microphoneSelection = mics.selection.get();
  });
  h.viewModel->openMicrophoneDialog(h.revision());
  // The expected row is taken from the service's own state, so the test does not depend on which
  // option the service puts in use.
  const auto initial = mics.selection->state().options;
  const auto inUse =
      std::find_if(initial.begin(), initial.end(), [](const MicrophoneOption& o) { return o.isSelected; });
  ASSERT_NE(inUse, initial.end());
  auto dialog = h.state().audio.microphoneDialog;
  // The follow-system option and the two endpoints. The loop below checks each row by its id,
  // because the order depends on which one is in use.
  ASSERT_EQ(dialog.rows.size(), 3u);
  EXPECT_EQ(dialog.rows[0].id, inUse->id) << "the microphone in use comes first outside ranking";
  EXPECT_TRUE(dialog.rows[0].selected);
  EXPECT_FALSE(dialog.rows[0].canMoveUp);
  EXPECT_FALSE(dialog.rows[2].canMoveDown);
  for (const auto& row : dialog.rows) {
    SCOPED_TRACE(row.id);
    if (row.id == "microphone-policy:default-input") {
      EXPECT_EQ(row.label, u"Follow system (USB Microphone)");
    } else if (row.id == "microphone-endpoint:{head}") {
      EXPECT_EQ(row.caption, bluetooth);
    } else {
      EXPECT_EQ(row.label, u"USB Microphone");
    }
  }

  h.viewModel->selectMicrophoneSource("microphone-endpoint:{head}", h.revision());
  h.settle();
  EXPECT_TRUE(h.state().audio.microphoneDialog.open) << "a choice through the service leaves the dialog open";
  EXPECT_EQ(h.state().audio.microphoneSummary, u"Headset");
  // The choice made through the service moves the headset to the top, as the rows outside ranking
  // start with the microphone in use.
  EXPECT_EQ(h.state().audio.microphoneDialog.rows[0].id, "microphone-endpoint:{head}");

  // Changing the endpoint's state is not enough: the catalogue, and with it the service and the
  // dialog, learn of it with the next scan.
  mics.system->setState(u"{head}", platform::audio::audioDeviceState::unplugged);
  ASSERT_TRUE(mics.scan(h));
  // Reads the state anew at each call, so the same check serves before ranking and after the
  // removal.
  auto headsetRows = [&] {
    std::vector<std::string> found;
    for (const auto& row : h.state().audio.microphoneDialog.rows) found.push_back(row.id);
    return std::count(found.begin(), found.end(), "microphone-endpoint:{head}");
  };
  EXPECT_EQ(headsetRows(), 0) << "a remembered microphone that is not connected is hidden outside ranking";
  h.viewModel->openMicrophoneRanking();
  dialog = h.state().audio.microphoneDialog;
  EXPECT_EQ(dialog.description, u"Settings_MicrophonePriorityDescription");
  // Ranking neither hides nor reorders, so the rows must match the service's options one by one.
  // The unplugged headset is back, disabled but removable.
  const auto order = mics.selection->state().options;
  ASSERT_EQ(dialog.rows.size(), order.size()) << "ranking shows the service's order";
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i].id);
    EXPECT_EQ(dialog.rows[i].id, order[i].id);
    EXPECT_EQ(dialog.rows[i].canRemove, order[i].isRemovable);
    if (order[i].id == "microphone-endpoint:{head}") {
      EXPECT_FALSE(dialog.rows[i].enabled);
      EXPECT_TRUE(dialog.rows[i].canRemove);
    }
  }

  // Zero would move nothing, and 129 is one past the limit in either direction. The view model
  // rejects these before the service is asked.
  for (const std::int32_t step : {0, 129, -129}) {
    SCOPED_TRACE(step);
    expectError([&] { h.viewModel->moveMicrophone(order[0].id, step, h.revision()); }, "Invalid microphone move");
  }
  // 128 passes the range check in both directions, so the error is now the service's own for an id
  // it does not know.
  for (const std::int32_t step : {128, -128}) {
    SCOPED_TRACE(step);
    expectError([&] { h.viewModel->moveMicrophone("microphone-endpoint:{nope}", step, h.revision()); },
                "Unknown microphone option");
  }
  // Moves the first row down by one, so it has to turn up at index 1 once the service's notice has
  // been handled.
  h.viewModel->moveMicrophone(order[0].id, 1, h.revision());
  h.settle();
  EXPECT_EQ(h.state().audio.microphoneDialog.rows[1].id, order[0].id) << "moved by the service, shown from its notice";

  h.viewModel->removeMicrophone("microphone-endpoint:{head}", h.revision());
  h.settle();
  // Still in ranking mode, where the unplugged headset was shown before, so its absence now means
  // that it was removed and not just hidden.
  EXPECT_EQ(headsetRows(), 0);
  h.viewModel->closeMicrophoneRanking();
  // The dialog is still open; leaving ranking mode alone is enough to make a removal invalid.
  expectError([&] { h.viewModel->removeMicrophone("microphone-endpoint:{usb}", h.revision()); },
              "Microphone priority is unavailable");
  h.viewModel->closeMicrophoneDialog();
  expectError([&] { h.viewModel->openMicrophoneRanking(); }, "Microphone ranking is unavailable");
  // mics was declared after h and is destroyed first. The view model is released here, while the
  // catalogue and the selection service that it points to still exist.
  h.viewModel.reset();
}

}  // namespace
}  // namespace murmurquill
