/*
 * Builds buttons through the factories and reads the outcome back from properties, template parts
 * and composition visuals. A button is passed to `show` where the result depends on its template,
 * on inherited colours or on the loaded event; local measures can be read without it. Animation
 * time moves when a test advances the fixture's queue, so angles can be compared with computed
 * values. Colours are compared as ARGB numbers, so a changed theme brush must be changed here as
 * well.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/FilterChip.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/Composition.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualTreeHelper.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using winui::testing::argbOf;

using ButtonTest = KitFixture;

// One button to build and the measures it must end with after the size and kind rules have both
// run.
struct SizeCase {
  ButtonKind kind;
  // Kept as a plain number so that a case can use a value outside the enum.
  std::int32_t size;
  double height;  // NaN: no local height
  double minHeight;
  double minWidth;
  winui::Thickness padding;
  double cornerRadius;
  double fontSize;
  bool borderless;
};

TEST_F(ButtonTest, KindsAndSizesCarryTheirMeasures) {
  const double nan = std::nan("");
  // The link and text rows show the text-like rule winning over the size: size 7 would give
  // minimum width 120 and padding 11, 4, 11, 6, yet the text kind ends with 0 and 6, 0, 6, 0. The
  // row with 42 requires an unknown size to be accepted and to come out 32 high.
  const SizeCase cases[] = {
      {ButtonKind::link, 0, 24, 24, 0, {6, 0, 6, 0}, 12, 12, true},
      {ButtonKind::standard, 4, 24, 24, 55, {8, 0, 8, 0}, 8, 12, false},
      {ButtonKind::accent, 1, 36, 36, 0, {11, 5, 11, 6}, 4, 14, false},
      {ButtonKind::destructive, 6, nan, 40, 120, {12, 5, 12, 7}, 4, 14, false},
      {ButtonKind::text, 7, nan, 32, 0, {6, 0, 6, 0}, 4, 14, true},
      {ButtonKind::primary, 42, 32, 32, 0, {11, 5, 11, 6}, 4, 14, false},
  };
  for (const auto& c : cases) {
    // Names the failing row by one number: the destructive kind (2) at size 6 is traced as 206.
    SCOPED_TRACE(static_cast<int>(c.kind) * 100 + c.size);
    auto b = button(u"Save", {.kind = c.kind, .size = static_cast<ControlSize>(c.size)});
    show(b);
    // NaN is not equal even to itself, so this case needs its own branch, which checks that no
    // local height is left.
    if (std::isnan(c.height)) {
      EXPECT_TRUE(b->readLocalValue(winui::FrameworkElement::HeightProperty()).empty());
    } else {
      EXPECT_EQ(b->height(), c.height);
    }
    EXPECT_EQ(b->minHeight(), c.minHeight);
    EXPECT_EQ(b->minWidth(), c.minWidth);
    EXPECT_EQ(b->padding(), c.padding);
    EXPECT_EQ(b->cornerRadius().topLeft, c.cornerRadius);
    EXPECT_EQ(b->fontSize(), c.fontSize);
    EXPECT_EQ(b->borderThickness() == winui::Thickness{}, c.borderless);
    EXPECT_EQ(b->horizontalAlignment(), winui::HorizontalAlignment::Left);
    EXPECT_EQ(winui::AutomationProperties::getName(*b), u"Save");
    if (c.size == 6 || c.size == 7) {
      EXPECT_EQ(b->verticalAlignment(), winui::VerticalAlignment::Top);
    }
  }
}

// Covers the one size that is not square, the tooltip and the ring. None of these needs a
// template, so nothing is shown.
TEST_F(ButtonTest, ActionButtonsAreSquareExceptMediumAndTellTheirLabelAsTooltip) {
  auto medium = actionButton(u"Add", {.size = ControlSize::medium});
  EXPECT_EQ(medium->width(), 24);
  EXPECT_EQ(medium->height(), 30);
  auto small = actionButton(u"Add", {.size = ControlSize::small});
  EXPECT_EQ(small->width(), 24);
  EXPECT_EQ(small->height(), 24);
  EXPECT_EQ(small->fontSize(), 12);
  EXPECT_EQ(small->cornerRadius().topLeft, 8);
  // Same size as the button above; only the icon kind raises the corner radius from 8 to 12.
  auto smallIcon = actionButton(u"Add", {.kind = ButtonKind::icon, .size = ControlSize::small});
  EXPECT_EQ(smallIcon->cornerRadius().topLeft, 12);
  EXPECT_EQ(winui::ToolTipService::getToolTip(*small).get<std::u16string>(), u"Add");
  EXPECT_TRUE(winui::as<winui::ImageIcon>(small->content().object()));
  auto unnamed = actionButton(u"", {});
  EXPECT_TRUE(winui::ToolTipService::getToolTip(*unnamed).empty());
  // `enabled` keeps its default of true here, so the disabled state comes from loading alone.
  auto busy = sizedButton(u"Add", {.loading = true});
  EXPECT_EQ(busy->width(), 36);
  EXPECT_FALSE(busy->isEnabled());
  EXPECT_TRUE(winui::as<winui::ProgressRing>(busy->content().object()));
}

// Follows a colour from the kind's resources to the place where it is drawn: the presenter for the
// background, the label and icon for the foreground.
TEST_F(ButtonTest, KindBrushesReachTheTemplateAndTheDisabledForegroundReachesLabelAndIcon) {
  auto accent = button(u"Go", {.kind = ButtonKind::accent});
  show(accent);
  // The presenter belongs to the template and can be found only once the button is shown.
  auto presenter = findTemplatePart<winui::ContentPresenter>(accent, u"ContentPresenter");
  ASSERT_TRUE(presenter);
  EXPECT_EQ(argbOf(presenter->getValue(winui::ContentPresenter::BackgroundProperty())), 0xFF1B1F24u);

  auto text = button(u"Later", {.kind = ButtonKind::text});
  show(text);
  // For string content the presenter makes a text block as its first child. That block has no
  // colour of its own, so it shows what the button hands down.
  auto label = winui::as<winui::TextBlock>(
      winui::VisualTreeHelper::getChild(*findTemplatePart<winui::ContentPresenter>(text, u"ContentPresenter"), 0));
  ASSERT_TRUE(label);
  EXPECT_EQ(argbOf(label->getValue(winui::TextBlock::ForegroundProperty())), 0xFF6E6E73u);
  text->setIsEnabled(false);
  EXPECT_EQ(argbOf(label->getValue(winui::TextBlock::ForegroundProperty())), 0xFFC6C6C6u);

  // Starts disabled, so the icon must take the disabled colour from the beginning and not only on
  // a change. Enabling it then gives the colour of an enabled text button.
  auto withIcon = button(u"Search", {.kind = ButtonKind::text, .enabled = false});
  auto iconLabel = setButtonIconContent(*withIcon, u"Search", u"Icons/Actions/search.svg", {.iconSize = 16});
  show(withIcon);
  auto panel = winui::as<winui::StackPanel>(withIcon->content().object());
  auto icon = winui::as<winui::ImageIcon>(panel->children().at(0));
  ASSERT_TRUE(icon);
  EXPECT_EQ(argbOf(icon->getValue(winui::IconElement::ForegroundProperty())), 0xFFC6C6C6u);
  EXPECT_EQ(argbOf(iconLabel->getValue(winui::TextBlock::ForegroundProperty())), 0xFFC6C6C6u);
  withIcon->setIsEnabled(true);
  EXPECT_EQ(argbOf(icon->getValue(winui::IconElement::ForegroundProperty())), 0xFF6E6E73u);
}

TEST_F(ButtonTest, KeepIconColoursShowsTheAssetWhileEnabledAndTheThemedIconWhileDisabled) {
  auto b = button(u"Sign in", {.enabled = false});
  setButtonIconContent(*b, u"Sign in", u"Icons/Actions/search.svg",
                       {.iconSize = 20, .trailingIcon = true, .keepIconColours = true});
  show(b);
  auto panel = winui::as<winui::StackPanel>(b->content().object());
  ASSERT_TRUE(winui::as<winui::TextBlock>(panel->children().at(0))) << "trailing icon comes after the text";
  auto grid = winui::as<winui::Grid>(panel->children().at(1));
  ASSERT_TRUE(grid);
  // The grid holds the coloured asset first and the themed icon second.
  auto image = grid->children().at(0);
  auto icon = grid->children().at(1);
  EXPECT_EQ(image->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(icon->visibility(), winui::Visibility::Visible);
  // The swap must happen through the property callback, since the button is not loaded again.
  b->setIsEnabled(true);
  EXPECT_EQ(image->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(icon->visibility(), winui::Visibility::Collapsed);
}

// Takes one button through its whole loading life: built, shown, relabelled, finished, started
// again and removed. The steps build on each other, because the later angles depend on the time
// advanced before them.
TEST_F(ButtonTest, LoadingButtonIsDisabledShowsSpinnerAndLabelAndTurnsOnlyWhileShown) {
  auto b = button(u"Saving", {.kind = ButtonKind::accent, .loading = true});
  EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(b->getValue(winui::AutomationProperties::ItemStatusProperty()).get<std::u16string>(), u"Saving");
  auto panel = winui::as<winui::StackPanel>(b->content().object());
  ASSERT_TRUE(panel);
  auto icon = findTemplatePart<winui::ImageIcon>(panel, u"LoadingIcon");
  ASSERT_TRUE(icon);
  auto visual = winui::ElementCompositionPreview::getElementVisual(*icon);
  // The icon is visible already, but its turn waits for the loaded event.
  EXPECT_FALSE(visual->runningAnimation(u"RotationAngleInDegrees")) << "not loaded yet";
  show(b);
  auto label = winui::as<winui::TextBlock>(panel->children().at(1));
  EXPECT_EQ(label->text(), u"Saving");
  ASSERT_TRUE(visual->runningAnimation(u"RotationAngleInDegrees"));
  EXPECT_EQ(visual->centerPoint(), (winui::Vector3{8, 8, 0}));
  // 2,500,000 units of 100 nanoseconds are a quarter of a second, so a turn of one second stands
  // at 360 / 4 = 90 degrees.
  ui.queue().advanceBy(winui::TimeSpan{2'500'000});
  EXPECT_NEAR(visual->rotationAngleInDegrees(), 90.0, 0.01);
  // The count tells a turn that went on from one that was stopped and started again, which the
  // angle alone might not show.
  const auto starts = visual->startCount();
  setButtonLoading(*b, u"Still saving", true);
  EXPECT_EQ(visual->startCount(), starts) << "a second loading call does not restart the turn";
  EXPECT_EQ(label->text(), u"Still saving");
  // The panel stays as the content; only the icon is collapsed, so the next loading call can use
  // it again.
  setButtonLoading(*b, u"Save", false);
  EXPECT_FALSE(visual->runningAnimation(u"RotationAngleInDegrees"));
  // Time moves on but the angle must not, which shows that the animation has really stopped.
  ui.queue().advanceBy(winui::TimeSpan{2'500'000});
  EXPECT_NEAR(visual->rotationAngleInDegrees(), 90.0, 0.01) << "the icon keeps its angle";
  EXPECT_EQ(icon->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(b->getValue(winui::AutomationProperties::ItemStatusProperty()).get<std::u16string>(), u"");
  setButtonLoading(*b, u"Saving", true);
  ui.queue().advanceBy(winui::TimeSpan{2'500'000});
  // The new turn runs from 90 to 360 in one second, so after a quarter of it the angle is 90 + 270
  // / 4 = 157.5.
  EXPECT_NEAR(visual->rotationAngleInDegrees(), 90.0 + (360.0 - 90.0) / 4, 0.01)
      << "a restart goes on from the angle it had";
  // Leaving the tree must stop the turn although the icon is still visible.
  root->children().remove(b);
  EXPECT_FALSE(visual->runningAnimation(u"RotationAngleInDegrees")) << "unloaded";
}

TEST_F(ButtonTest, SpinnerStaysStillWhileAnimationsAreOff) {
  // A static setting, so it is put back right after `show` and cannot reach other tests. The
  // checks below run with animations on again and so also show that the spinner does not start
  // late.
  winui::UISettings::setAnimationsEnabled(false);
  auto b = button(u"Saving", {.kind = ButtonKind::accent, .loading = true});
  show(b);
  winui::UISettings::setAnimationsEnabled(true);
  auto icon =
      findTemplatePart<winui::ImageIcon>(winui::as<winui::DependencyObject>(b->content().object()), u"LoadingIcon");
  EXPECT_EQ(icon->visibility(), winui::Visibility::Visible);
  EXPECT_FALSE(winui::ElementCompositionPreview::getElementVisual(*icon)->runningAnimation(u"RotationAngleInDegrees"));
}

TEST_F(ButtonTest, UnderlinedLabelGivesWayToTheLoadingLook) {
  auto plain = button(u"Terms", {.kind = ButtonKind::link, .underlined = true});
  auto text = winui::as<winui::TextBlock>(plain->content().object());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->textDecorations(), winui::TextDecorations::Underline);
  // With both flags set the content is the loading panel, not the underlined text block.
  auto loading = button(u"Terms", {.kind = ButtonKind::link, .loading = true, .underlined = true});
  EXPECT_TRUE(winui::as<winui::StackPanel>(loading->content().object()));
}

// An empty transition on the presenter means the background changes in one step; the standard
// button is the counterexample that keeps the platform's fade.
TEST_F(ButtonTest, TextLikeAndIconKindsShowStateBackgroundsAtOnce) {
  auto text = button(u"Skip", {.kind = ButtonKind::text});
  auto standard = button(u"Skip", {});
  show(text);
  show(standard);
  auto transition = [](const std::shared_ptr<winui::Button>& b) {
    return findTemplatePart<winui::ContentPresenter>(b, u"ContentPresenter")
        ->getValue(winui::ContentPresenter::BackgroundTransitionProperty());
  };
  EXPECT_TRUE(transition(text).empty());
  EXPECT_FALSE(transition(standard).empty());
  auto icon = button(u"More", {.kind = ButtonKind::icon});
  show(icon);
  // The standard template calls this part ContentPresenter, so finding one named Presenter shows
  // that the icon style has been applied.
  EXPECT_TRUE(findTemplatePart<winui::ContentPresenter>(icon, u"Presenter"));
}

// The search goes by name first and checks the type afterwards: a border that comes first hides a
// button of the same name, and the result is null instead of the later match.
TEST_F(ButtonTest, TemplatePartSearchStopsAtTheFirstElementOfTheName) {
  auto grid = std::make_shared<winui::Grid>();
  auto impostor = std::make_shared<winui::Border>();
  impostor->setName(u"CloseButton");
  auto real = std::make_shared<winui::Button>();
  real->setName(u"CloseButton");
  grid->children().append(impostor);
  grid->children().append(real);
  EXPECT_FALSE(findTemplatePart<winui::Button>(grid, u"CloseButton"));
  EXPECT_EQ(findTemplatePart<winui::Border>(grid, u"CloseButton"), impostor);
  EXPECT_FALSE(findTemplatePart<winui::Grid>(grid, u"Missing"));
}

TEST_F(ButtonTest, IconResourcesWithoutTheirStyleAreRefused) {
  auto b = std::make_shared<winui::Button>();
  try {
    // The accent dictionary exists but holds no icon style, so the style check is what must throw,
    // not the loading.
    applyIconButtonResources(*b, u"accent");
    ADD_FAILURE() << "accepted a dictionary without MqIconButtonStyle";
  } catch (const winui::hresult_invalid_argument& e) {
    EXPECT_EQ(e.message(), u"Generated icon resources require MqIconButtonStyle");
  }
}

// Both looks share their measures, so the loop checks them together; the template part named Disc
// tells them apart.
TEST_F(ButtonTest, CarouselVariantsAreRoundAndOnlyVariantOneTakesTheDisc) {
  auto disc = carouselButton(u"Next", CarouselButtonLook::disc);
  auto plain = carouselButton(u"Next", CarouselButtonLook::selected);
  show(disc);
  show(plain);
  for (const auto& b : {disc, plain}) {
    EXPECT_EQ(b->width(), 28);
    EXPECT_EQ(b->height(), 28);
    EXPECT_EQ(b->cornerRadius().topLeft, 14);
  }
  EXPECT_TRUE(disc->getTemplateChild(u"Disc"));
  EXPECT_FALSE(plain->getTemplateChild(u"Disc"));
  // The look without a disc takes its light background from the resources of the selected kind.
  EXPECT_EQ(argbOf(*plain->resources()->find(u"ButtonBackground", winui::ThemeKey::Light)), 0xFFFFFFFFu);
}

TEST_F(ButtonTest, BusyIconButtonsSwapRingAndIcon) {
  auto b = sizedButton(u"Add", {});
  setButtonBusy(*b, u"Icons/Actions/plus-bold.svg", true, {});
  EXPECT_TRUE(winui::as<winui::ProgressRing>(b->content().object()));
  // The ring is not an icon that could be reused, so this call has to build a new one.
  setButtonBusy(*b, u"Icons/Actions/plus-bold.svg", false, {});
  auto icon = winui::as<winui::ImageIcon>(b->content().object());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 20);
  // Compares the object itself: the same icon must stay, with only its tag changed to the new
  // path.
  setButtonBusy(*b, u"Icons/Actions/search.svg", false, {});
  EXPECT_EQ(b->content().object(), icon) << "an icon already shown is only re-pointed";
  EXPECT_EQ(icon->tag().get<std::u16string>(), u"Icons/Actions/search.svg");
  // On an accent surface a new icon is built even though one is shown, and as the button is
  // enabled it takes the tooltip background colour.
  setButtonBusy(*b, u"Icons/Actions/search.svg", false, {.onAccent = true});
  auto onAccent = winui::as<winui::ImageIcon>(b->content().object());
  EXPECT_NE(onAccent, icon);
  EXPECT_EQ(argbOf(onAccent->getValue(winui::IconElement::ForegroundProperty())), 0xFF1B1F24u);
}

// Compares the resources object before and after each call to see whether the dictionary was
// loaded again. A new label alone must change only the content and the accessible name.
TEST_F(ButtonTest, FilterChipReloadsOnlyWhenTheSelectionChanges) {
  FilterChip chip{std::make_shared<winui::Button>(), std::make_shared<winui::Grid>(), true, false, false};
  applyFilterChipStyle(chip, u"All", false);
  auto first = chip.button->resources();
  EXPECT_TRUE(chip.styled);
  applyFilterChipStyle(chip, u"All words", false);
  EXPECT_EQ(chip.button->resources(), first);
  EXPECT_EQ(chip.button->content().get<std::u16string>(), u"All words");
  EXPECT_EQ(winui::AutomationProperties::getName(*chip.button), u"All words");
  EXPECT_EQ(argbOf(*first->find(u"MqFilterPrefix", winui::ThemeKey::Light)), 0xFF007AFFu);
  EXPECT_EQ(argbOf(*first->find(u"MqDialogfilter-chipButtonForeground", winui::ThemeKey::Light)), 0xFF515154u);
  // Same label, other selection: this is the change that must bring in a new dictionary.
  applyFilterChipStyle(chip, u"All words", true);
  EXPECT_NE(chip.button->resources(), first);
  EXPECT_TRUE(chip.appliedSelected);
  EXPECT_EQ(argbOf(*chip.button->resources()->find(u"MqDialogaccentButtonBackground", winui::ThemeKey::Light)),
            0xFF1B1F24u);
  // The tag supplies the prefix text. On the selected chip the prefix must be drawn in white, not
  // in the blue that the unselected dictionary holds for it.
  chip.button->setTag(std::u16string(u"#"));
  show(chip.button);
  auto prefix = findTemplatePart<winui::ContentPresenter>(chip.button, u"Prefix");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(argbOf(prefix->getValue(winui::ContentPresenter::ForegroundProperty())), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace murmurquill::winUI
