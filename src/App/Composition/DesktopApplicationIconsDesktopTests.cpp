// Another application on a real X display, known to the desktop by a desktop entry in a private
// data folder: the application's identity takes the entry's name, and the shell icon resolver
// draws the entry's icon from the icon theme and keeps it where the tone page looks it up.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/FocusService.h"
#include "Services/System/ShellIconResolver.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/DesktopWindows.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/winmsg/DesktopApplicationsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

struct IconReceiver {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<AppIcon> icon;
  struct Callback final : IAppIconCallback {
    explicit Callback(IconReceiver& r) : receiver(r) {}
    void onIconResolved(AppIcon icon) override {
      std::lock_guard lock(receiver.mutex);
      receiver.icon = std::move(icon);
      receiver.arrived.notify_all();
    }
    IconReceiver& receiver;
  };
  std::optional<AppIcon> wait() {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 20s, [&] { return icon.has_value(); });
    return icon;
  }
};

TEST(DesktopApplicationIcons, AProgramsDesktopEntryNamesItAndItsThemeIconIsDrawnAndKept) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  platform::testing::DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(fields.started());
  auto display = platform::input::X11Display::connect();
  ASSERT_TRUE(display);
  platform::input::ScopedX11Display realWindows(display);

  // The fields program runs as the interpreter: only its window class leads to its entry.
  platform::winmsg::testing::ScopedDesktopDataFolder folder;
  folder.writeEntry("org.example.Fields.desktop",
                    "[Desktop Entry]\nType=Application\nName=Example Fields\nIcon=org.example.Fields\n"
                    "Exec=/opt/example/fields\nStartupWMClass=DesktopFields\n");
  folder.writePngIcon("icons/hicolor/48x48/apps/org.example.Fields.png", 48, {0x10, 0x80, 0xE0, 0xFF});

  const std::u16string windowClass = platform::uia::windowClassName(fields.window());
  ASSERT_FALSE(windowClass.empty()) << "the display tells the window's class";
  const ApplicationIdentity identity = resolveApplicationIdentity(fields.window());
  ASSERT_NE(identity.processId, 0u);
  EXPECT_EQ(identity.displayName, u"Example Fields");

  ForegroundContext context;
  context.processId = identity.processId;
  context.executablePath = identity.executablePath;
  context.normalizedExecutablePath = identity.normalizedExecutablePath;
  context.window = fields.window();
  ShellIconResolver resolver;
  IconReceiver receiver;
  resolver.resolveIcon(context, {20.0f, 20.0f}, 1.5f, std::make_unique<IconReceiver::Callback>(receiver));
  const auto icon = receiver.wait();
  ASSERT_TRUE(icon) << "the resolver answered";
  ASSERT_FALSE(icon->isFallback);
  ASSERT_EQ(icon->width, 30);
  ASSERT_EQ(icon->bgra.size(), 30u * 30u * 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(icon->bgra.begin() + 4 * 465, icon->bgra.begin() + 4 * 466),
            (std::vector<std::uint8_t>{0x10, 0x80, 0xE0, 0xFF}));
  const auto kept = resolver.cachedIcon(appIdentityKey(identity));
  ASSERT_TRUE(kept) << "the tone page finds it under the application's key";
  EXPECT_EQ(kept->bgra, icon->bgra);
}

}  // namespace
}  // namespace murmurquill
