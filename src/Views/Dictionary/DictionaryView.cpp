/*
 * Shows the dictionary page and its entry editor from state snapshots that a page model sends, and
 * turns clicks and typing into calls on that model. Control runs in a loop: create builds the
 * element tree and subscribes, each new state goes through onDictionaryUiChanged, which rewrites
 * the controls, and user events go back to the model, whose next state closes the loop. List rows
 * come in two stages: a bare frame holds the place, and buildRowsInView fills it once layout
 * brings it near the window. The editor is a dialog that opens and closes as the state's
 * editorOpen says, and its closed handler is where its parts are dropped and the model is told.
 * The render_ member ties this together: writes made under its rendering scope do not come back as
 * user input, and once it is closed the view ignores further states and commands.
 */
#include "Views/Dictionary/DictionaryView.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <utility>
#include <vector>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Control.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"
#include "platform/winui/Input.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// Goes inside the start tag of the root element of each XAML string here, because the XAML parser
// cannot resolve names such as Border or Grid without a default namespace.
constexpr std::u16string_view ns = u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";
// A row's least height (a one-line term), which its frame keeps until the row is built.
constexpr double rowMinHeight = 52;
// The rows built with the list, before any layout: more than a tall window shows.
constexpr std::size_t eagerRows = 24;
// How far beyond the shown part of the window rows are built ahead of a scroll.
constexpr double rowBuildAhead = 400;
// Two lines of the editor's 12 px reason text (16 px each).
constexpr double draftProblemRoom = 32;

// Makes a single childless element from markup instead of setters, so that its attributes can use
// {ThemeResource ...}, which XAML resolves again when the theme changes. The tag must name a type
// that fits T, and the attributes are pasted in as they stand, so they must already be valid,
// escaped XAML.
template <class T>
std::shared_ptr<T> element(std::u16string_view tag, std::u16string_view attributes) {
  std::u16string text = u"<";
  text += tag;
  text += u" ";
  text += ns;
  text += u" ";
  text += attributes;
  text += u"/>";
  return winui::XamlReader::load<T>(text);
}

// The brush is a resource key, not a colour. Wrapping is on by default so that long terms and
// translated texts grow downwards; the correction label in the editor turns it off because it
// stands in a horizontal stack, which gives its children unlimited width.
std::shared_ptr<winui::TextBlock> text(double fontSize, std::u16string_view brush = u"MqTextPrimary",
                                       bool wrap = true) {
  auto block = std::make_shared<winui::TextBlock>();
  block->setValue(winui::TextBlock::FontSizeProperty(), fontSize);
  if (wrap) block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  winUI::setTextForeground(*block, brush);
  return block;
}

// With BlockLineHeight each line takes exactly the given height, whatever the font's own metrics
// ask for. The editor counts on this: two lines of 16 fill the 32 kept for the reason text.
void blockLines(winui::TextBlock& block, double height) {
  block.setValue(winui::TextBlock::LineHeightProperty(), height);
  block.setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
}

void setVisible(winui::UIElement& e, bool visible) { winUI::showVisible(e, visible); }

void addColumns(winui::Grid& grid, std::initializer_list<winui::GridLength> widths) {
  for (const auto& width : widths) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    grid.columnDefinitions().append(column);
  }
}

// Star widths share what is left in proportion to n. The banner's star(400) and star(324) give the
// texts 400 parts of every 724, whatever the real width.
constexpr winui::GridLength star(double n = 1) { return {n, winui::GridUnitType::Star}; }
constexpr winui::GridLength autoSize() { return {1, winui::GridUnitType::Auto}; }

// Adapts a callable without arguments to the routed event signature. The callable is moved into a
// lambda that is not mutable, so it must be callable as const.
template <class Handler>
auto routed(Handler handler) {
  return [handler = std::move(handler)](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] { handler(); });
  };
}

using Sender = const std::shared_ptr<winui::Object>&;

std::shared_ptr<winui::Border> placeholderCard() {
  std::u16string xaml = u"<Border ";
  xaml += ns;
  xaml +=
      u" Width=\"172\" Height=\"34\" CornerRadius=\"20\" Padding=\"12\" Background=\"{ThemeResource MqFillSubtle}\">"
      u"<Grid ColumnSpacing=\"8\"><Grid.ColumnDefinitions><ColumnDefinition Width=\"20\"/><ColumnDefinition Width=\"*\"/>"
      u"</Grid.ColumnDefinitions>"
      u"<Border Height=\"10\" CornerRadius=\"5\" Background=\"{ThemeResource MqSurface}\"/>"
      u"<Border Grid.Column=\"1\" Height=\"10\" CornerRadius=\"5\" Background=\"{ThemeResource MqSurface}\"/>"
      u"</Grid></Border>";
  return winui::XamlReader::load<winui::Border>(xaml);
}

// Looks the button up by its template part name, and does nothing when no such part is found.
// updateEditor asks again on each state, so a lookup that comes too early is made good by a later
// one. The dialog must be owned by a shared_ptr, since shared_from_this is used.
void setCloseButtonVisible(winui::ContentDialog& dialog, bool visible) {
  if (auto close = winUI::findTemplatePart<winui::Button>(
          std::static_pointer_cast<winui::DependencyObject>(dialog.shared_from_this()), u"CloseButton")) {
    setVisible(*close, visible);
  }
}

}  // namespace

// Construction takes two steps because weak_from_this gives an empty pointer inside a constructor,
// and build hands weak pointers to nearly all its handlers. The tree must be complete before the
// view subscribes, since a state writes to controls without null checks. The last call pushes the
// present state by hand, so the page does not depend on a first notification.
std::shared_ptr<DictionaryView> DictionaryView::create(std::shared_ptr<IDictionaryPageModel> model,
                                                       std::shared_ptr<winUI::MessageToast> toast) {
  std::shared_ptr<DictionaryView> view(new DictionaryView());
  view->toast_ = std::move(toast);
  view->viewModel_ = std::move(model);
  view->build();
  view->updateBannerArtwork();
  view->connection_ = view->viewModel_->addObserver(std::weak_ptr<IDictionaryUiObserver>(view));
  view->onDictionaryUiChanged(view->viewModel_->state());
  return view;
}

// Weak pointers to the view have already expired here, so handlers that run because of this close,
// such as the editor's closed handler, fail to lock the view and return.
DictionaryView::~DictionaryView() {
  if (!render_.isClosed()) close();
}

// Follows the order of the list, not that of the rowViews_ map, and returns copies that share the
// same controls. The lookup with at throws if a listed row has no view, so it relies on buildRow
// storing one for each row and on renderList removing views only for rows that have left. A row
// still waiting to be built has a frame but a null row.
std::vector<DictionaryView::RowView> DictionaryView::rowViews() const {
  std::vector<RowView> rows;
  for (const auto& id : list_->ids()) {
    if (const auto* record = list_->record(id)) rows.push_back(rowViews_.at(record->row.entryId));
  }
  return rows;
}

std::shared_ptr<winui::ListView> DictionaryView::listView() const { return list_->listView(); }

// Texts are left empty here and filled by the first state. The grid has header, banner, toolbar
// and content in rows 0 to 3; the failure panel, list card, empty panel and loading ring share the
// one cell of the content grid, and the state's flags decide which of them are visible.
void DictionaryView::build() {
  std::weak_ptr<DictionaryView> weak = weak_from_this();
  // A click becomes one command of the page model, never while rendering nor after close.
  const auto act = [this, weak](winui::Event<Sender, winui::RoutedEventArgs&>& event, auto call) {
    // The captured this serves only for the registration. What is stored with the event holds a
    // weak pointer, so the controls, which the view owns, do not own the view in turn and keep it
    // alive for ever.
    render_.on(event, [weak, call](Sender, winui::RoutedEventArgs&) {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) call(*view->viewModel_);
    });
  };

  root_ = std::make_shared<winui::Grid>();
  root_->setName(u"DictionaryPage");
  root_->setPadding({40, 40, 40, 40});
  // The first three rows take the height they need and the star row gets the rest, which bounds
  // the list's height so that it scrolls within the page.
  for (const auto height : {autoSize(), autoSize(), autoSize(), star()}) {
    auto row = std::make_shared<winui::RowDefinition>();
    row->setHeight(height);
    root_->rowDefinitions().append(row);
  }
  // A dialog is shown outside the page's own element tree and does not inherit the page's theme,
  // so a theme change while the editor is open has to be passed on by hand.
  render_.onEvenWhileRendering(root_->actualThemeChanged, [weak](const std::shared_ptr<winui::FrameworkElement>&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (view && view->editor_) view->editor_->setRequestedTheme(view->root_->actualTheme());
    });
  });

  auto header = std::make_shared<winui::Grid>();
  addColumns(*header, {star(), autoSize()});
  auto headerTexts = std::make_shared<winui::StackPanel>();
  headerTexts->setSpacing(4);
  title_ = text(20, u"MqTextPrimary");
  title_->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  blockLines(*title_, 28);
  subtitle_ = text(14, u"MqTextSecondary");
  blockLines(*subtitle_, 20);
  headerTexts->children().append(title_);
  headerTexts->children().append(subtitle_);
  header->children().append(headerTexts);
  addButton_ = winUI::button(u"", {.kind = winUI::ButtonKind::accent, .size = winUI::ControlSize::wideLarge});
  addButton_->setName(u"DictionaryAdd");
  addButton_->setVerticalAlignment(winui::VerticalAlignment::Top);
  // The Add button passes 0 where a row's buttons pass the id of their entry; the second argument
  // is true only for a row's delete button.
  act(addButton_->click, [](IDictionaryPageModel& model) { model.openEditor(0, false); });
  winui::Grid::setColumn(*addButton_, 1);
  header->children().append(addButton_);
  root_->children().append(header);

  buildBanner();

  auto toolbar = std::make_shared<winui::Grid>();
  toolbar->setMargin({0, 24, 0, 24});
  addColumns(*toolbar, {star(), autoSize()});
  winui::Grid::setRow(*toolbar, 2);
  auto filters = std::make_shared<winui::StackPanel>();
  filters->setOrientation(winui::Orientation::Horizontal);
  filters->setSpacing(8);
  // The position in this array is also the DictionaryFilter value sent on a click and the index
  // into the labels in onDictionaryUiChanged. A new or moved filter has to change in all three
  // places together, or a chip will show one filter and apply another.
  const std::pair<std::u16string_view, bool> chipLooks[3] = {
      {u"", false}, {u"Icons/Status/magic-star.svg", true}, {u"Icons/Objects/person-bust.svg", false}};
  for (int i = 0; i < 3; ++i) {
    chips_.emplace_back(chipLooks[i].first, winUI::FilterChip::Options{.accentPrefix = chipLooks[i].second});
    const auto filter = static_cast<DictionaryFilter>(i);
    act(chips_.back().button->click, [filter](IDictionaryPageModel& model) { model.setFilter(filter); });
    filters->children().append(chips_.back().surface);
  }
  toolbar->children().append(filters);
  searchBox_ = winUI::textBox(u"", u"", {.size = winUI::ControlSize::regular});
  searchBox_->setName(u"DictionarySearch");
  searchBox_->setWidth(276);
  // The search text travels one way, from the box to the model. No state writes it back, so
  // rendering cannot move the caret or overwrite what is being typed.
  render_.on(searchBox_->textChanged, [weak](Sender, winui::TextChangedEventArgs&) {
    if (auto view = weak.lock(); view && !view->render_.isClosed()) view->viewModel_->setSearchText(view->searchBox_->text());
  });
  auto search = winUI::searchBox(searchBox_);
  winui::Grid::setColumn(*search, 1);
  toolbar->children().append(search);
  root_->children().append(toolbar);

  auto content = std::make_shared<winui::Grid>();
  winui::Grid::setRow(*content, 3);
  loadFailurePanel_ = std::make_shared<winui::StackPanel>();
  loadFailurePanel_->setSpacing(12);
  loadFailurePanel_->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  loadFailurePanel_->setVerticalAlignment(winui::VerticalAlignment::Center);
  loadFailedText_ = text(14, u"MqTextSecondary");
  loadFailurePanel_->children().append(loadFailedText_);
  retryButton_ = winUI::button(u"", {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
  retryButton_->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  act(retryButton_->click, [](IDictionaryPageModel& model) { model.retryLoad(); });
  loadFailurePanel_->children().append(retryButton_);
  content->children().append(loadFailurePanel_);

  // Top alignment lets the card end under its last row when there are few rows, instead of
  // stretching over the whole content area.
  listCard_ =
      element<winui::Border>(u"Border",
                             u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
                             u"BorderThickness=\"1\" CornerRadius=\"16\" VerticalAlignment=\"Top\"");
  // The list calls this for a row it has no element for yet. buildRow also records the new row in
  // rowViews_, which the updater below and rowViews() depend on.
  list_ = std::make_unique<winUI::KeyedList<DictionaryListRow>>(
      u"", [weak](const DictionaryListRow& row) -> std::shared_ptr<winui::FrameworkElement> {
        auto view = weak.lock();
        return view ? view->buildRow(row) : nullptr;
      });
  // Answers true only when the element handed in is the very frame stored under that entry id. For
  // an unknown id, or a frame that belongs to an earlier view of the entry, nothing is touched and
  // the answer is false.
  list_->setUpdater([weak](winui::FrameworkElement& element, const DictionaryListRow& row) {
    auto view = weak.lock();
    if (!view) return false;
    const auto found = view->rowViews_.find(row.row.entryId);
    if (found == view->rowViews_.end() || found->second.frame.get() != &element) return false;
    view->showRow(found->second, row);
    return true;
  });
  list_->listView()->setName(u"DictionaryList");
  // Hundreds of terms: only the rows near the window get containers, and controls (see buildRow).
  list_->listView()->setVirtualizing(true);
  // LayoutUpdated is raised after layout passes anywhere in the tree, so buildRowsInView is called
  // very often and puts its cheapest exits first.
  render_.onEvenWhileRendering(list_->listView()->layoutUpdated, [weak](Sender) {
    if (auto view = weak.lock()) view->buildRowsInView();
  });
  listCard_->setChild(list_->listView());
  content->children().append(listCard_);

  emptyPanel_ = std::make_shared<winui::StackPanel>();
  emptyPanel_->setSpacing(4);
  emptyPanel_->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  emptyPanel_->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto canvas = std::make_shared<winui::Canvas>();
  canvas->setWidth(204);
  canvas->setHeight(130);
  // Each card is 34 high, so the first covers 15 to 49 and the second starts at 57, leaving a gap
  // of 8. A new card is loaded each time because an element can have only one parent.
  for (const double top : {15.0, 57.0}) {
    auto card = placeholderCard();
    winui::Canvas::setTop(*card, top);
    canvas->children().append(card);
  }
  // Appended after the cards, so it is drawn over them. At 88 wide and 58 from the left its middle
  // lies at 102, half of the canvas width of 204. The Raw view keeps this decoration away from
  // screen readers.
  auto picture = winUI::svgImage(u"Illustrations/Common/empty.svg", 88, 130);
  picture->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  winui::Canvas::setLeft(*picture, 58);
  canvas->children().append(picture);
  emptyPanel_->children().append(canvas);
  emptyText_ = text(14);
  emptyText_->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  emptyText_->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
  emptyPanel_->children().append(emptyText_);
  content->children().append(emptyPanel_);

  loadingRing_ = winUI::progressRing(u"", winUI::ControlSize::large);
  loadingRing_->setName(u"DictionaryLoading");
  content->children().append(loadingRing_);
  root_->children().append(content);
}

// The children are stacked in drawing order: background, artwork, texts, close button. The artwork
// sits in a Canvas because a Canvas neither limits nor clips its children, so the picture can be
// larger than the banner; the clip on the host then cuts it to shape.
void DictionaryView::buildBanner() {
  std::weak_ptr<DictionaryView> weak = weak_from_this();
  const auto act = [this, weak](winui::Event<Sender, winui::RoutedEventArgs&>& event, auto call) {
    render_.on(event, [weak, call](Sender, winui::RoutedEventArgs&) {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) call(*view->viewModel_);
    });
  };
  bannerHost_ = std::make_shared<winui::Border>();
  bannerHost_->setName(u"DictionaryBanner");
  bannerHost_->setMargin({0, 24, 0, 0});
  bannerHost_->setHeight(148);
  winui::Grid::setRow(*bannerHost_, 1);
  // The Default dictionary serves both light and dark themes. In high contrast the artwork's
  // opacity becomes 0 and the system window colour is painted behind the texts, so they are read
  // against a plain ground. The x prefix is declared on each element that needs it, because the
  // root declares only the default namespace.
  std::u16string xaml = u"<Grid ";
  xaml += ns;
  xaml +=
      u"><Grid.Resources><ResourceDictionary><ResourceDictionary.ThemeDictionaries>"
      u"<ResourceDictionary x:Key=\"Default\" xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\">"
      u"<SolidColorBrush x:Key=\"DictionaryBannerCanvas\" Color=\"Transparent\"/>"
      u"<x:Double x:Key=\"DictionaryBannerArtworkOpacity\">1</x:Double></ResourceDictionary>"
      u"<ResourceDictionary x:Key=\"HighContrast\" xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\">"
      u"<SolidColorBrush x:Key=\"DictionaryBannerCanvas\" Color=\"{ThemeResource SystemColorWindowColor}\"/>"
      u"<x:Double x:Key=\"DictionaryBannerArtworkOpacity\">0</x:Double></ResourceDictionary>"
      u"</ResourceDictionary.ThemeDictionaries></ResourceDictionary></Grid.Resources>"
      u"<Border Background=\"{ThemeResource DictionaryBannerCanvas}\" CornerRadius=\"20\" IsHitTestVisible=\"False\"/>"
      u"<Canvas IsHitTestVisible=\"False\"><Image x:Name=\"BannerArtwork\" "
      u"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" Canvas.Left=\"-8\" Canvas.Top=\"-6\" Stretch=\"Fill\" "
      u"AutomationProperties.AccessibilityView=\"Raw\" Opacity=\"{ThemeResource DictionaryBannerArtworkOpacity}\"/>"
      u"</Canvas></Grid>";
  auto grid = winui::XamlReader::load<winui::Grid>(xaml);
  bannerArtwork_ = grid->findName<winui::Image>(u"BannerArtwork");
  // Later code uses the image without checking it, so markup that has lost the named element stops
  // the build of the page here rather than at the first resize.
  if (!bannerArtwork_) {
    throw winui::hresult_error(static_cast<platform::hresult>(0x8000FFFFu), u"Dictionary banner artwork is missing");
  }
  auto layout = std::make_shared<winui::Grid>();
  layout->setMargin({24, 24, 24, 24});
  addColumns(*layout, {star(400), star(324)});
  auto texts = std::make_shared<winui::StackPanel>();
  texts->setSpacing(8);
  texts->setVerticalAlignment(winui::VerticalAlignment::Center);
  bannerTitle_ = text(20);
  blockLines(*bannerTitle_, 28);
  bannerBody_ = text(14, u"MqTextSecondary");
  blockLines(*bannerBody_, 20);
  texts->children().append(bannerTitle_);
  texts->children().append(bannerBody_);
  layout->children().append(texts);
  grid->children().append(layout);
  bannerClose_ = winUI::actionButton(u"", {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::medium});
  winUI::setButtonBusy(*bannerClose_, u"Icons/Actions/close.svg", false, {});
  bannerClose_->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  bannerClose_->setVerticalAlignment(winui::VerticalAlignment::Top);
  bannerClose_->setMargin({0, 12, 12, 0});
  act(bannerClose_->click, [](IDictionaryPageModel& model) { model.dismissBanner(); });
  grid->children().append(bannerClose_);
  bannerHost_->setChild(grid);
  // The artwork reaches past the banner on every side (its soft edge stays out of sight), so the
  // banner shows it only within its own rounded box, as wide as the content column.
  auto visual = winui::ElementCompositionPreview::getElementVisual(*bannerHost_);
  // The geometry has no size yet; the sizeChanged handler below sets it. Handler and clip share
  // this one object, so a resize changes its size and needs no new clip. The radius matches the
  // CornerRadius of 20 on the background border.
  auto bannerShape = visual->compositor()->createRoundedRectangleGeometry();
  bannerShape->cornerRadius = {20, 20};
  visual->clip = visual->compositor()->createGeometricClip(bannerShape);
  // Layout and theme changes keep the artwork fitted whether or not a render is under way, so
  // these handlers keep their own revokers rather than go quiet with the render's.
  render_.onEvenWhileRendering(bannerHost_->sizeChanged, [weak, bannerShape](
                                                         const std::shared_ptr<winui::Object>&,
                                                         const winui::FrameworkElement::SizeChangedEventArgs& e) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed()) return;
      bannerShape->size = {static_cast<float>(e.newSize.width), static_cast<float>(e.newSize.height)};
      // The extra 16 goes with the Canvas offsets of -8 and -6 in the markup. A banner 900 wide
      // gets a picture 916 wide, from -8 to 908, so 8 on either side; at the height of 148 it is
      // 164 high, from -6 to 158, so 6 above and 10 below. Changing an offset without this number
      // would uncover an edge.
      view->bannerArtwork_->setWidth(e.newSize.width + 16);
      view->bannerArtwork_->setHeight(e.newSize.height + 16);
    });
  });
  render_.onEvenWhileRendering(bannerHost_->actualThemeChanged, [weak](const std::shared_ptr<winui::FrameworkElement>&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->updateBannerArtwork();
    });
  });
  // The page is built before it enters the window, in the application's theme; the window's
  // content may carry the user's appearance of its own, which entering the tree gives the page
  // without a theme change, so the artwork is chosen again once it is there.
  render_.onEvenWhileRendering(bannerHost_->loaded, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->updateBannerArtwork();
    });
  });
  root_->children().append(bannerHost_);
}

// Called from create, on a theme change and on entering the tree, so the same theme often comes up
// twice in a row. Any theme other than Dark takes the light picture.
void DictionaryView::updateBannerArtwork() {
  const std::u16string_view address = bannerHost_->actualTheme() == winui::ElementTheme::Dark
                                          ? u"ms-appx:///assets/Illustrations/Dictionary/dictionary-banner-dark.png"
                                          : u"ms-appx:///assets/Illustrations/Dictionary/dictionary-banner-light.png";
  // Comparing addresses avoids loading the same picture again. Before the first call there is no
  // source, shown is null, and a bitmap is made.
  if (auto shown = bannerArtwork_->get<std::shared_ptr<winui::BitmapImage>>(winui::Image::SourceProperty());
      shown && shown->uriSource() == address)
    return;
  auto bitmap = std::make_shared<winui::BitmapImage>();
  bitmap->setUriSource(std::u16string(address));
  bannerArtwork_->setSource(bitmap);
}

// Takes the whole state each time and compares it with little of its own, so it can be called
// again with the same state. The scope must be opened before the first control is written: without
// it, changes made here could reach the model as if the user had made them.
void DictionaryView::onDictionaryUiChanged(const DictionaryUiState& state) {
  if (render_.isClosed()) return;
  auto scope = render_.rendering();

  setVisible(*bannerHost_, state.bannerVisible);
  winUI::showText(*bannerTitle_, state.bannerTitle);
  winUI::showText(*bannerBody_, state.bannerBody);
  if (state.bannerCloseText != bannerCloseText_) {
    // A tooltip is attached once per text: attaching the same one again would re-parent it.
    bannerCloseText_ = state.bannerCloseText;
    winUI::setAccessibleName(*bannerClose_, bannerCloseText_);
    winUI::setTooltip(*bannerClose_, bannerCloseText_, winUI::TooltipAppearance::Standard);
  }

  winUI::showText(*title_, state.title);
  winUI::showText(*subtitle_, state.subtitle);
  winUI::showContent(*addButton_, state.addButtonText);
  winUI::showAccessibleName(*addButton_, state.addButtonText);
  winUI::showEnabled(*addButton_, !state.saving);

  const std::u16string* labels[3] = {&state.allFilterText, &state.learnedFilterText, &state.manualFilterText};
  for (int i = 0; i < 3; ++i) {
    winUI::applyFilterChipStyle(chips_[i], *labels[i], static_cast<int>(state.filter) == i);
  }
  searchBox_->setValue(winui::TextBox::PlaceholderTextProperty(), state.searchPlaceholder);
  winUI::showAccessibleName(*searchBox_, state.searchPlaceholder);

  winUI::showText(*loadFailedText_, state.loadFailedText);
  winUI::showContent(*retryButton_, state.retryText);
  winUI::showEnabled(*retryButton_, !state.refreshing);
  setVisible(*loadFailurePanel_, state.loadFailed);

  // The sequence number, not the text, tells a new failure from one already shown, so the same
  // message twice in a row gives two toasts. The number is stored even when the page is unloaded
  // or hidden, so a failure that came in meanwhile does not pop up later; the failure panel still
  // shows it for as long as loadFailed holds.
  if (state.loadFailureSequence != shownLoadFailureSequence_) {
    shownLoadFailureSequence_ = state.loadFailureSequence;
    if (toast_ && root_->isLoaded() && root_->visibility() == winui::Visibility::Visible) {
      toast_->show(state.loadFailedText, winUI::MessageStatus::error, u"", {}, {});
    }
  }
  // Unlike a failed load, this error has no panel on the page, so its toast does not depend on the
  // page being visible.
  if (state.errorSequence != shownErrorSequence_) {
    shownErrorSequence_ = state.errorSequence;
    if (toast_) toast_->show(state.errorText, winUI::MessageStatus::error, u"", {}, {});
  }

  // Looks at the state's rows, not at those handed to the list: while setShown(false) keeps the
  // list empty, the card follows the state as usual.
  setVisible(*listCard_, !state.rows.empty());
  winUI::showText(*emptyText_, state.emptyText);
  setVisible(*emptyPanel_, state.empty);
  if (loadingRing_->isActive() != state.loading) loadingRing_->setIsActive(state.loading);
  setVisible(*loadingRing_, state.loading);
  winUI::showAccessibleName(*loadingRing_, state.title);
  winUI::showAccessibleName(*list_->listView(), state.title);

  renderList(state);

  // editor_ stays set until the dialog's closed handler runs, so there is never a second dialog on
  // top of the first. A newly opened editor passes through updateEditor in the same call, which
  // sets what showEditor leaves open, such as the columns of the boxes and whether the term box is
  // visible.
  if (state.editorOpen && !editor_) showEditor(state);
  if (editor_) updateEditor(state);
}

// Runs inside list_->update, for a row that has no element yet. With 30 new rows and none built
// before, the first 24 get their controls here and the other 6 stay frames of height 52 with their
// records in unbuiltRows_. showRow comes after this choice because it looks at view.row to see
// which kind it has.
std::shared_ptr<winui::FrameworkElement> DictionaryView::buildRow(const DictionaryListRow& listRow) {
  RowView view;
  view.entryId = listRow.row.entryId;
  // The divider under a row: the grid draws no border of its own. Until its controls are built
  // the frame stands in for the row at the row's least height.
  view.frame = element<winui::Border>(u"Border", u"BorderBrush=\"{ThemeResource MqBorder}\"");
  // The first screenful is built at once, so the page shows whole on its first layout; the
  // rest wait for a layout to bring them near the view.
  if (builtRows_ < eagerRows) {
    buildRowControls(view, listRow);
  } else {
    // An empty frame would otherwise collapse to almost nothing, and a great many rows would count
    // as near the window at once. buildRowControls clears the height again, so that a term on
    // several lines can make the row taller.
    view.frame->setHeight(rowMinHeight);
    unbuiltRows_[view.entryId] = listRow;
  }
  showRow(view, listRow);
  auto frame = view.frame;
  rowViews_[view.entryId] = std::move(view);
  return frame;
}

// Needs a view whose frame exists and whose row is still null, and must be followed by showRow,
// which writes the texts and enabled states. builtRows_ goes up here and down in renderList when a
// built row leaves; buildRow measures its eager limit against it.
void DictionaryView::buildRowControls(RowView& view, const DictionaryListRow& listRow) {
  const DictionaryRowUiState& row = listRow.row;
  std::weak_ptr<DictionaryView> weak = weak_from_this();
  ++builtRows_;
  view.row = element<winui::Grid>(u"Grid", u"Background=\"{ThemeResource MqTransparent}\" Padding=\"20,8\" MinHeight=\"52\"");
  view.frame->clearValue(winui::FrameworkElement::HeightProperty());
  view.frame->setChild(view.row);
  addColumns(*view.row, {star(), autoSize()});
  // Added first so that it is drawn beneath the texts and buttons. The negative margins undo the
  // row's padding of 20 and 8, so the highlight reaches the row's edges, and it ignores the
  // pointer so that it never takes a click.
  view.hover = element<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqRecordingHover}\" Opacity=\"0\" IsHitTestVisible=\"False\" "
      u"Margin=\"-20,-8,-20,-8\"");
  winui::Grid::setColumnSpan(*view.hover, 2);
  view.row->children().append(view.hover);

  auto texts = std::make_shared<winui::StackPanel>();
  texts->setSpacing(8);
  texts->setMargin({0, 8, 0, 8});
  auto line = std::make_shared<winui::Grid>();
  line->setColumnSpacing(8);
  line->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  // Left alignment makes the line only as wide as its content, so the icon follows right after a
  // short term. The star column makes a long term wrap within the space left, so it does not push
  // the icon out of the row.
  addColumns(*line, {star(), autoSize()});
  view.text = text(14);
  view.text->setVerticalAlignment(winui::VerticalAlignment::Center);
  line->children().append(view.text);
  view.icon = winUI::svgIcon(row.iconPath.empty() ? u"Icons/Objects/person-bust.svg" : row.iconPath, 12, 12,
                             row.iconBrushKey.empty() ? u"MqTextSecondary" : row.iconBrushKey);
  view.icon->setVerticalAlignment(winui::VerticalAlignment::Center);
  winui::Grid::setColumn(*view.icon, 1);
  line->children().append(view.icon);
  texts->children().append(line);
  view.detail = text(12, u"MqTextSecondary");
  texts->children().append(view.detail);
  view.row->children().append(texts);

  auto actions = std::make_shared<winui::StackPanel>();
  actions->setOrientation(winui::Orientation::Horizontal);
  winui::Grid::setColumn(*actions, 1);
  const std::int64_t id = row.entryId;
  // Captures by reference because it is used only within this function. The click handler, which
  // outlives it, takes the id and the remove flag by value and finds the view through the weak
  // pointer; it holds no reference to the RowView, which is moved into the map afterwards.
  const auto makeAction = [&](const std::u16string& label, std::u16string_view icon, bool remove) {
    auto button = winUI::actionButton(label, {.kind = winUI::ButtonKind::icon, .size = winUI::ControlSize::large});
    winUI::setButtonBusy(*button, icon, false, {});
    winUI::setAccessibleName(*button, label);
    winUI::iconButtonTooltip(button, label, {});
    render_.on(button->click, [weak, id, remove](Sender, winui::RoutedEventArgs&) {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->viewModel_->openEditor(id, remove);
    });
    actions->children().append(button);
    return button;
  };
  view.edit = makeAction(listRow.editText, u"Icons/Actions/edit.svg", false);
  view.remove = makeAction(listRow.deleteText, u"Icons/Actions/trash.svg", true);
  view.row->children().append(actions);
  winUI::revealRowActions(view.row, actions, view.hover, nullptr);
}

// Picks the waiting rows near the visible part of the list and queues their building. It works in
// rounds: built rows may change height, that causes another layout, and the next call picks up the
// rows that have come near since.
void DictionaryView::buildRowsInView() {
  if (unbuiltRows_.empty() || rowBuildQueued_ || render_.isClosed()) return;
  const auto list = list_->listView();
  const auto xamlRoot = list->xamlRoot();
  if (!xamlRoot || !list->isLoaded() || list->actualHeight() <= 0) return;
  // A transform to nullptr gives positions relative to the window's content, so the list, the
  // frames and the window's height can be compared directly.
  const auto windowTop = [](const winui::FrameworkElement& element) {
    return element.transformToVisual(nullptr).transformPoint({0, 0}).y;
  };
  const double listTop = windowTop(*list);
  // With a list 5200 high whose top is scrolled to -1000 in a window 800 high, top is 0 - 400 =
  // -400 and bottom is min(800, 4200) + 400 = 1200. A frame of 52 at -440 ends at -388 and is
  // taken; one at -460 ends at -408 and is not.
  const double top = std::max(0.0, listTop) - rowBuildAhead;
  const double bottom = std::min(xamlRoot->size().height, listTop + list->actualHeight()) + rowBuildAhead;
  std::vector<std::int64_t> near;
  for (const auto& [id, record] : unbuiltRows_) {
    const auto found = rowViews_.find(id);
    if (found == rowViews_.end()) continue;
    const auto& frame = *found->second.frame;
    // A frame without a container (out of the realised run) is out of the tree and out of view.
    if (!frame.isLoaded() || frame.actualHeight() <= 0) continue;
    const double at = windowTop(frame);
    if (at + frame.actualHeight() >= top && at <= bottom) near.push_back(id);
  }
  if (near.empty()) return;
  // Not inside the layout pass that placed them: just after it, which lays the rows out again.
  rowBuildQueued_ = true;
  std::weak_ptr<DictionaryView> weak = weak_from_this();
  // Only ids are carried over, since a list update may remove rows or build them before this runs.
  // The ids are looked up again there, and those that have gone are skipped.
  winui::DispatcherQueue::getForCurrentThread().tryEnqueue([weak, near] {
    winui::invokeAsHandler([&] {
      const auto view = weak.lock();
      if (!view) return;
      // Cleared before the first exit that follows, because while it is set buildRowsInView queues
      // nothing more.
      view->rowBuildQueued_ = false;
      if (view->render_.isClosed()) return;
      auto scope = view->render_.rendering();
      for (const std::int64_t id : near) {
        const auto record = view->unbuiltRows_.find(id);
        const auto row = view->rowViews_.find(id);
        if (record == view->unbuiltRows_.end() || row == view->rowViews_.end()) continue;
        // A copy, because erasing the entry on the next line destroys the record that a reference
        // would point to. The entry has to go, or the next layout would select the same row again
        // and build a second set of controls.
        const DictionaryListRow shown = record->second;
        view->unbuiltRows_.erase(record);
        view->buildRowControls(row->second, shown);
        view->showRow(row->second, shown);
        --view->rowRenders_;  // the first showing of the controls is part of the row's build
      }
    });
  });
}

// Serves both stages of a row. A bare frame gets its divider and an accessible name, and the
// newest record is kept so that the controls are later built from current data; a built row has
// its controls updated. The divider is compared before it is set, so an unchanged row causes no
// new layout.
void DictionaryView::showRow(RowView& view, const DictionaryListRow& listRow) {
  ++rowRenders_;
  const DictionaryRowUiState& row = listRow.row;
  const winui::Thickness divider{0, 0, 0, listRow.last ? 0.0 : 1.0};
  if (view.frame->borderThickness() != divider) view.frame->setValue(winui::Border::BorderThicknessProperty(), divider);
  if (!view.row) {
    // Shown once it is built; until then the record waits with it.
    unbuiltRows_[view.entryId] = listRow;
    winUI::showAccessibleName(*view.frame, row.text);
    return;
  }
  winUI::showText(*view.text, row.text);
  winUI::showText(*view.detail, row.detail);
  setVisible(*view.detail, !row.detail.empty());
  winUI::setTextTag(*view.icon, row.iconPath);
  const bool enabled = row.editable && !listRow.saving;
  winUI::showEnabled(*view.edit, enabled);
  winUI::showEnabled(*view.remove, enabled);
  // The card's corner radius of 16 less its border of 1 leaves 15 on the inside, so the highlight
  // of an outer row follows the card's curve. A single row is both first and last and has all four
  // corners rounded; a middle row has none.
  const double top = listRow.first ? 15.0 : 0.0;
  const double bottom = listRow.last ? 15.0 : 0.0;
  view.hover->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{top, top, bottom, bottom});
}

// Affects only the list; the other controls follow each state whether or not the page is shown.
// Hiding empties both row maps and brings builtRows_ back to 0, so the first 24 rows are again
// built at once when the page is shown.
void DictionaryView::setShown(bool shown) {
  if (render_.isClosed() || shown == shown_) return;
  shown_ = shown;
  auto scope = render_.rendering();
  renderList(viewModel_->state());
}

// Gives the list a complete set of rows each time and then brings the view's own row maps into
// line with it. Entry ids must be unique, because rowViews_ holds one view for each id.
void DictionaryView::renderList(const DictionaryUiState& state) {
  // Out of sight the list is empty: the rows it had go with their elements (see 7).
  const std::size_t shownRows = shown_ ? state.rows.size() : 0;
  std::vector<winUI::KeyedList<DictionaryListRow>::Row> rows;
  rows.reserve(shownRows);
  for (std::size_t k = 0; k < shownRows; ++k) {
    // The key comes from the entry id, not the position, so a row that moves through filtering or
    // sorting still counts as the same row. The shared texts and the saving flag are copied into
    // each record, because building and updating a row see nothing but its record.
    rows.push_back({std::to_string(state.rows[k].entryId),
                    {.row = state.rows[k],
                     .editText = state.editText,
                     .deleteText = state.deleteText,
                     .saving = state.saving,
                     .first = k == 0,
                     .last = k + 1 == state.rows.size()}});
  }
  // Must run before the clean-up below, since it calls buildRow, which adds views. Rows leaving in
  // this update still count in builtRows_ while new ones are created, so when many rows are
  // replaced at once, new ones may start as bare frames.
  list_->update(rows);
  std::erase_if(rowViews_, [&](const auto& entry) {
    const bool gone = std::none_of(rows.begin(), rows.end(),
                                   [&](const auto& row) { return row.record.row.entryId == entry.first; });
    // A row that leaves as a bare frame was never counted, so only rows with controls lower the
    // count.
    if (gone && entry.second.row) --builtRows_;
    return gone;
  });
  // Comes second because it tests against the rowViews_ just reduced. A record left behind would
  // be looked at on each layout with no frame to belong to.
  std::erase_if(unbuiltRows_, [&](const auto& entry) { return !rowViews_.contains(entry.first); });
}

// The entry editor.

void DictionaryView::showEditor(const DictionaryUiState& state) {
  // Remembered for restoreFocusAfterEditor, which runs after the dialog has closed, when the state
  // may no longer describe this draft.
  editingEntryId_ = state.draft.id;
  editingDelete_ = state.deleteConfirmation;
  winUI::DialogOptions options;
  options.confirmationLayout = true;
  // When deleting, Close is the default button, so pressing Enter straight away cancels; when
  // adding or editing, Enter saves.
  if (state.deleteConfirmation) {
    options.primaryKind = winUI::ButtonKind::destructive;
    options.defaultButton = winui::ContentDialogButton::Close;
  } else {
    options.primaryKind = winUI::ButtonKind::primary;
    options.defaultButton = winui::ContentDialogButton::Primary;
  }
  auto dialog = winUI::contentDialog(root_->xamlRoot(), state.editorTitle, u"", state.editorPrimaryText,
                                     state.cancelText, options);
  dialog->setRequestedTheme(root_->actualTheme());
  auto content = std::make_shared<winui::StackPanel>();
  content->setSpacing(12);
  // A null part means that this dialog does not have it. The delete dialog leaves these null, and
  // an existing entry has no type switch; updateEditor, onEditorInputChanged and the focus code
  // test for that.
  termBox_.reset();
  inputBox_.reset();
  typeSwitch_.reset();
  arrowIcon_.reset();
  evidence_.reset();
  closingEditor_ = false;
  cancelledEditor_ = false;
  // A new editor opens only once the last one's closed handler ran: its handlers can go.
  auto& revokers = editorRevokers_;
  revokers.clear();
  std::weak_ptr<DictionaryView> weak = weak_from_this();
  // Takes any arguments, so one handler serves both the switch's toggled event and the boxes'
  // textChanged.
  const auto changed = [weak](auto&&...) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) view->onEditorInputChanged();
    });
  };

  if (state.deleteConfirmation) {
    auto message = text(14);
    message->setText(state.deleteMessage);
    content->children().append(message);
  } else {
    // The type can be chosen only for a new entry. For an existing one typeSwitch_ stays null and
    // onEditorInputChanged takes the type from the model's state.
    if (!state.editingExisting) {
      auto typeRow = std::make_shared<winui::Grid>();
      addColumns(*typeRow, {star(), autoSize()});
      auto label = std::make_shared<winui::StackPanel>();
      label->setOrientation(winui::Orientation::Horizontal);
      label->setSpacing(4);
      auto correction = text(14, u"MqTextPrimary", false);
      correction->setText(state.correctionText);
      correction->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
      correction->setVerticalAlignment(winui::VerticalAlignment::Center);
      label->children().append(correction);
      auto info = winUI::svgIcon(u"Icons/Status/info-circle.svg", 16, 16, u"MqTextSecondary");
      info->setVerticalAlignment(winui::VerticalAlignment::Center);
      winUI::setPointerCursor(*info, winui::InputSystemCursorShape::Hand);
      winUI::setTooltip(*info, state.explanationText, winUI::TooltipAppearance::Standard);
      label->children().append(info);
      typeRow->children().append(label);
      typeSwitch_ = winUI::toggleSwitch(state.correctionText, u"", u"");
      // Set before the toggled handler is added. A call that still arrived during this setup would
      // do nothing, because the page is rendering and inputBox_ is not there yet.
      typeSwitch_->setIsOn(state.mapping);
      typeSwitch_->setMinWidth(0);
      typeSwitch_->setHorizontalAlignment(winui::HorizontalAlignment::Right);
      winui::Grid::setColumn(*typeSwitch_, 1);
      revokers.push_back(typeSwitch_->toggled.addRevocable(changed));
      typeRow->children().append(typeSwitch_);
      content->children().append(typeRow);
    }
    auto fields = std::make_shared<winui::Grid>();
    fields->setColumnSpacing(12);
    // The two boxes share equally what the arrow leaves. In a grid 400 wide, two gaps of 12 and
    // the arrow's 24 leave 352, so 176 for each box.
    addColumns(*fields, {star(), winui::GridLength{24, winui::GridUnitType::Pixel}, star()});
    termBox_ = winUI::textBox(state.misspellingLabel, state.misspellingLabel, {.size = winUI::ControlSize::regular});
    // A width set on the box itself would win over Stretch, so it is cleared to let the column
    // decide.
    termBox_->clearValue(winui::FrameworkElement::WidthProperty());
    termBox_->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    termBox_->setText(state.draft.key);
    fields->children().append(termBox_);
    arrowIcon_ = winUI::svgIcon(u"Icons/Navigation/arrow-right-line.svg", 24, 24, u"MqTextPrimary");
    arrowIcon_->setVerticalAlignment(winui::VerticalAlignment::Center);
    winui::Grid::setColumn(*arrowIcon_, 1);
    fields->children().append(arrowIcon_);
    inputBox_ = winUI::textBox(state.inputLabel, state.inputLabel, {.size = winUI::ControlSize::regular});
    inputBox_->clearValue(winui::FrameworkElement::WidthProperty());
    inputBox_->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    inputBox_->setText(state.draft.value);
    fields->children().append(inputBox_);
    revokers.push_back(termBox_->textChanged.addRevocable(changed));
    revokers.push_back(inputBox_->textChanged.addRevocable(changed));
    content->children().append(fields);
    draftProblem_ = text(12, u"MqErrorText");
    draftProblem_->setName(u"DictionaryDraftProblem");
    blockLines(*draftProblem_, draftProblemRoom / 2);
    setVisible(*draftProblem_, false);
    // The dialog keeps the size it opened with. The boxes keep the width they were first laid out
    // at, rather than grow with a long entry, and the reason takes room kept for it, two lines
    // under the boxes and no wider than they are: a long entry and its reason would otherwise
    // widen the dialog (the boxes and the switch move) and grow it (the centred dialog moves up).
    auto problemRoom = std::make_shared<winui::Grid>();
    problemRoom->setMinHeight(draftProblemRoom);
    problemRoom->children().append(draftProblem_);
    content->children().append(problemRoom);
    // The handler is stored on the grid itself, so a strong pointer to that grid would keep it
    // alive for ever. An unset Width is NaN, so the grid is fixed only once: if its first layout
    // gives 420, it stays at 420, and the reason text may be no wider either.
    revokers.push_back(fields->sizeChanged.addRevocable(
        [boxes = std::weak_ptr<winui::Grid>(fields), problem = std::weak_ptr<winui::TextBlock>(draftProblem_)](
            const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs& e) {
          if (e.newSize.width <= 0) return;
          if (auto row = boxes.lock(); row && std::isnan(row->width())) row->setWidth(e.newSize.width);
          if (auto shown = problem.lock()) shown->setMaxWidth(e.newSize.width);
        }));
    if (!state.editorLearnedText.empty()) {
      auto learned = text(12, u"MqTextSecondary");
      learned->setText(state.editorLearnedText);
      content->children().append(learned);
      const auto& e = state.editorEvidence;
      evidence_ = element<winui::Border>(
          u"Border", u"Background=\"{ThemeResource MqFillSubtle}\" Padding=\"12,8\" CornerRadius=\"8\"");
      auto sentence = text(12);
      enum class Look { plain, struck, strong };
      const auto run = [](std::u16string value, Look look) {
        auto r = std::make_shared<winui::Run>(std::move(value));
        if (look == Look::struck) {
          r->setValue(winui::Inline::TextDecorationsProperty(), winui::TextDecorations::Strikethrough);
          // Resolved in the sentence's theme when it is laid out.
          r->setLayerReference(winui::Inline::ForegroundProperty(), winui::ValueLayer::Local, u"MqTextMuted");
        }
        if (look == Look::strong) r->setFontWeight(winui::FontWeights::SemiBold);
        return r;
      };
      auto& inlines = sentence->inlines();
      inlines.clear();
      inlines.append(run(e.before, Look::plain));
      inlines.append(run(e.removed, Look::struck));
      inlines.append(run(u" \u2192 ", Look::plain));
      inlines.append(run(e.inserted, Look::strong));
      // For example, with before "my ", removed "kat" and inserted "cat", the sentence starts "my
      // kat → cat", with kat struck through and cat bold. With segments " and " (plain) and "cat"
      // (highlighted) it goes on " and kat → cat", since each highlighted segment repeats the
      // removed word; without segments the rest follows as plain text.
      if (e.afterSegments.empty()) {
        inlines.append(run(e.after, Look::plain));
      } else {
        for (const auto& segment : e.afterSegments) {
          if (segment.highlighted) {
            inlines.append(run(e.removed, Look::struck));
            inlines.append(run(u" \u2192 ", Look::plain));
          }
          inlines.append(run(segment.text, segment.highlighted ? Look::strong : Look::plain));
        }
      }
      sentence->inlinesChanged();
      evidence_->setChild(sentence);
      content->children().append(evidence_);
    }
  }
  editorRetry_ =
      winUI::button(state.retryText, {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
  editorRetry_->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  setVisible(*editorRetry_, false);
  // Goes into the editor's revokers, so it is dropped with this dialog's other handlers, while the
  // wrapper from render_ ties it to the page's rendering and closing like the other commands.
  revokers.push_back(editorRetry_->click.addRevocable(
      render_.handler<Sender, winui::RoutedEventArgs&>([weak](Sender, winui::RoutedEventArgs&) {
        if (auto view = weak.lock(); view && !view->render_.isClosed()) view->viewModel_->retryLoad();
      })));
  content->children().append(editorRetry_);
  dialog->setContent(content);

  revokers.push_back(dialog->primaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        // Stops the dialog from closing on the click. It stays open while the model checks and
        // saves, and closes when a later state has editorOpen false. It is set outside the inner
        // call so that it holds even if the view is gone.
        args.cancel = true;
        winui::invokeAsHandler([&] {
          if (auto view = weak.lock(); view && !view->render_.isClosed()) view->viewModel_->submitEditor();
        });
      }));
  revokers.push_back(dialog->closeButtonClick.addRevocable([weak](Sender, winui::ContentDialogButtonClickEventArgs&) {
    // The user's Cancel discards what was typed; every other close keeps a new entry's text.
    if (auto view = weak.lock()) view->cancelledEditor_ = true;
  }));
  revokers.push_back(dialog->closing.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
        auto view = weak.lock();
        // While a save is running the user cannot close the dialog, for instance with Escape.
        // closingEditor_ lets through the closes that the view itself asks for. A refused close
        // also clears the cancel flag, or a later close would wrongly count as cancelled.
        if (view && !view->render_.isClosed() && view->viewModel_->state().saving && !view->closingEditor_) {
          args->setCancel(true);
          view->cancelledEditor_ = false;
        }
      }));
  // Runs also after the page closed (its close hides the dialog): the editor's parts go then.
  revokers.push_back(dialog->closed.addRevocable([weak](const std::shared_ptr<winui::Object>&,
                                                        const winui::ContentDialogClosedEventArgs&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view) return;
      // The parts are dropped before closeEditor is called, so a state the model sends during that
      // call no longer reaches the controls of the closed dialog.
      view->editor_.reset();
      view->termBox_.reset();
      view->inputBox_.reset();
      view->typeSwitch_.reset();
      view->arrowIcon_.reset();
      view->draftProblem_.reset();
      view->evidence_.reset();
      if (view->render_.isClosed()) return;
      // Read and cleared in one step, so the answer holds for this dialog only. The flag is set by
      // the dialog's close button; a close that follows a finished save is reported as dismissed.
      const bool cancelled = std::exchange(view->cancelledEditor_, false);
      view->viewModel_->closeEditor(cancelled ? DictionaryEditorClose::cancelled : DictionaryEditorClose::dismissed);
      // Comes last, so that changes the model makes to the rows during closeEditor are already in
      // place when a button is chosen.
      view->restoreFocusAfterEditor();
    });
  }));
  std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
  revokers.push_back(dialog->loaded.addRevocable(routed([weak, weakDialog] {
    auto view = weak.lock();
    if (!view) return;
    // Queued at low priority so that work already waiting, including the dialog's own opening, is
    // done before the focus moves.
    view->root_->dispatcherQueue().tryEnqueue(winui::DispatcherQueuePriority::Low, [weak, weakDialog] {
      auto page = weak.lock();
      auto loaded = weakDialog.lock();
      // Time has passed since the event, so the dialog must still be the current one. The delete
      // dialog has no input box and keeps the focus it opened with.
      if (!page || page->render_.isClosed() || !loaded || loaded != page->editor_ || !page->inputBox_) return;
      const auto current = page->viewModel_->state();
      if (!current.editorOpen) return;
      (current.mapping && page->termBox_ ? page->termBox_ : page->inputBox_)->focus(winui::FocusState::Programmatic);
    });
  })));
  dialog->setIsPrimaryButtonEnabled(state.canSave && !state.saving);
  // Set before showing, because the handlers that run once the dialog is loaded compare it with
  // editor_. The end of the dialog is learned from its closed event, not from the result of
  // showAsync.
  editor_ = dialog;
  dialog->showAsync();
}

// Needs editor_ to be set; the other parts may be null. It does not write the boxes' text, so a
// state that arrives during typing leaves the text and caret alone.
void DictionaryView::updateEditor(const DictionaryUiState& state) {
  winUI::setDialogButtonText(*editor_, state.editorPrimaryText, state.saving);
  editor_->setIsPrimaryButtonEnabled(state.canSave && !state.saving);
  // The button disappears for as long as the closing handler would refuse it.
  setCloseButtonVisible(*editor_, !state.saving);
  editorRetry_->setContent(state.retryText);
  setVisible(*editorRetry_, state.savingBlocked);
  editorRetry_->setIsEnabled(!state.refreshing);
  if (termBox_) {
    termBox_->setIsEnabled(!state.saving);
    // Hiding the term box does not clear it, so its text is still there if the user switches back.
    setVisible(*termBox_, state.mapping);
  }
  if (inputBox_) {
    inputBox_->setIsEnabled(!state.saving);
    inputBox_->setValue(winui::TextBox::PlaceholderTextProperty(), state.inputLabel);
    winUI::setAccessibleName(*inputBox_, state.inputLabel);
    // A plain word fills the whole row.
    winui::Grid::setColumn(*inputBox_, state.mapping ? 2 : 0);
    winui::Grid::setColumnSpan(*inputBox_, state.mapping ? 1 : 3);
  }
  if (typeSwitch_) typeSwitch_->setIsEnabled(!state.editingExisting && !state.saving);
  if (arrowIcon_) setVisible(*arrowIcon_, state.mapping);
  if (draftProblem_) {
    draftProblem_->setText(state.draftProblemText);
    setVisible(*draftProblem_, !state.draftProblemText.empty());
  }
  if (!state.editorOpen) {
    // Set before hide, because the closing handler would otherwise refuse this close if the state
    // still says saving.
    closingEditor_ = true;
    editor_->hide();
  }
}

// The rendering test breaks the loop in which a state changes a control and the control's event
// changes the state. Both texts and the type are sent together, since each handler reports only
// that something has changed.
void DictionaryView::onEditorInputChanged() {
  if (render_.isRendering() || render_.isClosed() || !inputBox_) return;
  const bool mapping = typeSwitch_ ? typeSwitch_->isOn() : viewModel_->state().mapping;
  viewModel_->updateDraft(termBox_ ? termBox_->text() : std::u16string(), inputBox_->text(), mapping);
}

// Focus goes back to the button that opened the editor: edit or delete in the entry's row. If that
// row has gone, is still a bare frame with null buttons, or has its button disabled, the Add
// button takes the focus.
void DictionaryView::restoreFocusAfterEditor() {
  if (!root_->isLoaded()) return;
  auto xamlRoot = root_->xamlRoot();
  if (!xamlRoot || !xamlRoot->isHostVisible()) return;
  auto window = xamlRoot->window();
  // Focus moves only in the window the user is working in.
  if (!window || window->activationState() == winui::WindowActivationState::Deactivated) return;
  if (const auto row = rowViews_.find(editingEntryId_); row != rowViews_.end()) {
    const auto& button = editingDelete_ ? row->second.remove : row->second.edit;
    if (button && button->isEnabled()) {
      button->focus(winui::FocusState::Programmatic);
      return;
    }
  }
  addButton_->focus(winui::FocusState::Programmatic);
}

// A second call returns at once. render_ is closed first, so events caused by the steps below find
// the page closed, and closingEditor_ marks the hide as the view's own. The subscription ends
// before the model closes, so nothing the model sends while closing reaches this view.
void DictionaryView::close() {
  if (render_.isClosed()) return;
  render_.close();
  closingEditor_ = true;
  if (editor_) editor_->hide();
  connection_.reset();
  viewModel_->close();
}

}  // namespace murmurquill
