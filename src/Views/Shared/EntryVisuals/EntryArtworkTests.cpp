/*
 * Runs loadArtwork on folders of generated pictures and checks what ends up in the holder and what
 * the completion callback hears. The shared helper runs file work inside the runner call, so no
 * second thread is involved; results still pass through the fixture's UI queue, and a load moves
 * on only while a test drains it. Tests about threads, a released holder or a failing runner pass
 * their own runner and call loadArtwork directly.
 */
#include "Views/Shared/EntryVisuals/EntryArtwork.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/imaging/ImagingTestSupport.h"
#include "platform/winui/AppPackage.h"

namespace murmurquill::entryVisuals {
namespace {

namespace winui = platform::winui;
namespace fs = std::filesystem;

constexpr const char* smallSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4' fill='red'/></svg>";

class EntryArtworkTest : public winUI::testing::KitFixture {
 protected:
  // A folder of small pictures under every asset path, each `index + 2` pixels wide.
  fs::path smallAssets(const std::string& name) {
    const fs::path folder = scratch.path() / name;
    // The widths all differ (picture 0 is 2 wide, picture 5 is 7), so a result stored under the
    // wrong index shows up in pixelWidths.
    for (std::size_t i = 0; i < artworkImageCount; ++i) {
      write(folder / fs::path(artworkImagePaths[i]),
            platform::imaging::testing::solidPng(static_cast<std::uint32_t>(i + 2), 3));
    }
    write(folder / fs::path(avatarPath), smallSvg);
    write(folder / fs::path(sparklePath), smallSvg);
    return folder;
  }
  static void write(const fs::path& path, const std::string& bytes) {
    // An ofstream does not create folders, and the asset paths are nested.
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a load reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Loads with the file work run in place, then lets the UI queue finish the load.
  std::shared_ptr<EntryArtwork> load(const fs::path& assetRoot) {
    auto artwork = std::make_shared<EntryArtwork>();
    loadArtwork(
        artwork, assetRoot, [this](std::exception_ptr error) { endings.push_back(error); }, inPlace());
    // The call above has read only the first asset. Draining the queue delivers that result, which
    // starts the next read, and so on until the completion has run.
    ui.queue().runUntilIdle();
    return artwork;
  }
  // The returned runner captures the fixture and adds to `runs`, which keeps counting across all
  // loads of one test.
  ArtworkBackgroundRunner inPlace() {
    return [this](std::function<void()> work) {
      ++runs;
      work();
    };
  }

  // The image pointer alone proves too little: the loader sets it before the source reports its
  // result, and a failure there sets the flag afterwards.
  static bool shown(const EntryArtwork& artwork, std::size_t i) {
    return !artwork.failed[i] && artwork.images[i] && artwork.sources[i]->decoded();
  }
  static bool broken(const winui::SvgImageSource& source) { return source.uriSource() == brokenImageUri; }

  winUI::testing::KitTempFolder scratch;
  // One entry per completion call; a null entry means that every asset was tried.
  std::vector<std::exception_ptr> endings;
  int runs = 0;
};

TEST_F(EntryArtworkTest, AMissingAssetFolderFailsEveryPictureAndStillFinishes) {
  auto artwork = load(scratch.path() / "nowhere");
  for (std::size_t i = 0; i < artworkImageCount; ++i) {
    EXPECT_TRUE(artwork->failed[i]) << i;
    EXPECT_FALSE(artwork->sources[i]->decoded()) << i;
    // The widths start at zero and are written only after a successful read.
    EXPECT_EQ(artwork->pixelWidths[i], 0) << i;
  }
  EXPECT_TRUE(broken(*artwork->avatar));
  EXPECT_TRUE(broken(*artwork->sparkle));
  EXPECT_TRUE(artwork->loaded);
  ASSERT_EQ(endings.size(), 1u);
  // Missing files count as failures of single assets, so even when all of them fail the load ends
  // without an error.
  EXPECT_FALSE(endings[0]);
}

TEST_F(EntryArtworkTest, OnePictureThatCannotBeLoadedFailsAlone) {
  enum class Fault { missing, notAPicture, aFolder };
  for (std::size_t bad = 0; bad < artworkImageCount; ++bad) {
    for (Fault fault : {Fault::missing, Fault::notAPicture, Fault::aFolder}) {
      SCOPED_TRACE(testing::Message() << "picture " << bad << ", fault " << static_cast<int>(fault));
      // Each of the 18 combinations gets its own folder, such as "set2_1" for picture 2 with the
      // notAPicture fault, so no damage carries over to the next load.
      const fs::path root = smallAssets("set" + std::to_string(bad) + "_" + std::to_string(static_cast<int>(fault)));
      const fs::path victim = root / fs::path(artworkImagePaths[bad]);
      // The file has to go first in every case: a directory cannot be created where a file of that
      // name stands.
      fs::remove(victim);
      if (fault == Fault::notAPicture) write(victim, "not a picture at all");
      // A folder exists but is not a regular file, so the loader rejects it before trying to open
      // it.
      if (fault == Fault::aFolder) fs::create_directories(victim);
      auto artwork = load(root);
      for (std::size_t i = 0; i < artworkImageCount; ++i) {
        if (i == bad) {
          EXPECT_TRUE(artwork->failed[i]);
          EXPECT_FALSE(artwork->sources[i]->decoded());
          EXPECT_FALSE(artwork->images[i]);
        } else {
          EXPECT_TRUE(shown(*artwork, i)) << i;
          // The neighbours keep their own widths, which shows that a failure does not shift later
          // results into other slots.
          EXPECT_EQ(artwork->pixelWidths[i], static_cast<std::int32_t>(i + 2)) << i;
        }
      }
      EXPECT_FALSE(broken(*artwork->avatar));
      EXPECT_TRUE(artwork->avatar->decoded());
      EXPECT_TRUE(artwork->sparkle->decoded());
      EXPECT_TRUE(artwork->loaded);
    }
  }
}

TEST_F(EntryArtworkTest, AVectorPictureThatCannotBeLoadedShowsTheBrokenImageAlone) {
  struct Case {
    std::string_view path;
    bool remove;
  };
  for (const Case& c :
       {Case{avatarPath, true}, Case{avatarPath, false}, Case{sparklePath, true}, Case{sparklePath, false}}) {
    SCOPED_TRACE(std::string(c.path) + (c.remove ? " missing" : " not an SVG"));
    const fs::path root = smallAssets(std::string(c.path == avatarPath ? "a" : "s") + (c.remove ? "1" : "2"));
    fs::remove(root / fs::path(c.path));
    // This file reads without trouble, since the worker does not check vector bytes. The failure
    // arises only once the source is given them, a different route from that of a missing file.
    if (!c.remove) write(root / fs::path(c.path), "<svg");
    auto artwork = load(root);
    auto& failing = c.path == avatarPath ? *artwork->avatar : *artwork->sparkle;
    auto& other = c.path == avatarPath ? *artwork->sparkle : *artwork->avatar;
    EXPECT_TRUE(broken(failing));
    EXPECT_FALSE(broken(other));
    EXPECT_TRUE(other.decoded());
    for (std::size_t i = 0; i < artworkImageCount; ++i) EXPECT_TRUE(shown(*artwork, i)) << i;
    EXPECT_TRUE(artwork->loaded);
  }
}

TEST_F(EntryArtworkTest, AGivenAssetRootIsUsedAsItStandsAndNoRootMeansThePackagedAssets) {
  // A root holding the pictures one folder down, under "assets", is not the folder they are in.
  const fs::path parent = scratch.path() / "parent";
  fs::create_directories(parent);
  // Moves the whole tree, so the pictures now exist only under parent/assets.
  fs::rename(smallAssets("inner"), parent / "assets");
  auto nested = load(parent);
  for (std::size_t i = 0; i < artworkImageCount; ++i) EXPECT_TRUE(nested->failed[i]) << i;

  // The same files load once the root is their own folder, so the failures above came from the
  // root alone.
  auto direct = load(parent / "assets");
  for (std::size_t i = 0; i < artworkImageCount; ++i) EXPECT_TRUE(shown(*direct, i)) << i;

  // Without a root: the "assets" folder of the package, which holds the drawn pictures at the
  // sizes the entry pages show them at twice their size.
  auto packaged = load({});
  // In index order: 880 belongs to defaultKeyPicture and 198 to defaultKeyPressedPicture.
  // Packaging a picture of another width means changing its entry here.
  const std::array<std::int32_t, artworkImageCount> widths = {1016, 1016, 1016, 880, 198, 1016};
  for (std::size_t i = 0; i < artworkImageCount; ++i) {
    EXPECT_TRUE(shown(*packaged, i)) << artworkImagePaths[i];
    EXPECT_EQ(packaged->pixelWidths[i], widths[i]) << artworkImagePaths[i];
  }
  EXPECT_TRUE(packaged->avatar->decoded());
  EXPECT_TRUE(packaged->sparkle->decoded());
  EXPECT_EQ(packaged->images[defaultKeyPicture]->pixelHeight, 640);
  EXPECT_EQ(packaged->images[defaultKeyPressedPicture]->pixelHeight, 192);
}

TEST_F(EntryArtworkTest, PixelsArePremultiplied) {
  const fs::path root = smallAssets("alpha");
  // Alpha 0x80, red 0xff, green 0x80, blue 0x40. The half-transparent alpha makes premultiplied
  // and plain values differ.
  write(root / fs::path(artworkImagePaths[0]), platform::imaging::testing::solidPng(2, 2, 0x80ff8040U));
  auto artwork = load(root);
  // Stops the test here on failure, because the next line dereferences the image.
  ASSERT_TRUE(shown(*artwork, 0));
  const auto px = artwork->images[0]->bytes();
  EXPECT_EQ(px[3], 0x80);
  // Blue comes first in memory: (64 * 128 + 127) / 255 gives 32, where plain pixels would hold 64.
  // Red, at byte 2, becomes 128 instead of 255.
  EXPECT_EQ(px[0], (0x40 * 0x80 + 127) / 255);
  EXPECT_EQ(px[2], (0xff * 0x80 + 127) / 255);
}

TEST_F(EntryArtworkTest, ASecondLoadWaitsForTheFirstAndALoadedHolderIsNotReadAgain) {
  const fs::path root = smallAssets("once");
  auto artwork = std::make_shared<EntryArtwork>();
  std::vector<std::string> heard;
  loadArtwork(
      artwork, root, [&](std::exception_ptr) { heard.push_back("first"); }, inPlace());
  // The first asset has been read by now, but its result still sits in the queue, so the holder
  // counts as loading. This call only adds its callback to the waiting list, and its runner goes
  // unused.
  loadArtwork(
      artwork, root, [&](std::exception_ptr) { heard.push_back("second"); }, inPlace());
  EXPECT_TRUE(heard.empty());
  ui.queue().runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
  // Six raster and two vector pictures.
  EXPECT_EQ(runs, 8) << "each asset read once";

  loadArtwork(
      artwork, root, [&](std::exception_ptr error) { heard.push_back(error ? "error" : "again"); }, inPlace());
  EXPECT_EQ(heard.size(), 2u) << "completes on a later turn, not inside the call";
  ui.queue().runUntilIdle();
  EXPECT_EQ(heard.back(), "again");
  EXPECT_EQ(runs, 8);
}

TEST_F(EntryArtworkTest, FilesAreReadAwayFromTheUiThreadAndTheHolderWrittenOnIt) {
  const fs::path root = smallAssets("threads");
  auto artwork = std::make_shared<EntryArtwork>();
  std::vector<std::thread> workers;
  std::vector<std::thread::id> workerIds;
  bool ended = false;
  bool endedOnUi = false;
  loadArtwork(
      artwork, root,
      [&](std::exception_ptr) {
        ended = true;
        endedOnUi = winui::DispatcherQueue::getForCurrentThread().hasThreadAccess();
      },
      [&](std::function<void()> work) { workers.emplace_back(std::move(work)); });
  // Each asset's work is started only once the one before it has reached the holder.
  while (!ended) {
    // Without a new worker nothing would ever set `ended`, and the loop would spin forever.
    ASSERT_FALSE(workers.empty()) << "the load stalled";
    for (auto& worker : workers) {
      // Taken before the join: a joined thread reports an empty id, which would satisfy the
      // comparison below whatever thread had done the work.
      workerIds.push_back(worker.get_id());
      worker.join();
    }
    // Must come before the queue is drained, since draining makes the runner add the next worker
    // to this vector.
    workers.clear();
    ui.queue().runUntilIdle();
  }
  EXPECT_EQ(workerIds.size(), 8u);
  for (auto id : workerIds) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(endedOnUi);
  for (std::size_t i = 0; i < artworkImageCount; ++i) EXPECT_TRUE(shown(*artwork, i)) << i;
  EXPECT_TRUE(artwork->loaded);
}

TEST_F(EntryArtworkTest, AHolderReleasedDuringItsLoadTakesTheLoadWithIt) {
  const fs::path root = smallAssets("released");
  auto artwork = std::make_shared<EntryArtwork>();
  std::weak_ptr<EntryArtwork> watch = artwork;
  std::vector<std::function<void()>> reads;
  bool ended = false;
  loadArtwork(
      artwork, root, [&](std::exception_ptr) { ended = true; },
      [&](std::function<void()> work) { reads.push_back(std::move(work)); });
  // The holder owns the running loader, so this releases both.
  artwork.reset();
  EXPECT_TRUE(watch.expired()) << "the running load does not keep the holder";
  ASSERT_EQ(reads.size(), 1u);
  // The work carries its own path and queue handle, so it can still read and post; the posted
  // callback then finds the loader gone and does nothing.
  reads.front()();  // the worker finishes its file after the holder has gone
  reads.clear();
  ui.queue().runUntilIdle();
  // The waiting callbacks went with the holder, so a caller that drops it mid-load hears nothing,
  // not even an error.
  EXPECT_FALSE(ended);
}

TEST_F(EntryArtworkTest, AFailureThatIsNoAssetsFaultEndsTheLoadWithoutMarkingItLoaded) {
  const fs::path root = smallAssets("bug");
  auto artwork = std::make_shared<EntryArtwork>();
  std::exception_ptr ending;
  int calls = 0;
  loadArtwork(
      artwork, root, [&](std::exception_ptr error) { ending = error; },
      [&](std::function<void()> work) {
        // The third call is for picture 2. The loader catches the exception around its runner call
        // and ends the load with it.
        if (++calls == 3) throw std::bad_alloc();
        work();
      });
  ui.queue().runUntilIdle();
  EXPECT_TRUE(ending);
  EXPECT_FALSE(artwork->loaded);
  EXPECT_TRUE(shown(*artwork, 0));
  EXPECT_TRUE(shown(*artwork, 1));
  // Picture 2 was never read, so it is neither failed nor shown; the flag is for assets that were
  // tried.
  EXPECT_FALSE(artwork->failed[2]);
}

}  // namespace
}  // namespace murmurquill::entryVisuals
