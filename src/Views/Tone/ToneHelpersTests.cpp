#include "Views/Tone/ToneHelpers.h"

#include <gtest/gtest.h>

#include "Services/System/ShellIconResolver.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/ToneTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/registry/Registry.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/StorageThumbnails.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::tonepage {
namespace {

namespace winui = platform::winui;

TEST(ToneTextTest, PlaceholdersFillTheFirstZeroThenTheFirstOne) {
  const struct {
    std::u16string_view text;
    std::u16string_view expected;
  } cases[] = {
      {u"{0} of {1}", u"a of b"},
      {u"{1} before {0}", u"b before a"},
      {u"{0} and {0}", u"a and {0}"},
      {u"plain", u"plain"},
      {u"{1}{1}", u"b{1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillPlaceholders(c.text, u"a", u"b"), c.expected) << std::string(c.text.begin(), c.text.end());
  EXPECT_EQ(fillPlaceholders(u"{0}", u"{1}", u"x"), u"x") << "the second step reads the first one's result";
}

TEST(ToneTextTest, PercentagesShowTheDashOnlyWhenAbsent) {
  EXPECT_EQ(percentText(ToneStats{12, std::nullopt}), u"\u2014");
  EXPECT_EQ(percentText(ToneStats{0, 0}), u"0%");
  EXPECT_EQ(percentText(ToneStats{5, 83}), u"83%");
  EXPECT_EQ(percentText(ToneStats{5, -4}), u"-4%");
}

TEST(ToneTextTest, TrimmingRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimmedUtf8(u"\u3000\t Calm \u00A0\u2028"), "Calm");
  EXPECT_EQ(trimmedUtf8(u" \u2003 "), "");
  EXPECT_EQ(trimmedUtf8(u"a  b"), "a  b");
  EXPECT_EQ(trimmedUtf8(u"\u200Bx"), "\u200Bx") << "a zero-width space is no white space";
}

TEST(ToneTextTest, BadgeLettersKeepSurrogatePairsWhole) {
  EXPECT_EQ(badgeLetter(u"Notes"), u"N");
  EXPECT_EQ(badgeLetter(u"\U0001F600 Smile"), u"\U0001F600");
  EXPECT_EQ(badgeLetter(u""), u"");
  EXPECT_EQ(badgeLetter(std::u16string(1, char16_t(0xD83D))), std::u16string(1, char16_t(0xD83D)));
}

class RelativeTimeTest : public ::testing::Test {
 protected:
  RelativeTimeTest() : clockOverride_(clock) {}
  std::u16string at(std::int64_t nowMs, std::string_view stamp) {
    clock.setSystemTimeMs(nowMs);
    return relativeTimeText(stamp, localizer);
  }
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride_;
  // UTC+1 in December: local midnight is 23:00 UTC.
  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "Europe/Berlin", .nowUnixMilliseconds = {}}};
  tonetest::KeyLocalizer localizer;
};

TEST_F(RelativeTimeTest, SameLocalDayYesterdayAndOlderDates) {
  // 2026-12-19T12:00:00Z, 13:00 local.
  constexpr std::int64_t noon = 1797681600000;
  const struct {
    std::int64_t now;
    std::string_view stamp;
    std::u16string_view expected;
  } cases[] = {
      {noon, "2026-12-19T11:59:30Z", u"Clipboard_JustNow"},
      {noon, "2026-12-19T11:01:00Z", u"59 min ago"},
      {noon, "2026-12-19T10:59:00Z", u"1 h ago"},
      {noon, "2026-12-19T06:01:00Z", u"5 h ago"},
      {noon, "2026-12-19T12:59:30+01:00", u"Clipboard_JustNow"},
      {noon, "2026-12-18T09:00:00Z", u"History_Yesterday"},
      {noon, "2026-12-17T09:00:00Z", u"2026-12-17"},
      {noon, "2026-12-20T09:00:00Z", u"2026-12-20"},
      {noon, "2026-12-19", u"2026-12-19"},
      {noon, "not a time stamp at all!", u"not a time"},
      // Ten minutes after local midnight, a stamp twenty minutes old is yesterday's.
      {noon - 13 * 3'600'000 + 600'000, "2026-12-18T22:50:00Z", u"History_Yesterday"},
      // Five past local midnight, the same local day: minutes.
      {noon - 13 * 3'600'000 + 600'000, "2026-12-18T23:05:00Z", u"5 min ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.now, c.stamp), c.expected) << c.stamp;
}

class AppPathsTest : public ::testing::Test {
 protected:
  AppPathsTest() : user(folder.path() / "HKCU"), machine(folder.path() / "HKLM") {}
  static std::string keyOf(std::string_view file) {
    return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + std::string(file);
  }
  winUI::testing::KitTempFolder folder{"apppaths"};
  platform::registry::RegistryHive user;
  platform::registry::RegistryHive machine;
  AppPathsSources sources{&user, &machine};
};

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

TEST_F(AppPathsTest, TheCurrentUserWinsAndTheMachineStandsIn) {
  ASSERT_EQ(machine.setString(keyOf("slack.exe"), "", "/machine/slack"), platform::win32::success);
  EXPECT_EQ(appPathsExecutable(u"slack", sources), std::filesystem::path("/machine/slack"));
  ASSERT_EQ(user.setString(keyOf("slack.exe"), "", "/user/slack"), platform::win32::success);
  EXPECT_EQ(appPathsExecutable(u"slack", sources), std::filesystem::path("/user/slack"));
  ASSERT_EQ(user.setValue(keyOf("tool.exe"), "", platform::registry::RegistryValue::fromDword(7)),
            platform::win32::success);
  ASSERT_EQ(machine.setString(keyOf("tool.exe"), "", "/machine/tool"), platform::win32::success);
  EXPECT_EQ(appPathsExecutable(u"tool", sources), std::filesystem::path("/machine/tool"))
      << "a value of another type is a failed read";
  EXPECT_EQ(appPathsExecutable(u"absent", sources), std::nullopt);
  EXPECT_EQ(appPathsExecutable(u"a:b", sources), std::nullopt);
}

class BadgeTest : public winUI::testing::KitFixture {
 protected:
  BadgeTest() : user(folder.path() / "HKCU"), machine(folder.path() / "HKLM") {
    winui::setThumbnailSource([this](const std::filesystem::path& file, std::uint32_t side) {
      asked.push_back(file);
      sides.push_back(side);
      std::optional<winui::ThumbnailPixels> pixels;
      if (file == "/apps/good") pixels = winui::ThumbnailPixels{2, 2, std::vector<std::uint8_t>(16, 0xFF)};
      return pixels;
    });
  }
  ~BadgeTest() override { winui::setThumbnailSource(nullptr); }

  struct Shown {
    std::shared_ptr<winui::TextBlock> letter;
    std::shared_ptr<winui::Image> image;
  };
  Shown badge(std::string_view name, std::string_view id, std::optional<AppIcon> icon = std::nullopt) {
    auto element = applicationBadge(name, "", 32, icon, id, AppPathsSources{&user, &machine});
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
  EXPECT_FALSE(bad.image->source());
}

TEST_F(BadgeTest, ACachedIconWinsThenBrandPicturesThenTheLookup) {
  ASSERT_EQ(user.setString(keyOf("slack.exe"), "", "/apps/good"), platform::win32::success);
  AppIcon icon;
  icon.key = "slack.exe";
  icon.width = 1;
  icon.height = 1;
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
  auto lower = badge("slack", "slack.exe");
  EXPECT_FALSE(std::dynamic_pointer_cast<winui::SvgImageSource>(lower.image->source())) << "names compare exactly";
  EXPECT_EQ(asked, (std::vector<std::filesystem::path>{"/apps/good"})) << "only the lower-case one looked up";
  auto colon = badge("a:b", "nothing");
  EXPECT_EQ(asked.size(), 1u) << "a refused key looks nothing up";
  EXPECT_EQ(colon.letter->text(), u"a");
}

}  // namespace
}  // namespace murmurquill::tonepage
