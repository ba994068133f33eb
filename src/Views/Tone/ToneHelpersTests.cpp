/*
 * Checks the App Paths lookup, the order in which a badge picks its picture, and the lifetime of
 * handlers in ElementHandlers. The registry hives live in temporary folders, thumbnails come from
 * a function that records each request, and web pictures from a fetcher the test answers by hand.
 * Counting the recorded requests is how the tests show which source was used and which was left
 * alone.
 */
#include "Views/Tone/ToneHelpers.h"

#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/imaging/ImagingTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/StorageThumbnails.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WebImages.h"

namespace murmurquill::tonepage {
namespace {

namespace winui = platform::winui;

class AppPathsTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the folder has to stay above the
  // two hives whose paths are taken from it.
  AppPathsTest() : user(folder.path() / "HKCU"), machine(folder.path() / "HKLM") {}
  // Spells the registry path out rather than asking appPathsSubkey for it, so a changed prefix
  // there makes these tests fail.
  static std::string keyOf(std::string_view file) {
    return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + std::string(file);
  }
  winUI::testing::KitTempFolder folder{"apppaths"};
  platform::registry::RegistryHive user;
  platform::registry::RegistryHive machine;
  AppPathsSources sources{&user, &machine};
};

// The last two cases pin the length limit: 200 characters are accepted although the finished file
// name has 204, and 201 are refused.
TEST_F(AppPathsTest, KeysAreCheckedAndExeIsAppendedCaseSensitively) {
  const struct {
    std::u16string key;
    std::optional<std::string> subkey;
  } cases[] = {
      {u"slack", keyOf("slack.exe")},
      {u"slack.exe", keyOf("slack.exe")},
      {u"Code.EXE", keyOf("Code.EXE.exe")},
      {u"", std::nullopt},
      {u"a:b", std::nullopt},
      {u"dir\\tool", std::nullopt},
      {u"dir/tool", std::nullopt},
      {u"what?", std::nullopt},
      {u"star*", std::nullopt},
      {u"\"quoted\"", std::nullopt},
      {u"<x>", std::nullopt},
      {u"pipe|", std::nullopt},
      {std::u16string(200, u'a'), keyOf(std::string(200, 'a') + ".exe")},
      {std::u16string(201, u'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appPathsSubkey(c.key), c.subkey) << c.key.size();
  }
}

// The same key is looked up before and after the user entry is written, which shows both the
// precedence of the user hive and that no earlier answer is remembered.
TEST_F(AppPathsTest, TheCurrentUserWinsAndTheMachineStandsIn) {
  ASSERT_EQ(machine.setString(keyOf("slack.exe"), "", "/machine/slack"), platform::win32::success);
  EXPECT_EQ(appPathsExecutable(u"slack", sources), std::filesystem::path("/machine/slack"));
  ASSERT_EQ(user.setString(keyOf("slack.exe"), "", "/user/slack"), platform::win32::success);
  EXPECT_EQ(appPathsExecutable(u"slack", sources), std::filesystem::path("/user/slack"));
  // The user hive holds a number where a string is wanted, so that read fails and the search goes
  // on to the machine hive.
  ASSERT_EQ(user.setValue(keyOf("tool.exe"), "", platform::registry::RegistryValue::fromDword(7)),
            platform::win32::success);
  ASSERT_EQ(machine.setString(keyOf("tool.exe"), "", "/machine/tool"), platform::win32::success);
  EXPECT_EQ(appPathsExecutable(u"tool", sources), std::filesystem::path("/machine/tool"))
      << "a value of another type is a failed read";
  EXPECT_EQ(appPathsExecutable(u"absent", sources), std::nullopt);
  EXPECT_EQ(appPathsExecutable(u"a:b", sources), std::nullopt);
}

// Records every thumbnail request, so a test can tell from the list whether the App Paths lookup
// reached a file.
class BadgeTest : public winUI::testing::KitFixture {
 protected:
  // Holds the badge's handlers, as the page does.
  ElementHandlers handlers;
  BadgeTest() : user(folder.path() / "HKCU"), machine(folder.path() / "HKLM") {
    winui::setThumbnailSource([this](const std::filesystem::path& file, std::uint32_t side) {
      asked.push_back(file);
      sides.push_back(side);
      std::optional<winui::ThumbnailPixels> pixels;
      // Two by two pixels at four bytes each make the 16 bytes that the bitmap's size check asks
      // for. Every other path gets no pixels, which counts as a failed thumbnail.
      if (file == "/apps/good") pixels = winui::ThumbnailPixels{2, 2, std::vector<std::uint8_t>(16, 0xFF)};
      return pixels;
    });
  }
  // The thumbnail source is set globally and captures this fixture, so it must be taken down
  // before the fixture goes.
  ~BadgeTest() override { winui::setThumbnailSource(nullptr); }

  struct Shown {
    std::shared_ptr<winui::TextBlock> letter;
    std::shared_ptr<winui::Image> image;
  };
  // Builds a badge of size 32, shows it and hands back its two parts. They are found by position,
  // letter first and image second, so this depends on the order in which applicationBadge appends
  // them.
  Shown badge(std::string_view name, std::string_view id, std::optional<AppIcon> icon = std::nullopt,
              std::string_view imageUrl = "") {
    auto element = applicationBadge(handlers, name, imageUrl, 32, icon, id, AppPathsSources{&user, &machine});
    show(element);
    auto grid = std::dynamic_pointer_cast<winui::Grid>(std::dynamic_pointer_cast<winui::Border>(element)->child());
    return {std::dynamic_pointer_cast<winui::TextBlock>(grid->children().at(0)),
            std::dynamic_pointer_cast<winui::Image>(grid->children().at(1))};
  }
  std::string keyOf(std::string_view file) {
    return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + std::string(file);
  }

  winUI::testing::KitTempFolder folder{"badges"};
  platform::registry::RegistryHive user;
  platform::registry::RegistryHive machine;
  std::vector<std::filesystem::path> asked;
  std::vector<std::uint32_t> sides;
};

// "good.exe" is used as the key directly, while the id "other" has no .exe ending and so the name
// "bad" becomes "bad.exe". The thumbnails are asked for at 64 although the badges measure 32.
TEST_F(BadgeTest, AThumbnailReplacesTheLetterAndAFailedOneKeepsIt) {
  ASSERT_EQ(user.setString(keyOf("good.exe"), "", "/apps/good"), platform::win32::success);
  ASSERT_EQ(user.setString(keyOf("bad.exe"), "", "/apps/bad"), platform::win32::success);
  auto good = badge("Good", "good.exe");
  auto bad = badge("bad", "other");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "/apps/good");
  EXPECT_EQ(asked[1], "/apps/bad") << "a name without .exe is the key when the id has none";
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{64, 64}));
  EXPECT_EQ(good.letter->visibility(), winui::Visibility::Collapsed);
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::WriteableBitmap>(good.image->source()));
  EXPECT_EQ(bad.letter->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(bad.letter->text(), u"b");
  // No source is set at all until pixels have arrived, so a failed thumbnail leaves the image
  // empty as well as hidden.
  EXPECT_FALSE(bad.image->source());
}

// The fetcher only stores the completion callbacks, so the test can look at the badges while both
// pictures are still on their way and then decide how each one ends.
TEST_F(BadgeTest, AWebPictureShowsOnceOpenedAndOneThatFailsGivesWayToTheAppPathsIcon) {
  ASSERT_EQ(user.setString(keyOf("good.exe"), "", "/apps/good"), platform::win32::success);
  std::vector<std::pair<std::string, winui::WebImageDone>> fetches;
  winui::ScopedWebImageFetcher web(
      [&](const std::string& url, winui::WebImageDone done) { fetches.emplace_back(url, std::move(done)); });
  auto opened = badge("Good", "good.exe", std::nullopt, "https://icons.example/good.png");
  auto failed = badge("Good", "good.exe", std::nullopt, "https://icons.example/missing.png");
  ui.queue().runUntilIdle();
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_TRUE(asked.empty()) << "the App Paths icon waits for the web picture";
  EXPECT_EQ(opened.letter->visibility(), winui::Visibility::Visible) << "the letter until the picture opens";
  // The fetches stand in the order the badges were built: the first gets a real 8 by 8 picture,
  // the second gets nothing and so fails.
  fetches[0].second(platform::imaging::testing::solidPng(8, 8));
  fetches[1].second(std::nullopt);
  ui.queue().runUntilIdle();
  EXPECT_EQ(opened.image->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(opened.letter->visibility(), winui::Visibility::Collapsed);
  auto bitmap = std::dynamic_pointer_cast<winui::BitmapImage>(opened.image->source());
  ASSERT_TRUE(bitmap && bitmap->decoded());
  // Both badges share the key "good.exe", so a single request proves that the opened one never
  // asked.
  EXPECT_EQ(asked, (std::vector<std::filesystem::path>{"/apps/good"})) << "only the failed picture looked up";
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::WriteableBitmap>(failed.image->source()));
  EXPECT_EQ(failed.letter->visibility(), winui::Visibility::Collapsed);
}

// "slack.exe" is registered throughout, so a badge that wrongly reached the lookup would add an
// entry to the recorded requests.
TEST_F(BadgeTest, ACachedIconWinsThenBrandPicturesThenTheLookup) {
  ASSERT_EQ(user.setString(keyOf("slack.exe"), "", "/apps/good"), platform::win32::success);
  AppIcon icon;
  icon.key = "slack.exe";
  icon.width = 1;
  icon.height = 1;
  // One pixel in the order blue, green, red, alpha: blue 0, green 0, red 255, alpha 255, which
  // reads back as 0xFFFF0000 with alpha in the top byte.
  icon.bgra = {0, 0, 255, 255};
  auto cached = badge("Slack", "slack.exe", icon);
  EXPECT_EQ(cached.letter->visibility(), winui::Visibility::Collapsed);
  auto bitmap = std::dynamic_pointer_cast<winui::WriteableBitmap>(cached.image->source());
  ASSERT_TRUE(bitmap && bitmap->decoded());
  EXPECT_EQ(bitmap->decoded()->pixel(0, 0), 0xFFFF0000u) << "BGRA bytes drawn as red";

  auto brand = badge("Slack", "whatever");
  auto svg = std::dynamic_pointer_cast<winui::SvgImageSource>(brand.image->source());
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->uriSource(), u"ms-appx:///assets/Icons/Brands/slack.svg");
  // The lower-case name misses the brand picture, so the id "slack.exe" is looked up and yields
  // "/apps/good".
  auto lower = badge("slack", "slack.exe");
  EXPECT_FALSE(std::dynamic_pointer_cast<winui::SvgImageSource>(lower.image->source())) << "names compare exactly";
  EXPECT_EQ(asked, (std::vector<std::filesystem::path>{"/apps/good"})) << "only the lower-case one looked up";
  // The id has no .exe ending, so the name "a:b" is the key; its colon gets it refused before any
  // hive is read.
  auto colon = badge("a:b", "nothing");
  EXPECT_EQ(asked.size(), 1u) << "a refused key looks nothing up";
  EXPECT_EQ(colon.letter->text(), u"a");
}

TEST(ElementHandlersTest, AHandlerHearsItsElementForAsLongAsTheSetAndTheElementLive) {
  winui::RoutedEventArgs args;
  int clicks = 0;
  auto kept = std::make_shared<winui::Button>();
  {
    ElementHandlers handlers;
    handlers.on(*kept, kept->click, [&clicks](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      ++clicks;
    });
    // Elements that come and go meanwhile (more than the set lets pile up before it looks)
    // neither silence the handler of the one still there nor keep themselves alive.
    std::weak_ptr<winui::Button> gone;
    // Together with the kept button's entry, the list reaches 64 before the 64th, 127th and 190th
    // pass. Three sweeps therefore run, and each must spare the button that is still alive.
    for (int i = 0; i < 200; ++i) {
      auto passing = std::make_shared<winui::Button>();
      handlers.on(*passing, passing->click, [](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {});
      gone = passing;
    }
    // The last passing button came after the final sweep, so its entry is still in the list; it
    // has expired all the same because the entry refers to it weakly.
    EXPECT_TRUE(gone.expired()) << "the set kept an element alive";
    kept->click.invoke(kept, args);
    EXPECT_EQ(clicks, 1);
  }
  // The page's set is gone: the element the window may still hold hears nothing more.
  kept->click.invoke(kept, args);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace murmurquill::tonepage
