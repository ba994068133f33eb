#include "Views/Notes/NotesView.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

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

namespace {

constexpr std::u16string_view kBullet = u"\u2022 ";
constexpr std::u16string_view kOpenBox = u"\u2610 ";
constexpr char16_t kOpenBoxChar = u'\u2610';
constexpr char16_t kCheckedBoxChar = u'\u2611';

void setVisible(winui::UIElement& e, bool visible) {
  e.setVisibility(visible ? winui::Visibility::Visible : winui::Visibility::Collapsed);
}

bool isVisible(const winui::UIElement& e) { return e.visibility() == winui::Visibility::Visible; }

// A themed border from markup (theme resources resolve only there).
std::shared_ptr<winui::Border> surface(std::u16string_view attributes) {
  return winUI::markupElement<winui::Border>(u"Border", attributes);
}

std::shared_ptr<winui::TextBlock> textBlock(std::u16string text, double size = 14) {
  auto block = std::make_shared<winui::TextBlock>(std::move(text));
  block->setValue(winui::TextBlock::FontSizeProperty(), size);
  block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  winUI::setTextForeground(*block, u"MqTextPrimary");
  return block;
}

// A click handler that runs `fn` on the page while it is there (for `PageRender::on`).
template <class Fn>
auto viewClick(std::weak_ptr<NotesView> weak, Fn fn) {
  return [weak, fn](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (auto view = weak.lock()) fn(*view);
  };
}

template <class Fn>
winui::EventRevoker onClick(winui::ButtonBase& button, std::weak_ptr<NotesView> weak, Fn fn) {
  return button.click.addRevocable([weak, fn](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) fn(*view);
    });
  });
}

// Calls `fn` with every link among `inlines`, those inside spans included.
void forEachHyperlink(winui::InlineCollection& inlines, const std::function<void(winui::Hyperlink&)>& fn) {
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    auto item = inlines.at(i);
    if (auto link = std::dynamic_pointer_cast<winui::Hyperlink>(item))
      fn(*link);
    else if (auto span = std::dynamic_pointer_cast<winui::Span>(item))
      forEachHyperlink(span->inlines(), fn);
  }
}

bool blank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\u00a0'; });
}

// The banner's artwork as designed: its width and its nine-grid at that width.
constexpr double kBannerDesignWidth = 3112;
constexpr winui::Thickness kBannerNineGrid{96, 448, 1520, 96};

// The search box beside the list's first day heading, and the least room that heading keeps
// beside it.
constexpr double kSearchWidth = 276;
constexpr double kDayHeadingRoom = 140;
// A note's card narrower than this shows its time above its title instead of beside it.
constexpr double kNarrowCardWidth = 480;

}  // namespace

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
  if (!viewport || !artwork)
    throw winui::hresult_error(static_cast<platform::hresult>(0x8000FFFFu), u"Notes banner artwork is missing");
  // The nine-grid keeps the illustrated cards and the rounded corners at their size while the
  // banner widens; its insets measure the artwork as designed, at 3112 x 616, and the artwork
  // files hold half that resolution, so the picture is cut at its own pixels in proportion.
  artwork->setNineGridDesignSize({kBannerDesignWidth, 616});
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
    shownArtwork->setWidth(width * 4);
    shownArtwork->setHeight(height * 4);
    // Narrower than designed, the whole artwork shrinks in proportion: corners kept at their
    // size would put the cards under the banner's text.
    const double k = std::min(1.0, width * 4 / kBannerDesignWidth);
    const auto& full = kBannerNineGrid;
    shownArtwork->setNineGrid({full.left * k, full.top * k, full.right * k, full.bottom * k});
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
  banner->children().append(dismissOut);
  return banner;
}

bool isValidNoteLink(std::u16string_view url) noexcept {
  if (!isAllowedLinkTarget(url) || url.size() > kMaxLinkUnits) return false;
  return url.find_first_of(u"\"\r\n") == std::u16string_view::npos;
}

std::uint64_t numberAfter(std::u16string_view above) noexcept {
  if (above.size() < 2) return 1;
  const auto k = above.find(u". ");
  if (k == std::u16string_view::npos || k < 1 || k > 5) return 1;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (above[i] < u'0' || above[i] > u'9') return 1;
    value = value * 10 + static_cast<std::uint64_t>(above[i] - u'0');
  }
  return value + 1;
}

NotesView::NotesView(NotesPageServices services) : services_(std::move(services)), model_(services_.model) {
  if (!model_) throw std::invalid_argument("The Notes page needs its model");
}

NotesView::~NotesView() {
  shareRequest_.revoke();
  observerConnection_ = ObserverConnection();
  try {
    model_->close();
  } catch (const std::exception& error) {
    writeNotesDiagnostic("notes editor save lost at close: ", error.what());
  }
  render_.close();
  cards_.clear();
}

const NotesView::CardParts* NotesView::cardParts(const std::string& noteId) const {
  const auto found = cards_.find(noteId);
  return found == cards_.end() ? nullptr : &found->second.parts;
}

std::vector<NoteListItem> NotesView::listedItems() const {
  std::vector<NoteListItem> out;
  for (const auto& id : list_->ids())
    if (const auto* item = list_->record(id)) out.push_back(*item);
  return out;
}

std::vector<std::string> NotesView::listedNotes() const {
  std::vector<std::string> out;
  for (const auto& item : listedItems())
    if (item.note) out.push_back(item.note->id);
  return out;
}

std::u16string NotesView::text(std::string_view key) const { return model_->text(key); }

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
  std::shared_ptr<NotesView> view(new NotesView(std::move(services)));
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

void NotesView::build() {
  auto& p = parts_;
  p.pageRoot = std::make_shared<winui::ScrollViewer>();
  p.pageContent = std::make_shared<winui::StackPanel>();
  p.pageContent->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{40, 40, 40, 40});
  p.pageContent->setValue(winui::StackPanel::SpacingProperty(), 24.0);
  p.pageRoot->setContent(p.pageContent);

  // Header.
  auto header = std::make_shared<winui::Grid>();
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
  p.editorPanel->setVisibility(winui::Visibility::Collapsed);
  p.editorCard->setChild(p.editorPanel);
  // The title reads as the card's heading, not as a field: no border, no fill, one line. The
  // line is 24 pixels high, the least a pointer or a finger can be asked to hit.
  p.titleBox = winUI::textBox(text("Notes_NoteTitle"), text("Notes_New"), {.size = winUI::ControlSize::pill});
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
  emptyRtf_ = p.bodyEditor->document()->getText(winui::TextGetOptions::FormatRtf);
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
  p.dictationHint->setIsHitTestVisible(false);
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
  render_.keep(listHeader->sizeChanged.addRevocable(
      [weakField = std::weak_ptr<winui::Grid>(searchField), weakBox = std::weak_ptr<winui::TextBox>(p.searchBox)](
          const std::shared_ptr<winui::Object>& sender, const winui::FrameworkElement::SizeChangedEventArgs& e) {
        winui::invokeAsHandler([&] {
          auto field = weakField.lock();
          auto box = weakBox.lock();
          auto header = std::dynamic_pointer_cast<winui::Grid>(sender);
          if (!field || !box || !header) return;
          const bool below = e.newSize.width < kSearchWidth + kDayHeadingRoom;
          // Below the heading the box is as wide as the list.
          if (below) box->setWidth(e.newSize.width);
          if ((winui::Grid::getRow(*field) == 1) == below) return;
          winui::Grid::setRow(*field, below ? 1 : 0);
          winui::Grid::setColumn(*field, below ? 0 : 1);
          winui::Grid::setColumnSpan(*field, below ? 2 : 1);
          field->setHorizontalAlignment(below ? winui::HorizontalAlignment::Stretch : winui::HorizontalAlignment::Right);
          if (!below) box->setWidth(kSearchWidth);
          header->setRowSpacing(below ? 8 : 0);
        });
      }));
  p.notesList = std::make_shared<winui::StackPanel>();
  p.notesList->setValue(winui::StackPanel::SpacingProperty(), 12.0);
  std::weak_ptr<NotesView> weak = weak_from_this();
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

void NotesView::open(bool hasHandoff) {
  try {
    model_->open();
    opened_ = true;
    observerConnection_ = model_->addObserver(std::weak_ptr<INotesPageObserver>(shared_from_this()));
    // The banner waits for the notes: whether it was dismissed is known once they are read.
    showIntro(model_->record());
    std::weak_ptr<NotesView> weak = weak_from_this();
    render_.on(parts_.dismissIntroButton->click, viewClick(weak, [](NotesView& view) {
      try {
        view.model_->markIntroSeen();
        view.parts_.introBanner->setVisibility(winui::Visibility::Collapsed);
      } catch (const std::exception&) {
        view.setStatus(view.text("Notes_SaveFailed"));
      }
    }));
    closeEditor(!hasHandoff);
    bindActions();
    model_->synchronize();
  } catch (const winui::hresult_error&) {
    throw;
  } catch (const std::exception&) {
    onNotesLoadFailed();
  }
}

void NotesView::showIntro(const NotesPageRecord& record) {
  setVisible(*parts_.introBanner, record.loaded && !record.introSeen);
}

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
  opened_ = false;
  parts_.newButton->setIsEnabled(false);
}

void NotesView::setStatus(std::u16string message) { parts_.statusText->setText(std::move(message)); }

void NotesView::onNotesConflict() { setStatus(text("Notes_Conflict")); }

void NotesView::onNotesSaveFailed() { setStatus(text("Notes_SaveFailed")); }

void NotesView::render(const NotesPageRecord& record) {
  if (!opened_ || render_.isClosed()) return;
  auto scope = render_.rendering();
  loaded_ = record.loaded;
  showIntro(record);
  if (!isVisible(*parts_.editorPanel)) showNewButtonLabel(record.draft);
  // A synchronisation that changed nothing (every 15 s) leaves the cards as they are: their
  // pictures are not loaded again, and the focus and an open dialog on a card stay.
  if (record.notes == rows_) return;
  rows_ = record.notes;
  if (isVisible(*parts_.editorPanel)) {
    // A stored note open in the editor: the list is drawn again when the editor closes.
    if (!editingId_.empty()) return;
    setVisible(*parts_.notesList, !rows_.empty());
  }
  renderRows();
}

// ---- actions -----------------------------------------------------------------------------------

void NotesView::bindActions() {
  std::weak_ptr<NotesView> weak = weak_from_this();
  auto& p = parts_;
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
  void (NotesView::*styleCommands[])() = {&NotesView::applyHeading, &NotesView::applySubheading,
                                          &NotesView::applyMonospace};
  std::size_t next = 0;
  for (const auto& base : p.paragraphMenu->items()) {
    auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
    if (!item || next >= std::size(styleCommands)) continue;
    const auto run = styleCommands[next++];
    render_.keep(item->click.addRevocable([weak, run](auto&&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        if (auto view = weak.lock()) (view.get()->*run)();
      });
    }));
  }
  render_.on(styles->click, viewClick(weak, [](NotesView& view) {
               view.parts_.paragraphMenu->showAt(view.parts_.paragraphStyleButton);
             }));
  p.paragraphStyleButton = styles;
  p.toolbar->children().append(styles);

  render_.keep(p.searchBox->textChanged.addRevocable([weak](auto&&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) {
        view->openedFromSearch_.clear();
        view->renderRows();
      }
    });
  }));
  render_.on(p.newButton->click, viewClick(weak, [](NotesView& view) { view.newOrContinue(); }));
  render_.keep(p.bodyEditor->textChanged.addRevocable([weak](auto&&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view) return;
      if (isVisible(*view->parts_.editorPanel) && !view->composing_) view->refreshChecklist();
      view->persistEditor();
    });
  }));
  const auto followFocus = [&](const winui::RoutedEvent& event, winui::Visibility shown) {
    p.bodyEditor->addHandler(event, [weak, shown](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      if (auto view = weak.lock()) view->parts_.focusUnderline->setVisibility(shown);
    });
  };
  followFocus(winui::UIElement::GotFocusEvent(), winui::Visibility::Visible);
  followFocus(winui::UIElement::LostFocusEvent(), winui::Visibility::Collapsed);
  render_.keep(p.titleBox->textChanged.addRevocable([weak](auto&&, winui::TextChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) view->persistEditor();
    });
  }));
  render_.keep(
      p.bodyEditor->textCompositionStarted.addRevocable([weak](auto&&, winui::TextCompositionEventArgs&) {
        if (auto view = weak.lock()) {
          view->composing_ = true;
          view->parts_.dictationHint->setVisibility(winui::Visibility::Collapsed);
        }
      }));
  render_.keep(p.bodyEditor->textCompositionEnded.addRevocable([weak](auto&&, winui::TextCompositionEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) {
        view->composing_ = false;
        view->persistEditor();
      }
    });
  }));
  // Half-typed text in the title (an input method's composition) is neither saved nor ended by
  // Escape: only what the input method commits counts.
  render_.keep(p.titleBox->textCompositionStarted.addRevocable([weak](auto&&, winui::TextCompositionEventArgs&) {
    if (auto view = weak.lock()) view->composing_ = true;
  }));
  render_.keep(p.titleBox->textCompositionEnded.addRevocable([weak](auto&&, winui::TextCompositionEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) {
        view->composing_ = false;
        view->persistEditor();
      }
    });
  }));
  p.editorPanel->addHandler(winui::UIElement::KeyDownEvent(),
                            std::function<void(const std::shared_ptr<winui::Object>&, winui::KeyRoutedEventArgs&)>(
                                [weak](const std::shared_ptr<winui::Object>&, winui::KeyRoutedEventArgs& args) {
                                  winui::invokeAsHandler([&] {
                                    auto view = weak.lock();
                                    if (!view || view->composing_ || args.key != winui::VirtualKey::Escape) return;
                                    args.handled = true;
                                    view->dismiss(true);
                                  });
                                }));
  render_.keep(p.pageRoot->unloaded.addRevocable([weak](auto&&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->discarding_ && !view->editingId_.empty()) view->commit(false);
    });
  }));
  render_.on(p.dismissButton->click, viewClick(weak, [](NotesView& view) { view.dismiss(false); }));
  render_.on(p.saveButton->click, viewClick(weak, [](NotesView& view) { view.saveDraft(); }));
}

void NotesView::newOrContinue() {
  if (composing_) return;
  std::weak_ptr<NotesView> weak = weak_from_this();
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
  if (commit(true)) openDraft();
}

void NotesView::saveDraft() {
  try {
    model_->saveNote(readEditorDocument(), editingNote_);
    parts_.editorPanel->setVisibility(winui::Visibility::Collapsed);
    closeEditor(true);
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
  }
}

void NotesView::dismiss(bool keyboardFocus) {
  const auto focus = keyboardFocus ? winui::FocusState::Keyboard : winui::FocusState::Programmatic;
  std::weak_ptr<NotesView> weak = weak_from_this();
  auto focusNew = [weak, focus] {
    if (auto view = weak.lock()) view->parts_.newButton->focus(focus);
  };
  if (!editingId_.empty()) {
    commitThen(true, std::move(focusNew));
    return;
  }
  if (!persistEditor()) return;
  if (!opened_) {
    closeEditor(true);
    focusNew();
    return;
  }
  // The draft's last save is written on the worker: the editor closes only on its word that the
  // save landed, so a refused one leaves the typed text in the editor rather than nowhere.
  afterCommit_ = std::move(focusNew);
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
    afterCommit_ = nullptr;
    setStatus(text("Notes_SaveFailed"));
  }
}

// ---- the editor --------------------------------------------------------------------------------

void NotesView::openNoteFromCard(PageNote note) {
  if (!parts_.searchBox->text().empty()) openedFromSearch_.push_back(note.id);
  openEditor(std::move(note));
}

void NotesView::openEditor(PageNote note) {
  auto& p = parts_;
  p.editorPanel->setVisibility(winui::Visibility::Collapsed);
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
  baselineRtf_ = p.bodyEditor->document()->getText(winui::TextGetOptions::FormatRtf);
  p.saveButton->setIsEnabled(model_->canSave(note));
  setVisible(*p.saveButton, !existing);
  updateDismissButton(note);
  setVisible(*p.notesList, !rows_.empty());
  if (existing) {
    p.editorCard->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{});
  } else {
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
    auto character = defaultCharacterFormat_->getClone();
    auto paragraph = defaultParagraphFormat_->getClone();
    document->setDefaultCharacterFormat(*character);
    document->setDefaultParagraphFormat(*paragraph);
    document->selection()->setCharacterFormat(*character);
    document->selection()->setParagraphFormat(*paragraph);
  }
}

void NotesView::loadBody(const PageNote& note) {
  const auto& document = parts_.bodyEditor->document();
  const bool fresh = note.id.empty() && note.body.empty() && note.document.empty();
  if (fresh || note.rich.empty()) {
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
    const auto n = static_cast<std::int32_t>(loaded.size());
    document->getRange(n - 1, n)->setText(u"");
  }
}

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
    sentence.replace(at, 3, labels.front());
  }
  parts_.bodyEditor->setValue(winui::AutomationProperties::HelpTextProperty(), sentence);
}

void NotesView::updateDismissButton(const PageNote& note) {
  const char* key = !editingId_.empty()                       ? "Notes_Collapse"
                    : note.title.empty() && note.body.empty() ? "Common_Cancel"
                                                              : "Common_Close";
  const auto label = text(key);
  if (winui::AutomationProperties::getName(*parts_.dismissButton) == label) return;
  parts_.dismissButton->setContent(label);
  winUI::setAccessibleName(*parts_.dismissButton, label);
}

PageNote NotesView::readEditorDocument() {
  const auto& document = parts_.bodyEditor->document();
  auto plain = document->getText(winui::TextGetOptions::UseLf);
  auto rtf = document->getText(winui::TextGetOptions::FormatRtf);
  if (!editingId_.empty() && baselineRtf_ && rtf == *baselineRtf_) {
    PageNote same = editingNote_;
    same.title = parts_.titleBox->text();
    return same;
  }
  PageNote edited;
  edited.document = documentFromEditor(*document, plain, rtf, pendingImages_);
  edited.body = std::move(plain);
  if (editingId_.empty() && edited.body.empty() && edited.document.empty()) rtf.clear();
  edited.id = editingId_;
  edited.title = parts_.titleBox->text();
  edited.rich = std::move(rtf);
  edited.server = editingNote_.server;
  return edited;
}

bool NotesView::persistEditor() {
  if (!isVisible(*parts_.editorPanel) || composing_ || !opened_) return true;
  try {
    auto edited = readEditorDocument();
    setVisible(*parts_.dictationHint, edited.body.empty());
    updateDismissButton(edited);
    parts_.saveButton->setIsEnabled(model_->canSave(edited));
    setStatus(model_->contentNotice(edited));
    if (editingId_.empty()) {
      model_->saveDraft(edited);
      return true;
    }
    const PageNote& stored = editingNote_;
    const auto chosenTitle = blank(edited.title) ? stored.title : edited.title;
    edited.title = stored.title;
    if (!model_->canSave(edited)) edited = stored;
    const auto previous = edited.title;
    edited.title = chosenTitle;
    if (!model_->canSave(edited)) edited.title = previous;
    model_->saveEditorState(edited, stored);
    return true;
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
    return false;
  }
}

bool NotesView::commit(bool syncNow) { return commitThen(syncNow, {}); }

bool NotesView::commitThen(bool syncNow, std::function<void()> then) {
  if (discarding_) return false;
  std::weak_ptr<NotesView> weak = weak_from_this();
  if (editingId_.empty()) {
    // The draft's last keystrokes may not have been heard yet (the editor tells its changes on a
    // later turn): it is read and written now, before the page goes or another opens.
    if (!persistEditor()) return false;
    if (!opened_ || !isVisible(*parts_.editorPanel)) return true;
    try {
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
  if (then) afterCommit_ = std::move(then);
  // A commit already on its way answers for this editor too.
  if (committing_ == editorGeneration_) {
    commitSync_ = commitSync_ || syncNow;
    return true;
  }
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
  commitLanded_ = landed;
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
  if (then) then();
}

bool NotesView::discard() {
  if (discarding_) return commitLanded_.value_or(true);
  const bool editorOpen = opened_ && isVisible(*parts_.editorPanel);
  bool handed = true;
  // A commit already on its way (a dismiss just before the sign-out) answers for the editor.
  if (editorOpen && committing_ != editorGeneration_) handed = commit(false);
  discarding_ = true;
  try {
    model_->close();
  } catch (const std::exception& error) {
    writeNotesDiagnostic("notes editor save lost at close: ", error.what());
  }
  if (!editorOpen) return true;
  return handed && commitLanded_.value_or(false);
}

void NotesView::closeEditor(bool pruneImages) {
  auto& p = parts_;
  // What the page's own commands changed shows at once, before the worker's record says so.
  const auto record = model_->record();
  loaded_ = record.loaded;
  rows_ = record.notes;
  showNewButtonLabel(record.draft);
  editingId_.clear();
  ++editorGeneration_;
  pendingImages_.clear();
  setStatus(u"");
  p.editorPanel->setVisibility(winui::Visibility::Collapsed);
  if (pruneImages) {
    try {
      model_->pruneImages();
    } catch (const std::runtime_error& error) {
      writeNotesDiagnostic("notes image cleanup deferred: ", error.what());
    }
  }
  p.editorCard->setVisibility(winui::Visibility::Collapsed);
  renderRows();
  p.newButton->setVisibility(winui::Visibility::Visible);
  p.notesList->setVisibility(winui::Visibility::Visible);
}

bool NotesView::acceptHandoff(const PageNote& stored, const PageNote& edited) {
  if (!opened_) return false;
  try {
    openEditor(edited);
    editingNote_ = stored;
    baselineRtf_.reset();
    commit(true);
    return true;
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
    return false;
  }
}

void NotesView::afterCommand() {
  parts_.bodyEditor->focus(winui::FocusState::Programmatic);
  persistEditor();
}

void NotesView::toggleBold() {
  parts_.bodyEditor->document()->selection()->characterFormat()->setBold(winui::FormatEffect::Toggle);
  afterCommand();
}

void NotesView::toggleItalic() {
  parts_.bodyEditor->document()->selection()->characterFormat()->setItalic(winui::FormatEffect::Toggle);
  afterCommand();
}

void NotesView::toggleUnderline() {
  auto format = parts_.bodyEditor->document()->selection()->characterFormat();
  format->setUnderline(format->underline() == winui::UnderlineType::Single ? winui::UnderlineType::None
                                                                           : winui::UnderlineType::Single);
  afterCommand();
}

void NotesView::applyHeading() {
  parts_.bodyEditor->document()->selection()->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading1);
  afterCommand();
}

void NotesView::applySubheading() {
  parts_.bodyEditor->document()->selection()->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading2);
  afterCommand();
}

void NotesView::applyMonospace() {
  parts_.bodyEditor->document()->selection()->characterFormat()->setName(u"Consolas");
  afterCommand();
}

void NotesView::insertPrefix(std::u16string_view prefix) {
  auto range = parts_.bodyEditor->document()->selection()->getClone();
  range->startOf(winui::TextRangeUnit::Paragraph, false);
  range->setText(prefix);
  afterCommand();
}

void NotesView::insertBullet() { insertPrefix(kBullet); }

void NotesView::insertChecklistBox() { insertPrefix(kOpenBox); }

void NotesView::numberParagraphs() {
  auto range = parts_.bodyEditor->document()->selection()->getClone();
  auto end = range->endPosition();
  range->startOf(winui::TextRangeUnit::Paragraph, false);
  auto above = range->getClone();
  std::uint64_t number = 1;
  if (above->moveStart(winui::TextRangeUnit::Paragraph, -1) != 0) number = numberAfter(above->text());
  while (true) {
    std::u16string prefix;
    for (const char c : std::to_string(number)) prefix += static_cast<char16_t>(c);
    prefix += u". ";
    range->setText(prefix);
    if (range->endOf(winui::TextRangeUnit::Paragraph, false) == 0) break;
    const auto e = range->endPosition();
    end += static_cast<std::int32_t>(prefix.size());
    if (e >= end) break;
    range->setRange(e, e);
    ++number;
  }
  afterCommand();
}

void NotesView::refreshChecklist() {
  auto& panel = *parts_.checklistPanel;
  panel.children().clear();
  checklistRevokers_.clear();
  panel.setVisibility(winui::Visibility::Collapsed);
  if (editingId_.empty()) return;
  const auto& document = parts_.bodyEditor->document();
  const auto plain = document->getText(winui::TextGetOptions::UseLf);
  const auto visible = document->getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden);
  if (visible.find_first_of(u"\u2610\u2611") == std::u16string::npos) return;
  const auto positions = visiblePositions(*document, plain);
  std::size_t g = 0;
  while (g <= visible.size()) {
    const auto lineEnd = std::min(visible.find(u'\n', g), visible.size());
    const std::u16string_view line(visible.data() + g, lineEnd - g);
    if (line.size() >= 2 && (line[0] == kOpenBoxChar || line[0] == kCheckedBoxChar) && line[1] == u' ') {
      auto box = winUI::checkBox(std::u16string(line.substr(2)));
      box->setIsChecked(line[0] == kCheckedBoxChar);
      const auto [from, to] =
          visibleSpanRange(positions, static_cast<std::int64_t>(g), static_cast<std::int64_t>(g) + 1);
      auto range = document->getRange(from, to);
      std::weak_ptr<winui::CheckBox> weakBox = box;
      checklistRevokers_.push_back(box->click.addRevocable([range, weakBox](auto&&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto checked = weakBox.lock()) range->setText(checked->isChecked() ? u"\u2611" : u"\u2610");
        });
      }));
      panel.children().append(box);
    }
    if (lineEnd >= visible.size()) break;
    g = lineEnd + 1;
  }
  if (panel.children().size() > 0) panel.setVisibility(winui::Visibility::Visible);
}

void NotesView::editLink() {
  std::weak_ptr<NotesView> weak = weak_from_this();
  const auto generation = editorGeneration_;
  auto range = parts_.bodyEditor->document()->selection()->getClone();
  try {
    auto box = winUI::textBox(text("Notes_Link"), u"https://", {.size = winUI::ControlSize::extraLarge});
    auto dialog = winUI::contentDialog(parts_.pageRoot->xamlRoot(), text("Notes_Link"), u"", text("Common_Save"),
                                       text("Common_Cancel"), {});
    dialog->setContent(box);
    render_.on(dialog->closed, [weak, generation, range, box](auto&&, const winui::ContentDialogClosedEventArgs& args) {
      if (args.result != winui::ContentDialogResult::Primary) return;
      auto view = weak.lock();
      if (!view || view->editorGeneration_ != generation) return;
      try {
        view->applyLink(range, box->text());
      } catch (const std::exception&) {
        view->setStatus(view->text("Notes_InvalidLink"));
      }
    });
    dialog->showAsync();
  } catch (const std::exception&) {
    setStatus(text("Notes_InvalidLink"));
  }
}

void NotesView::applyLink(const std::shared_ptr<winui::TextRange>& range, const std::u16string& url) {
  if (!isValidNoteLink(url)) {
    setStatus(text("Notes_InvalidLink"));
    return;
  }
  if (range->startPosition() == range->endPosition()) range->setText(url);
  range->setLink(u"\"" + url + u"\"");
  persistEditor();
  parts_.bodyEditor->focus(winui::FocusState::Programmatic);
}

// ---- the list ----------------------------------------------------------------------------------

void NotesView::putEditorCardOnPage() {
  // The editor card lives in a note's card while that note is open; anywhere else it stands on
  // the page right above the list.
  auto& card = parts_.editorCard;
  auto& page = parts_.pageContent->children();
  if (page.indexOf(card) >= 0) return;
  if (auto parent = std::dynamic_pointer_cast<winui::Panel>(card->visualParent())) parent->children().remove(card);
  page.insertAt(page.size() - 1, card);
}

void NotesView::redrawCard(const std::string& noteId) {
  if (const auto found = cards_.find(noteId); found != cards_.end()) ++found->second.shown.revision;
  renderRows();
}

void NotesView::renderRows() {
  putEditorCardOnPage();
  parts_.listHeading->setText(u"");
  // Without any note there is nothing to search.
  setVisible(*parts_.listHeader, !rows_.empty());
  const auto query = parts_.searchBox->text();
  const bool editorClosed = !isVisible(*parts_.editorPanel);
  const auto dayText = [this](const std::u16string& label) {
    return label == u"today" ? text("History_Today") : label == u"yesterday" ? text("History_Yesterday") : label;
  };

  // The notes shown, each with the text of its day; a day is a run of notes with one date label.
  std::vector<std::pair<const PageNote*, std::u16string>> shown;
  for (const auto& note : rows_) {
    const bool opened =
        std::find(openedFromSearch_.begin(), openedFromSearch_.end(), note.id) != openedFromSearch_.end();
    // The open note always keeps its card, which holds the editor.
    if (note.id != editingId_ && !opened && !noteMatchesSearch(note, query)) continue;
    shown.emplace_back(&note, dayText(note.dateLabel));
  }
  std::vector<winUI::KeyedList<NoteListItem>::Row> items;
  std::map<std::u16string, int> headings;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& [note, day] = shown[i];
    const bool first = i == 0 || shown[i - 1].second != day;
    const bool last = i + 1 == shown.size() || shown[i + 1].second != day;
    if (first) {
      if (i == 0) {
        parts_.listHeading->setText(day);
      } else {
        // A day can come twice (notes ordered by their last edit): each heading gets its own id.
        const auto n = headings[day]++;
        std::string key = "day:" + std::to_string(n) + ":";
        for (const char16_t c : day) key += std::to_string(static_cast<unsigned>(c)) + ".";
        items.push_back({std::move(key), NoteListItem{.heading = day}});
      }
    }
    const auto drawn = cards_.find(note->id);
    items.push_back(
        {"note:" + note->id, NoteListItem{.note = *note,
                                          .firstOfDay = first,
                                          .lastOfDay = last,
                                          .editorClosed = editorClosed,
                                          .editing = !editingId_.empty() && note->id == editingId_,
                                          .revision = drawn == cards_.end() ? 0 : drawn->second.shown.revision}});
  }
  list_->update(items);
  // What left the list takes its handlers and calendar cards along.
  std::set<std::string> listed;
  for (const auto& [note, day] : shown) listed.insert(note->id);
  std::erase_if(cards_, [&](const auto& entry) { return !listed.contains(entry.first); });
  std::erase_if(calendarCards_, [&](const auto& entry) { return !listed.contains(entry.first.first); });

  setVisible(*list_->listView(), !items.empty());
  if (parts_.emptyState) {
    parts_.notesList->children().remove(parts_.emptyState);
    parts_.emptyState.reset();
  }
  if (items.empty()) {
    parts_.emptyState = emptyState(rows_.empty());
    parts_.notesList->children().append(parts_.emptyState);
  }
}

std::shared_ptr<winui::FrameworkElement> NotesView::listEntry(const NoteListItem& item) {
  if (!item.note) {
    auto heading = textBlock(item.heading);
    // The list's spacing of 12 on both sides, and the heading's own 8 above.
    heading->setMargin({12, 20, 0, 12});
    winUI::setTextForeground(*heading, u"MqTextSecondary");
    return heading;
  }
  const auto& note = *item.note;
  std::erase_if(calendarCards_, [&](const auto& entry) { return entry.first.first == note.id; });
  Card built;
  std::shared_ptr<winui::UIElement> content;
  try {
    content = card(item, built);
  } catch (const std::exception&) {
    // One note that cannot be drawn must not take the list (and the page's updates) with it.
    std::erase_if(calendarCards_, [&](const auto& entry) { return entry.first.first == note.id; });
    built = Card{};
    auto column = plainColumn(note);
    column->setMargin({20, 12, 20, 12});
    built.parts.textColumn = column;
    content = column;
  }
  // The day's surface: rounded at its ends, a divider between its cards.
  const double top = item.firstOfDay ? 16 : 0;
  const double bottom = item.lastOfDay ? 16 : 0;
  auto frame = surface(u"Background=\"{ThemeResource MqSurface}\"");
  frame->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{top, top, bottom, bottom});
  auto stack = std::make_shared<winui::StackPanel>();
  if (!item.firstOfDay) {
    built.parts.divider = surface(u"Height=\"1\" Background=\"{ThemeResource MqBorder}\"");
    stack->children().append(built.parts.divider);
  }
  stack->children().append(content);
  frame->setChild(stack);
  built.parts.frame = frame;
  built.shown = item;
  // The card drawn before goes now, and its handlers with it.
  cards_[note.id] = std::move(built);
  return frame;
}

bool NotesView::updateEntry(winui::FrameworkElement& element, const NoteListItem& next) {
  if (!next.note) return false;
  const auto found = cards_.find(next.note->id);
  if (found == cards_.end() || found->second.parts.frame.get() != &element) return false;
  Card& shown = found->second;
  // Opening or closing the editor changes only which card actions may be used: the card, its
  // picture and the focus in it stay. Anything else draws the card again.
  NoteListItem same = next;
  same.editorClosed = shown.shown.editorClosed;
  if (same != shown.shown) return false;
  for (const auto& button : shown.leaveEditor) button->setIsEnabled(next.editorClosed);
  shown.shown = next;
  return true;
}

std::shared_ptr<winui::StackPanel> NotesView::emptyState(bool noNotes) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setName(u"NotesEmptyState");
  panel->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  if (noNotes) {
    // Two faint cards behind the list picture.
    auto illustration = std::make_shared<winui::Canvas>();
    illustration->setWidth(204);
    illustration->setHeight(130);
    illustration->setMargin({0, 56, 0, 0});
    illustration->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    illustration->setIsHitTestVisible(false);
    illustration->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
    for (int i = 0; i < 2; ++i) {
      auto skeleton = surface(
          u"Width=\"172\" Height=\"34\" CornerRadius=\"20\" Padding=\"12\" Background=\"{ThemeResource MqFillSubtle}\"");
      auto bars = std::make_shared<winui::StackPanel>();
      bars->setOrientation(winui::Orientation::Horizontal);
      bars->setValue(winui::StackPanel::SpacingProperty(), 8.0);
      for (double width : {20.0, 120.0}) {
        auto bar = surface(u"Height=\"10\" CornerRadius=\"5\" Background=\"{ThemeResource MqSurface}\"");
        bar->setWidth(width);
        bars->children().append(bar);
      }
      skeleton->setChild(bars);
      winui::Canvas::setTop(*skeleton, i * 42 + 15);
      illustration->children().append(skeleton);
    }
    auto picture = winUI::svgImage(u"Illustrations/Common/empty.svg", 88, 130);
    winui::Canvas::setLeft(*picture, 58);
    illustration->children().append(picture);
    panel->children().append(illustration);
  }
  auto message = textBlock(text(noNotes ? "Notes_Empty" : "Notes_NoMatches"));
  message->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  message->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  panel->children().append(message);
  if (noNotes) {
    auto hint = textBlock(text("Notes_EmptyHint"));
    winUI::setTextForeground(*hint, u"MqTextMuted");
    hint->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    hint->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
    panel->children().append(hint);
  }
  return panel;
}

std::shared_ptr<winui::StackPanel> NotesView::plainColumn(const PageNote& note) {
  auto content = std::make_shared<winui::StackPanel>();
  content->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  if (!note.op.empty()) {
    // A local change the server has not taken yet.
    auto pending = textBlock(text("Notes_SyncPending"), 12);
    pending->setName(u"NoteSyncPending");
    winUI::setTextForeground(*pending, u"MqTextMuted");
    content->children().append(pending);
  }
  if (!note.title.empty()) {
    auto title = textBlock(note.title, 14);
    title->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
    title->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
    title->setValue(winui::TextBlock::MaxLinesProperty(), 1);
    title->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
    content->children().append(title);
  }
  content->children().append(textBlock(note.body, 12));
  return content;
}

std::shared_ptr<winui::UIElement> NotesView::card(const NoteListItem& item, Card& built) {
  CardParts& parts = built.parts;
  const PageNote& note = *item.note;
  const auto status = organizationStatus(note);
  const bool editorClosed = item.editorClosed;
  std::weak_ptr<NotesView> weak = weak_from_this();
  auto& revokers = built.revokers;
  // A one-line preview; the whole note opens in the editor.
  auto body = textBlock(u"", 12);
  renderDocument(*body, note);
  body->setValue(winui::TextBlock::LineHeightProperty(), 16.0);
  body->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  winUI::setTextForeground(*body, u"MqTextMuted");
  body->setValue(winui::TextBlock::MaxLinesProperty(), 1);
  body->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  auto content = plainColumn(note);
  content->children().removeAt(content->children().size() - 1);
  if (status.canRetry) {
    auto retry = winUI::button(text("Notes_RetryOrganization"),
                               {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
    retry->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    revokers.push_back(onClick(*retry, weak, [id = note.id](NotesView& view) {
      // The engine reports the outcome through the note itself; the card says nothing either way.
      try {
        if (view.opened_) view.model_->retryOrganization(id);
      } catch (const std::exception&) {
      }
    }));
    content->children().append(retry);
  }
  if (services_.openLink) {
    // Every link of the preview opens its own target.
    bool any = false;
    forEachHyperlink(body->inlines(), [&](winui::Hyperlink& link) {
      const auto target = link.navigateUri();
      auto open = services_.openLink;
      revokers.push_back(link.click.addRevocable([open, target](auto&&, winui::RoutedEventArgs&) {
        if (!target.empty() && isAllowedLinkTarget(target)) open(target);
      }));
      any = true;
    });
    if (any) winui::connectHyperlinkClicks(body);
  }
  content->children().append(body);

  auto actions = std::make_shared<winui::StackPanel>();
  actions->setOrientation(winui::Orientation::Horizontal);
  actions->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  const auto action = [&](std::shared_ptr<winui::Button> button, bool enabled, auto fn) {
    button->setIsEnabled(enabled);
    revokers.push_back(onClick(*button, weak, [fn, note](NotesView& view) { fn(view, note); }));
    actions->children().append(button);
    return button;
  };
  // Copy, share, edit and delete are icon buttons; the label is their name and their tooltip.
  const auto iconAction = [&](std::string_view key, std::u16string_view icon) {
    const auto label = text(key);
    auto button = winUI::sizedButton(label, {});
    winUI::setButtonBusy(*button, icon, false, {});
    winUI::setAccessibleName(*button, label);
    winUI::setTooltip(*button, label, winUI::TooltipAppearance::Standard);
    return button;
  };
  auto expand = action(winUI::dropdownButton(text("Notes_Expand")), editorClosed,
                       [](NotesView& view, const PageNote& n) { view.openNoteFromCard(n); });
  // The chevron keeps its 16-pixel drawing inside a target the pointer can hit.
  expand->setWidth(24);
  expand->setHeight(24);
  expand->setVerticalAlignment(winui::VerticalAlignment::Center);
  setVisible(*expand, status.hasStructure);
  if (!status.hasStructure) {
    // Without structure the expand control shows only while the preview is cut short.
    std::weak_ptr<winui::TextBlock> weakBody = body;
    std::weak_ptr<winui::Button> weakExpand = expand;
    revokers.push_back(body->layoutUpdated.addRevocable([weakBody, weakExpand](auto&&) {
      auto shown = weakBody.lock();
      auto control = weakExpand.lock();
      if (!shown || !control) return;
      if (isVisible(*control) != shown->isTextTrimmed()) setVisible(*control, shown->isTextTrimmed());
    }));
  }
  action(iconAction("Common_Copy", u"Icons/Actions/copy.svg"), true,
         [](NotesView& view, const PageNote& n) { view.copyNote(n); });
  action(iconAction("Notes_Share", u"Icons/Actions/share.svg"), true,
         [](NotesView& view, const PageNote& n) { view.share(n); });
  auto edit = action(iconAction("Common_Edit", u"Icons/Actions/edit.svg"), editorClosed,
                     [](NotesView& view, const PageNote& n) { view.openNoteFromCard(n); });
  auto remove = action(iconAction("Common_Delete", u"Icons/Actions/trash.svg"), editorClosed,
                       [](NotesView& view, const PageNote& n) { view.confirmDelete(n); });
  built.leaveEditor = {expand, edit, remove};

  auto time = textBlock(note.timeLabel, 12);
  time->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  time->setVerticalAlignment(winui::VerticalAlignment::Center);
  time->setMinWidth(60);
  winUI::setTextForeground(*time, u"MqTextMuted");
  std::shared_ptr<winui::StackPanel> events;
  if (status.hasEvents) {
    events = std::make_shared<winui::StackPanel>();
    events->setValue(winui::StackPanel::SpacingProperty(), 6.0);
    appendCalendarItems(*events, note, revokers);
    if (events->children().size() == 0) events.reset();
  }
  std::shared_ptr<winui::Border> thumbnail;
  if (!item.editing) thumbnail = noteThumbnail(note);
  auto row = winUI::hoverActionRow(content, actions, {20, 12, 20, 12}, time, events, thumbnail);
  row->setMinHeight(64);
  if (!item.editing) {
    // A narrow card gives the columns beside its text to the text: the time goes above the title
    // and the actions below the preview.
    revokers.push_back(row->sizeChanged.addRevocable(
        [weakTime = std::weak_ptr<winui::TextBlock>(time), weakActions = std::weak_ptr<winui::StackPanel>(actions),
         weakContent = std::weak_ptr<winui::StackPanel>(content)](
            const std::shared_ptr<winui::Object>& sender, const winui::FrameworkElement::SizeChangedEventArgs& e) {
          winui::invokeAsHandler([&] {
            auto shownTime = weakTime.lock();
            auto shownActions = weakActions.lock();
            auto column = weakContent.lock();
            auto grid = std::dynamic_pointer_cast<winui::Grid>(sender);
            if (!shownTime || !shownActions || !column || !grid) return;
            const bool narrow = e.newSize.width < kNarrowCardWidth;
            if (narrow == (shownTime->visualParent().get() == column.get())) return;
            for (const std::shared_ptr<winui::FrameworkElement>& part :
                 {std::static_pointer_cast<winui::FrameworkElement>(shownTime),
                  std::static_pointer_cast<winui::FrameworkElement>(shownActions)}) {
              if (auto parent = std::dynamic_pointer_cast<winui::Panel>(part->visualParent())) {
                parent->children().remove(part);
              }
            }
            if (narrow) {
              column->children().insertAt(0, shownTime);
              shownActions->setHorizontalAlignment(winui::HorizontalAlignment::Left);
              column->children().append(shownActions);
            } else {
              shownActions->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
              grid->children().append(shownTime);
              grid->children().append(shownActions);
            }
          });
        }));
  }
  // A click on the card itself (not on one of its controls) opens the note, when the card could
  // be expanded and the editor is closed.
  std::weak_ptr<winui::Button> weakExpand = expand;
  winUI::bindRowActivation(
      row,
      [weak, weakExpand] {
        auto view = weak.lock();
        auto control = weakExpand.lock();
        return view && control && isVisible(*control) && !isVisible(*view->parts_.editorPanel);
      },
      [weak, note] {
        if (auto view = weak.lock()) view->openNoteFromCard(note);
      });
  if (item.editing) {
    // The open note is edited in place of its card.
    auto& editor = parts_.editorCard;
    if (auto parent = std::dynamic_pointer_cast<winui::Panel>(editor->visualParent())) parent->children().remove(editor);
    content->children().clear();
    content->children().append(editor);
    editor->setValue(winui::Border::PaddingProperty(), winui::Thickness{});
    winui::Grid::setColumnSpan(*content, 2);
    actions->setVisibility(winui::Visibility::Collapsed);
  }
  parts.row = row;
  parts.textColumn = content;
  parts.actions = actions;
  return row;
}

void NotesView::copyNote(const PageNote& note) {
  try {
    if (!services_.copyText) throw std::runtime_error("No clipboard");
    services_.copyText(noteShareText(note));
  } catch (const std::exception&) {
    setStatus(text("Notes_CopyFailed"));
  }
}

void NotesView::share(const PageNote& note) {
  try {
    auto root = parts_.pageRoot->xamlRoot();
    if (!root) throw winui::hresult_error(platform::hr::notImplemented, u"The page is in no window");
    auto manager = winui::DataTransferManager::getForWindow(root);
    // Sharing again replaces the page's handler, so one request fills one package.
    shareRequest_.revoke();
    const auto title = note.title.empty() ? text("Notes_Title") : note.title;
    const auto body = noteShareText(note);
    shareRequest_ = manager->dataRequested.addRevocable([title, body](auto&&, winui::DataRequestedEventArgs& args) {
      args.data.title = title;
      args.data.setText(body);
    });
    winui::showShareUIForWindow(manager);
  } catch (const winui::hresult_error&) {
    setStatus(text("Notes_ShareFailed"));
  }
}

void NotesView::confirmDelete(const PageNote& note) {
  std::weak_ptr<NotesView> weak = weak_from_this();
  // An untitled note is asked about as "this note", never by a made-up name.
  auto title = text("Notes_DeleteTitle");
  if (!note.title.empty()) {
    title = text("Notes_DeleteNamedTitle");
    const auto at = title.size() < 3 ? std::u16string::npos : title.find(u"{0}");
    if (at != std::u16string::npos) title.replace(at, 3, note.title);
  }
  // Enter must not delete: Cancel is the default and Delete wears the destructive look.
  auto dialog = winUI::contentDialog(parts_.pageRoot->xamlRoot(), title, text("Notes_DeleteBody"),
                                     text("Common_Delete"), text("Common_Cancel"),
                                     {.primaryKind = winUI::ButtonKind::destructive,
                                      .defaultButton = winui::ContentDialogButton::Close});
  const auto id = note.id;
  render_.on(dialog->closed, [weak, id](auto&&, const winui::ContentDialogClosedEventArgs& args) {
    if (args.result != winui::ContentDialogResult::Primary) return;
    if (auto view = weak.lock()) view->deleteNote(id);
  });
  dialog->showAsync();
}

void NotesView::deleteNote(const std::string& id) {
  try {
    if (id == editingId_) closeEditor(true);
    model_->deleteNote(id);
    rows_ = model_->record().notes;
    renderRows();
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
  }
}

}  // namespace murmurquill::notes
