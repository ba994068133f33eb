/*
 * Builds menus from a fixed list of entries, opens them on a button in a test window and inspects
 * the resulting element tree, styles, brushes and geometry. The fixture supplies the button, the
 * entries and a helper that opens a menu and drains the dispatcher queue. Further tests call the
 * parts below the menu directly: the layer painting, the blur description, the backdrop's
 * connection cycle and the icons. Layout has to be up to date before positions or layer sizes are
 * read, so tests that change it update it first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/core/Uri.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
namespace hr = ::murmurquill::platform::hr;

// Each test gets a window of 800 × 600 with one button shown in it. Menus open relative to that
// button, and tests may move it by changing its margin.
class MenusTest : public KitFixture {
 protected:
  MenusTest() {
    window->appWindow().resize({800, 600});
    target = std::make_shared<winui::Button>();
    target->setContent(winui::Value(std::u16string(u"More")));
    target->setWidth(120);
    target->setHeight(32);
    target->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    target->setMargin({200, 100, 0, 0});
    show(target);
  }
  // Runs even when a failed ASSERT leaves a test early, so high contrast does not stay on after a
  // test that switched it.
  ~MenusTest() override { ui.app().setHighContrast(false); }

  static MenuEntry row(std::u16string id, std::u16string label, MenuIconKind icon = MenuIconKind::none) {
    MenuEntry e;
    e.id = std::move(id);
    e.label = std::move(label);
    e.icon = icon;
    return e;
  }

  // Tests address the built items by position, so the order matters: header 0, settings 1,
  // separator 2, sub-menu 3, toggle 4, sign-out 5. A new entry belongs at the end, or the indexes
  // in the tests have to move with it.
  static std::vector<MenuEntry> entries() {
    auto header = row(u"h", u"ada@example.com", MenuIconKind::gear);
    header.header = true;
    auto settings = row(u"settings", u"Settings", MenuIconKind::gear);
    // The label is there to show that a separator drops it.
    auto separator = row(u"", u"hidden");
    separator.separator = true;
    auto sub = row(u"sub", u"More");
    // Both checkable and given children, to pin down which of the two decides the item's type.
    sub.checkable = true;
    sub.children = {row(u"child", u"Child")};
    auto toggle = row(u"toggle", u"Toggle");
    toggle.checkable = true;
    toggle.checked = true;
    auto signOut = row(u"signOut", u"Sign out", MenuIconKind::signOut);
    return {header, settings, separator, sub, toggle, signOut};
  }

  // The entry list is a local that ends with this call while the returned menu lives on, so the
  // menu must not refer back to the entries after it is built. Running the queue until idle
  // completes work that opening has posted before a test looks at the result.
  std::shared_ptr<winui::MenuFlyout> open(const MenuOptions& options) {
    const auto list = entries();
    auto menu = contextMenu(list, options);
    menu->showAt(target);
    ui.queue().runUntilIdle();
    return menu;
  }

  // The top edge relative to the XAML root, so elements of the menu and of the page can be
  // compared directly.
  static double top(const winui::UIElement& e) { return winui::transformPoint(e, nullptr, {}).y; }

  std::shared_ptr<winui::Button> target;
};

TEST_F(MenusTest, EntriesBecomeItemsTogglesHeadersSeparatorsAndSubMenus) {
  const auto list = entries();
  auto menu = contextMenu(list, {});
  ASSERT_EQ(menu->items().size(), list.size());
  auto header = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(menu->items()[0]);
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->isEnabled());
  // A disabled header is also taken out of the tab order, so that keyboard focus has nothing to
  // stop at.
  EXPECT_FALSE(header->get<bool>(winui::Control::IsTabStopProperty()));
  EXPECT_EQ(header->fontSize(), 12);
  EXPECT_EQ(header->height(), 40);
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::MenuFlyoutSeparator>(menu->items()[2])) << "the label is ignored";
  auto sub = std::dynamic_pointer_cast<winui::MenuFlyoutSubItem>(menu->items()[3]);
  ASSERT_TRUE(sub) << "children win over checkable";
  // A leaf item carries its entry's id as its tag, but a sub-menu does not, although its entry has
  // the id "sub". Code that reads tags has to expect an empty one here.
  EXPECT_TRUE(sub->tag().empty());
  ASSERT_EQ(sub->items().size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<winui::MenuFlyoutItem>(sub->items()[0])->tag().get<std::u16string>(), u"child");
  auto toggle = std::dynamic_pointer_cast<winui::ToggleMenuFlyoutItem>(menu->items()[4]);
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->isChecked());
  auto signOut = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(menu->items()[5]);
  EXPECT_EQ(signOut->tag().get<std::u16string>(), u"signOut");
  EXPECT_EQ(signOut->height(), 40);
  EXPECT_EQ(signOut->fontSize(), 14);
}

// The entry has the gear icon set, yet the header must not show it. The cast of the template root
// to a TextBlock proves this: with an icon beside the text the root would have to be a panel.
TEST_F(MenusTest, AHeaderShowsOnlyItsTextInTheSecondaryColour) {
  auto menu = open({});
  auto header = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(menu->items()[0]);
  auto text = std::dynamic_pointer_cast<winui::TextBlock>(header->templateRoot());
  ASSERT_TRUE(text) << "the template is the text alone: no icon";
  EXPECT_EQ(text->text(), u"ada@example.com");
  EXPECT_EQ(text->margin(), (winui::Thickness{16, 0, 16, 0}));
  EXPECT_EQ(text->get<double>(winui::TextBlock::FontSizeProperty()), 12);
  auto brush = std::dynamic_pointer_cast<winui::SolidColorBrush>(
      text->get<std::shared_ptr<winui::Brush>>(winui::TextBlock::ForegroundProperty()));
  ASSERT_TRUE(brush);
  EXPECT_EQ(brush->color().argb(), 0xFF5E5E5Eu);
}

TEST_F(MenusTest, TheMenuOpensWithThePresenterStyleAndTheFiveLayers) {
  auto menu = open({172, winui::FlyoutPlacementMode::BottomEdgeAlignedRight, 2});
  auto presenter = menu->presenter();
  ASSERT_TRUE(presenter);
  EXPECT_EQ(presenter->actualWidth(), 172);
  // The presenter adds no padding of its own, so the distance from its edge to the visible surface
  // comes from the layers grid's margin of 1 alone.
  EXPECT_EQ(presenter->padding(), winui::Thickness{});
  auto layers = findNamed<winui::Grid>(presenter, u"MqMenuLayers");
  ASSERT_TRUE(layers);
  EXPECT_EQ(layers->margin(), (winui::Thickness{1, 1, 1, 1}));
  // Children of a grid in the same cell are drawn in order, so this sequence puts the shadow under
  // the surface and the noise over it. The backdrop is not among the children, because it belongs
  // to the presenter.
  const char16_t* names[] = {u"MqMenuShadowToken", u"MqMenuShadowHost", u"MqMenuSurface", u"MqMenuNoise"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(std::dynamic_pointer_cast<winui::FrameworkElement>(layers->children().at(i))->name(), names[i]);
  auto surface = findNamed<winui::Border>(presenter, u"MqMenuSurface");
  // Alpha 0xD9 is 217 of 255, about 85 %, so some of the blurred backdrop shows through.
  EXPECT_EQ(std::dynamic_pointer_cast<winui::SolidColorBrush>(surface->background())->color().argb(), 0xD9FCFCFCu);
  // The backdrop, the shadow and the noise.
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::CompositionMaskBrush>(presenter->systemBackdrop()));
  auto host = findNamed<winui::Canvas>(presenter, u"MqMenuShadowHost");
  auto sprite =
      std::dynamic_pointer_cast<winui::SpriteVisual>(winui::ElementCompositionPreview::getElementChildVisual(*host));
  ASSERT_TRUE(sprite && sprite->shadow);
  EXPECT_EQ(sprite->shadow->color, 0x24000000u);
  EXPECT_EQ(sprite->shadow->blurRadius, 16);
  EXPECT_EQ(sprite->shadow->offset, (winui::Vector3{0, 8, 0}));
  // The shadow is cut to a rounded shape through its mask; its radius of 7 equals that of the
  // backdrop's mask, so both follow the same corners.
  auto shadowMask = winui::roundedMaskOf(sprite->shadow->maskBrush.get());
  ASSERT_TRUE(shadowMask);
  EXPECT_EQ(shadowMask->radiusX, 7);
  EXPECT_FALSE(findNamed<winui::Canvas>(presenter, u"MqMenuNoise")->children().size() == 0);
}

// Comparing the shared pointers tests identity, not equal content: a second style parsed from the
// same text would fail. The empty entry lists show that a menu can be built without items.
TEST_F(MenusTest, MenusOfOneWidthShareOnePresenterStyle) {
  const MenuOptions narrow{172, winui::FlyoutPlacementMode::BottomEdgeAlignedRight, 2};
  auto first = contextMenu({}, narrow);
  auto second = contextMenu({}, narrow);
  auto wide = contextMenu({}, {240, winui::FlyoutPlacementMode::BottomEdgeAlignedRight, 2});
  ASSERT_TRUE(first->menuFlyoutPresenterStyle());
  EXPECT_EQ(first->menuFlyoutPresenterStyle(), second->menuFlyoutPresenterStyle()) << "one parse per width";
  EXPECT_NE(first->menuFlyoutPresenterStyle(), wide->menuFlyoutPresenterStyle());
  // Each menu still opens at its own width from the shared style.
  auto shown = open(narrow);
  ASSERT_TRUE(shown->presenter());
  EXPECT_EQ(shown->presenter()->actualWidth(), 172);
  shown->hide();
  shown = open({240, winui::FlyoutPlacementMode::BottomEdgeAlignedRight, 2});
  ASSERT_TRUE(shown->presenter());
  EXPECT_EQ(shown->presenter()->actualWidth(), 240);
}

// The gap is measured to the visible surface, not to the presenter, which reaches 1 pixel further
// on each side. With a gap of 2 and a target whose bottom edge is at 132, the presenter starts at
// 133 and the surface at 134. Above a target at 480 they end at 479 and 478.
TEST_F(MenusTest, TheVisibleSurfaceLiesTwoPixelsFromTheTargetBelowAndAbove) {
  struct Case {
    winui::FlyoutPlacementMode placement;
    bool below;
  };
  for (const auto& c :
       {Case{winui::FlyoutPlacementMode::BottomEdgeAlignedRight, true},
        Case{winui::FlyoutPlacementMode::TopEdgeAlignedLeft, false}, Case{winui::FlyoutPlacementMode::Top, false}}) {
    SCOPED_TRACE(static_cast<int>(c.placement));
    target->setMargin({200, c.below ? 100.0 : 480.0, 0, 0});  // room on the side asked for
    // The menu is placed by the target's position, so the new margin has to be laid out before it
    // opens.
    window->xamlRoot()->updateLayout();
    auto menu = open({172, c.placement, 2});
    auto presenter = menu->presenter();
    auto surface = findNamed<winui::Border>(presenter, u"MqMenuSurface");
    const double targetTop = top(*target), targetBottom = targetTop + target->actualHeight();
    if (c.below) {
      EXPECT_DOUBLE_EQ(top(*presenter), targetBottom + 1);
      EXPECT_DOUBLE_EQ(top(*surface), targetBottom + 2);
    } else {
      EXPECT_DOUBLE_EQ(top(*presenter) + presenter->actualHeight(), targetTop - 1);
      EXPECT_DOUBLE_EQ(top(*surface) + surface->actualHeight(), targetTop - 2);
    }
    menu->hide();
  }
}

TEST_F(MenusTest, TheBackdropFollowsTheWindowsScale) {
  // Set before opening, because the blur and the mask are built for the scale at the time the
  // backdrop connects.
  window->xamlRoot()->setRasterizationScale(1.5);
  auto menu = open({200, winui::FlyoutPlacementMode::BottomEdgeAlignedLeft, 2});
  auto presenter = menu->presenter();
  auto mask = std::dynamic_pointer_cast<winui::CompositionMaskBrush>(presenter->systemBackdrop());
  ASSERT_TRUE(mask);
  auto effect = std::dynamic_pointer_cast<winui::CompositionEffectBrush>(mask->source);
  ASSERT_TRUE(effect);
  const auto& d = effect->factory()->description();
  EXPECT_EQ(d.effectId, menuMaterial::gaussianBlurEffectId);
  EXPECT_EQ(d.name, u"MenuBlur");
  ASSERT_EQ(d.properties.size(), 3u);
  // The properties go by index: 0 is the deviation, here 60 × 1.5 = 90, 1 the optimisation mode
  // and 2 the border mode. The effect factory reads them by these positions, so their order is
  // part of the contract.
  EXPECT_FLOAT_EQ(d.properties[0]->getSingle(), 90);
  EXPECT_EQ(d.properties[1]->getUInt32(), 1u);
  EXPECT_EQ(d.properties[2]->getUInt32(), 1u);
  EXPECT_EQ(d.sourceNames, std::vector<std::u16string>{u"backdrop"});
  // The name passed here has to equal the one in the description's source list, since the brush
  // finds its input by name.
  auto behind = std::dynamic_pointer_cast<winui::CompositionBackdropBrush>(effect->getSourceParameter(u"backdrop"));
  ASSERT_TRUE(behind);
  EXPECT_TRUE(behind->host);
  auto shape = winui::roundedMaskOf(mask->mask.get());
  ASSERT_TRUE(shape);
  const double w = presenter->actualWidth(), h = presenter->actualHeight();
  // The inset of 1 pixel comes to 1.5 at this scale and is expected as a whole 2, while the radius
  // stays at 7 × 1.5 = 10.5. The size loses the inset on both sides: a width of 200 gives 300 − 4
  // = 296.
  EXPECT_FLOAT_EQ(shape->x, 2);
  EXPECT_FLOAT_EQ(shape->y, 2);
  EXPECT_FLOAT_EQ(shape->radiusX, 10.5);
  EXPECT_FLOAT_EQ(shape->width, static_cast<float>(1.5 * w - 4));
  EXPECT_FLOAT_EQ(shape->height, static_cast<float>(1.5 * h - 4));
}

// The backdrop reacts to the switch through its configuration change, whereas the noise and the
// shadow are repainted by the explicit calls to applyMenuLayers. The same elements are used
// throughout, so painting has to be repeatable on one grid and remove what an earlier call left.
TEST_F(MenusTest, HighContrastStripsBackdropNoiseAndShadowAndTurningItOffRestoresThem) {
  auto menu = open({});
  auto presenter = menu->presenter();
  auto noise = findNamed<winui::Canvas>(presenter, u"MqMenuNoise");
  auto host = findNamed<winui::Canvas>(presenter, u"MqMenuShadowHost");
  ui.app().setHighContrast(true);
  applyMenuLayers(findNamed<winui::Grid>(presenter, u"MqMenuLayers"));
  EXPECT_FALSE(presenter->systemBackdrop());
  EXPECT_EQ(noise->children().size(), 0u);
  EXPECT_FALSE(winui::ElementCompositionPreview::getElementChildVisual(*host));
  ui.app().setHighContrast(false);
  applyMenuLayers(findNamed<winui::Grid>(presenter, u"MqMenuLayers"));
  EXPECT_TRUE(presenter->systemBackdrop()) << "the configuration change rebuilt the backdrop";
  EXPECT_GT(noise->children().size(), 0u);
  EXPECT_TRUE(winui::ElementCompositionPreview::getElementChildVisual(*host));
}

// Tiles of 256 cover a grid of 300 × 520 in two columns and three rows, as two rows reach only
// 512. The expected positions are pairs of left and top, row by row.
TEST_F(MenusTest, ALayersGridIsTiledWithNoiseFromItsCorner) {
  auto layers = winui::XamlReader::load<winui::Grid>(
      u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" Width=\"300\" Height=\"520\" "
      u"HorizontalAlignment=\"Left\"><Border x:Name=\"MqMenuShadowToken\" "
      u"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" Background=\"#24000000\" Visibility=\"Collapsed\"/>"
      u"<Canvas x:Name=\"MqMenuShadowHost\" xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\"/>"
      u"<Canvas x:Name=\"MqMenuNoise\" xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\"/></Grid>");
  show(layers);
  // The number of tiles follows from the grid's actual size, which is known only after layout.
  window->xamlRoot()->updateLayout();
  applyMenuLayers(layers);
  auto noise = findNamed<winui::Canvas>(layers, u"MqMenuNoise");
  ASSERT_EQ(noise->children().size(), 6u);
  const std::pair<double, double> at[] = {{0, 0}, {256, 0}, {0, 256}, {256, 256}, {0, 512}, {256, 512}};
  for (std::size_t i = 0; i < 6; ++i) {
    auto tile = std::dynamic_pointer_cast<winui::Image>(noise->children().at(i));
    ASSERT_TRUE(tile);
    EXPECT_EQ(winui::Canvas::getLeft(*tile), at[i].first);
    EXPECT_EQ(winui::Canvas::getTop(*tile), at[i].second);
    EXPECT_EQ(tile->width(), 256);
    EXPECT_EQ(std::dynamic_pointer_cast<winui::BitmapImage>(tile->source())->uriSource(),
              u"ms-appx:///assets/Illustrations/Common/acrylic-noise.png");
  }
  EXPECT_DOUBLE_EQ(noise->opacity(), 0.02);
  // The six tiles together span 512 × 768, so the clip is what keeps the noise inside the grid and
  // its rounded corners.
  auto clip = winui::ElementCompositionPreview::getElementVisual(*noise)->clip;
  ASSERT_TRUE(clip);
  auto shape = winui::roundedShapeOf(clip->geometry.get());
  EXPECT_EQ(shape->width, 300);
  EXPECT_EQ(shape->height, 520);
  EXPECT_EQ(shape->radiusX, 7);
}

// Fixes the order of the work as well as the error: the noise is painted before the shadow looks
// for its token, so a failure leaves the noise in place. A grid of 100 × 100 needs a single tile.
TEST_F(MenusTest, AMissingShadowTokenFailsWithItsMessageAfterTheNoise) {
  auto layers = winui::XamlReader::load<winui::Grid>(
      u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" Width=\"100\" Height=\"100\" HorizontalAlignment=\"Left\">"
      u"<Canvas x:Name=\"MqMenuShadowHost\"/><Canvas x:Name=\"MqMenuNoise\"/></Grid>");
  show(layers);
  window->xamlRoot()->updateLayout();
  try {
    applyMenuLayers(layers);
    FAIL() << "no error";
  } catch (const winui::hresult_error& e) {
    EXPECT_EQ(e.code(), hr::unexpected);
    EXPECT_EQ(e.message(), u"Shared menu shadow token is missing");
  }
  EXPECT_EQ(findNamed<winui::Canvas>(layers, u"MqMenuNoise")->children().size(), 1u);
}

TEST_F(MenusTest, TheBlurDescribesItselfAndRefusesWhatItDoesNotHave) {
  auto blur = std::make_shared<menuMaterial::BackdropBlur>(nullptr, 1.0f);
  // Starts at a value other than the expected 0, so the check shows that the call wrote the index.
  std::uint32_t index = 9;
  winui::GraphicsEffectPropertyMapping mapping{};
  EXPECT_EQ(blur->getNamedPropertyMapping(u"BlurAmount", &index, &mapping), hr::ok);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(mapping, winui::GraphicsEffectPropertyMapping::direct);
  // Property names are matched with their case, so a small first letter is already an unknown
  // name.
  EXPECT_EQ(blur->getNamedPropertyMapping(u"blurAmount", &index, &mapping), hr::invalidArg);
  std::shared_ptr<winui::PropertyValue> value;
  EXPECT_EQ(blur->getProperty(3, &value), hr::invalidArg);
  std::shared_ptr<winui::IGraphicsEffectSource> source;
  // Two failures are told apart: an index beyond the single source is an invalid argument, while
  // index 0 without a source behind it answers that the interface is not there.
  EXPECT_EQ(blur->getSource(1, &source), hr::invalidArg);
  EXPECT_EQ(blur->getSource(0, &source), hr::noInterface) << "no source given";
  EXPECT_EQ(blur->setName(u"Other"), hr::ok);
  std::u16string name;
  blur->getName(&name);
  EXPECT_EQ(name, u"MenuBlur");
  EXPECT_FLOAT_EQ(blur->blurAmount(), 60);
  // An object that is no effect source gives a blur without a source.
  auto made = menuMaterial::makeBackdropBlur(std::make_shared<winui::Grid>(), 2.0f);
  // The factory returns the effect as IGraphicsEffect; the cast goes across to the other interface
  // of the same object.
  EXPECT_EQ(dynamic_cast<winui::IGraphicsEffectD2D1Interop*>(made.get())->getSource(0, &source), hr::noInterface);
}

TEST_F(MenusTest, BackdropsShareTheThreadsOneDispatcherQueueAndKeepTheirSizeAcrossReconnects) {
  MenuBackdrop first;
  // Counted after the first backdrop exists, so the thread's queue is already made and the second
  // backdrop must add nothing.
  const auto made = winui::systemComposition::dispatcherQueueControllersCreated();
  MenuBackdrop second;
  EXPECT_EQ(winui::systemComposition::dispatcherQueueControllersCreated(), made);
  // A thread can have only one dispatcher queue, so a direct second request fails. This is why
  // backdrops have to share the existing one.
  EXPECT_THROW(winui::systemComposition::createDispatcherQueueController(
                   {12, winui::systemComposition::DispatcherQueueThreadType::current,
                    winui::systemComposition::DispatcherQueueThreadApartmentType::none}),
               winui::hresult_error);
  auto menu = open({});
  auto backdrop = std::dynamic_pointer_cast<MenuBackdrop>(menu->systemBackdrop());
  const double w = backdrop->width();
  EXPECT_GT(w, 0);
  // Holding the old brush keeps it alive, so a new brush cannot get the same address and the later
  // comparison is meaningful.
  auto before = backdrop->maskBrush();
  menu->hide();
  // Hiding the menu disconnects the backdrop, which lets go of its mask brush and clears the
  // presenter's, while its size survives for the next opening.
  EXPECT_FALSE(backdrop->maskBrush());
  EXPECT_FALSE(menu->presenter()->systemBackdrop());
  // An empty size is stored without an attempt to build a mask, and there is no brush to put one
  // in while the menu is hidden.
  backdrop->resize(0, 10);
  EXPECT_EQ(backdrop->width(), 0) << "recorded, nothing built";
  backdrop->resize(w, 50);
  menu->showAt(target);
  EXPECT_NE(backdrop->maskBrush(), before) << "a fresh mask brush";
  EXPECT_TRUE(backdrop->maskBrush()->mask);
}

TEST_F(MenusTest, DestructiveItemsTakeTheirColoursAndTheRowIconsTheirAssets) {
  auto item = destructiveMenuItem(u"Delete", u"Icons/Actions/trash-bold.svg", {.destructive = true});
  EXPECT_EQ(item->height(), 32);
  // The destructive colours reach the item as its own resources. The plain item below has none set
  // and so keeps the normal colours.
  ASSERT_TRUE(item->getValue(winui::FrameworkElement::ResourcesProperty()).object());
  auto plain = destructiveMenuItem(u"Retry", u"Icons/Actions/retry-bold.svg", {});
  EXPECT_FALSE(plain->getValue(winui::FrameworkElement::ResourcesProperty()).object());
  EXPECT_FALSE(accountMenuIcon(MenuIconKind::none));
  auto warning = std::dynamic_pointer_cast<winui::ImageIcon>(accountMenuIcon(MenuIconKind::warning));
  EXPECT_EQ(warning->tag().get<std::u16string>(), u"Icons/Status/warning.svg");
}

TEST_F(MenusTest, TheBitmapIconsUriEncodesThePackageFolder) {
  // The folder name contains characters with a meaning of their own in a URI: a space, a number
  // sign and a percent sign.
  testing::KitTempFolder folder("a #1 100% sure");
  winui::ScopedPackageFolder scope(folder.path());
  auto icon = std::dynamic_pointer_cast<winui::ImageIcon>(accountMenuIcon(MenuIconKind::discord));
  ASSERT_TRUE(icon);
  const auto uri = std::dynamic_pointer_cast<winui::BitmapImage>(icon->source())->uriSource();
  EXPECT_EQ(uri, platform::fileUrlFromPath(folder.path() / "assets" / "Icons" / "Brands" / "discord.png"));
  EXPECT_NE(uri.find(u"%23"), std::u16string::npos);
  EXPECT_NE(uri.find(u"%25"), std::u16string::npos);
  // An unencoded number sign would begin the fragment and cut the path off there. It has to appear
  // as %23, and the percent sign itself as %25.
  EXPECT_EQ(uri.find(u'#'), std::u16string::npos);
  EXPECT_EQ(icon->width(), 16);
}

// Covers a plain item and a sub-menu item, as each must trim its own label. The menu is shown
// first so that the items have their templates, where the text element is found by name.
TEST_F(MenusTest, LongItemTextsEndInAnEllipsisOnOneLine) {
  auto longRow = row(u"l", u"A label far too long to fit into the narrow menu of this test");
  auto sub = row(u"", u"A sub-menu with a label far too long to fit the menu");
  sub.children = {longRow};
  const std::vector<MenuEntry> list{longRow, sub};
  auto menu = contextMenu(list, {120, winui::FlyoutPlacementMode::BottomEdgeAlignedLeft, 2});
  menu->showAt(target);
  for (const auto& item : menu->items()) {
    auto text = findNamed<winui::TextBlock>(item, u"TextBlock");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->get<winui::TextWrapping>(winui::TextBlock::TextWrappingProperty()), winui::TextWrapping::NoWrap);
    EXPECT_EQ(text->get<winui::TextTrimming>(winui::TextBlock::TextTrimmingProperty()),
              winui::TextTrimming::CharacterEllipsis);
  }
}

}  // namespace
}  // namespace murmurquill::winUI
