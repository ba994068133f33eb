/*
 * Drives the Settings view model through its public calls, with a small table for texts and an
 * observer that stores what it is told. The tests cover the first rendering, refused selections,
 * entry requests and a failing observer. They lean on the generation: a new view model starts at
 * 1, and a selection that changes the tab adds one and sends one notification. Calls therefore
 * quote literal generations that follow from the selections made before them.
 */
#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {
namespace {

// Texts for some keys; every other key reads as itself, as the catalogue's rule has it.
class TableLocalizer final : public IStringLocalizer {
 public:
  // The map is keyed by `std::string`, so the view is copied for the lookup. The fallback widens
  // the key one char at a time, which is right for the plain ASCII keys used here.
  std::u16string localize(std::string_view key) const override {
    const auto found = texts.find(std::string(key));
    if (found != texts.end()) return found->second;
    return std::u16string(key.begin(), key.end());
  }
  std::map<std::string, std::u16string> texts{{"Settings_GeneralSection", u"General"},
                                              {"Settings_ClipboardSection", u"Clipboard"}};
};

// Stores a copy of each state, so a later selection can't alter what an earlier notification
// showed.
class RecordingObserver final : public ISettingsUiStateObserver {
 public:
  void onSettingsUiStateChanged(const SettingsUiState& state) override { seen.push_back(state); }
  std::vector<SettingsUiState> seen;
};

std::vector<bool> selectedFlags(const SettingsUiState& state) {
  std::vector<bool> flags;
  for (const auto& section : state.sections) flags.push_back(section.selected);
  return flags;
}

// The call must throw a `std::runtime_error` with exactly this text. Returning normally is
// recorded as a failure, and an exception of an unrelated type passes through to the test
// framework.
void expectRuntimeError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), message);
  }
}

TEST(SettingsViewModel, StartsOnGeneralWithTheFiveSectionsInNavigationOrder) {
  TableLocalizer localizer;
  const auto viewModel = SettingsViewModel::create(localizer);
  const auto state = viewModel->uiState();
  EXPECT_EQ(state.generation, 1u);
  EXPECT_EQ(state.selectedTab, SettingsTab::general);
  const std::vector<SettingsSectionUiState> expected{
      {SettingsTab::general, u"General", true, true},
      {SettingsTab::profile, u"Settings_ProfileSection", false, true},
      {SettingsTab::system, u"Settings_SystemSection", false, true},
      {SettingsTab::privacyData, u"Settings_PrivacyDataSection", false, true},
      {SettingsTab::clipboard, u"Clipboard", false, true},
  };
  EXPECT_EQ(state.sections, expected) << "a key missing from the catalogue shows as itself";
}

TEST(SettingsViewModel, ASelectionFromAnOlderRenderingIsRefusedAndChangesNothing) {
  TableLocalizer localizer;
  const auto viewModel = SettingsViewModel::create(localizer);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = viewModel->addObserver(observer);
  // The same observer is offered twice. The refused second registration also matters below, where
  // one selection must give one delivery, not two.
  EXPECT_FALSE(viewModel->addObserver(observer).isConnected()) << "one registration per observer";

  viewModel->selectTab(SettingsTab::general, 1);
  EXPECT_TRUE(observer->seen.empty()) << "the shown section again: no change";
  EXPECT_EQ(viewModel->uiState().generation, 1u);

  // Quoting 1 is still right here because reselecting general did not move the generation. This
  // call takes it to 2.
  viewModel->selectTab(SettingsTab::clipboard, 1);
  ASSERT_EQ(observer->seen.size(), 1u);
  EXPECT_EQ(observer->seen[0].generation, 2u);
  EXPECT_EQ(observer->seen[0].selectedTab, SettingsTab::clipboard);
  EXPECT_EQ(selectedFlags(observer->seen[0]), (std::vector<bool>{false, false, false, false, true}));

  expectRuntimeError([&] { viewModel->selectTab(SettingsTab::system, 1); }, "Stale Settings presentation");
  // Generation 2 is current, so these two calls get past the stale check and fail on the tab
  // itself, which no section in the list carries.
  expectRuntimeError([&] { viewModel->selectTab(static_cast<SettingsTab>(5), 2); }, "Unavailable Settings tab");
  expectRuntimeError([&] { viewModel->selectTab(static_cast<SettingsTab>(-1), 2); }, "Unavailable Settings tab");
  EXPECT_EQ(observer->seen.size(), 1u);
  // Comparing the whole state with the last one delivered shows that the three refused calls left
  // no trace.
  EXPECT_EQ(viewModel->uiState(), observer->seen[0]);
}

TEST(SettingsViewModel, EveryEntryRequestLandsOnItsSection) {
  // `from` is the section shown before the request, and `notified` is true just where `expected`
  // differs from it.
  struct Case {
    SettingsInitialFocus focus;
    SettingsTab from;
    SettingsTab expected;
    bool notified;
  };
  const Case cases[] = {
      {SettingsInitialFocus::none, SettingsTab::clipboard, SettingsTab::clipboard, false},
      {SettingsInitialFocus::none, SettingsTab::general, SettingsTab::general, false},
      {SettingsInitialFocus::clipboard, SettingsTab::general, SettingsTab::clipboard, true},
      {SettingsInitialFocus::clipboard, SettingsTab::clipboard, SettingsTab::clipboard, false},
      {SettingsInitialFocus::dictionary, SettingsTab::system, SettingsTab::general, true},
      {SettingsInitialFocus::hotkeys, SettingsTab::profile, SettingsTab::general, true},
      {SettingsInitialFocus::microphone, SettingsTab::privacyData, SettingsTab::general, true},
      {SettingsInitialFocus::microphoneSelector, SettingsTab::clipboard, SettingsTab::general, true},
      {SettingsInitialFocus::hotkeys, SettingsTab::general, SettingsTab::general, false},
  };
  TableLocalizer localizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.focus));
    const auto viewModel = SettingsViewModel::create(localizer);
    // With `from` as general this changes nothing and the generation stays 1; any other section
    // takes it to 2. That is why the check below counts from `before` and not from a fixed number.
    viewModel->selectTab(c.from, 1);
    const auto before = viewModel->uiState();
    // Registered after the setup selection, so only a notification caused by the entry request is
    // counted.
    auto observer = std::make_shared<RecordingObserver>();
    auto connection = viewModel->addObserver(observer);
    viewModel->applyEntryFocus(c.focus);
    EXPECT_EQ(viewModel->uiState().selectedTab, c.expected);
    EXPECT_EQ(observer->seen.size(), c.notified ? 1u : 0u);
    // For the microphone selector request from clipboard, the generation goes from 2 to 3; for a
    // request that lands on the shown section it stays put.
    EXPECT_EQ(viewModel->uiState().generation, before.generation + (c.notified ? 1 : 0));
  }
}

TEST(SettingsViewModel, AThrowingObserverIsDroppedAndTheChangeStands) {
  class Throwing final : public ISettingsUiStateObserver {
   public:
    void onSettingsUiStateChanged(const SettingsUiState&) override {
      ++calls;
      throw std::runtime_error("observer failed");
    }
    int calls = 0;
  };
  TableLocalizer localizer;
  const auto viewModel = SettingsViewModel::create(localizer);
  auto throwing = std::make_shared<Throwing>();
  auto recording = std::make_shared<RecordingObserver>();
  auto first = viewModel->addObserver(throwing);
  auto second = viewModel->addObserver(recording);
  // The throwing observer is registered first, yet the recording one still gets this change. The
  // second selection reaches only the recording one, which gives 1 call against 2 stored states.
  viewModel->selectTab(SettingsTab::system, 1);
  viewModel->selectTab(SettingsTab::profile, 2);
  EXPECT_EQ(throwing->calls, 1);
  EXPECT_EQ(recording->seen.size(), 2u);
  EXPECT_EQ(viewModel->uiState().selectedTab, SettingsTab::profile);
}

}  // namespace
}  // namespace murmurquill
