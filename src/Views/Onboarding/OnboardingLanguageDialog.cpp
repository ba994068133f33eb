// The onboarding page's dialog for adding a language: a search over the languages on offer, the
// rows (those already chosen listed but disabled), and the choice handed to the page model.

#include <string>

#include "Views/Onboarding/OnboardingView.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/core/Utf.h"
#include "platform/winui/AutoSuggestBox.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {

namespace {

namespace winui = platform::winui;

// The search matches names without regard to the case of their ASCII letters.
std::u16string lowerAscii(std::u16string text) {
  // Changes the sixteen-bit units from A to Z alone: Q becomes q, while an accented capital stays
  // as it is, so a search for such a letter has to use the case the name is written in.
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace

// Builds a new dialog from state_, fills its rows, attaches the handlers and shows it.
// onOnboardingUiStateChanged calls it when the state wants the dialog open and
// parts_.languageDialog is empty. Without a XamlRoot it returns before making anything, so the
// part stays empty and a later state that still wants the dialog tries again.
void OnboardingView::showLanguageDialog() {
  Parts& p = parts_;
  auto xamlRoot = p.root->xamlRoot();
  if (!xamlRoot) return;
  p.languageDialog =
      winUI::contentDialog(xamlRoot, state_.addLanguageDialogTitle, u"", state_.addLanguageText, state_.cancelText, {});
  p.languageDialog->setName(u"AddLanguageDialog");
  // This covers the moment of opening; while the dialog stays open, onOnboardingUiStateChanged
  // sets the button again from each state it applies.
  p.languageDialog->setIsPrimaryButtonEnabled(state_.pendingLanguage.has_value());
  auto content = std::make_shared<winui::StackPanel>();
  content->setSpacing(16);
  content->setWidth(490);
  content->setMinHeight(334);
  content->setMargin({0, 0, 0, -24});
  p.languageSearch = std::make_shared<winui::AutoSuggestBox>();
  p.languageSearch->setName(u"AddLanguageSearch");
  p.languageSearch->setPlaceholderText(state_.languageSearchPlaceholder);
  p.languageSearch->setQueryIcon(winUI::svgIcon(u"Icons/Actions/search.svg", 16, 16, u""));
  p.languageSearch->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  winUI::setAccessibleName(*p.languageSearch, state_.languageSearchPlaceholder);
  content->children().append(p.languageSearch);
  p.languageList = winUI::listView(state_.languagesTitleText);
  p.languageList->setName(u"AddLanguageList");
  p.languageList->setSelectionMode(winui::ListViewSelectionMode::Single);
  // The rows take the list's own container look (height, padding, hover and selected shades).
  p.languageList->clearValue(winui::ListView::ItemContainerStyleProperty());
  p.languageList->resources()->remove(u"ListViewItemBackgroundPointerOver");
  p.languageList->resources()->remove(u"ListViewItemBackgroundPressed");
  p.languageList->clearValue(winui::FrameworkElement::WidthProperty());
  p.languageList->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  p.languageList->setMaxHeight(284);
  winUI::selectWithArrowKeys(p.languageList);
  content->children().append(p.languageList);
  // The chosen languages stay listed whatever the search says, so a search that finds nothing
  // else says so rather than look like it found them.
  p.languageNoMatch = winUI::themedTextBlock(state_.noLanguageMatchText, {.fontSize = 14, .brushKey = u"MqTextMuted"});
  p.languageNoMatch->setName(u"AddLanguageNoMatch");
  p.languageNoMatch->setMargin({12, 0, 12, 0});
  p.languageNoMatch->setVisibility(winui::Visibility::Collapsed);
  content->children().append(p.languageNoMatch);
  p.languageDialog->setContent(winui::Value(content));
  // Needs the list and the search box to be in parts_ already, since it returns early without
  // them. Filling before the handlers are attached also means the first selection reaches no one.
  fillLanguageRows();

  // The handlers hold the view weakly, because the view owns the dialog and a strong pointer here
  // would keep both alive in a circle.
  std::weak_ptr<OnboardingView> weak = weak_from_this();
  // One dialog at a time: the handlers of one opened before go with it.
  auto& revokers = languageDialogRevokers_;
  revokers.clear();
  revokers.push_back(p.languageList->selectionChanged.addRevocable([weak](const std::shared_ptr<winui::Object>&,
                                                                          winui::RoutedEventArgs&) {
    auto view = weak.lock();
    // fillLanguageRows clears the list and restores the selection inside a rendering scope.
    // Without the isRendering check those changes would go to the model as if the user had picked
    // a language.
    if (!view || view->render_.isClosed() || view->render_.isRendering() || !view->model_ || !view->parts_.languageList) return;
    const auto& list = *view->parts_.languageList;
    const auto index = list.selectedIndex();
    // The index is negative when no row is selected, and must be caught before the cast below
    // turns it into a huge position.
    if (index < 0) return;
    auto row = list.items()[static_cast<std::size_t>(index)].get<std::shared_ptr<winui::ListViewItem>>();
    const auto tag = row ? row->tag() : winui::Value{};
    if (!tag.holds<std::u16string>()) return;
    if (auto code = platform::utf16ToUtf8(tag.get<std::u16string>())) view->model_->chooseDialogLanguage(*code);
  }));
  revokers.push_back(p.languageSearch->textChanged.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::AutoSuggestBoxTextChangedEventArgs&) {
        auto view = weak.lock();
        if (view && !view->render_.isClosed()) view->fillLanguageRows();
      }));
  // The preview event comes before the focused control's own key handling, so Escape closes the
  // dialog even while the search box has the focus. Hiding it leads to the closed handler below,
  // which tells the model.
  p.languageDialog->addHandler(winui::UIElement::PreviewKeyDownEvent(), [weak](const std::shared_ptr<winui::Object>&,
                                                                               winui::RoutedEventArgs& a) {
    auto& key = static_cast<winui::KeyRoutedEventArgs&>(a);
    auto view = weak.lock();
    if (key.key != winui::VirtualKey::Escape || !view || view->render_.isClosed() || !view->parts_.languageDialog) return;
    key.handled = true;
    view->parts_.languageDialog->hide();
  });
  revokers.push_back(p.languageDialog->primaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        // Cancelling keeps the dialog open after the click. The model adds the language, and the
        // dialog goes when a state arrives with languageDialogOpen off. This comes before the
        // checks so that it holds even when the view is gone.
        args.cancel = true;
        auto view = weak.lock();
        if (!view || view->render_.isClosed() || !view->model_) return;
        view->model_->addChosenLanguage();
      }));
  revokers.push_back(p.languageDialog->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        auto view = weak.lock();
        if (!view || view->render_.isClosed()) return;
        // The parts are emptied before the model is told, so a state that arrives out of
        // closeLanguageDialog finds no dialog to refill or hide.
        view->parts_.languageDialog.reset();
        view->parts_.languageSearch.reset();
        view->parts_.languageList.reset();
        view->parts_.languageNoMatch.reset();
        // languageDialogOpen is still set when the user closed the dialog, and the model has to
        // hear of it. When a state closed it the flag is already off, and the model is not told a
        // second time.
        if (view->model_ && view->state_.languageDialogOpen) view->model_->closeLanguageDialog();
        if (view->parts_.addLanguageButton) view->parts_.addLanguageButton->focus(winui::FocusState::Programmatic);
      }));
  p.languageDialog->showAsync();
}

// Rebuilds the rows from state_.availableLanguages when the dialog opens, when the search text
// changes and when a state arrives while it is open. It returns early once the closed handler has
// emptied the parts.
void OnboardingView::fillLanguageRows() {
  Parts& p = parts_;
  if (!p.languageList || !p.languageSearch) return;
  // The selection the refill restores is the page's, not a choice.
  auto scope = render_.rendering();
  p.languageList->clearItems();
  const std::u16string query = lowerAscii(p.languageSearch->text());
  // Counts among the rows shown, not among the languages on offer: if the first of three is
  // filtered out and the third is pending, its index is 1. It stays -1 when the search hides the
  // pending language, and then no row is selected.
  std::int32_t pendingIndex = -1;
  bool matched = false;
  for (const auto& language : state_.availableLanguages) {
    // An empty query keeps every language. Otherwise the query may lie anywhere in the two names
    // joined by a space: German and Deutsch give "german deutsch", where "deu" is found at
    // position 7.
    if (!language.added && !query.empty() &&
        lowerAscii(language.name + u" " + language.nativeName).find(query) == std::u16string::npos) {
      continue;
    }
    // Languages already added do not count as a match, since they pass the filter whatever the
    // query is.
    matched = matched || !language.added;
    const std::u16string code(language.code.begin(), language.code.end());
    auto row = std::make_shared<winui::ListViewItem>();
    row->setName(u"AddLanguageRow." + code);
    row->setTag(winui::Value(code));
    row->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
    // The list is the dialog's one tab stop; the arrow keys move between its rows.
    row->setValue(winui::Control::IsTabStopProperty(), false);
    row->setIsEnabled(!language.added);
    auto grid = std::make_shared<winui::Grid>();
    grid->setMargin({0, 0, 16, 0});
    winUI::addGridColumn(*grid, winui::GridUnitType::Star);
    winUI::addGridColumn(*grid, winui::GridUnitType::Auto);
    const bool pending = state_.pendingLanguage && *state_.pendingLanguage == language.code;
    const std::u16string_view nameBrush = language.added ? u"MqTextDisabled" : u"MqTextPrimary";
    grid->children().append(winUI::themedTextBlock(language.name, {.fontSize = 14, .brushKey = nameBrush}));
    // An added language shows the added label. Another shows its own name for itself if that
    // differs, as Deutsch beside German; if both names are the same the text is empty and no
    // second block is made.
    const std::u16string side = language.added                         ? state_.addedLanguageText
                                : language.nativeName != language.name ? language.nativeName
                                                                       : std::u16string();
    if (!side.empty()) {
      auto sideText = winUI::themedTextBlock(
          side, {.fontSize = 14, .brushKey = language.added ? u"MqTextDisabled" : u"MqTextMuted"});
      sideText->setMargin({16, 0, 0, 0});
      winui::Grid::setColumn(*sideText, 1);
      grid->children().append(sideText);
    }
    // The picked row's texts take the selected row's foreground: the page's own text shades are
    // too faint (or, in high contrast, unreadable) on the selection's background.
    if (pending)
      for (std::size_t i = 0; i < grid->children().size(); ++i)
        if (auto text = std::dynamic_pointer_cast<winui::TextBlock>(grid->children().at(i)))
          text->clearValue(winui::TextBlock::ForegroundProperty());
    row->setContent(winui::Value(grid));
    // Read before the row is appended, when the list's size equals the position this row is about
    // to take.
    if (pending) pendingIndex = static_cast<std::int32_t>(p.languageList->items().size());
    p.languageList->appendItem(winui::Value(row));
  }
  if (pendingIndex >= 0) p.languageList->setSelectedIndex(pendingIndex);
  if (p.languageNoMatch) {
    p.languageNoMatch->setText(state_.noLanguageMatchText);
    p.languageNoMatch->setVisibility(!query.empty() && !matched ? winui::Visibility::Visible
                                                                : winui::Visibility::Collapsed);
  }
}

}  // namespace murmurquill
