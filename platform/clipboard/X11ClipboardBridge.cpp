#include "platform/clipboard/X11ClipboardBridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardHolder.h"
#include "platform/clipboard/ForeignOwnerWindow.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionFiles.h"
#include "platform/clipboard/X11SelectionText.h"
#include "platform/core/Utf.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::clipboard {

namespace {

using namespace std::chrono_literals;

// Silence of an X owner between two pieces after which a read gives up.
constexpr auto ownerSilenceLimit = 2s;

// The largest target taken from another client: the largest block the clipboard's readers take
// anywhere (an image); and what one copy may bring in all, a few such targets. A copy is read
// target by target as the clipboard asks, so these bound the memory one copy holds here.
constexpr std::size_t targetByteLimit = 10000000;
constexpr std::size_t copyByteLimit = 4 * targetByteLimit;
// A password manager's hint is one short word.
constexpr std::size_t hintByteLimit = 64;

// The text targets CF_UNICODETEXT stands for, the one it is read from first.
constexpr std::array<std::string_view, 3> textTargets{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};

// Targets that ask the owner to do something or describe the selection rather than hold a
// representation of the copy; TEXT is the owner's choice among the text targets it lists anyway.
bool isConventionTarget(std::string_view name) {
  for (std::string_view meta : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                "INSERT_PROPERTY", "TEXT", "LENGTH", "CLIENT_WINDOW"}) {
    if (name == meta) return true;
  }
  return false;
}

// A target's name as a log field: another client chose it, so nothing in it may break the line.
std::string loggedName(std::string_view name) {
  std::string out(name.substr(0, 128));
  for (char& c : out) {
    if (c <= ' ' || c > '~') c = '_';
  }
  return out;
}

std::mutex noticesMutex;
std::function<void(const std::string&)> bridgeNotices;

void notice(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(noticesMutex);
    sink = bridgeNotices;
  }
  if (sink) sink(line);
}

std::vector<std::byte> bytesOf(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

// How long the desktop's clipboard manager may take to save a copy, and the holder to take one
// over, as the process ends.
constexpr auto managerSaveLimit = 5s;
constexpr auto holderTakeOverLimit = 3s;

std::mutex holderProgramMutex;
std::optional<std::filesystem::path> holderProgram;  // unset: beside the executable

std::filesystem::path chosenHolderProgram() {
  std::lock_guard lock(holderProgramMutex);
  return holderProgram ? *holderProgram : defaultClipboardHolderProgram();
}

// Opens the clipboard for the bridge's window, waiting briefly while another thread has it open.
bool openForBridge(WindowId window) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (openClipboard(window)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

class X11ClipboardBridge {
 public:
  explicit X11ClipboardBridge(std::shared_ptr<X11Selection> selection, bool desktopSelection = false)
      : selection_(std::move(selection)), holder_(chosenHolderProgram(), desktopSelection) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = platform::startThread(platform::ThreadRole::window, [this, &ready] {
      queue_ = winmsg::MessageQueue::forCurrentThread();
      window_ = createForeignOwnerWindow(
          u"X11SelectionBridge", [this](WindowId, std::uint32_t message, std::uint64_t wParam) -> std::intptr_t {
            if (message == wmRenderFormat) render(static_cast<Format>(wParam));
            return 0;
          });
      listener_ = addClipboardListener([this] { exportClipboard(); });
      // The selection's thread calls a copy of the listener outside its lock, so a call may still
      // run once the listener was taken back at the end: the copy keeps the queue it posts to
      // alive (an item posted then is never run, and goes with the queue).
      selection_->setOwnerListener([this, queue = queue_](std::uint32_t owner, bool ours) {
        if (owner == 0 || ours) return;
        queue->post([this] { importSelection(true); });
      });
      ready.set_value();
      while (!stopping_.load()) queue_->waitAndDispatch(std::chrono::hours(24));
      selection_->setOwnerListener({});
      listener_.reset();
      window_.reset();
    });
    started.wait();
    // A copy made before the bridge started is on the display already.
    if (selection_->owner() != 0 && !selection_->ownedByUs()) queue_->post([this] { importSelection(false); });
  }

  ~X11ClipboardBridge() {
    stopping_ = true;
    queue_->post([] {});
    thread_.join();
  }

  std::uint64_t imports() const { return imports_.load(); }

  // From any thread: contract 7's hand-over, on the bridge's thread.
  ClipboardKept keepAfterExit() {
    auto done = std::make_shared<std::promise<ClipboardKept>>();
    auto kept = done->get_future();
    queue_->post([this, done] { done->set_value(keep()); });
    // Bounded by the manager's and the holder's own limits; a thread that never gets to it keeps nothing.
    if (kept.wait_for(managerSaveLimit + holderTakeOverLimit + 10s) != std::future_status::ready) {
      return ClipboardKept::lost;
    }
    return kept.get();
  }

 private:
  // `noticed`: for a notification of another client's copy (not the copy found at the start).
  // Every representation the owner offers becomes a format of its own (the target's name,
  // registered), read from the owner when the clipboard asks for it; text and PNG also as the
  // formats the clipboard's readers know. A password manager's "secret" hint and a file manager's
  // list of files become the markers those readers check.
  void importSelection(bool noticed) {
    // Handled, whether or not its copy can be read: a later local change may replace it.
    if (noticed) ++takeoversHandled_;
    holder_.forget();  // another client's copy: nothing of ours to bring back
    const auto targets = selection_->targets(ownerSilenceLimit);
    if (!targets) return;
    const auto offers = [&](std::string_view name) {
      return std::find(targets->begin(), targets->end(), name) != targets->end();
    };
    std::map<Format, std::string> offered;                          // format -> the target it is read from when asked
    std::vector<std::pair<Format, std::vector<std::byte>>> placed;  // formats with their data now
    const Format png = registerClipboardFormat(u"PNG");
    std::string textSource;
    for (const auto name : textTargets) {
      if (textSource.empty() && offers(name)) textSource = name;
    }
    if (!textSource.empty()) offered[cfUnicodeText] = textSource;
    if (offers("image/png")) offered[png] = "image/png";
    bool secret = false;
    bool silent = false;
    std::optional<std::vector<std::u16string>> files;
    for (const auto& name : *targets) {
      if (name.empty() || isConventionTarget(name) || name == textSource || name == "image/png") continue;
      const auto wide = utf8ToUtf16(name);
      if (!wide) continue;
      const Format format = registerClipboardFormat(*wide);
      // Names are told apart without regard to case, as registered formats are: a target that
      // meets one taken already (or the picture's own format) adds nothing of its own.
      if (format == 0 || format == png || offered.count(format) != 0) continue;
      {
        std::lock_guard lock(mutex_);
        targetFormats_[format] = name;
      }
      const bool hint = name == "x-kde-passwordManagerHint";
      const bool uriList = name == "text/uri-list";
      const bool gnomeFiles = name == "x-special/gnome-copied-files";
      if (!hint && !uriList && !gnomeFiles) {
        offered[format] = name;
        continue;
      }
      // Read now: whether the copy is a secret or files decides how it is offered.
      X11Selection::ReadEnd end = X11Selection::ReadEnd::silent;
      std::optional<std::vector<std::byte>> bytes;
      // An owner that does not answer is not waited for again for this copy.
      if (!silent) bytes = selection_->read(name, ownerSilenceLimit, hint ? hintByteLimit : targetByteLimit, &end);
      if (end == X11Selection::ReadEnd::silent) silent = true;
      if (end == X11Selection::ReadEnd::overLimit) {
        notice("stage=clipboard_import result=over_budget target=" + loggedName(name));
      }
      if (hint) {
        // A password manager's hint that cannot be read is taken for its only value: the copy
        // stays out of history rather than a secret going in.
        secret = secret || !bytes ||
                 std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == "secret";
      } else if (bytes) {
        auto paths = copiedFilePaths(*bytes, gnomeFiles ? UriListKind::gnomeCopiedFiles : UriListKind::uriList);
        if (paths && !files) files = std::move(paths);
      } else if (gnomeFiles && !files) {
        files.emplace();  // a file manager's own list, unread: files all the same
      }
      if (bytes) {
        placed.emplace_back(format, std::move(*bytes));
      } else {
        offered[format] = name;
      }
    }
    // As a password manager marks its copies on the clipboard: kept out of history and sync.
    if (secret)
      placed.emplace_back(registerClipboardFormat(u"ExcludeClipboardContentFromMonitorProcessing"),
                          std::vector<std::byte>{});
    if (files) placed.emplace_back(cfHDrop, dropFilesBlock(*files));
    if (!openForBridge(window_->id())) return;
    emptyClipboard();
    for (const auto& [format, target] : offered) setClipboardData(format, nullptr);
    for (auto& [format, bytes] : placed) {
      auto block = std::make_shared<Data>();
      block->bytes = std::move(bytes);
      setClipboardData(format, std::move(block));
    }
    {
      std::lock_guard lock(mutex_);
      offered_ = std::move(offered);
      copyBytes_ = 0;
      ownerSilent_ = silent;
    }
    closeClipboard();
    ++imports_;
  }

  void render(Format format) {
    std::string target;
    std::size_t limit = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = offered_.find(format);
      // An owner that fell silent once is not waited for again for the same copy: a hung
      // application offering many targets would otherwise hold every capture for each of them.
      if (it == offered_.end() || ownerSilent_) return;
      target = it->second;
      limit = std::min(targetByteLimit, copyByteLimit - copyBytes_);
    }
    X11Selection::ReadEnd end{};
    const auto bytes = selection_->read(target, ownerSilenceLimit, limit, &end);
    if (end == X11Selection::ReadEnd::silent) {
      std::lock_guard lock(mutex_);
      ownerSilent_ = true;  // renders and imports both run on this thread: still this copy's owner
      return;
    }
    if (end == X11Selection::ReadEnd::overLimit) {
      // Left out of the clipboard (it reads as without data); the rest of the copy stays.
      notice("stage=clipboard_import result=over_budget target=" + loggedName(target) +
             " limit=" + std::to_string(limit));
      return;
    }
    if (!bytes) return;
    {
      std::lock_guard lock(mutex_);
      if (offered_.count(format) == 0) return;  // another copy came in meanwhile
      copyBytes_ += std::min(bytes->size(), copyByteLimit - copyBytes_);
    }
    auto block = std::make_shared<Data>();
    if (format == cfUnicodeText) {
      auto text = unicodeTextBlockFromUtf8(*bytes);
      if (!text) return;  // not UTF-8: the format reads as without data
      block->bytes = std::move(*text);
    } else {
      block->bytes = *bytes;
    }
    setClipboardData(format, std::move(block));
  }

  void exportClipboard() {
    if (clipboardOwner() == window_->id()) return;  // our own import
    if (!openForBridge(window_->id())) return;
    const std::uint32_t sequence = clipboardSequenceNumber();
    const bool text = isClipboardFormatAvailable(cfUnicodeText);
    // Every format that stands for a target goes back under that target with its bytes, as
    // another client's copy captured before a paste and put back after it.
    X11Selection::Targets targets = targetsOfFormats(false);
    // The text as it stands, for the holder, unless it is a staged text not rendered yet.
    const bool textPending = text && isClipboardFormatDelayed(cfUnicodeText);
    const std::optional<std::string> textNow = renderedText();
    closeClipboard();
    // The text is read only when a client asks for it: a text offered for delayed rendering then
    // reaches its owner as that client's request, never as one of ours. A text target the copy
    // brought with bytes of its own keeps them.
    std::vector<std::string> deferred;
    if (text) {
      for (const auto name : textTargets) {
        if (targets.count(std::string(name)) == 0) deferred.emplace_back(name);
      }
    }
    bool published = true;
    auto held = textPending ? std::nullopt : std::optional<X11Selection::Targets>(targets);
    if (held && textNow) {
      for (const auto& name : deferred) (*held)[name] = bytesOf(*textNow);
    }
    if (!targets.empty() || !deferred.empty()) {
      // Only over the copies this content replaced: a client that copied since then (its notice
      // still queued behind this export) keeps the selection, and its copy is taken in next,
      // rather than a late export of ours (the user's earlier copy put back after a paste)
      // taking the selection from it.
      published = selection_->own(
          std::move(targets), std::move(deferred),
          [sequence](std::string_view, std::uint32_t requestor) { return renderTextFor(sequence, requestor); },
          takeoversHandled_);
    } else if (selection_->ownedByUs() && selection_->foreignTakeovers() <= takeoversHandled_) {
      // An empty clipboard (an empty copy put back): nobody offers anything, rather than our
      // earlier content answering no request.
      selection_->release();
    }
    // What the display now holds of ours outlives us; a staged text, or nothing, must not come back.
    if (published && held && !held->empty() && selection_->ownedByUs()) {
      if (!holder_.hold(*held) && !holderUnavailableTold_) {
        holderUnavailableTold_ = true;
        notice("stage=clipboard_keep result=holder_unavailable");
      }
    } else {
      holder_.forget();
    }
    {
      std::lock_guard lock(mutex_);
      exported_ = Export{sequence, published};
    }
    exportedChanged_.notify_all();
  }

 public:
  bool awaitExport(std::uint32_t sequenceNumber, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (clipboardSequenceNumber() != sequenceNumber) return false;  // replaced on the clipboard itself
      if (exported_.sequence == sequenceNumber) return exported_.published;
      // Another change replaced the content before it was exported: it is no longer on offer.
      if (exported_.sequence != 0 && exported_.sequence > sequenceNumber) return false;
      if (exportedChanged_.wait_until(lock, deadline) == std::cv_status::timeout) {
        return exported_.sequence == sequenceNumber && exported_.published;
      }
    }
  }

 private:
  // On the selection's event thread, for a client's request: the clipboard's text while it still
  // holds what was exported, read through an opener that stands for the requesting process.
  static std::optional<std::vector<std::byte>> renderTextFor(std::uint32_t sequence, std::uint32_t requestor) {
    auto opener = createForeignOwnerWindow(
        u"X11SelectionRequestor", [](WindowId, std::uint32_t, std::uint64_t) -> std::intptr_t { return 0; }, requestor);
    if (!opener || !openForBridge(opener->id())) return std::nullopt;
    std::optional<std::vector<std::byte>> bytes;
    if (clipboardSequenceNumber() == sequence && isClipboardFormatAvailable(cfUnicodeText)) {
      if (const auto data = getClipboardData(cfUnicodeText)) {
        if (const auto text = utf8FromUnicodeTextBlock(data->bytes)) bytes = bytesOf(*text);
      }
    }
    closeClipboard();
    return bytes;
  }

  // With the clipboard open: the bytes of every format that stands for a target ("PNG" and the
  // formats registered for targets), under that target; `renderedOnly` leaves out a format still
  // offered for delayed rendering rather than have it rendered.
  X11Selection::Targets targetsOfFormats(bool renderedOnly) {
    X11Selection::Targets targets;
    const Format png = registerClipboardFormat(u"PNG");
    std::map<Format, std::string> named;
    {
      std::lock_guard lock(mutex_);
      named = targetFormats_;
    }
    for (Format format = enumClipboardFormats(0); format != 0; format = enumClipboardFormats(format)) {
      std::string target;
      if (format == png) {
        target = "image/png";
      } else if (auto it = named.find(format); it != named.end()) {
        target = it->second;
      } else {
        continue;
      }
      if (renderedOnly && isClipboardFormatDelayed(format)) continue;
      if (const auto data = getClipboardData(format)) targets[target] = data->bytes;
    }
    return targets;
  }

  // With the clipboard open: its text as UTF-8, unless there is none or it is a staged text not
  // rendered yet (reading that would count as a request of the paste's text).
  static std::optional<std::string> renderedText() {
    if (!isClipboardFormatAvailable(cfUnicodeText) || isClipboardFormatDelayed(cfUnicodeText)) return std::nullopt;
    const auto data = getClipboardData(cfUnicodeText);
    return data ? utf8FromUnicodeTextBlock(data->bytes) : std::nullopt;
  }

  // On the bridge's thread: the copy we own, as it stands, to another keeper.
  ClipboardKept keep() {
    if (!selection_->ownedByUs()) {
      holder_.close();
      return ClipboardKept::notOurs;
    }
    if (selection_->saveToClipboardManager(managerSaveLimit) == X11Selection::ManagerSave::saved) {
      holder_.forget();
      holder_.close();
      return ClipboardKept::clipboardManager;
    }
    // The content as it stands now: a text the clipboard service rendered as it ended included.
    X11Selection::Targets targets;
    if (openForBridge(window_->id())) {
      targets = targetsOfFormats(true);
      if (const auto text = renderedText()) {
        for (const auto name : textTargets) targets.try_emplace(std::string(name), bytesOf(*text));
      }
      closeClipboard();
    }
    if (targets.empty()) {
      holder_.close();
      return ClipboardKept::nothing;
    }
    const bool held = holder_.hold(targets) && holder_.takeOver(holderTakeOverLimit);
    return held ? ClipboardKept::holder : ClipboardKept::lost;
  }

  std::shared_ptr<X11Selection> selection_;
  ClipboardHolder holder_;  // the bridge's thread only
  bool holderUnavailableTold_ = false;
  std::shared_ptr<winmsg::MessageQueue> queue_;
  std::unique_ptr<OwnerWindow> window_;
  std::unique_ptr<ClipboardListener> listener_;
  std::mutex mutex_;
  std::map<Format, std::string> offered_;        // the current import's delayed formats
  std::size_t copyBytes_ = 0;                    // what the current import's renders brought in
  bool ownerSilent_ = false;                     // the current import's owner fell silent on a read
  std::map<Format, std::string> targetFormats_;  // every format registered for a target
  struct Export {
    std::uint32_t sequence = 0;
    bool published = false;
  };
  Export exported_;  // the last clipboard content offered on the display, under mutex_
  std::condition_variable exportedChanged_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> imports_{0};
  std::uint64_t takeoversHandled_ = 0;  // other clients' copies taken in (or tried); the bridge's thread only
  std::thread thread_;
};

namespace {

std::mutex activeBridgeMutex;
X11ClipboardBridge* activeBridge = nullptr;  // the bridge of the process or of a test's scope

void setActiveBridge(X11ClipboardBridge* bridge) {
  std::lock_guard lock(activeBridgeMutex);
  activeBridge = bridge;
}

}  // namespace

void setClipboardBridgeNotices(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(noticesMutex);
  bridgeNotices = std::move(sink);
}

void setClipboardHolderProgram(std::filesystem::path program) {
  std::lock_guard lock(holderProgramMutex);
  holderProgram = std::move(program);
}

ClipboardKept keepClipboardAfterExit() {
  std::lock_guard lock(activeBridgeMutex);
  const ClipboardKept kept = activeBridge ? activeBridge->keepAfterExit() : ClipboardKept::nothing;
  constexpr const char* names[] = {"nothing", "not_ours", "clipboard_manager", "holder", "lost"};
  notice(std::string("stage=clipboard_keep result=") + names[static_cast<int>(kept)]);
  return kept;
}

bool awaitClipboardOnDisplay(std::uint32_t sequenceNumber, std::chrono::milliseconds limit) {
  std::lock_guard lock(activeBridgeMutex);
  if (!activeBridge) return true;
  return activeBridge->awaitExport(sequenceNumber, limit);
}

namespace {
std::mutex preferredSelectionMutex;
std::shared_ptr<X11Selection> preferredSelection;
}  // namespace

void preferClipboardSelection(std::shared_ptr<X11Selection> selection) {
  std::lock_guard lock(preferredSelectionMutex);
  preferredSelection = std::move(selection);
}

ClipboardBackend chooseClipboardBackend() {
  static const ClipboardBackend chosen = [] {
    std::shared_ptr<X11Selection> selection;
    {
      std::lock_guard lock(preferredSelectionMutex);
      selection = preferredSelection;
    }
    const bool preferred = selection != nullptr;
    if (!selection) selection = X11Selection::connect();
    if (!selection) return ClipboardBackend::scripted;
    static X11ClipboardBridge* bridge = new X11ClipboardBridge(std::move(selection), preferred);  // for the process's life
    setActiveBridge(bridge);
    return preferred ? ClipboardBackend::desktopSelection : ClipboardBackend::x11;
  }();
  return chosen;
}

ScopedX11Clipboard::ScopedX11Clipboard(std::shared_ptr<X11Selection> selection)
    : bridge_(std::make_unique<X11ClipboardBridge>(std::move(selection))) {
  setActiveBridge(bridge_.get());
}

ScopedX11Clipboard::~ScopedX11Clipboard() { setActiveBridge(nullptr); }

std::uint64_t ScopedX11Clipboard::imports() const { return bridge_->imports(); }

}  // namespace murmurquill::platform::clipboard
