#pragma once
// The entry illustrations the entry pages share (sign-in page, onboarding page), decoded once into
// one holder by `loadArtwork` and then bound by the views. The pages only read it; until the
// loader has finished they show their own stand-ins.
//
// Contract
// 1. UI thread only: the holder is created, written and read there. The loader reads and decodes
//    files on another thread and returns to the UI thread's queue before it touches the holder.
// 2. Each asset is loaded under its own guard: a raster picture that cannot be read or decoded
//    sets its `failed` flag and leaves its source empty; a vector picture that cannot be loaded
//    shows the packaged broken-image icon. The others still load. `loaded` turns true once every
//    asset was tried.
// 3. One load at a time per holder: a second `loadArtwork` while one runs waits for that one, and
//    on a loaded holder it completes on a later turn of the queue without reading anything.
// 4. An error that is not a failure of one asset (memory exhausted, a bug) ends the load with that
//    error; `loaded` stays false.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/winui/Media.h"
#include "platform/winui/SoftwareBitmapSource.h"

namespace murmurquill::entryVisuals {

// The raster pictures by index, as the pages name them.
enum ArtworkImage : std::size_t {
  firstBackground = 0,
  secondBackground = 1,
  languagesPicture = 2,
  defaultKeyPicture = 3,
  defaultKeyPressedPicture = 4,
  signInIllustration = 5,
};
inline constexpr std::size_t artworkImageCount = 6;

// Paths relative to the asset folder, written with "/" (the loader applies the local separator).
inline constexpr std::array<std::string_view, artworkImageCount> artworkImagePaths = {
    "Illustrations/Onboarding/onboarding-bg-1.png", "Illustrations/Onboarding/onboarding-bg-2.png",
    "Illustrations/Onboarding/languages.png",       "Illustrations/Onboarding/onboarding-alt.png",
    "Illustrations/Onboarding/alt-selected.png",    "Illustrations/Authentication/voice-to-writing-illustration.png"};
inline constexpr std::string_view avatarPath = "Illustrations/Onboarding/avatar.svg";
inline constexpr std::string_view sparklePath = "Icons/Status/sparkle.svg";
inline constexpr std::u16string_view brokenImageUri = u"ms-appx:///assets/Icons/Status/broken-image.svg";

// Told on the UI thread when a load has ended: null once every asset was tried, else the error
// that ended it early.
using ArtworkLoadCompleted = std::function<void(std::exception_ptr error)>;
// Runs a piece of file and decoding work away from the UI thread. The default starts a thread for
// it; tests may run it where they choose. The default's thread is detached: it holds only its
// file's path, the queue's handle and a weak reference to the loader, so nothing it touches can be
// freed under it, and it ends once its one file is read and the result posted (a queue that has
// shut down drops it).
using ArtworkBackgroundRunner = std::function<void(std::function<void()> work)>;

struct EntryArtwork {
  EntryArtwork();

  std::array<std::shared_ptr<const platform::winui::SoftwareBitmap>, artworkImageCount> images;
  std::array<std::shared_ptr<platform::winui::SoftwareBitmapSource>, artworkImageCount> sources;
  std::array<std::int32_t, artworkImageCount> pixelWidths{};
  std::array<bool, artworkImageCount> failed{};
  std::shared_ptr<platform::winui::SvgImageSource> avatar;
  std::shared_ptr<platform::winui::SvgImageSource> sparkle;
  bool loaded = false;

  // The loader's own bookkeeping: whether a load runs, who waits for it, and the running load
  // (kept here so that it ends with the holder, on the UI thread).
  bool loading = false;
  std::vector<ArtworkLoadCompleted> waiting;
  std::shared_ptr<void> activeLoader;
};

// Loads every asset into `artwork` from `assetRoot` (used as given when not empty; otherwise the
// "assets" folder beside the running executable). Call on the UI thread; `completed` runs there.
void loadArtwork(const std::shared_ptr<EntryArtwork>& artwork, const std::filesystem::path& assetRoot,
                 ArtworkLoadCompleted completed, ArtworkBackgroundRunner runner = {});

}  // namespace murmurquill::entryVisuals
