// The installation window drawn to PNG files (scripts/render): a download in progress, a failed
// download with its three buttons, the update the launcher shows, an installed state, and a
// failure in Portuguese and in Chinese, each in the light, dark and high-contrast themes at
// scales 1 and 2, through the real window over a scripted service; every picture is checked and
// the findings go to "mq_installation_view_render.report.json".
//
//   mq_installation_view_render <folder>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/InstallationView/InstallationView.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace fs = std::filesystem;
namespace mq = murmurquill;
namespace winmsg = mq::platform::winmsg;
using namespace mq::launcher;

namespace {

// Answers each snapshot() with the one state it was built with and ignores the window's commands,
// so a picture's state depends on its scene alone and cannot move on while it is drawn.
class FixedService final : public IInstallationService {
 public:
  explicit FixedService(InstallationSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  void start() override {}
  void cancel() override {}
  InstallationSnapshot snapshot() override { return snapshot_; }
  void openApplication() override {}
  void openFullInstallerDownload() override {}

 private:
  InstallationSnapshot snapshot_;
};

// `name` begins the picture's file name and `language` picks the window's texts, so scenes sharing
// a snapshot can differ in language alone.
struct Scene {
  const char* name;
  const char* language;
  InstallationSnapshot snapshot;
};

// The registry values the window is to find. High contrast is a setting apart from light and dark,
// hence its own field.
struct Theme {
  const char* name;
  std::uint32_t appsUseLightTheme;
  bool highContrast;
};

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_installation_view_render",
                                                              .usage = "usage: mq_installation_view_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path hiveRoot = out / ".installation-view-hive";
    // An earlier run that threw skipped the removal at the end; its values must not reach this
    // run's pictures.
    fs::remove_all(hiveRoot);
    mq::platform::registry::RegistryHive hive(hiveRoot);

    namespace st = installationStage;
    // 6 scenes in 3 themes at 2 scales make 36 pictures.
    const Scene scenes[] = {
        {"installation-download", "en-US", {st::downloading, 512, 1024, "", false, false, 0}},
        {"installation-download-failed", "en-US", {st::failed, 0, 0, "download_failed", false, false, 0}},
        {"installation-update", "en-US", {st::installing, 0, 0, "", false, true, 0}},
        {"installation-installed", "en-US", {st::installed, 0, 0, "", false, false, 0}},
        {"installation-failed-pt-BR", "pt-BR", {st::failed, 0, 0, "download_failed", false, false, 0}},
        {"installation-failed-zh-Hans", "zh-Hans", {st::failed, 0, 0, "download_failed", false, false, 0}},
    };
    const Theme themes[] = {{"light", 1, false}, {"dark", 0, false}, {"contrast", 1, true}};

    nlohmann::json pictures = nlohmann::json::array();
    std::size_t defects = 0;
    for (const auto& scene : scenes) {
      for (const auto& theme : themes) {
        hive.setDword("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme",
                      theme.appsUseLightTheme);
        // `|` binds tighter than `?:`, so this writes 0x7F with high contrast and 0x7E without;
        // only the lowest bit differs. Both values are written for every theme, so the contrast
        // theme of one scene leaves nothing behind for the light theme of the next.
        hive.setDword("Control Panel\\Accessibility\\HighContrast", "Flags", theme.highContrast ? 0x7E | 1 : 0x7E);
        for (const int scale : {1, 2}) {
          // Both controls are made anew for each picture and declared before the view, so they
          // outlive it: locals are destroyed in reverse order.
          winmsg::MonitorsTestControl monitors;
          winmsg::NativeWindowsTestControl windows;
          const std::uint32_t dpi = 96u * static_cast<std::uint32_t>(scale);
          // All sizes grow with the dpi, so the desktop keeps its logical size: scale 2 gives 3840
          // x 2160 pixels at 192 dpi, with a work area 2080 high.
          monitors.setMonitors({{{0, 0, 1920 * scale, 1080 * scale}, {0, 0, 1920 * scale, 1040 * scale}, u"", dpi}});
          FixedService service(scene.snapshot);
          InstallationViewOptions options;
          options.hive = hive;
          InstallationView view(service, installationTexts(scene.language), std::move(options));
          if (!view.open(nullptr)) throw std::runtime_error("the installation window could not be created");
          // The dpi belongs to a window, so it can be set only once open() has made one.
          windows.setDpi(view.window(), dpi);
          const auto rect = winmsg::getWindowRect(view.window());
          // This is WM_DPICHANGED, which tells the open window of its new dpi. The first argument
          // holds the dpi in both 16-bit halves, 0x00C000C0 for 192; the second is the address of
          // the suggested rectangle, here the window's present one, so `rect` must live through
          // the call.
          winmsg::sendMessage(view.window(), 0x02E0, (static_cast<std::uint64_t>(dpi) << 16) | dpi,
                              reinterpret_cast<std::int64_t>(&*rect));
          // One tick's worth of the marquee, so an indeterminate bar shows its moving part.
          const InstallationPicture picture = view.picture(400);
          const std::string file = std::string(scene.name) + "-" + theme.name + "@" + std::to_string(scale) + "x.png";
          paintInstallationPng(picture, out / file);
          // The check takes the same picture that was just painted, so its findings belong to that
          // PNG, which is written before any defect is reported.
          const auto found = checkInstallationPicture(picture);
          std::cout << (out / file).string() << "\n";
          nlohmann::json list = nlohmann::json::array();
          for (const auto& defect : found) {
            std::cout << "  " << mq::platform::winui::describePageDefect(defect) << "\n";
            list.push_back({{"check", std::string(mq::platform::winui::pageDefectKindName(defect.kind))},
                            {"element", defect.element},
                            {"path", defect.path},
                            {"detail", defect.detail}});
          }
          std::cout << "  " << found.size() << " defects\n";
          defects += found.size();
          pictures.push_back({{"picture", file}, {"theme", theme.name}, {"scale", scale}, {"defects", list}});
        }
      }
    }
    fs::remove_all(hiveRoot);
    const fs::path report = out / "mq_installation_view_render.report.json";
    std::ofstream file(report);
    file << nlohmann::json{{"program", "mq_installation_view_render"}, {"pictures", pictures}}.dump(2) << "\n";
    // A stream that could not open its file is already in a failed state, so this one test covers
    // the opening as well as the writing.
    if (!file) throw std::runtime_error("the report could not be written");
    std::cout << "mq_installation_view_render: " << pictures.size() << " pictures, " << defects << " defects\n";
    // Defects do not change the exit code: they are in the report and the printed total, and a
    // caller that wants to fail on them has to read one of these.
    return 0;
  } catch (const std::exception& e) {
    // An exception ends the whole run at the picture it came from: the PNG files already written
    // stay, but one thrown while drawing leaves this run without a report.
    std::cerr << "mq_installation_view_render: " << e.what() << "\n";
    return 1;
  }
}
