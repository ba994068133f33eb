/*
 * Exercises the path from a program to its icon: finding the desktop entry, picking the theme's
 * picture, drawing it, and parsing a theme's index. The tests that touch files build them in a
 * ScopedDesktopDataFolder, which points the environment at a temporary folder and turns the
 * desktop source on for its lifetime. It has to be created before anything is looked up. Icon
 * registrations are not part of it, so a test that makes one clears it itself.
 */
#include "platform/winmsg/DesktopApplications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/winmsg/AppIcons.h"
#include "platform/winmsg/DesktopApplicationsTestSupport.h"
#include "platform/winmsg/IconTheme.h"

namespace murmurquill::platform::winmsg {
namespace {

namespace fs = std::filesystem;

// Covers the order of the matching rules, the entries that must stay out, and the re-reading of a
// changed folder.
TEST(DesktopApplications, EntriesAreFoundByWindowClassThenByExecutable) {
  testing::ScopedDesktopDataFolder folder;
  // The blank in the file name makes the quotes in Exec matter: the whole path has to come back as
  // the first argument, without the quotes or the "%F" after it.
  const fs::path program = folder.data() / "bin" / "my editor";
  testing::ScopedDesktopDataFolder::writeText(program, "#!/bin/sh\n");
  folder.writeEntry("org.example.Editor.desktop",
                    "[Desktop Entry]\nType=Application\nName=Example Editor\nIcon=example-editor\nExec=\"" +
                        program.string() + "\" %F\n");
  // The subfolder becomes part of the id, "tools-viewer". The class case pairs this entry with
  // python3 as the executable, so it passes only if the window class is used.
  folder.writeEntry("tools/viewer.desktop",
                    "[Desktop Entry]\nType=Application\nName=Viewer\nIcon=viewer\nStartupWMClass=PicViewer\n"
                    "Exec=/opt/viewer/bin/view\n");
  folder.writeEntry("hidden.desktop",
                    "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nExec=/usr/bin/gone\n");
  // Has an Exec line like a real program, so its Type is what keeps it from being found.
  folder.writeEntry("link.desktop",
                    "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\nExec=/usr/bin/site\n");
  folder.writeEntry("broken.desktop", "no entry here\n");
  struct Case {
    const char* name;
    std::u16string executable;
    std::u16string windowClass;
    std::optional<std::string> id;
  } cases[] = {
      {"the window class, in other letter case", u"/usr/bin/python3", u"picviewer", "tools-viewer"},
      {"a class that is an entry's id", u"", u"ORG.EXAMPLE.EDITOR", "org.example.Editor"},
      {"the executable the entry names", program.u16string(), u"SomethingElse", "org.example.Editor"},
      {"the same file name elsewhere", u"/usr/local/bin/view", u"", "tools-viewer"},
      {"a hidden entry is not found", u"/usr/bin/gone", u"", std::nullopt},
      {"nor an entry that is no application", u"/usr/bin/site", u"", std::nullopt},
      {"a relative executable", u"view", u"", std::nullopt},
  };
  // The relative "view" shares its file name with the viewer's program and still finds nothing,
  // unlike "/usr/local/bin/view", because the file name pass needs an absolute path to start from.
  for (const auto& c : cases) {
    const auto found = desktopApplicationFor(c.executable, c.windowClass);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.name;
  }
  const auto editor = desktopApplicationFor(program.u16string(), u"");
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->name, "Example Editor");
  EXPECT_EQ(editor->iconName, "example-editor");

  // An entry installed later is found at the next look-up.
  EXPECT_FALSE(desktopApplicationFor(u"/usr/bin/late", u""));
  // The look-up just before has stored the folder's time. Adding a file moves that time, which is
  // what makes the next look-up read the entries again.
  folder.writeEntry("late.desktop", "[Desktop Entry]\nType=Application\nName=Late\nExec=/usr/bin/late\n");
  EXPECT_TRUE(desktopApplicationFor(u"/usr/bin/late", u""));

  // The index still holds the editor's entry at this point, so the empty answer comes from the
  // flag.
  setDesktopApplicationsEnabled(false);
  EXPECT_FALSE(desktopApplicationFor(program.u16string(), u"")) << "nothing is looked up while the source is off";
}

// Follows executableIcon through to drawn pixels for a PNG and an SVG. The programs need not
// exist, since the entries can be found by file name alone.
TEST(DesktopApplications, IconsComeFromTheThemeAndAreDrawnAtTheRequestedSize) {
  testing::ScopedDesktopDataFolder folder;
  folder.writeEntry("png.desktop", "[Desktop Entry]\nType=Application\nName=P\nIcon=mq-png\nExec=/usr/bin/mq-png\n");
  folder.writeEntry("svg.desktop", "[Desktop Entry]\nType=Application\nName=S\nIcon=mq-svg\nExec=/usr/bin/mq-svg\n");
  folder.writeEntry("none.desktop", "[Desktop Entry]\nType=Application\nName=N\nIcon=mq-none\nExec=/usr/bin/mq-none\n");
  // One flat colour, so shrinking 48 pixels to 20 leaves the expected value unchanged whichever
  // way the pixels are sampled or blended.
  folder.writePngIcon("icons/hicolor/48x48/apps/mq-png.png", 48, {0x20, 0x40, 0xC0, 0xFF});
  testing::ScopedDesktopDataFolder::writeText(
      folder.data() / "icons" / "hicolor" / "scalable" / "apps" / "mq-svg.svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#00ff00"/></svg>)");

  const auto png = executableIcon(u"/usr/bin/mq-png", 20);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 20);
  ASSERT_EQ(png->bgra.size(), 20u * 20u * 4u);
  // Pixel 210 is row 10, column 10 of the 20 wide image (10 * 20 + 10), well away from the edges.
  EXPECT_EQ(std::vector<std::uint8_t>(png->bgra.begin() + 4 * 210, png->bgra.begin() + 4 * 211),
            (std::vector<std::uint8_t>{0x20, 0x40, 0xC0, 0xFF}));
  const auto svg = executableIcon(u"/usr/bin/mq-svg", 30);
  ASSERT_TRUE(svg);
  ASSERT_EQ(svg->width, 30);
  // Pixel 465 is row 15, column 15 at 30 wide (15 * 30 + 15). The green "#00ff00" reads 00 FF 00
  // FF in BGRA order.
  EXPECT_EQ(std::vector<std::uint8_t>(svg->bgra.begin() + 4 * 465, svg->bgra.begin() + 4 * 466),
            (std::vector<std::uint8_t>{0x00, 0xFF, 0x00, 0xFF}));
  // Here the entry is found and the picture is not; for the unknown program below there is no
  // entry at all.
  EXPECT_FALSE(executableIcon(u"/usr/bin/mq-none", 20)) << "an entry whose icon no theme holds";
  EXPECT_FALSE(executableIcon(u"/usr/bin/unknown", 20));

  // A registered icon still comes first.
  registerExecutableIcon(u"/usr/bin/mq-png", IconImage{1, 1, {1, 2, 3, 4}});
  // The single source pixel fills the whole 16 x 16 image, so its first byte is the registered 1
  // and not the PNG's 0x20.
  EXPECT_EQ(executableIcon(u"/usr/bin/mq-png", 16)->bgra[0], 1);
  // The table is process-wide and outlives the folder, so the registration would otherwise reach
  // later tests.
  clearApplicationIcons();
}

TEST(IconTheme, LookUpFollowsSizesInheritanceAndRefusesPathsOutOfTheFolders) {
  testing::ScopedDesktopDataFolder folder;
  const fs::path icons = folder.data() / "icons";
  testing::ScopedDesktopDataFolder::writeText(
      icons / "Mine" / "index.theme",
      "[Icon Theme]\nInherits=Middle\nDirectories=16x16/apps\n[16x16/apps]\nSize=16\nType=Fixed\n");
  // Middle names Mine as a parent in turn, so the search must cope with a cycle and still get to
  // hicolor.
  testing::ScopedDesktopDataFolder::writeText(
      icons / "Middle" / "index.theme",
      "[Icon Theme]\nInherits=Mine,hicolor\nDirectories=32x32/apps\n[32x32/apps]\nSize=32\nType=Fixed\n");
  // The contents are a bare "x" because findIconFile is asked for paths and nothing is drawn. Icon
  // "a" exists in both Mine and hicolor, to show that the theme's 16 pixel file wins even when 48
  // is asked for.
  for (const char* file :
       {"Mine/16x16/apps/a.png", "Middle/32x32/apps/b.png", "hicolor/48x48/apps/a.png", "hicolor/48x48/apps/c.png"}) {
    testing::ScopedDesktopDataFolder::writeText(icons / file, "x");
  }
  testing::ScopedDesktopDataFolder::writeText(folder.data() / "pixmaps" / "d.png", "x");
  // Lies beside the icons and pixmaps folders, not inside them: a relative name must not reach it,
  // while its absolute path is accepted.
  testing::ScopedDesktopDataFolder::writeText(folder.data() / "secret.png", "x");
  const std::vector<fs::path> bases = {icons};
  const std::vector<fs::path> pixmaps = {folder.data() / "pixmaps"};
  struct Case {
    const char* name;
    std::string icon;
    int size;
    std::optional<fs::path> file;
  } cases[] = {
      {"the theme's own size", "a", 16, icons / "Mine/16x16/apps/a.png"},
      {"the nearest size in the theme before a better one below it", "a", 48, icons / "Mine/16x16/apps/a.png"},
      {"an inherited theme, its cycle back ignored", "b", 20, icons / "Middle/32x32/apps/b.png"},
      {"hicolor last among themes", "c", 20, icons / "hicolor/48x48/apps/c.png"},
      {"the unthemed pictures", "d", 20, folder.data() / "pixmaps/d.png"},
      {"a name leading out of the folders", "../../secret", 20, std::nullopt},
      {"a name with a folder", "apps/a", 16, std::nullopt},
      {"an absolute file", (folder.data() / "secret.png").string(), 20, folder.data() / "secret.png"},
      {"nothing anywhere", "zzz", 20, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findIconFile(c.icon, c.size, "Mine", bases, pixmaps), c.file) << c.name;
}

// The directories kept are a, c and e, in that order, with the scaled list after the plain one;
// the indexes 0, 1 and 2 below refer to them.
TEST(IconTheme, IndexFilesKeepOnlyUsableDirectories) {
  const auto index = parseIconThemeIndex(
      "[Icon Theme]\nInherits=Adwaita, hicolor\nDirectories=a,b,c,d,a\nScaledDirectories=e\n"
      "[a]\nSize=24\nType=Fixed\n[b]\nSize=x\n[c]\nSize=64\nMinSize=8\nMaxSize=256\nType=Scalable\n"
      "[e]\nSize=16\nScale=2\n");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->inherits, (std::vector<std::string>{"Adwaita", "hicolor"}));
  ASSERT_EQ(index->directories.size(), 3u) << "b has no size, d no group, a is listed twice";
  EXPECT_EQ(index->directories[0].type, IconThemeDirectory::Type::fixed);
  EXPECT_EQ(index->directories[1].maxSize, 256);
  EXPECT_EQ(index->directories[2].scale, 2);
  // Group e gives no Type, so this checks the default.
  EXPECT_EQ(index->directories[2].type, IconThemeDirectory::Type::threshold);
  // Well-formed groups are not enough: without an "[Icon Theme]" group there is no index.
  EXPECT_FALSE(parseIconThemeIndex("[Other]\nDirectories=a\n"));
  EXPECT_FALSE(parseIconThemeIndex("garbage"));
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
