// Every state file the application reads at start, damaged in the ways disks and people damage
// files: truncated at several points, filled with zeros, bit-flipped, replaced by a folder or by a
// link, made unreadable. Loading it gives that file's declared fallback, never a crash, never the
// loss of another file, and never the silent loss of the damaged file itself (it stays where it
// was or is kept aside).

#include "Reliability/CorruptStateFilesTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "App/NativeShell/Entry/StartupFiles.h"
#include "Reliability/SqliteFaultVfsTestSupport.h"
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "Services/Foundation/CrashReporting/WerPluginTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/fs/DesktopEntries.h"
#include "platform/fs/FileFaults.h"

namespace murmurquill::corruptstate {
namespace {

// ---------------------------------------------------------------------------------------------
// The damages.

struct Damage {
  const char* name;
  // Damages the file at `path` (a good copy is at `goodCopy`); answers what is expected beyond
  // the fallbacks: whether a valid file may remain.
  std::function<void(const fs::path& path, const fs::path& goodCopy)> apply;
  bool mayStayValid = false;
  bool isLink = false;
  bool emptiesFile = false;
};

std::vector<Damage> damages() {
  auto truncateAt = [](double fraction, std::ptrdiff_t offset) {
    return [fraction, offset](const fs::path& path, const fs::path&) {
      auto bytes = readBytes(path);
      auto size = static_cast<std::ptrdiff_t>(bytes.size() * fraction) + offset;
      size = std::clamp<std::ptrdiff_t>(size, 0, static_cast<std::ptrdiff_t>(bytes.size()));
      writeBytes(path, bytes.substr(0, static_cast<std::size_t>(size)));
    };
  };
  auto flipBit = [](double fraction, int bit) {
    return [fraction, bit](const fs::path& path, const fs::path&) {
      auto bytes = readBytes(path);
      if (bytes.empty()) return;
      auto at = std::min(bytes.size() - 1, static_cast<std::size_t>(bytes.size() * fraction));
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      writeBytes(path, bytes);
    };
  };
  std::vector<Damage> list;
  list.push_back({"truncated to nothing", truncateAt(0, 0), false, false, true});
  list.push_back({"truncated to one byte", truncateAt(0, 1)});
  list.push_back({"truncated at a third", truncateAt(1.0 / 3, 0)});
  list.push_back({"truncated at half", truncateAt(0.5, 0)});
  // A trailing line break or a database's unused tail may be all that goes.
  list.push_back({"missing its last byte", truncateAt(1, -1), true});
  list.push_back({"filled with zeros", [](const fs::path& path, const fs::path&) {
                    writeBytes(path, std::string(readBytes(path).size(), '\0'));
                  }});
  list.push_back({"first byte flipped", flipBit(0, 0), true});
  list.push_back({"a middle byte flipped", flipBit(0.5, 6), true});
  list.push_back({"replaced by a folder", [](const fs::path& path, const fs::path&) {
                    fs::remove(path);
                    fs::create_directory(path);
                    writeBytes(path / "inside", "x");
                  }});
  list.push_back({"replaced by a link to a good copy",
                  [](const fs::path& path, const fs::path& goodCopy) {
                    fs::remove(path);
                    fs::create_symlink(goodCopy, path);
                  },
                  true, true});
  list.push_back({"replaced by a dangling link",
                  [](const fs::path& path, const fs::path&) {
                    fs::remove(path);
                    fs::create_symlink(path.string() + ".nowhere", path);
                  },
                  false, true});
  return list;
}

// Bytes of every regular file under `folder`, except `skip` and what the load may add beside it.
std::map<fs::path, std::string> snapshotOthers(const fs::path& folder, const fs::path& skip) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (entry.path() == skip || entry.path().parent_path() == skip) continue;
    files[entry.path()] = readBytes(entry.path());
  }
  return files;
}

TEST(CorruptStateFiles, EachDamagedFileGivesItsFallbackAndNothingElseIsLost) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& file : stateFiles()) {
    SCOPED_TRACE(file.name);
    for (const auto& damage : damages()) {
      SCOPED_TRACE(damage.name);
      TempFolder temp;
      const fs::path folder = temp / "state";
      fs::create_directories(folder);
      const fs::path path = file.make(folder);
      ASSERT_FALSE(path.empty());
      ASSERT_EQ(file.load(folder), "loaded") << "the good file loads";
      // Another account's file beside it, and a file of another service in the parent.
      writeBytes(path.parent_path() / "other-account.keep", "other account's data");
      writeBytes(temp / "other-service.keep", "other service's data");
      const fs::path goodCopy = temp / "good-copy";
      fs::copy_file(path, goodCopy);

      damage.apply(path, goodCopy);
      const std::string damaged = fs::is_regular_file(fs::symlink_status(path)) ? readBytes(path) : "";
      const auto others = snapshotOthers(temp.path(), path);

      const std::string outcome = file.load(folder);
      const bool allowedValid = damage.mayStayValid && !(damage.isLink && file.refusesLinks);
      if (!(allowedValid && (outcome == "loaded" || outcome == "changed"))) {
        EXPECT_TRUE(file.fallbacks.count(outcome) != 0) << "outcome: " << outcome;
      }
      for (const auto& [other, bytes] : others) {
        if (other.string().rfind(path.string(), 0) == 0) continue;  // the file's own journal
        if (damage.isLink && other == goodCopy) continue;           // what the link stands for
        EXPECT_TRUE(readBytes(other) == bytes) << other << " changed";
      }
      if (file.liveDatabase) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "the damaged database is not removed";
      } else if (!damaged.empty() && !damage.emptiesFile) {
        // The damaged bytes stay where they were, or are kept aside beside them.
        bool kept = fs::is_regular_file(fs::symlink_status(path)) && readBytes(path) == damaged;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
          if (entry.is_regular_file() && readBytes(entry.path()) == damaged) kept = true;
        }
        EXPECT_TRUE(kept) << "the damaged file is not silently gone";
      }
    }
  }
}

// Unreadable: the file is there but cannot be opened (as root, permissions do not stop a read, so
// the refusal is injected at the file layer, and at SQLite's for the databases).
TEST(CorruptStateFiles, AnUnreadableFileGivesItsFallbackAndStaysForTheNextStart) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& file : stateFiles()) {
    SCOPED_TRACE(file.name);
    TempFolder temp;
    const fs::path folder = temp / "state";
    fs::create_directories(folder);
    const fs::path path = file.make(folder);
    const std::string good = readBytes(path);
    {
      platform::fs::ScopedFileFault denied(
          platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::accessDenied).onlyUnder(folder));
      sqlitetest::ScopedSqliteFault refused({sqlitetest::SqliteFaultKind::openRefused, folder});
      const std::string outcome = file.load(folder);
      if (file.fallbacks.count(outcome) == 0) {
        // A reader that does not go through either layer reads the file as it is.
        EXPECT_EQ(outcome, "loaded") << "outcome: " << outcome;
        EXPECT_EQ(denied.hits() + refused.hits(), 0u);
      }
    }
    if (!file.liveDatabase) {
      EXPECT_TRUE(readBytes(path) == good) << "the unreadable file is left as it was";
    }
    EXPECT_EQ(file.load(folder), "loaded") << "and loads once it can be read again";
  }
}

// ---------------------------------------------------------------------------------------------
// Crash records of the previous run: the next start imports complete records as reports and
// deletes incomplete and malformed ones. A damaged record gives no report (unless the damage left
// a valid record), never stops the import, and never costs the report of another record or a
// file outside the crash database (a record replaced by a link is not followed out of it).

TEST(CorruptStateFiles, ADamagedCrashRecordIsDroppedAndTheOtherRecordsAreStillReported) {
  constexpr const char* damagedId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  constexpr const char* otherId = "2b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const auto crashTime = static_cast<std::uint64_t>(platform::systemTimeMs() / 1000) - 60;
  const auto section = testing::recordSection(testing::sampleCrashRecord(crashTime), "2.4.1",
                                              "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef");
  const auto envelopesOf = [](const fs::path& cache, std::string_view id) {
    std::size_t count = 0;
    if (!fs::is_directory(cache)) return count;
    for (const auto& entry : fs::directory_iterator(cache)) {
      const auto name = entry.path().filename().string();
      if (name.find(id) != std::string::npos && entry.path().extension() == ".envelope") ++count;
    }
    return count;
  };
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    TempFolder temp;
    const fs::path database = temp / "native_app";
    fs::create_directories(database);
    const fs::path damaged = database / (std::string(damagedId) + ".wer");
    testing::writeFileBytes(damaged, section);
    testing::writeFileBytes(database / (std::string(otherId) + ".wer"), section);
    const fs::path goodCopy = temp / "good-copy";
    fs::copy_file(damaged, goodCopy);
    writeBytes(temp / "other-service.keep", "other service's data");

    damage.apply(damaged, goodCopy);
    const bool damagedIsFile = fs::is_regular_file(fs::symlink_status(damaged));
    const auto others = snapshotOthers(temp.path(), database);

    EXPECT_NO_THROW(importWindowsErrorReports(database, "native_app", [] { return true; }));

    EXPECT_EQ(envelopesOf(database / "cache", otherId), 1u) << "the other record is still reported";
    if (!damage.mayStayValid) {
      EXPECT_EQ(envelopesOf(database / "cache", damagedId), 0u) << "a damaged record is no report";
    }
    if (damagedIsFile) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(damaged))) << "a malformed record is deleted, not kept for ever";
    }
    for (const auto& [other, bytes] : others) {
      EXPECT_TRUE(fs::is_regular_file(other) && readBytes(other) == bytes) << other << " changed";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up files: the application writes them for the launcher and the test drivers and reads
// none of them back, so what a damaged one meets is the next start's write. It replaces the file
// whole with the new content (a link in its place is replaced, never written through); a folder in
// its place makes the write skip, and nothing else changes.

TEST(CorruptStateFiles, ADamagedStartUpFileIsReplacedWholeByTheNextStart) {
  struct StartupWrite {
    const char* name;
    std::function<void(const fs::path& root, int run)> write;
    std::function<bool(const std::string& bytes, int run)> isFrom;
  };
  const StartupWrite writes[] = {
      {"startup-stage.txt",
       [](const fs::path& root, int run) { writeStartupStage(root, "stage-" + std::to_string(run)); },
       [](const std::string& bytes, int run) { return bytes == "stage-" + std::to_string(run); }},
      {"result.json",
       [](const fs::path& root, int run) {
         writeFailureResult(root, platform::hresult(0x80004005), "run " + std::to_string(run));
       },
       [](const std::string& bytes, int run) {
         return bytes.find("\"run " + std::to_string(run) + "\"") != std::string::npos;
       }},
      {"startup-presentation.json",
       [](const fs::path& root, int run) {
         writeStateFile(root, "startup-presentation.json", "{\"run\":" + std::to_string(run) + "}");
       },
       [](const std::string& bytes, int run) { return bytes == "{\"run\":" + std::to_string(run) + "}"; }},
      // The smoke run's descriptions for its driver, rewritten on every supervision tick.
      {"auth-runtime.json",
       [](const fs::path& root, int run) {
         writeStateFile(root, "auth-runtime.json", "{\"revision\":" + std::to_string(run) + "}");
       },
       [](const std::string& bytes, int run) { return bytes == "{\"revision\":" + std::to_string(run) + "}"; }},
      {"system-result.json",
       [](const fs::path& root, int run) {
         writeStateFile(root, "system-result.json", "{\"processId\":" + std::to_string(run) + "}");
       },
       [](const std::string& bytes, int run) { return bytes == "{\"processId\":" + std::to_string(run) + "}"; }},
  };
  for (const auto& file : writes) {
    SCOPED_TRACE(file.name);
    for (const auto& damage : damages()) {
      SCOPED_TRACE(damage.name);
      TempFolder temp;
      const fs::path root = temp / "state";
      fs::create_directories(root);
      file.write(root, 1);
      const fs::path path = root / file.name;
      ASSERT_TRUE(file.isFrom(readBytes(path), 1));
      writeBytes(root / "other-state.keep", "another state file");
      const fs::path goodCopy = temp / "good-copy";
      fs::copy_file(path, goodCopy);

      damage.apply(path, goodCopy);
      const bool folder = fs::is_directory(fs::symlink_status(path));
      const auto others = snapshotOthers(temp.path(), path);

      file.write(root, 2);

      if (folder) {
        EXPECT_TRUE(fs::exists(path / "inside")) << "the write skips a folder in its place and leaves it as it is";
      } else {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "the file is a file of its own again";
        EXPECT_TRUE(file.isFrom(readBytes(path), 2)) << "with the new run's content, whole";
      }
      EXPECT_FALSE(fs::exists(path.string() + ".nowhere")) << "a dangling link is not followed";
      for (const auto& [other, bytes] : others) {
        EXPECT_TRUE(readBytes(other) == bytes) << other << " changed";
      }
      std::size_t leftovers = 0;
      for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name != file.name && name != "other-state.keep") ++leftovers;
      }
      EXPECT_EQ(leftovers, 0u) << "no temporary file is left beside it";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The start-at-login marker: an empty file beside the launcher whose presence alone says that the
// default was applied once. Nothing in it is read, so what matters of a damaged one is that the
// next start never takes it for a fresh installation and switches the entry back on after the
// user switched it off; the user's next switch repairs what it can, and never writes through a
// link or into a folder in the marker's place.

struct StartupInstallation {
  explicit StartupInstallation(const fs::path& root)
      : launcher(root / "install" / "MurmurQuill.exe"),
        marker(root / "install" / "state" / "login-startup-v1.applied"),
        hive(root / "hive") {
    fs::create_directories(marker.parent_path());
    std::ofstream(launcher) << "launcher";
    EXPECT_EQ(
        hive.setString(loginStartup::installerKey, loginStartup::installLocationValue, launcher.parent_path().string()),
        platform::win32::success);
  }
  LoginStartupState load() {
    service = WindowsLoginStartupService::create(ui, worker, launcher, hive);
    service->start();
    settle();
    return service->state();
  }
  LoginStartupState switchTo(bool enabled) {
    service->setEnabled(enabled, service->state().revision);
    settle();
    return service->state();
  }
  bool registered() {
    std::string command;
    return hive.getString(loginStartup::runKey, loginStartup::valueName, command) == platform::win32::success;
  }
  void settle() {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }

  fs::path launcher;
  fs::path marker;
  platform::registry::RegistryHive hive;
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  std::shared_ptr<WindowsLoginStartupService> service;
};

TEST(CorruptStateFiles, ADamagedStartAtLoginMarkerNeverSwitchesTheEntryBackOn) {
  struct MarkerDamage {
    const char* name;
    std::function<void(const fs::path& marker, const fs::path& goodCopy)> apply;
    std::int32_t loadStatus;  // of the next start's load
    bool repairedBySwitch;    // the user's next switch leaves an empty marker and succeeds
  };
  const MarkerDamage damages[] = {
      {"filled with text", [](const fs::path& m, const fs::path&) { writeBytes(m, "applied=yes\n"); }, 3, true},
      {"filled with zeros", [](const fs::path& m, const fs::path&) { writeBytes(m, std::string(4096, '\0')); }, 3,
       true},
      {"replaced by a folder",
       [](const fs::path& m, const fs::path&) {
         fs::remove(m);
         fs::create_directory(m);
         writeBytes(m / "inside", "x");
       },
       3, false},
      {"replaced by a link to a good copy",
       [](const fs::path& m, const fs::path& good) {
         fs::remove(m);
         fs::create_symlink(good, m);
       },
       0, true},
      {"replaced by a dangling link",
       [](const fs::path& m, const fs::path&) {
         fs::remove(m);
         fs::create_symlink(m.string() + ".nowhere", m);
       },
       3, false},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempFolder temp;
    StartupInstallation installation(temp.path());
    ASSERT_TRUE(installation.load().enabled) << "the first start switches it on";
    ASSERT_TRUE(fs::is_regular_file(installation.marker));
    ASSERT_FALSE(installation.switchTo(false).enabled) << "the user switches it off";
    ASSERT_FALSE(installation.registered());
    const fs::path goodCopy = temp / "good-copy";
    fs::copy_file(installation.marker, goodCopy);
    writeBytes(installation.marker.parent_path() / "other-state.keep", "another state file");

    damage.apply(installation.marker, goodCopy);
    const LoginStartupState next = installation.load();
    EXPECT_TRUE(next.known);
    EXPECT_EQ(next.status, damage.loadStatus);
    EXPECT_FALSE(next.enabled);
    EXPECT_FALSE(installation.registered()) << "the default never overrides the user's choice";

    const LoginStartupState switched = installation.switchTo(true);
    if (damage.repairedBySwitch) {
      EXPECT_EQ(switched.status, 0);
      EXPECT_TRUE(switched.enabled);
      EXPECT_TRUE(fs::is_regular_file(installation.marker));
      EXPECT_EQ(fs::file_size(installation.marker), 0u);
    } else {
      EXPECT_EQ(switched.status, 3) << "a marker that cannot be made stops the change";
      EXPECT_FALSE(installation.registered());
    }
    EXPECT_FALSE(fs::exists(installation.marker.string() + ".nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(readBytes(installation.marker.parent_path() / "other-state.keep"), "another state file");
    EXPECT_EQ(readBytes(goodCopy), "") << "a linked copy is not written through";
    std::size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(installation.marker.parent_path())) {
      if (entry.path().filename().string().rfind("mqs", 0) == 0) ++leftovers;
    }
    EXPECT_EQ(leftovers, 0u) << "no temporary file is left beside it";
  }
}

// The desktop session's autostart entry: the file the login itself reads. A damaged one is not the
// application's to repair: the next start reports the entry as failed (or, where the damage left
// the whole command, as the entry it still is), and neither rewrites, removes nor writes through
// it; the marker beside the launcher and other state stay as they were.
TEST(CorruptStateFiles, ADamagedAutostartEntryIsNeverRewrittenOrRemoved) {
  struct EntryDamage {
    const char* name;
    std::function<void(const fs::path& entry, const fs::path& goodCopy)> apply;
  };
  std::vector<EntryDamage> damages = {
      {"filled with zeros", [](const fs::path& e, const fs::path&) { writeBytes(e, std::string(4096, '\0')); }},
      {"replaced by a folder",
       [](const fs::path& e, const fs::path&) {
         fs::remove(e);
         fs::create_directory(e);
       }},
      {"replaced by a link to a good copy",
       [](const fs::path& e, const fs::path& good) {
         fs::remove(e);
         fs::create_symlink(good, e);
       }},
      {"replaced by a dangling link",
       [](const fs::path& e, const fs::path&) {
         fs::remove(e);
         fs::create_symlink(e.string() + ".nowhere", e);
       }},
      {"larger than an entry can be",
       [](const fs::path& e, const fs::path&) {
         writeBytes(e, readBytes(e) + "X-Pad=" + std::string(platform::fs::maxDesktopEntryBytes, 'p') + "\n");
       }},
  };
  for (const std::size_t cut : {1, 10, 20, 40, 60, 80, 100, 120, 140}) {
    damages.push_back({"truncated", [cut](const fs::path& e, const fs::path&) {
                         const std::string text = readBytes(e);
                         writeBytes(e, text.substr(0, std::min(cut, text.size())));
                       }});
  }
  for (const std::size_t bit : {3, 77, 131, 200}) {
    damages.push_back({"a flipped bit", [bit](const fs::path& e, const fs::path&) {
                         std::string text = readBytes(e);
                         if (bit / 8 < text.size()) text[bit / 8] = static_cast<char>(text[bit / 8] ^ (1 << (bit % 8)));
                         writeBytes(e, text);
                       }});
  }
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempFolder temp;
    StartupInstallation installation(temp.path());
    const fs::path autostart = temp.path() / "autostart";
    const fs::path entry = autostart / "MurmurQuill.desktop";
    const auto store = autostartEntryStore(autostart);
    installation.service = WindowsLoginStartupService::create(installation.ui, installation.worker,
                                                              installation.launcher, installation.hive, store);
    installation.service->start();
    installation.settle();
    ASSERT_TRUE(installation.service->state().enabled) << "the first start writes the entry";
    const fs::path goodCopy = temp.path() / "good-copy.desktop";
    fs::copy_file(entry, goodCopy);
    const std::string good = readBytes(goodCopy);

    damage.apply(entry, goodCopy);
    const auto linkTarget = fs::is_symlink(entry) ? std::optional(fs::read_symlink(entry)) : std::nullopt;
    const std::string damaged = fs::is_regular_file(fs::symlink_status(entry)) ? readBytes(entry) : std::string();
    auto next = WindowsLoginStartupService::create(installation.ui, installation.worker, installation.launcher,
                                                   installation.hive, store);
    next->start();
    installation.settle();
    const LoginStartupState state = next->state();
    if (state.known) {
      EXPECT_EQ(state.status, 0);
      EXPECT_TRUE(state.enabled) << "only a damage that kept the whole command reads as the entry";
    } else {
      EXPECT_EQ(state.status, 2);
    }
    next->refresh();
    installation.settle();
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry))) << "the damaged entry stays where it was";
    if (linkTarget) {
      EXPECT_EQ(fs::read_symlink(entry), *linkTarget);
    } else if (fs::is_regular_file(fs::symlink_status(entry))) {
      EXPECT_EQ(readBytes(entry), damaged);
    }
    EXPECT_EQ(readBytes(goodCopy), good) << "a linked copy is not written through";
    EXPECT_FALSE(fs::exists(entry.string() + ".nowhere")) << "a dangling link is not followed";
    EXPECT_TRUE(fs::is_regular_file(installation.marker));
  }
}

}  // namespace
}  // namespace murmurquill::corruptstate
