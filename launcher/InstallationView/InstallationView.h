#pragma once
// The installation window: brand, status, detail, progress bar, up to three buttons and a close
// glyph, derived from the service's latest snapshot at every 100 ms tick. Closing it in a running
// stage only hides it (the work goes on); a final stage or a finished snapshot destroys it. Other
// processes find it by the class "MurmurQuillInstallation" and bring it forward with WM_APP + 42.
//
// Everything runs on the thread that calls `run` (or `open` and `pump`); the service's calls come
// from that thread. Ticks come from the thread's message queue, so they follow the platform
// clock (manual time in tests).
//
// Where a display shows our native windows (platform/winmsg/NativeWindowHost.h), each tick's
// picture that differs from the last one shown is handed to it as the window's frame, and a left
// click released over a visible button or the close glyph is that control's command.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher/InstallationView/InstallationDisplay.h"
#include "launcher/InstallationView/InstallationPainting.h"
#include "launcher/InstallationView/InstallationService.h"
#include "launcher/InstallationView/InstallationTexts.h"
#include "platform/registry/Registry.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::launcher {

inline constexpr std::u16string_view installationWindowClass = u"MurmurQuillInstallation";
inline constexpr std::uint32_t installationBringForwardMessage = 0x8000 + 42;
inline constexpr std::uint32_t installationTickMs = 100;

namespace installationCommand {
inline constexpr std::int32_t primary = 1;
inline constexpr std::int32_t secondary = 2;
inline constexpr std::int32_t download = 3;
inline constexpr std::int32_t closeGlyph = 4;
}  // namespace installationCommand

// Where the window's theme comes from: the current user's "AppsUseLightTheme" (missing: light)
// and the high-contrast flag (bit 0 of "Control Panel\Accessibility\HighContrast" "Flags").
InstallationTheme readInstallationTheme(const platform::registry::RegistryHive& hive, const SystemColours& system = {});

struct InstallationViewOptions {
  // The hive the theme is read from; the current user's when empty.
  std::optional<platform::registry::RegistryHive> hive;
  // The title other processes find the window by; the display's title when empty.
  std::u16string presenceTitle;
  // Hands the foreground to a process's window as the view closes (the first visible, unowned,
  // titled top-level window of the process, restored when minimised).
  std::function<void(std::uint32_t processId)> handForeground;
  SystemColours systemColours;
};

// What the child controls hold, as the window shows them.
struct InstallationControls {
  std::u16string status, detail, brand, download, close, primary, secondary;
  bool detailVisible = false;
  bool primaryVisible = false;
  bool downloadVisible = false;
  bool secondaryVisible = false;
  bool secondaryEnabled = false;
  bool marquee = false;
  std::int32_t position = 0;
  std::size_t textWrites = 0;  // window texts actually changed
  std::size_t buttonMoves = 0;
  std::size_t framesShown = 0;  // pictures handed to the display's window host
};

class InstallationView {
 public:
  using Shown = std::function<void(platform::winmsg::WindowHandle)>;

  // Keeps both and starts the service.
  InstallationView(IInstallationService& service, const InstallationTexts& texts, InstallationViewOptions options = {});
  ~InstallationView();
  InstallationView(const InstallationView&) = delete;
  InstallationView& operator=(const InstallationView&) = delete;

  // Shows the window and dispatches the thread's messages until it is gone: 0 after a normal
  // end, 1 when the window cannot be created. The thread must have no dispatcher queue yet: the
  // run makes one (WindowThreadLoop.h), without which the window would get no pointer input.
  int run(Shown shown);

  // The steps of `run`: create and show the window (false when it cannot be created), and
  // dispatch what is due now.
  bool open(Shown shown);
  void pump();

  bool isOpen() const noexcept { return window_ != 0; }
  platform::winmsg::WindowHandle window() const noexcept { return window_; }
  const InstallationDisplay& display() const noexcept { return display_; }
  const InstallationLayout& layout() const noexcept { return layout_; }
  const InstallationTheme& theme() const noexcept { return theme_; }
  const InstallationControls& controls() const noexcept { return controls_; }
  // The window as it is now, for painting.
  InstallationPicture picture(std::uint64_t tickMs = 0) const;

  struct Impl;

 private:
  std::intptr_t handle(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                       const platform::winmsg::NextProcedure& next);
  void applyTheme();
  void layOut();
  void refresh();
  void tick();
  void present();
  std::optional<std::int32_t> commandAt(std::int32_t x, std::int32_t y) const;
  void command(std::int32_t id);
  void bringForward();
  void destroyWindow();
  std::int32_t clientWidth() const;
  std::int32_t clientHeight() const;

  IInstallationService& service_;
  const InstallationTexts& texts_;
  InstallationViewOptions options_;
  Shown shown_;
  platform::winmsg::WindowHandle window_ = 0;
  std::unique_ptr<Impl> impl_;
  InstallationDisplay display_;
  InstallationLayout layout_;
  InstallationTheme theme_;
  InstallationControls controls_;
};

}  // namespace murmurquill::launcher
