#include "Views/Shared/EntryVisuals/EntryArtwork.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/core/Errors.h"
#include "platform/core/Thread.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Streams.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::entryVisuals {
namespace {

namespace winui = platform::winui;
namespace hr = platform::hr;

constexpr std::size_t vectorCount = 2;

// What the work away from the UI thread hands back for one asset.
struct AssetRead {
  std::shared_ptr<const winui::SoftwareBitmap> bitmap;  // raster pictures
  std::string bytes;                                    // vector pictures
  bool failed = false;                                  // the asset could not be read or decoded
  std::exception_ptr error;                             // anything else: ends the load
};

std::filesystem::path assetPath(const std::filesystem::path& root, std::string_view relative) {
  // A relative path that carries a root replaces the asset root, as joining paths does.
  return root / std::filesystem::path(relative).make_preferred();
}

std::string readFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw winui::hresult_error(hr::fileNotFound, u"File not found");
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) {
    throw winui::hresult_error(hr::accessDenied, u"File not readable");
  }
  return bytes;
}

class Loader : public std::enable_shared_from_this<Loader> {
 public:
  Loader(const std::shared_ptr<EntryArtwork>& artwork, std::filesystem::path root, winui::DispatcherQueue queue,
         ArtworkBackgroundRunner runner)
      : artwork_(artwork), root_(std::move(root)), queue_(std::move(queue)), runner_(std::move(runner)) {}

  void step(std::size_t index) {
    auto artwork = artwork_.lock();
    if (!artwork) return;
    if (index == artworkImageCount + vectorCount) {
      artwork->loaded = true;
      finish(nullptr);
      return;
    }
    const bool raster = index < artworkImageCount;
    auto path = assetPath(root_, raster                       ? artworkImagePaths[index]
                                 : index == artworkImageCount ? avatarPath
                                                              : sparklePath);
    // The work holds the loader only weakly: the holder keeps it, so the loader and the pictures
    // it writes to are released on the UI thread, never by a worker.
    std::weak_ptr<Loader> weak = shared_from_this();
    auto work = [weak, queue = queue_, index, raster, path = std::move(path)] {
      auto read = std::make_shared<AssetRead>();
      try {
        read->bytes = readFile(path);
        if (raster) {
          auto bitmap = winui::SoftwareBitmap::decodePremultiplied(
              std::span(reinterpret_cast<const std::uint8_t*>(read->bytes.data()), read->bytes.size()));
          // The file's bytes wait with the pixels for the UI thread: let them go now.
          read->bytes.clear();
          read->bytes.shrink_to_fit();
          if (!bitmap) throw winui::hresult_error(winui::imagingComponentNotFound, u"Not a picture");
          read->bitmap = std::make_shared<const winui::SoftwareBitmap>(std::move(*bitmap));
        }
      } catch (const winui::hresult_error&) {
        read->failed = true;
      } catch (const std::filesystem::filesystem_error&) {
        read->failed = true;
      } catch (...) {
        read->error = std::current_exception();
      }
      // Once the queue has shut down the window is gone and nobody waits for the pictures.
      queue.tryEnqueue([weak, index, read] {
        if (auto self = weak.lock()) self->arrived(index, *read);
      });
    };
    try {
      runner_(std::move(work));
    } catch (...) {
      // No thread to read on (the system refused one): the load cannot go on.
      finish(std::current_exception());
    }
  }

 private:
  void arrived(std::size_t index, AssetRead& read) {
    auto artwork = artwork_.lock();
    if (!artwork) return;
    if (read.error) {
      finish(read.error);
      return;
    }
    std::weak_ptr<Loader> weak = shared_from_this();
    try {
      if (index < artworkImageCount) {
        if (read.failed) {
          artwork->failed[index] = true;
          step(index + 1);
          return;
        }
        artwork->pixelWidths[index] = read.bitmap->pixelWidth;
        artwork->images[index] = read.bitmap;
        artwork->sources[index]->setBitmapAsync(read.bitmap, [weak, index](platform::hresult result) {
          auto self = weak.lock();
          if (!self) return;
          if (auto holder = self->artwork_.lock(); holder && platform::failed(result)) holder->failed[index] = true;
          self->step(index + 1);
        });
        return;
      }
      auto& source = index == artworkImageCount ? artwork->avatar : artwork->sparkle;
      if (read.failed) {
        showBroken(*source);
        step(index + 1);
        return;
      }
      auto stream = std::make_shared<winui::InMemoryRandomAccessStream>();
      stream->write(read.bytes);
      stream->seek(0);
      std::weak_ptr<winui::SvgImageSource> weakSource = source;
      source->setSourceAsync(stream, [weak, index, weakSource](winui::SvgImageSourceLoadStatus status) {
        if (status != winui::SvgImageSourceLoadStatus::Success) {
          if (auto s = weakSource.lock()) showBroken(*s);
        }
        if (auto self = weak.lock()) self->step(index + 1);
      });
    } catch (const winui::hresult_error&) {
      if (index < artworkImageCount) {
        artwork->failed[index] = true;
      } else {
        showBroken(index == artworkImageCount ? *artwork->avatar : *artwork->sparkle);
      }
      step(index + 1);
    } catch (...) {
      finish(std::current_exception());
    }
  }

  static void showBroken(winui::SvgImageSource& source) { source.setUriSource(std::u16string(brokenImageUri)); }

  void finish(std::exception_ptr error) {
    auto artwork = artwork_.lock();
    if (!artwork) return;
    artwork->loading = false;
    auto waiting = std::exchange(artwork->waiting, {});
    // The holder lets go of this loader; the caller's reference keeps it until it returns.
    auto self = std::exchange(artwork->activeLoader, nullptr);
    for (auto& completed : waiting) {
      if (completed) completed(error);
    }
  }

  std::weak_ptr<EntryArtwork> artwork_;
  std::filesystem::path root_;
  winui::DispatcherQueue queue_;
  ArtworkBackgroundRunner runner_;
};

}  // namespace

EntryArtwork::EntryArtwork() {
  for (auto& source : sources) source = std::make_shared<winui::SoftwareBitmapSource>();
  avatar = std::make_shared<winui::SvgImageSource>();
  sparkle = std::make_shared<winui::SvgImageSource>();
}

void loadArtwork(const std::shared_ptr<EntryArtwork>& artwork, const std::filesystem::path& assetRoot,
                 ArtworkLoadCompleted completed, ArtworkBackgroundRunner runner) {
  if (!artwork) throw winui::hresult_invalid_argument(u"An artwork holder is required");
  auto queue = winui::DispatcherQueue::getForCurrentThread();
  if (!queue) throw winui::hresult_error(hr::illegalMethodCall, u"No dispatcher queue on this thread");
  if (artwork->loaded) {
    queue.tryEnqueue([completed = std::move(completed)] {
      if (completed) completed(nullptr);
    });
    return;
  }
  artwork->waiting.push_back(std::move(completed));
  if (artwork->loading) return;
  artwork->loading = true;
  if (!runner) {
    runner = [](std::function<void()> work) {
      // Nobody waits for the pictures (the pages show stand-ins until they arrive): the window's
      // first frames come first.
      platform::startThread(platform::ThreadRole::worker, [work = std::move(work)] {
        platform::lowerCurrentThreadPriority();
        work();
      }).detach();
    };
  }
  std::filesystem::path root = assetRoot.empty() ? winui::packageFolder() / "assets" : assetRoot;
  auto loader = std::make_shared<Loader>(artwork, std::move(root), queue, std::move(runner));
  artwork->activeLoader = loader;
  loader->step(0);
}

}  // namespace murmurquill::entryVisuals
