/*
 * Builds the Notes page and runs its editor. `build` creates the controls once, and `open` then
 * opens the model, draws the first list and wires the commands, so it has to come second. Changes
 * from the model enter through `render`; typing leaves through `persistEditor`, and closing or
 * saving asks the model to write and waits for its answer in `committed` or `saved`. Opening or
 * closing the editor raises `editorGeneration_`, and those answers carry the generation they were
 * asked for, so a late one cannot close a newer editor. Callbacks hold the page weakly and do
 * nothing once it is gone.
 */
#include "Views/Notes/NotesView.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "Views/Notes/NotesViewParts.h"
#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Input.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ShareBroker.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/UIElement.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::notes {

namespace winui = platform::winui;
using namespace page_parts;

namespace {

// A click handler that runs `fn` on the page while it is there (for `PageRender::on`).
template <class Fn>
auto viewClick(std::weak_ptr<NotesView> weak, Fn fn) {
  // A strong pointer here would form a cycle, as the page owns the control that owns this handler.
  // The lock also keeps the page alive for the length of the call, should `fn` drop its last other
  // owner.
  return [weak, fn](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (auto view = weak.lock()) fn(*view);
  };
}

// True for empty text as well, so a title that was cleared and one made of spaces are treated
// alike in persistEditor. The no-break space counts as blank; other Unicode spaces do not.
bool blank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\u00a0'; });
}

// The banner's artwork as designed: its width and its nine-grid at that width.
constexpr double kBannerDesignWidth = 3112;
// Left, top, right and bottom. Of 3112 x 616 the fixed edges take 96 + 1520 = 1616 across and 448
// + 96 = 544 down, which leaves 1496 x 72 to stretch. The markup in noteBanner repeats these
// numbers and has to change with them.
constexpr winui::Thickness kBannerNineGrid{96, 448, 1520, 96};

// The search box beside the list's first day heading, and the least room that heading keeps
// beside it.
constexpr double kSearchWidth = 276;
// Together with the search box this sets the turning point in `build`: 276 + 140 = 416 pixels of
// list width.
constexpr double kDayHeadingRoom = 140;

}  // namespace

// Loads the banner from markup and adds its texts and dismiss button in code. The button is handed
// back unwired, since it needs the page's own handler, while the resize handler is registered
// through `render`.
std::shared_ptr<winui::Grid> noteBanner(const INotesPageModel& model, winUI::PageRender& render,
                                        std::shared_ptr<winui::Button>& dismissOut) {
  // The artwork is drawn four times larger than shown and brought down by its viewport, so its
  // edges stay sharp at every scale; its theme resource is empty in high contrast.
  auto banner = winui::XamlReader::load<winui::Grid>(
      u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" MinHeight=\"148\">"
      u"<Grid.ColumnDefinitions><ColumnDefinition Width=\"424*\"/><ColumnDefinition Width=\"348*\"/>"
      u"</Grid.ColumnDefinitions>"
      u"<Border Grid.ColumnSpan=\"2\" Background=\"{ThemeResource MqSurface}\" CornerRadius=\"16\" "
      u"IsHitTestVisible=\"False\"/>"
      u"<Canvas Grid.ColumnSpan=\"2\" IsHitTestVisible=\"False\" AutomationProperties.AccessibilityView=\"Raw\">"
      u"<Viewbox x:Name=\"ArtworkViewport\" Canvas.Left=\"-3\" Canvas.Top=\"-2\" Stretch=\"Uniform\">"
      u"<Image x:Name=\"Artwork\" Source=\"{ThemeResource MqNotesBannerArtwork}\" Width=\"3112\" Height=\"616\" "
      u"NineGrid=\"96,448,1520,96\" Stretch=\"Fill\"/></Viewbox></Canvas></Grid>");
  auto viewport = banner->findName<winui::Viewbox>(u"ArtworkViewport");
  auto artwork = banner->findName<winui::Image>(u"Artwork");
  // Both are looked up by name, so a renamed element in the markup stops the page here instead of
  // leaving a banner that fails to follow its size.
  if (!viewport || !artwork)
    throw winui::hresult_error(static_cast<platform::hresult>(0x8000FFFFu), u"Notes banner artwork is missing");
  // The nine-grid keeps the illustrated cards and the rounded corners at their size while the
  // banner widens; its insets measure the artwork as designed, at 3112 x 616, and the artwork
  // files hold half that resolution, so the picture is cut at its own pixels in proportion.
  artwork->setNineGridDesignSize({kBannerDesignWidth, 616});
  // The handler is attached to the banner that contains these two, so strong pointers would keep
  // the whole banner alive through itself.
  std::weak_ptr<winui::Viewbox> weakViewport = viewport;
  std::weak_ptr<winui::Image> weakArtwork = artwork;
  render.on(banner->sizeChanged, [weakViewport, weakArtwork](const std::shared_ptr<winui::Object>&,
                                                             const winui::FrameworkElement::SizeChangedEventArgs& e) {
    auto shownViewport = weakViewport.lock();
    auto shownArtwork = weakArtwork.lock();
    if (!shownViewport || !shownArtwork) return;
    // 3 pixels past the banner on each side, where the artwork's shadow falls.
    const double width = e.newSize.width + 6;
    const double height = e.newSize.height + 6;
    // At the designed size the numbers meet: a banner of 772 x 148 gives 778 x 154 with the
    // margins, and four times that is 3112 x 616.
    shownArtwork->setWidth(width * 4);
    shownArtwork->setHeight(height * 4);
    // Narrower than designed, the whole artwork shrinks in proportion: corners kept at their
    // size would put the cards under the banner's text.
    const double k = std::min(1.0, width * 4 / kBannerDesignWidth);
    const auto& full = kBannerNineGrid;
    // For a banner 383 wide the artwork is (383 + 6) * 4 = 1556, half the design, so the insets
    // become 48, 224, 760 and 48. From 772 upwards the factor stays at 1 and the middle takes the
    // extra width.
    shownArtwork->setNineGrid({full.left * k, full.top * k, full.right * k, full.bottom * k});
    // The artwork is four times this size in both directions, so the uniform stretch brings it
    // down by exactly a quarter without bars at the sides.
    shownViewport->setWidth(width);
    shownViewport->setHeight(height);
  });
  auto texts = std::make_shared<winui::StackPanel>();
  texts->setVerticalAlignment(winui::VerticalAlignment::Center);
  texts->setMargin({24, 16, 0, 16});
  texts->setValue(winui::StackPanel::SpacingProperty(), 8.0);
  auto title = textBlock(model.text("Notes_BannerTitle"), 20);
  title->setValue(winui::TextBlock::LineHeightProperty(), 28.0);
  title->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  texts->children().append(title);
  auto body = textBlock(model.text("Notes_BannerBody"));
  body->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
  body->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  winUI::setTextForeground(*body, u"MqTextSecondary");
  texts->children().append(body);
  banner->children().append(texts);
  const auto dismissLabel = model.text("Notes_DismissIntro");
  dismissOut = winUI::actionButton(dismissLabel, {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::medium});
  winUI::setButtonBusy(*dismissOut, u"Icons/Actions/close.svg", false, {});
  winUI::setAccessibleName(*dismissOut, dismissLabel);
  winui::Grid::setColumnSpan(*dismissOut, 2);
  dismissOut->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  dismissOut->setVerticalAlignment(winui::VerticalAlignment::Top);
  dismissOut->setMargin({0, 9, 9, 0});
  // Added last, so that it lies above the texts and gets the click where the two overlap.
  banner->children().append(dismissOut);
  return banner;
}

NotesView::NotesView(NotesPageServices services) : services_(std::move(services)), model_(services_.model) {
  // Refused here, so the other methods can use `model_` without checking it. `create` constructs
  // the page outside its try block, so this exception reaches the caller without a diagnostic.
  if (!model_) throw std::invalid_argument("The Notes page needs its model");
}

// The share request and the observer connection go first, so nothing the closing model reports
// comes back to a page being destroyed. An exception leaving a destructor would end the program,
// so a failed close is written to the diagnostics. After `discard` the model is closed a second
// time here.
NotesView::~NotesView() {
  shareRequest_.revoke();
  observerConnection_ = ObserverConnection();
  try {
    model_->close();
  } catch (const std::exception& error) {
    writeNotesDiagnostic("notes editor save lost at close: ", error.what());
  }
  render_.close();
  releaseCards();
}

std::u16string NotesView::text(std::string_view key) const { return model_->text(key); }

// Returns the button without a click handler; the caller wires it and places it in the toolbar.
std::shared_ptr<winui::Button> NotesView::toolbarButton(std::string_view labelKey, std::u16string_view iconPath) {
  // An icon button: the label is its accessible name and its tooltip.
  auto button = winUI::button(u"", {.kind = winUI::ButtonKind::icon, .size = winUI::ControlSize::small});
  button->setValue(winui::Control::CornerRadiusProperty(), winui::CornerRadius{4, 4, 4, 4});
  button->setMinWidth(28);
  button->setContent(std::static_pointer_cast<winui::Object>(winUI::svgIcon(iconPath, 16, 16, u"MqTextPrimary")));
  winUI::setAccessibleName(*button, text(labelKey));
  winUI::setTooltip(*button, text(labelKey), winUI::TooltipAppearance::Standard);
  return button;
}

std::shared_ptr<winui::UIElement> NotesView::root() const { return parts_.pageRoot; }

std::shared_ptr<NotesView> NotesView::create(NotesPageServices services, const std::string& accountKey,
                                             std::shared_ptr<winUI::MessageToast> toast, bool hasHandoff) {
  // `build` and `open` take weak and shared pointers to the page from itself, which works only
  // once a shared_ptr owns it. That is why neither can run from the constructor.
  std::shared_ptr<NotesView> view(new NotesView(std::move(services)));
  // May be null; the tests create the page without one.
  view->toast_ = std::move(toast);
  view->accountKey_ = accountKey;
  try {
    view->build();
    view->open(hasHandoff);
  } catch (const winui::hresult_error& error) {
    writeNotesDiagnostic("notes view initialization failed: ", error.what());
    throw;
  }
  return view;
}

// Appends the controls in the order they appear on the page. The commands are left to
// `bindActions`, which `open` reaches only after the model has opened, so a page whose notes fail
// to open is shown without working commands.
void NotesView::build() {
  auto& p = parts_;
  p.pageRoot = std::make_shared<winui::ScrollViewer>();
  p.pageContent = std::make_shared<winui::StackPanel>();
  p.pageContent->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{40, 40, 40, 40});
  p.pageContent->setValue(winui::StackPanel::SpacingProperty(), 24.0);
  p.pageRoot->setContent(p.pageContent);

  // Header.
  auto header = std::make_shared<winui::Grid>();
  // The titles take whatever width is left, and the button's column is as wide as the button.
  for (const auto width :
       {winui::GridLength{1, winui::GridUnitType::Star}, winui::GridLength{1, winui::GridUnitType::Auto}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    header->columnDefinitions().append(column);
  }
  auto titles = std::make_shared<winui::StackPanel>();
  titles->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  auto title = textBlock(text("Notes_Title"), 20);
  title->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  titles->children().append(title);
  auto subtitle = textBlock(text("Notes_Subtitle"));
  winUI::setTextForeground(*subtitle, u"MqTextSecondary");
  titles->children().append(subtitle);
  header->children().append(titles);
  p.newButton = winUI::button(text("Notes_New"), {.kind = winUI::ButtonKind::primary});
  winui::Grid::setColumn(*p.newButton, 1);
  p.newButton->setVerticalAlignment(winui::VerticalAlignment::Top);
  header->children().append(p.newButton);
  p.pageContent->children().append(header);

  // Intro banner.
  p.introBanner = noteBanner(*model_, render_, p.dismissIntroButton);
  p.pageContent->children().append(p.introBanner);

  // Status line: hidden whenever it holds no text, whoever wrote it.
  p.statusText = textBlock(u"");
  p.statusText->setVisibility(winui::Visibility::Collapsed);
  // Weak because the callback is stored on the text block itself.
  std::weak_ptr<winui::TextBlock> weakStatus = p.statusText;
  p.statusText->registerPropertyChangedCallback(
      winui::TextBlock::TextProperty(), [weakStatus](winui::DependencyObject&, const winui::DependencyProperty&) {
        if (auto status = weakStatus.lock()) setVisible(*status, !status->text().empty());
      });
  p.pageContent->children().append(p.statusText);

  // Editor card.
  p.editorCard = surface(u"Background=\"{ThemeResource MqSurface}\" CornerRadius=\"16\" Padding=\"16\"");
  p.editorCard->setVisibility(winui::Visibility::Collapsed);
  p.editorPanel = std::make_shared<winui::StackPanel>();
  p.editorPanel->setValue(winui::StackPanel::SpacingProperty(), 12.0);
  // This panel's visibility is what the rest of the class reads as "the editor is open"; the card
  // around it is the frame. The two are shown and hidden together, but code that asks has to ask
  // the panel.
  p.editorPanel->setVisibility(winui::Visibility::Collapsed);
  p.editorCard->setChild(p.editorPanel);
  // The title reads as the card's heading, not as a field: no border, no fill, one line. The
  // line is 24 pixels high, the least a pointer or a finger can be asked to hit.
  p.titleBox = winUI::textBox(text("Notes_NoteTitle"), text("Notes_New"), {.size = winUI::ControlSize::pill});
  // NaN is XAML's Auto: it takes away a fixed width, so that the stretch alignment can fill the
  // card.
  p.titleBox->setWidth(std::numeric_limits<double>::quiet_NaN());
  p.titleBox->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  p.titleBox->setValue(winui::Control::BorderThicknessProperty(), winui::Thickness{});
  p.titleBox->setValue(winui::Control::BackgroundProperty(), std::shared_ptr<winui::Brush>());
  p.titleBox->setHeight(24);
  p.titleBox->setMinHeight(24);
  p.titleBox->setValue(winui::Control::PaddingProperty(), winui::Thickness{});
  // Neither hover nor focus brings a field's fill or underline back.
  auto clear = std::make_shared<winui::SolidColorBrush>(winui::Color{});
  for (const char16_t* key : {u"TextControlBackgroundPointerOver", u"TextControlBackgroundFocused",
                              u"TextControlBorderBrushPointerOver", u"TextControlBorderBrushFocused"})
    p.titleBox->resources()->insert(key, winui::Value(std::static_pointer_cast<winui::Object>(clear)));
  p.titleBox->resources()->insert(u"TextControlBorderThemeThicknessFocused", winui::Thickness{});
  p.editorPanel->children().append(p.titleBox);

  auto bodyArea = std::make_shared<winui::Grid>();
  p.bodyEditor = winUI::richEditBox(text("Notes_Body"));
  // Taken before any note is loaded, since `loadBody` uses it to wipe the formatting of the
  // previous text.
  emptyRtf_ = p.bodyEditor->document()->getText(winui::TextGetOptions::FormatRtf);
  // Clones, because the document's own defaults can change while notes are edited; `openEditor`
  // gives them back to each new, empty note.
  defaultCharacterFormat_ = p.bodyEditor->document()->getDefaultCharacterFormat()->getClone();
  defaultCharacterFormat_->setBold(winui::FormatEffect::Off);
  defaultParagraphFormat_ = p.bodyEditor->document()->getDefaultParagraphFormat()->getClone();
  p.bodyEditor->setMinHeight(74);
  p.bodyEditor->setMaxHeight(240);
  bodyArea->children().append(p.bodyEditor);
  p.dictationHint = std::make_shared<winui::StackPanel>();
  p.dictationHint->setOrientation(winui::Orientation::Horizontal);
  p.dictationHint->setVerticalAlignment(winui::VerticalAlignment::Top);
  p.dictationHint->setMargin({12, 4, 12, 0});
  // The hint lies over the editor in the same grid cell, so a click on it has to fall through to
  // the text below.
  p.dictationHint->setIsHitTestVisible(false);
  // Kept out of the accessibility tree's content; `buildDictationHint` gives the same sentence to
  // the editor as its help text instead.
  p.dictationHint->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  bodyArea->children().append(p.dictationHint);

  p.toolbarScroller = winUI::markupElement<winui::ScrollViewer>(
      u"ScrollViewer", u"HorizontalScrollBarVisibility=\"Auto\" HorizontalScrollMode=\"Enabled\"");
  p.toolbar = std::make_shared<winui::StackPanel>();
  p.toolbar->setOrientation(winui::Orientation::Horizontal);
  p.toolbar->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  p.toolbar->setMargin({5, 3, 5, 5});
  p.toolbarScroller->setContent(p.toolbar);

  auto field = std::make_shared<winui::Grid>();
  p.editorFrame = surface(
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\" "
      u"CornerRadius=\"4\"");
  auto framed = std::make_shared<winui::StackPanel>();
  framed->children().append(bodyArea);
  framed->children().append(p.toolbarScroller);
  p.editorFrame->setChild(framed);
  field->children().append(p.editorFrame);
  // Drawn over the bottom edge in the same grid cell as the frame, so showing it on focus moves
  // nothing in the layout.
  p.focusUnderline = surface(
      u"Background=\"{ThemeResource MqInputBorderFocus}\" Height=\"2\" VerticalAlignment=\"Bottom\" "
      u"CornerRadius=\"0,0,4,4\" IsHitTestVisible=\"False\"");
  p.focusUnderline->setVisibility(winui::Visibility::Collapsed);
  field->children().append(p.focusUnderline);
  p.editorPanel->children().append(field);

  p.checklistPanel = std::make_shared<winui::StackPanel>();
  p.checklistPanel->setVisibility(winui::Visibility::Collapsed);
  p.editorPanel->children().append(p.checklistPanel);

  auto actions = std::make_shared<winui::StackPanel>();
  actions->setOrientation(winui::Orientation::Horizontal);
  actions->setValue(winui::StackPanel::SpacingProperty(), 8.0);
  actions->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  p.saveButton =
      winUI::button(text("Common_Save"), {.kind = winUI::ButtonKind::primary, .size = winUI::ControlSize::small});
  p.dismissButton = winUI::button(text("Common_Cancel"), {.size = winUI::ControlSize::small});
  p.saveButton->setMinWidth(96);
  p.dismissButton->setMinWidth(96);
  actions->children().append(p.saveButton);
  actions->children().append(p.dismissButton);
  p.editorPanel->children().append(actions);
  p.pageContent->children().append(p.editorCard);

  // The list.
  auto listSection = std::make_shared<winui::StackPanel>();
  listSection->setValue(winui::StackPanel::SpacingProperty(), 12.0);
  auto listHeader = std::make_shared<winui::Grid>();
  p.listHeader = listHeader;
  p.listHeading = textBlock(u"");
  p.listHeading->setMargin({12, 0, 0, 0});
  p.listHeading->setVerticalAlignment(winui::VerticalAlignment::Center);
  winUI::setTextForeground(*p.listHeading, u"MqTextSecondary");
  listHeader->children().append(p.listHeading);
  p.searchBox = winUI::textBox(text("Common_Search"), text("Common_Search"), {.size = winUI::ControlSize::small});
  p.searchBox->setWidth(kSearchWidth);
  auto searchField = winUI::searchBox(p.searchBox);
  searchField->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  listHeader->children().append(searchField);
  listSection->children().append(listHeader);
  // Too narrow for the day's heading beside the search box, the box takes the line below it, as
  // wide as the list.
  for (int k = 0; k < 2; ++k) {
    // Two rows and two columns: the first column stretches for the heading and the second fits the
    // search box. The second row stays empty until the box moves down.
    auto line = std::make_shared<winui::RowDefinition>();
    line->setHeight({1, winui::GridUnitType::Auto});
    listHeader->rowDefinitions().append(line);
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth({1, k == 0 ? winui::GridUnitType::Star : winui::GridUnitType::Auto});
    listHeader->columnDefinitions().append(column);
  }
  // Beside the box, a heading too long for its room is cut short rather than drawn under it.
  p.listHeading->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  winui::Grid::setColumn(*searchField, 1);
  // The field and the box are held weakly, and the header comes from the sender, as the handler is
  // attached to the header that contains them.
  render_.onEvenWhileRendering(listHeader->sizeChanged, [weakField = std::weak_ptr<winui::Grid>(searchField), weakBox = std::weak_ptr<winui::TextBox>(p.searchBox)](
          const std::shared_ptr<winui::Object>& sender, const winui::FrameworkElement::SizeChangedEventArgs& e) {
        winui::invokeAsHandler([&] {
          auto field = weakField.lock();
          auto box = weakBox.lock();
          auto header = std::dynamic_pointer_cast<winui::Grid>(sender);
          if (!field || !box || !header) return;
          // The limit is 276 + 140: at 415 pixels the box goes below, at 416 it stays beside the
          // heading.
          const bool below = e.newSize.width < kSearchWidth + kDayHeadingRoom;
          // Below the heading the box is as wide as the list.
          if (below) box->setWidth(e.newSize.width);
          // Below the heading the width must follow each resize, so it is set before this return.
          // The rest changes only when the box switches places; doing it on each resize would ask
          // for another layout each time.
          if ((winui::Grid::getRow(*field) == 1) == below) return;
          winui::Grid::setRow(*field, below ? 1 : 0);
          winui::Grid::setColumn(*field, below ? 0 : 1);
          winui::Grid::setColumnSpan(*field, below ? 2 : 1);
          field->setHorizontalAlignment(below ? winui::HorizontalAlignment::Stretch : winui::HorizontalAlignment::Right);
          if (!below) box->setWidth(kSearchWidth);
          // Set back to 0 beside the heading, as the spacing would otherwise show as a gap before
          // the empty second row.
          header->setRowSpacing(below ? 8 : 0);
        });
      });
  p.notesList = std::make_shared<winui::StackPanel>();
  p.notesList->setValue(winui::StackPanel::SpacingProperty(), 12.0);
  std::weak_ptr<NotesView> weak = weak_from_this();
  // The factory draws an entry and the updater below tries to carry an existing element over to
  // its new item. Both reach the page weakly, because the page owns the list that stores them.
  list_ = std::make_unique<winUI::KeyedList<NoteListItem>>(
      text("Notes_Title"), [weak](const NoteListItem& item) -> std::shared_ptr<winui::FrameworkElement> {
        auto view = weak.lock();
        return view ? view->listEntry(item) : nullptr;
      });
  list_->setUpdater([weak](winui::FrameworkElement& element, const NoteListItem& next) {
    auto view = weak.lock();
    return view && view->updateEntry(element, next);
  });
  list_->listView()->setName(u"NotesList");
  p.notesList->children().append(list_->listView());
  listSection->children().append(p.notesList);
  p.pageContent->children().append(listSection);
}

// `opened_` is set once the model has opened without an exception; until then `render` and
// `persistEditor` do nothing. The synchronisation comes last, when the list is drawn and the page
// can show what it brings. Failures of the model end in a message, while a failure of the UI
// itself goes on to `create`.
void NotesView::open(bool hasHandoff) {
  try {
    model_->open();
    opened_ = true;
    // Registered before the first record is read, so a change arriving between the two is not
    // lost.
    observerConnection_ = model_->addObserver(std::weak_ptr<INotesPageObserver>(shared_from_this()));
    // The banner waits for the notes: whether it was dismissed is known once they are read.
    showIntro(model_->record());
    std::weak_ptr<NotesView> weak = weak_from_this();
    render_.on(parts_.dismissIntroButton->click, viewClick(weak, [](NotesView& view) {
      // The mark is written on the worker: the banner goes only once it landed, so one that could
      // not be recorded stays, as it would show again at the next start.
      try {
        view.model_->markIntroSeen([weak = view.weak_from_this()](bool landed) {
          auto page = weak.lock();
          // The answer can come after the page went or while it is being discarded; in both cases
          // its controls are left alone.
          if (!page || page->discarding_) return;
          if (landed) {
            page->parts_.introBanner->setVisibility(winui::Visibility::Collapsed);
            return;
          }
          page->setStatus(page->text("Notes_SaveFailed"));
          page->showIntro(page->model_->record());
        });
      } catch (const std::exception&) {
        view.setStatus(view.text("Notes_SaveFailed"));
      }
    }));
    // Fills the rows and draws the first list, even though no editor is open yet. With an edit
    // still to come through `acceptHandoff`, the pruning of pictures is skipped.
    closeEditor(!hasHandoff);
    bindActions();
    model_->synchronize();
  } catch (const winui::hresult_error&) {
    throw;
  } catch (const std::exception&) {
    onNotesLoadFailed();
  }
}

// While the notes are not loaded the banner stays hidden, so someone who dismissed it earlier does
// not see it appear and vanish at start.
void NotesView::showIntro(const NotesPageRecord& record) {
  setVisible(*parts_.introBanner, record.loaded && !record.introSeen);
}

// A title or a body alone is enough for the button to say "Continue". The plus sign is in the
// visible content but not in the accessible name.
void NotesView::showNewButtonLabel(const PageNote& draft) {
  auto& p = parts_;
  const auto label = text(draft.body.empty() && draft.title.empty() ? "Notes_New" : "Notes_Continue");
  winUI::setAccessibleName(*p.newButton, label);
  p.newButton->setContent(u"+ " + label);
}

void NotesView::onNotesLoadFailed() {
  setStatus(text("Notes_LoadFailed"));
  // Notes that never opened leave the page inert; a failed read after a change keeps it working.
  if (loaded_) return;
  // This also stops `render` and `persistEditor`, which both check it, so nothing is written over
  // notes that could not be read.
  opened_ = false;
  parts_.newButton->setIsEnabled(false);
}

void NotesView::setStatus(std::u16string message) { parts_.statusText->setText(std::move(message)); }

void NotesView::onNotesConflict() { setStatus(text("Notes_Conflict")); }

void NotesView::onNotesSaveFailed() { setStatus(text("Notes_SaveFailed")); }

// Takes a new record from the model. It updates the page's state first and reaches the cards only
// when the notes differ and no stored note is being edited.
void NotesView::render(const NotesPageRecord& record) {
  if (!opened_ || render_.isClosed()) return;
  auto scope = render_.rendering();
  loaded_ = record.loaded;
  showIntro(record);
  // While a draft is being typed its record changes all the time; the label is brought up to date
  // by `closeEditor`.
  if (!isVisible(*parts_.editorPanel)) showNewButtonLabel(record.draft);
  // A synchronisation that changed nothing (every 15 s) leaves the cards as they are: their
  // pictures are not loaded again, and the focus and an open dialog on a card stay.
  if (record.notes == rows_) return;
  // Kept even when the list is not drawn below, so that the page's rows do not lag behind the
  // model's record.
  rows_ = record.notes;
  if (isVisible(*parts_.editorPanel)) {
    // A stored note open in the editor: the list is drawn again when the editor closes.
    if (!editingId_.empty()) return;
    // A draft sits above the list, so the list stays in view and keeps following the model, unless
    // it is empty.
    setVisible(*parts_.notesList, !rows_.empty());
  }
  renderRows();
}

// ---- actions -----------------------------------------------------------------------------------

void NotesView::bindActions() {
  std::weak_ptr<NotesView> weak = weak_from_this();
  auto& p = parts_;
  // Makes a toolbar button for one of the page's methods and appends it, so the order of the calls
  // below is the order in the toolbar.
  const auto command = [&](std::string_view key, std::u16string_view icon, void (NotesView::*run)()) {
    auto button = toolbarButton(key, icon);
    render_.on(button->click, viewClick(weak, [run](NotesView& view) { (view.*run)(); }));
    p.toolbar->children().append(button);
  };
  const auto separator = [&] {
    p.toolbar->children().append(
        surface(u"Width=\"1\" Height=\"14\" VerticalAlignment=\"Center\" Background=\"{ThemeResource MqBorder}\" "
                u"IsHitTestVisible=\"False\""));
  };
  command("Notes_Bold", u"Icons/Actions/format-bold.svg", &NotesView::toggleBold);
  command("Notes_Italic", u"Icons/Actions/format-italic.svg", &NotesView::toggleItalic);
  command("Notes_Underline", u"Icons/Actions/format-underline.svg", &NotesView::toggleUnderline);
  command("Notes_Link", u"Icons/Actions/format-link.svg", &NotesView::editLink);
  separator();
  command("Notes_Bullets", u"Icons/Actions/format-bullet.svg", &NotesView::insertBullet);
  command("Notes_Numbering", u"Icons/Actions/format-number.svg", &NotesView::numberParagraphs);
  command("Notes_Checklist", u"Icons/Actions/format-checklist.svg", &NotesView::insertChecklistBox);
  separator();
  bindImageActions();
  // Heading, subheading and monospace live in the paragraph-style menu.
  auto styles = toolbarButton("Notes_ParagraphStyle", u"Icons/Actions/more-bold.svg");
  const winUI::MenuEntry entries[] = {{.id = u"heading", .label = text("Notes_Heading")},
                                      {.id = u"subheading", .label = text("Notes_Subheading")},
                                      {.id = u"monospace", .label = text("Notes_Monospace")}};
  p.paragraphMenu = winUI::contextMenu(entries, winUI::MenuOptions{});
  // Matched to the menu entries above by position and not by id, so both lists have to be changed
  // together.
  void (NotesView::*styleCommands[])() = {&NotesView::applyHeading, &NotesView::applySubheading,
                                          &NotesView::applyMonospace};
  std::size_t next = 0;
  for (const auto& base : p.paragraphMenu->items()) {
    auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
    // An item that is not a plain menu entry takes no command, so the count stays in step with the
    // entries; an entry past the last command is left unwired.
    if (!item || next >= std::size(styleCommands)) continue;
    const auto run = styleCommands[next++];
    render_.on(item->click, [weak, run](auto&&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        if (auto view = weak.lock()) (view.get()->*run)();
      });
    });
  }
  render_.on(styles->click, viewClick(weak, [](NotesView& view) {
               view.parts_.paragraphMenu->showAt(view.parts_.paragraphStyleButton);
             }));
  p.paragraphStyleButton = styles;
  p.toolbar->children().append(styles);

  // The collected ids belong to the query they were opened under, so any change of the query drops
  // them before the list is drawn. Clearing the box from code, as `newOrContinue` does, counts as
  // such a change.
  render_.onEvenWhileRendering(p.searchBox->textChanged, [weak](auto&&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) {
        view->openedFromSearch_.clear();
        view->renderRows();
      }
    });
  });
  render_.on(p.newButton->click, viewClick(weak, [](NotesView& view) { view.newOrContinue(); }));
  // Heard even while rendering, because the editor reports its changes on a later turn, which may
  // fall into a rendering. The checklist is left alone during a composition, and `persistEditor`
  // checks for that itself.
  render_.onEvenWhileRendering(p.bodyEditor->textChanged, [weak](auto&&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view) return;
      if (isVisible(*view->parts_.editorPanel) && !view->composing_) view->refreshChecklist();
      view->persistEditor();
    });
  });
  const auto followFocus = [&](const winui::RoutedEvent& event, winui::Visibility shown) {
    p.bodyEditor->addHandler(event, [weak, shown](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      if (auto view = weak.lock()) view->parts_.focusUnderline->setVisibility(shown);
    });
  };
  followFocus(winui::UIElement::GotFocusEvent(), winui::Visibility::Visible);
  followFocus(winui::UIElement::LostFocusEvent(), winui::Visibility::Collapsed);
  render_.onEvenWhileRendering(p.titleBox->textChanged, [weak](auto&&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) view->persistEditor();
    });
  });
  render_.on(p.bodyEditor->textCompositionStarted, [weak](auto&&, winui::TextCompositionEventArgs&) {
        if (auto view = weak.lock()) {
          view->composing_ = true;
          view->parts_.dictationHint->setVisibility(winui::Visibility::Collapsed);
        }
      });
  render_.on(p.bodyEditor->textCompositionEnded, [weak](auto&&, winui::TextCompositionEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) {
        view->composing_ = false;
        // The changes made during the composition were not saved, so the finished text is written
        // now.
        view->persistEditor();
      }
    });
  });
  // Half-typed text in the title (an input method's composition) is neither saved nor ended by
  // Escape: only what the input method commits counts.
  render_.on(p.titleBox->textCompositionStarted, [weak](auto&&, winui::TextCompositionEventArgs&) {
    if (auto view = weak.lock()) view->composing_ = true;
  });
  render_.on(p.titleBox->textCompositionEnded, [weak](auto&&, winui::TextCompositionEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) {
        view->composing_ = false;
        view->persistEditor();
      }
    });
  });
  p.editorPanel->addHandler(winui::UIElement::KeyDownEvent(),
                            std::function<void(const std::shared_ptr<winui::Object>&, winui::KeyRoutedEventArgs&)>(
                                [weak](const std::shared_ptr<winui::Object>&, winui::KeyRoutedEventArgs& args) {
                                  winui::invokeAsHandler([&] {
                                    auto view = weak.lock();
                                    // During a composition Escape belongs to the input method, so
                                    // the key is left unhandled and the editor stays open.
                                    if (!view || view->composing_ || args.key != winui::VirtualKey::Escape) return;
                                    args.handled = true;
                                    view->dismiss(true);
                                  });
                                }));
  render_.onEvenWhileRendering(p.pageRoot->unloaded, [weak](auto&&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      // A stored note is committed when the page leaves the window. A draft needs no commit here,
      // as each change to it has already gone to the model.
      if (auto view = weak.lock(); view && !view->discarding_ && !view->editingId_.empty()) view->commit(false);
    });
  });
  render_.on(p.dismissButton->click, viewClick(weak, [](NotesView& view) { view.dismiss(false); }));
  render_.on(p.saveButton->click, viewClick(weak, [](NotesView& view) { view.saveDraft(); }));
}

void NotesView::newOrContinue() {
  if (composing_) return;
  std::weak_ptr<NotesView> weak = weak_from_this();
  // Reads the draft when it runs, not when the button was pressed, since a commit may have to land
  // in between. The search is cleared first, so the editor opens over the unfiltered list.
  const auto openDraft = [weak] {
    auto view = weak.lock();
    if (!view) return;
    try {
      view->parts_.searchBox->setText(u"");
      view->openEditor(view->model_->record().draft);
    } catch (const std::exception&) {
      view->setStatus(view->text("Notes_LoadFailed"));
    }
  };
  // A stored note open in the editor gives way to the draft only once its commit landed.
  if (!editingId_.empty()) {
    commitThen(true, openDraft);
    return;
  }
  // With a draft, or with no editor open, there is no answer to wait for: the draft has been
  // handed to the model by the time `commit` returns, so it can be opened at once.
  if (commit(true)) openDraft();
}

void NotesView::saveDraft() {
  // A Save on its way answers for this editor.
  if (saving_ == editorGeneration_) return;
  std::weak_ptr<NotesView> weak = weak_from_this();
  try {
    const auto generation = editorGeneration_;
    // Remembered so that `persistEditor` can tell whether the text has changed since this Save.
    savingDraft_ = readEditorDocument();
    // Set before the model is asked, because the answer may come inside the call, and `saved`
    // ignores an answer that has no matching request.
    saving_ = generation;
    // The note is written on the worker: the editor closes on its word that the note landed, so
    // a refused Save leaves the draft in the editor and says so.
    model_->saveNote(savingDraft_, editingNote_, [weak, generation](bool landed) {
      if (auto view = weak.lock()) view->saved(generation, landed);
    });
  } catch (const std::exception&) {
    saving_.reset();
    setStatus(text("Notes_SaveFailed"));
  }
}

// The first check drops an answer to a request that is no longer awaited, the second one for an
// editor that is no longer open. If Save was asked at generation 4 and another note was opened
// since, the generation is 5: the request is cleared and the newer editor stays.
void NotesView::saved(std::uint64_t generation, bool landed) {
  if (saving_ != generation) return;
  saving_.reset();
  if (discarding_ || generation != editorGeneration_) return;
  if (!landed) {
    setStatus(text("Notes_SaveFailed"));
    return;
  }
  try {
    parts_.editorPanel->setVisibility(winui::Visibility::Collapsed);
    closeEditor(true);
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
  }
}

// Has three ways out. A stored note goes through `commitThen`, a page whose model never opened
// closes at once, and a draft is written first and closes in `committed`.
void NotesView::dismiss(bool keyboardFocus) {
  const auto focus = keyboardFocus ? winui::FocusState::Keyboard : winui::FocusState::Programmatic;
  std::weak_ptr<NotesView> weak = weak_from_this();
  // Run after the editor has closed: the New button is hidden while a draft is open, and a hidden
  // control cannot take the focus.
  auto focusNew = [weak, focus] {
    if (auto view = weak.lock()) view->parts_.newButton->focus(focus);
  };
  if (!editingId_.empty()) {
    commitThen(true, std::move(focusNew));
    return;
  }
  // When the last text could not be handed over, the message is already set and the editor stays
  // open with it.
  if (!persistEditor()) return;
  if (!opened_) {
    closeEditor(true);
    focusNew();
    return;
  }
  // The draft's last save is written on the worker: the editor closes only on its word that the
  // save landed, so a refused one leaves the typed text in the editor rather than nowhere.
  afterCommit_ = std::move(focusNew);
  // A commit on its way closes this editor too. The continuation was stored just above, so its
  // answer runs the newest one.
  if (committing_ == editorGeneration_) return;
  try {
    const auto generation = editorGeneration_;
    committing_ = generation;
    commitSync_ = false;
    commitLanded_.reset();
    model_->commitEditor(false, [weak, generation](bool landed) {
      if (auto view = weak.lock()) view->committed(generation, landed);
    });
  } catch (const std::exception&) {
    committing_.reset();
    // Left in place it would run after some later commit that has nothing to do with this
    // dismissal.
    afterCommit_ = nullptr;
    setStatus(text("Notes_SaveFailed"));
  }
}

// ---- the editor --------------------------------------------------------------------------------

void NotesView::openNoteFromCard(PageNote note) {
  // The id is copied before the next line moves the note away.
  if (!parts_.searchBox->text().empty()) openedFromSearch_.push_back(note.id);
  openEditor(std::move(note));
}

// Loads a note, or a draft when the id is empty, into the one editor the page has. Whatever an
// earlier note changed has to be set again here, because the controls are reused.
void NotesView::openEditor(PageNote note) {
  auto& p = parts_;
  // Hidden while the content is exchanged: `persistEditor` does nothing without a visible panel,
  // so a change reported halfway cannot save the old body under the new note's id.
  p.editorPanel->setVisibility(winui::Visibility::Collapsed);
  // From here on, answers to commits and saves asked for by the previous editor no longer match.
  ++editorGeneration_;
  editingId_ = note.id;
  editingNote_ = note;
  buildDictationHint();
  setVisible(*p.dictationHint, note.body.empty());
  const bool existing = !note.id.empty();
  p.titleBox->setValue(winui::Control::FontWeightProperty(),
                       existing ? winui::FontWeights::Normal : winui::FontWeights::SemiBold);
  p.titleBox->setText(note.title);
  p.titleBox->setValue(winui::TextBox::PlaceholderTextProperty(), text(existing ? "Notes_NoteTitle" : "Notes_New"));
  loadBody(note);
  loadEditorImages(note);
  // Taken after the body and its pictures were loaded, so that what loading did to the RTF does
  // not count as an edit. `readEditorDocument` compares against it.
  baselineRtf_ = p.bodyEditor->document()->getText(winui::TextGetOptions::FormatRtf);
  p.saveButton->setIsEnabled(model_->canSave(note));
  // A stored note is saved as it is typed and closes with Collapse, so just a draft offers Save.
  setVisible(*p.saveButton, !existing);
  updateDismissButton(note);
  setVisible(*p.notesList, !rows_.empty());
  if (existing) {
    p.editorCard->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{});
  } else {
    // The same card may have been used for a stored note before, so the draft's padding and round
    // corners are set again.
    p.editorCard->setValue(winui::Border::PaddingProperty(), winui::Thickness{16, 16, 16, 16});
    p.editorCard->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{16, 16, 16, 16});
  }
  p.editorCard->setVisibility(winui::Visibility::Visible);
  setVisible(*p.newButton, existing);
  p.editorPanel->setVisibility(winui::Visibility::Visible);
  refreshChecklist();
  renderRows();
  p.bodyEditor->focus(winui::FocusState::Programmatic);
  if (!existing && note.body.empty() && note.document.empty()) {
    // No formatting of an earlier note carries over into a new one.
    const auto& document = p.bodyEditor->document();
    // Cloned once more, so that nothing done to the formats in use reaches the kept ones.
    auto character = defaultCharacterFormat_->getClone();
    auto paragraph = defaultParagraphFormat_->getClone();
    document->setDefaultCharacterFormat(*character);
    document->setDefaultParagraphFormat(*paragraph);
    // The defaults alone do not change the format the caret already has, which the first typed
    // character would take.
    document->selection()->setCharacterFormat(*character);
    document->selection()->setParagraphFormat(*paragraph);
  }
}

// Restores the note's rich text when it has one. Otherwise the plain body is set and its
// formatting laid over it from the note's document.
void NotesView::loadBody(const PageNote& note) {
  const auto& document = parts_.bodyEditor->document();
  const bool fresh = note.id.empty() && note.body.empty() && note.document.empty();
  if (fresh || note.rich.empty()) {
    // The empty RTF goes in first, because setting plain text alone would let it take on
    // formatting left by the previous note. The formatting comes last, as its ranges refer to the
    // new text.
    document->setText(winui::TextSetOptions::FormatRtf, emptyRtf_);
    document->setText(winui::TextSetOptions::None, note.body);
    applyDocument(*document, note.document);
    return;
  }
  document->setText(winui::TextSetOptions::FormatRtf, note.rich);
  const auto loaded = document->getText(winui::TextGetOptions::UseLf);
  const auto trailing = [](std::u16string_view text) {
    std::size_t count = 0;
    while (count < text.size() && text[text.size() - 1 - count] == u'\n') ++count;
    return count;
  };
  // RTF ends its last paragraph with a mark of its own, which comes back as one more line feed.
  if (trailing(loaded) == trailing(note.body) + 1) {
    // The body "a" may come back as "a\n": one trailing line feed against none, so the last
    // character is removed. "a\n" coming back as "a\n\n" loses one in the same way, and equal
    // counts are left alone. The text has at least one line feed here, so n - 1 is not negative.
    const auto n = static_cast<std::int32_t>(loaded.size());
    document->getRange(n - 1, n)->setText(u"");
  }
}

// Rebuilt each time the editor opens, so a changed shortcut shows the next time. Without a source
// of labels, or with an empty list, the hint and the help text both stay empty.
void NotesView::buildDictationHint() {
  auto& hint = *parts_.dictationHint;
  hint.children().clear();
  parts_.bodyEditor->setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string());
  const auto labels = services_.dictationLabels ? services_.dictationLabels() : std::vector<std::u16string>{};
  if (labels.empty()) return;
  auto sentence = text("Notes_DictateHint");
  const auto muted = [&hint](std::u16string part) {
    auto block = std::make_shared<winui::TextBlock>(std::move(part));
    block->setVerticalAlignment(winui::VerticalAlignment::Center);
    winUI::setTextForeground(*block, u"MqTextMuted");
    hint.children().append(block);
  };
  // For "Press {0} to dictate" the marker is at 6: "Press " goes before the keycap and the text
  // from 9 on after it. A sentence without the marker is shown whole, with no keycap.
  const auto at = sentence.size() < 3 ? std::u16string::npos : sentence.find(u"{0}");
  if (at == std::u16string::npos) {
    muted(sentence);
  } else {
    muted(sentence.substr(0, at));
    const std::vector<winUI::ShortcutKeycap> keycaps{{labels.front(), false}};
    auto caps = winUI::shortcutKeycaps(labels.front(), keycaps, winUI::KeycapSize::Compact);
    caps->setVerticalAlignment(winui::VerticalAlignment::Center);
    hint.children().append(caps);
    muted(sentence.substr(at + 3));
    // The help text needs the label written out, as the drawn keycap does not appear in it.
    sentence.replace(at, 3, labels.front());
  }
  parts_.bodyEditor->setValue(winui::AutomationProperties::HelpTextProperty(), sentence);
}

void NotesView::updateDismissButton(const PageNote& note) {
  const char* key = !editingId_.empty()                       ? "Notes_Collapse"
                    : note.title.empty() && note.body.empty() ? "Common_Cancel"
                                                              : "Common_Close";
  const auto label = text(key);
  // Called from `persistEditor` for each change of the text, so an unchanged label returns early
  // and the button's content is not replaced on every keystroke.
  if (winui::AutomationProperties::getName(*parts_.dismissButton) == label) return;
  parts_.dismissButton->setContent(label);
  winUI::setAccessibleName(*parts_.dismissButton, label);
}

PageNote NotesView::readEditorDocument() {
  const auto& document = parts_.bodyEditor->document();
  auto plain = document->getText(winui::TextGetOptions::UseLf);
  auto rtf = document->getText(winui::TextGetOptions::FormatRtf);
  // Unchanged rich text returns the stored note itself with the current title. Reading the body
  // back would give the editor's version of it, which may differ from the stored one although
  // nobody edited it. A draft does not take this way, nor does a hand-off, which has no baseline.
  if (!editingId_.empty() && baselineRtf_ && rtf == *baselineRtf_) {
    PageNote same = editingNote_;
    same.title = parts_.titleBox->text();
    return same;
  }
  PageNote edited;
  // Comes before the plain text is moved into the body, since it works on that text.
  edited.document = documentFromEditor(*document, plain, rtf, pendingImages_);
  edited.body = std::move(plain);
  // An emptied draft also drops its rich text, as the RTF of an empty document is not itself empty
  // and would make the draft look as if it held something.
  if (editingId_.empty() && edited.body.empty() && edited.document.empty()) rtf.clear();
  edited.id = editingId_;
  edited.title = parts_.titleBox->text();
  edited.rich = std::move(rtf);
  edited.server = editingNote_.server;
  return edited;
}

// Hands the editor's current text to the model and brings the hint, buttons and notice into line
// with it. True also means that there was nothing to do: no open editor, a composition under way
// or a model that is not open. False means the text could not be handed over, and callers then
// leave the editor open.
bool NotesView::persistEditor() {
  if (!isVisible(*parts_.editorPanel) || composing_ || !opened_) return true;
  try {
    auto edited = readEditorDocument();
    setVisible(*parts_.dictationHint, edited.body.empty());
    updateDismissButton(edited);
    parts_.saveButton->setIsEnabled(model_->canSave(edited));
    setStatus(model_->contentNotice(edited));
    if (editingId_.empty()) {
      // What a Save on its way took becomes the note: written to the draft again, it would come
      // back as a draft once the note landed. Once the text changed since, the draft holds the
      // editor again, so nothing typed meanwhile is lost when the editor closes.
      if (saving_ == editorGeneration_ && edited == savingDraft_) return true;
      model_->saveDraft(edited);
      return true;
    }
    const PageNote& stored = editingNote_;
    // A title cleared or left blank falls back to the stored one, so a stored note does not lose
    // its title this way.
    const auto chosenTitle = blank(edited.title) ? stored.title : edited.title;
    edited.title = stored.title;
    // Body and title are judged apart. The body is tried with the stored title first; if it is
    // refused, the stored note takes its place, and the new title can still be accepted on its
    // own.
    if (!model_->canSave(edited)) edited = stored;
    const auto previous = edited.title;
    edited.title = chosenTitle;
    // A refused title gives way to the stored one, so an accepted body is still written.
    if (!model_->canSave(edited)) edited.title = previous;
    model_->saveEditorState(edited, stored);
    return true;
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
    return false;
  }
}

bool NotesView::commit(bool syncNow) { return commitThen(syncNow, {}); }

// True means that the edit was handed over or that there was none, not that it landed; that is
// recorded in `commitLanded_` when the answer comes. For a draft the editor stays open and `then`
// is not run, so such a caller has to go on by itself, as `newOrContinue` does.
bool NotesView::commitThen(bool syncNow, std::function<void()> then) {
  if (discarding_) return false;
  std::weak_ptr<NotesView> weak = weak_from_this();
  if (editingId_.empty()) {
    // The draft's last keystrokes may not have been heard yet (the editor tells its changes on a
    // later turn): it is read and written now, before the page goes or another opens.
    if (!persistEditor()) return false;
    if (!opened_ || !isVisible(*parts_.editorPanel)) return true;
    try {
      // Emptied before asking, so that an earlier answer cannot pass for this one and an answer
      // given inside the call is kept.
      commitLanded_.reset();
      model_->commitEditor(false, [weak](bool landed) {
        auto view = weak.lock();
        if (!view) return;
        view->commitLanded_ = landed;
        if (!landed && !view->discarding_) view->setStatus(view->text("Notes_SaveFailed"));
      });
    } catch (const std::exception&) {
      setStatus(text("Notes_SaveFailed"));
      return false;
    }
    return true;
  }
  // Stored before the check for a running commit, so that this commit's answer runs it. An empty
  // `then` leaves an earlier one in place.
  if (then) afterCommit_ = std::move(then);
  // A commit already on its way answers for this editor too.
  if (committing_ == editorGeneration_) {
    // One caller asking for a synchronisation is enough: if New asked for it and the page is then
    // unloaded, which does not, it still follows.
    commitSync_ = commitSync_ || syncNow;
    return true;
  }
  // The last keystrokes may not have been reported yet, so the text is read once more before the
  // commit is asked for.
  if (!persistEditor()) return false;
  try {
    const auto generation = editorGeneration_;
    committing_ = generation;
    commitSync_ = syncNow;
    commitLanded_.reset();
    // The store is the worker's: the editor closes when its answer says the edit landed.
    model_->commitEditor(true, [weak, generation](bool landed) {
      if (auto view = weak.lock()) view->committed(generation, landed);
    });
  } catch (const std::exception&) {
    committing_.reset();
    afterCommit_ = nullptr;
    setStatus(text("Notes_SaveFailed"));
    return false;
  }
  return true;
}

void NotesView::committed(std::uint64_t generation, bool landed) {
  if (committing_ != generation) return;
  committing_.reset();
  // Kept before the checks below, since `discard` reads the result while the page itself no longer
  // reacts.
  commitLanded_ = landed;
  // Taken out before it is run or dropped, because it may open another editor whose commit stores
  // a continuation of its own.
  auto then = std::exchange(afterCommit_, nullptr);
  // The model is closing under a discarding window, which reads the answer itself.
  if (discarding_ || generation != editorGeneration_) return;
  if (!landed) {
    // The editor keeps the edit; the next dismiss tries again.
    setStatus(text("Notes_SaveFailed"));
    return;
  }
  try {
    closeEditor(true);
    if (commitSync_) model_->synchronize();
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
    return;
  }
  // Last, when the editor is closed: it may move the focus to the New button or open the draft in
  // the same editor.
  if (then) then();
}

// Ends the page and tells whether the open edit reached the store. A second call gives the
// recorded result again, or true when no commit was asked for.
bool NotesView::discard() {
  if (discarding_) return commitLanded_.value_or(true);
  const bool editorOpen = opened_ && isVisible(*parts_.editorPanel);
  bool handed = true;
  // A commit already on its way (a dismiss just before the sign-out) answers for the editor.
  if (editorOpen && committing_ != editorGeneration_) handed = commit(false);
  // Set after the commit, which would be refused otherwise, and before the model closes, so that
  // an answer arriving during the close is recorded without changing the page.
  discarding_ = true;
  try {
    model_->close();
  } catch (const std::exception& error) {
    writeNotesDiagnostic("notes editor save lost at close: ", error.what());
  }
  // Without an open editor there was no edit that could be lost.
  if (!editorOpen) return true;
  // An answer that has not come by the time the model has closed counts as not landed.
  return handed && commitLanded_.value_or(false);
}

void NotesView::closeEditor(bool pruneImages) {
  auto& p = parts_;
  // What the page's own commands changed shows at once, before the worker's record says so.
  const auto record = model_->record();
  loaded_ = record.loaded;
  rows_ = record.notes;
  showNewButtonLabel(record.draft);
  // With the id empty the note counts as a card again, and with a new generation any answer still
  // on its way is ignored. Both have to be done before the list is drawn below.
  editingId_.clear();
  ++editorGeneration_;
  pendingImages_.clear();
  // Clears whatever was shown, so a caller with something to say has to set its message after
  // closing.
  setStatus(u"");
  p.editorPanel->setVisibility(winui::Visibility::Collapsed);
  if (pruneImages) {
    try {
      model_->pruneImages();
    } catch (const std::runtime_error& error) {
      // Leftover pictures do no harm to the notes, so a failed cleanup is written to the
      // diagnostics and the editor closes all the same.
      writeNotesDiagnostic("notes image cleanup deferred: ", error.what());
    }
  }
  p.editorCard->setVisibility(winui::Visibility::Collapsed);
  renderRows();
  p.newButton->setVisibility(winui::Visibility::Visible);
  p.notesList->setVisibility(winui::Visibility::Visible);
}

// Takes over an edit begun elsewhere: `edited` goes into the editor and is committed against
// `stored`. True means it was taken over; whether it landed shows later, through the commit's
// answer.
bool NotesView::acceptHandoff(const PageNote& stored, const PageNote& edited) {
  if (!opened_) return false;
  try {
    openEditor(edited);
    // `openEditor` has just made the edited note the base. The stored one replaces it, as
    // `persistEditor` hands this note to the model as the one the edit started from.
    editingNote_ = stored;
    // Without this the editor's text would equal the baseline just taken, `readEditorDocument`
    // would return the stored note, and the handed-over body would be lost.
    baselineRtf_.reset();
    commit(true);
    return true;
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
    return false;
  }
}

}  // namespace murmurquill::notes
