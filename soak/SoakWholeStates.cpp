// The soak's table of states replaced whole by their writers, one row each, and the writer that
// kills a save of any of them; with the installer's saved failure.

#include "soak/SoakWriterParts.h"

#include <nlohmann/json.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>

#include "Services/Dictionary/DictionaryCache.h"
#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "App/NativeShell/Entry/StartupFiles.h"
#include "installer/Core/SavedFailure.h"
#include "launcher/Core/LauncherLog.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Backend/ClipboardStore.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Notes/NotesStore.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/crash/EnvelopeCache.h"
#include "platform/fs/FileReplace.h"
#include "platform/registry/Registry.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"
#include "platform/winmsg/Monitors.h"

namespace murmurquill::soak {
namespace {

// ---------------------------------------------------------------------------------------------
// State replaced whole by its writer, one row each: what a save writes, what the next start does
// before it reads, what it reads back, and the names a killed save leaves.

struct WholeState {
  const char* name;
  // Saves `value`; false when the writer reported a failure.
  std::function<bool(const fs::path& folder, std::uint64_t value)> save;
  // What the next start does before it reads (clearing what a kill left).
  std::function<void(const fs::path& folder)> start;
  // The saved value as the next start reads it: nullopt when nothing is saved; a problem text
  // when what is there does not load.
  std::function<std::optional<std::uint64_t>(const fs::path& folder, std::string& problem)> load;
  // Part of the names a killed save leaves.
  const char* temporaryMark;
};

class WholeStateWriter final : public SoakWriter {
 public:
  explicit WholeStateWriter(WholeState state) : state_(std::move(state)) {}
  std::string name() const override { return state_.name; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      for (std::uint64_t value = firstValue;; ++value) {
        if (!state_.save(folder, value)) stop(std::string(state_.name) + ": a save failed");
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string(state_.name) + ": " + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    state_.start(folder);
    std::string problem;
    const auto value = state_.load(folder, problem);
    if (!problem.empty()) {
      ++outcome.unreadable;
      outcome.problems.push_back(problem);
    } else if (!value) {
      if (lastAcked_) {
        ++outcome.lost;
        outcome.problems.push_back("the saved state is gone");
      }
    } else if (!window_.allows(*value, firstValue, acked)) {
      ++outcome.lost;
      outcome.problems.push_back("the state holds " + std::to_string(*value) +
                                 ", neither the acknowledged save nor the one in flight");
    } else {
      window_.noteFound(*value);
    }
    outcome.leftovers = countNamesContaining(folder, state_.temporaryMark);
    return outcome;
  }

 private:
  WholeState state_;
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// The online installer's saved failure ("last-failure.json" through ".new" and a write-through
// replace): each save records the value's parity as its flag; the next start reads the record of
// the acknowledged save or of the one in flight, and clears what a killed save left.
class InstallerSavedFailureWriter final : public SoakWriter {
 public:
  std::string name() const override { return "installer-saved-failure"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      if (installer::writeSavedFailure(folder, value % 2 == 1) != platform::win32::success) {
        stop("installer-saved-failure: a save failed");
      }
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    installer::removeAbandonedSavedFailure(folder);
    const bool present = fs::exists(folder / installer::kSavedFailureFile);
    const auto saved = installer::readSavedFailure(folder);
    if (present && !saved) {
      ++outcome.unreadable;
      outcome.problems.push_back("last-failure.json no longer reads");
    } else if (!saved) {
      if (lastAcked_) {
        ++outcome.lost;
        outcome.problems.push_back("the saved failure is gone");
      }
    } else {
      // The flag of a save this cycle may have left (the newest acknowledged, the one in flight),
      // or, with nothing acknowledged this cycle, what the previous check found: a save in flight
      // at the previous kill may have landed after that cycle's last acknowledgement.
      const bool inFlightFlag = inFlight(firstValue, acked) % 2 == 1;
      const bool allowed =
          saved->launchFailed == inFlightFlag ||
          (acked.empty() ? foundFlag_ == saved->launchFailed : saved->launchFailed == (acked.back() % 2 == 1));
      if (!allowed) {
        ++outcome.lost;
        // What a later look needs to tell a lost save from a check that expected the wrong thing.
        outcome.problems.push_back(
            "the saved failure holds neither the acknowledged save nor the one in flight (holds " +
            std::string(saved->launchFailed ? "true" : "false") + ", " + std::to_string(acked.size()) +
            " acknowledged this cycle, the last " +
            (acked.empty() ? std::string("none") : std::to_string(acked.back())) + ", the previous check found " +
            (foundFlag_ ? std::string(*foundFlag_ ? "true" : "false") : std::string("nothing")) + ")");
      }
      foundFlag_ = saved->launchFailed;
    }
    outcome.leftovers = countNamesContaining(folder, ".new");
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  std::optional<bool> foundFlag_;
};

// Some bulk beside the counter, so a save takes long enough for kills to land inside it.
std::string bulkFor(std::uint64_t value) { return std::string(static_cast<std::size_t>(value % 3000), 'w'); }

constexpr std::string_view soakRegistryKey = "Software\\MurmurQuill\\Attribution\\Soak";

// A monitor large enough that the widget's position spells a soak value (x + y × span); the
// cursor stays at the origin, on it.
constexpr std::int64_t soakWidgetSpan = 1'000'000;
struct SoakWidgetDesktop {
  SoakWidgetDesktop() {
    const platform::winmsg::Rect area{0, 0, 2'100'000, 2'100'000};
    control.setMonitors({platform::winmsg::MonitorDescription{area, area, u"\\\\.\\SOAK", 96, false, false}});
  }
  platform::winmsg::MonitorsTestControl control;
};
WidgetBounds soakWidgetBounds(std::uint64_t value) {
  const auto span = static_cast<std::uint64_t>(soakWidgetSpan);
  return WidgetBounds{static_cast<std::int32_t>(8 + value % span), static_cast<std::int32_t>(8 + (value / span) % span),
                      153, 48};
}

// One dictionary entry whose count is the value, with text that grows with it.
DictionaryCacheContent soakDictionary(std::uint64_t value) {
  DictionaryCacheContent content;
  DictionaryEntry entry;
  entry.id = 1;
  entry.dictionaryId = 1;
  entry.count = static_cast<std::int64_t>(value);
  entry.type = "mapping";
  entry.key = u"soak";
  const std::string bulk = bulkFor(value);
  entry.value = std::u16string(bulk.begin(), bulk.end());
  content.entries.push_back(std::move(entry));
  return content;
}

std::vector<WholeState> wholeStates() {
  std::vector<WholeState> states;
  // The registry's key files (the attribution client's state lives in one): a value set per save;
  // a start sets another value of the key, as the client's start records its run.
  states.push_back({"registry",
                    [](const fs::path& folder, std::uint64_t value) {
                      platform::registry::RegistryHive hive(folder / "hive");
                      return hive.setString(soakRegistryKey, "Counter", std::to_string(value) + " " + bulkFor(value)) ==
                             platform::win32::success;
                    },
                    [](const fs::path& folder) {
                      platform::registry::RegistryHive hive(folder / "hive");
                      std::uint32_t starts = 0;
                      (void)hive.getDword(soakRegistryKey, "Starts", starts);
                      (void)hive.setDword(soakRegistryKey, "Starts", starts + 1);
                    },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      platform::registry::RegistryHive hive(folder / "hive");
                      std::string text;
                      const auto error = hive.getString(soakRegistryKey, "Counter", text);
                      if (error == platform::win32::fileNotFound) return std::nullopt;
                      const auto value = digitsValue(std::string_view(text).substr(0, text.find(' ')));
                      if (error != platform::win32::success || !value ||
                          text != std::to_string(*value) + " " + bulkFor(*value)) {
                        problem = "the registry key no longer reads (error " + std::to_string(error) + ")";
                        return std::nullopt;
                      }
                      return value;
                    },
                    ".tmp"});
  // The widget's anchor on its monitor, written at every drag end; the next runtime's placement
  // service reads it back. One large scripted monitor holds the value in the anchor's position.
  states.push_back({"widget-anchors",
                    [](const fs::path& folder, std::uint64_t value) {
                      const SoakWidgetDesktop desktop;
                      WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                              makeWindowsWidgetMonitorProvider(),
                                                              platform::registry::RegistryHive(folder / "hive"));
                      placement.rememberPlacement(soakWidgetBounds(value));
                      placement.reloadAnchors();
                      return placement.hasSavedAnchors();
                    },
                    [](const fs::path&) {},
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      const SoakWidgetDesktop desktop;
                      WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                              makeWindowsWidgetMonitorProvider(),
                                                              platform::registry::RegistryHive(folder / "hive"));
                      if (!placement.hasSavedAnchors()) return std::nullopt;
                      const WidgetBounds b = placement.restorePlacement({153, 48}).bounds;
                      const std::int64_t x = b.x - 8, y = b.y - 8;
                      if (x < 0 || y < 0 || x >= soakWidgetSpan || y >= soakWidgetSpan || b.width != 153) {
                        problem = "the widget anchor no longer reads";
                        return std::nullopt;
                      }
                      return static_cast<std::uint64_t>(y) * soakWidgetSpan + static_cast<std::uint64_t>(x);
                    },
                    ".tmp"});
  // The personal dictionary's cache file, written as the session's worker writes it; the next
  // session's start clears what a killed write left and reads the file.
  states.push_back({"dictionary-cache",
                    [](const fs::path& folder, std::uint64_t value) {
                      const fs::path file = folder / "Dictionary" / "v1" / "soak" / "snapshot.json";
                      try {
                        const auto temporary =
                            writeDictionaryTemporary(file, 1, serializeDictionaryCache(soakDictionary(value), "soak"));
                        commitDictionaryTemporary(temporary, file);
                        return true;
                      } catch (DictionaryError) {
                        return false;
                      }
                    },
                    [](const fs::path& folder) {
                      removeAbandonedDictionaryTemporaries(folder / "Dictionary" / "v1" / "soak" / "snapshot.json");
                    },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      const fs::path file = folder / "Dictionary" / "v1" / "soak" / "snapshot.json";
                      if (!fs::exists(file)) return std::nullopt;
                      const auto content = readDictionaryCache(file, "soak");
                      if (!content || content->entries.size() != 1) {
                        problem = "snapshot.json no longer loads";
                        return std::nullopt;
                      }
                      const auto value = static_cast<std::uint64_t>(content->entries[0].count);
                      if (!(content->entries[0] == soakDictionary(value).entries[0])) {
                        problem = "snapshot.json holds another entry than was written";
                        return std::nullopt;
                      }
                      return value;
                    },
                    ".tmp"});
  // The shell's state files, replaced through the platform's durable replace.
  states.push_back({"startup-files",
                    [](const fs::path& folder, std::uint64_t value) {
                      const std::string text = nlohmann::json{{"counter", value}, {"bulk", bulkFor(value)}}.dump();
                      writeStateFile(folder, "launcher-state.json", text);
                      // The writer says nothing of a failure: read back what it wrote.
                      std::ifstream in(folder / "launcher-state.json", std::ios::binary);
                      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text;
                    },
                    [](const fs::path& folder) { removeAbandonedStateFileTemporaries(folder); },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      std::ifstream in(folder / "launcher-state.json", std::ios::binary);
                      if (!in) return std::nullopt;
                      const auto document = nlohmann::json::parse(in, nullptr, false);
                      const auto counter = document.is_object() ? document.find("counter") : document.end();
                      if (counter == document.end() || !counter->is_number_unsigned() ||
                          document != nlohmann::json{{"counter", counter->get<std::uint64_t>()},
                                                     {"bulk", bulkFor(counter->get<std::uint64_t>())}}) {
                        problem = "launcher-state.json no longer loads";
                        return std::nullopt;
                      }
                      return counter->get<std::uint64_t>();
                    },
                    ".tmp"});
  // The hang monitor's report, replaced through the platform's durable replace; the monitor's
  // start clears what a killed replace left.
  states.push_back(
      {"hang-report",
       [](const fs::path& folder, std::uint64_t value) {
         return platform::fs::replaceFileDurably(folder / "native-hang.json",
                                                 hangReportJson(static_cast<std::int64_t>(value), 4242, 7)) ==
                platform::win32::success;
       },
       [](const fs::path& folder) { platform::fs::removeAbandonedReplaceTemporaries(folder / "native-hang.json"); },
       [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
         std::ifstream in(folder / "native-hang.json", std::ios::binary);
         if (!in) return std::nullopt;
         const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
         const auto document = nlohmann::json::parse(text, nullptr, false);
         const auto elapsed = document.is_object() ? document.find("elapsedMilliseconds") : document.end();
         if (elapsed == document.end() || !elapsed->is_number_unsigned() ||
             text != hangReportJson(elapsed->get<std::int64_t>(), 4242, 7)) {
           problem = "native-hang.json no longer loads";
           return std::nullopt;
         }
         return elapsed->get<std::uint64_t>();
       },
       ".tmp"});
  // The tone-share inbox: a receipt recorded per save, the newest last in its preference file.
  states.push_back({"tone-share-inbox",
                    [](const fs::path& folder, std::uint64_t value) {
                      ToneShareInbox inbox(folder, "soak");
                      char code[16];
                      std::snprintf(code, sizeof code, "S%07llu", static_cast<unsigned long long>(value % 10000000));
                      return inbox.record("account-soak", ToneShareLink{code, "v" + std::to_string(value)}) &&
                             !inbox.lastSaveFailed();
                    },
                    [](const fs::path&) {},
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      ToneShareInbox inbox(folder, "soak");
                      if (inbox.receipts().empty()) {
                        if (fs::exists(inbox.filePath())) problem = "the tone-share inbox no longer loads";
                        return std::nullopt;
                      }
                      const auto& name = inbox.receipts().back().link.name;
                      const auto value = digitsValue(std::string_view(name).substr(1));
                      if (!value) problem = "the newest tone-share receipt is not one the soak recorded";
                      return value;
                    },
                    ".tmp."});
  // A clipboard picture, written through "image.tmp" and moved over the last one; the store's
  // first load clears a temporary a kill left.
  states.push_back({"clipboard-images",
                    [](const fs::path& folder, std::uint64_t value) {
                      ClipboardStore store(folder, {});
                      const std::string bytes = std::to_string(value) + " " + bulkFor(value);
                      store.writeImage(soakClipId(0), bytes);
                      // The store says nothing of a failure: read back what it wrote.
                      std::ifstream in(folder / (soakClipId(0) + ".image"), std::ios::binary);
                      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes;
                    },
                    [](const fs::path& folder) { ClipboardStore(folder, {}).load(); },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      std::ifstream in(folder / (soakClipId(0) + ".image"), std::ios::binary);
                      if (!in) return std::nullopt;
                      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                      const auto value = digitsValue(std::string_view(text).substr(0, text.find(' ')));
                      if (!value || text != std::to_string(*value) + " " + bulkFor(*value)) {
                        problem = "the clipboard picture is not whole";
                        return std::nullopt;
                      }
                      return value;
                    },
                    ".tmp"});
  return states;
}

}  // namespace

std::vector<std::unique_ptr<SoakWriter>> makeWholeStateWriters() {
  std::vector<std::unique_ptr<SoakWriter>> writers;
  for (auto& state : wholeStates()) writers.push_back(std::make_unique<WholeStateWriter>(std::move(state)));
  return writers;
}
std::unique_ptr<SoakWriter> makeInstallerSavedFailureWriter() {
  return std::make_unique<InstallerSavedFailureWriter>();
}

}  // namespace murmurquill::soak
