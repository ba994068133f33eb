// The section's one dialog at a time: the dictation language selector (a search box over the
// language check boxes, the selected ones first) or the microphone dialog (its rows, and the
// ranking mode). Whether a dialog shows and what it holds come from the record; the closed
// handler alone releases the dialog and tells the view model it is gone.

#include <algorithm>
#include <string>

#include "platform/core/Utf.h"
#include "Views/Settings/General/GeneralSettingsViewSupport.h"
#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PointerCapture.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill {

namespace winui = platform::winui;

// Brings the screen in line with the two open flags: hides the dialog, creates one, or refreshes
// the one shown. A single pass never swaps dialogs. If the microphone dialog is up when its flag
// drops and the selector's flag is set, this pass only hides it; onDialogClosed then clears
// parts_.dialog, and a later pass finds it empty and creates the selector.
void GeneralSettingsView::renderDialogs() {
  const auto& selector = state_.audio.languageSelector;
  const auto& microphone = state_.audio.microphoneDialog;
  if (!selector.open && !microphone.open) {
    // The pointer is kept here, since onDialogClosed releases it once the dialog has really gone.
    if (parts_.dialog) parts_.dialog->hide();
    return;
  }
  // The dialog on screen whose own flag went: it closes, and the other one follows once it has.
  if (parts_.dialog && (dialogKind_ == DialogKind::languageSelector ? !selector.open : !microphone.open)) {
    // parts_.dialog still holds the closing dialog, so going on would refresh content whose flag
    // is already off.
    parts_.dialog->hide();
    return;
  }
  // An element has no XamlRoot until it is in a live tree, and a ContentDialog can't be shown
  // without one. The flags stay set, so a later pass can try again.
  const auto xamlRoot = parts_.root->xamlRoot();
  if (!xamlRoot) return;
  if (!parts_.dialog) createDialog(xamlRoot);
  if (!parts_.dialog) return;
  // createDialog has set dialogKind_ by now, so a new dialog gets its first content in the same
  // pass that made it.
  if (dialogKind_ == DialogKind::languageSelector) {
    parts_.dialog->setIsPrimaryButtonEnabled(selector.canApply);
    parts_.searchBox->setIsEnabled(!selector.busy);
    renderLanguageOptions();
  } else {
    // Just one of these two buttons has a label at a time, and ContentDialog leaves out a button
    // whose text is empty. Outside ranking the primary one offers to edit the ranking; in ranking
    // the secondary one offers to finish.
    parts_.dialog->setPrimaryButtonText(microphone.ranking ? u"" : microphone.editRankingLabel);
    parts_.dialog->setSecondaryButtonText(microphone.ranking ? microphone.doneLabel : u"");
    renderMicrophoneOptions();
  }
}

// Builds the frame of one dialog, connects its handlers and shows it; the language boxes and
// microphone rows are filled in afterwards by the render methods. Expects at least one open flag
// and no dialog in parts_.dialog.
void GeneralSettingsView::createDialog(const std::shared_ptr<winui::XamlRoot>& xamlRoot) {
  const auto& selector = state_.audio.languageSelector;
  const auto& microphone = state_.audio.microphoneDialog;
  // If both flags are set the selector comes first, and the microphone dialog has to wait until
  // the selector has closed.
  const bool language = selector.open;
  winUI::DialogOptions options{.primaryKind = language ? winUI::ButtonKind::accent : winUI::ButtonKind::standard,
                               .secondaryKind = winUI::ButtonKind::accent,
                               .closeKind = winUI::ButtonKind::standard,
                               .defaultButton = winui::ContentDialogButton::None,
                               .maxWidth = 520,
                               .singleAction = !language};
  auto dialog =
      language ? winUI::contentDialog(xamlRoot, selector.title, u"", selector.saveLabel, selector.cancelLabel, options)
               : winUI::contentDialog(xamlRoot, microphone.title, u"", microphone.editRankingLabel, u"", options);
  dialog->setRequestedTheme(parts_.root->actualTheme());
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setSpacing(12);
  panel->children().append(
      settingsText(language ? selector.description : microphone.description, {.fontSize = 12, .muted = true}));
  // The handlers are stored in the page itself, so a strong pointer in them would make a cycle
  // that keeps the page alive. Each one locks this pointer and does nothing for the page once it
  // is gone.
  const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
  // The list still holds the previous dialog's registrations, including the one on the page's own
  // root, so they go before new ones are added.
  dialogHandlers_.clear();
  if (language) {
    dialogKind_ = DialogKind::languageSelector;
    panel->setMaxWidth(472);
    // Set in the dialog's own resources, so it applies to this dialog alone. The minimum equals
    // the maxWidth of 520 in the options, which keeps the width steady while the search changes
    // the list.
    dialog->resources()->insert(u"ContentDialogMinWidth", 520.0);
    // The old check boxes belong to the previous panel. The remembered state must go as well: if
    // the selector reopened with equal content, renderLanguageOptions would return early and leave
    // the new panel empty.
    languageOptions_.clear();
    renderedLanguageSelector_.reset();
    renderedSearchText_.clear();
    parts_.languageOptionsPanel = std::make_shared<winui::Grid>();
    parts_.languageOptionsPanel->setName(u"LanguageOptions");
    parts_.searchBox = winUI::textBox(selector.searchPlaceholder, selector.searchPlaceholder, {});
    parts_.searchBox->setName(u"LanguageSearch");
    // NaN is XAML's Auto width; Stretch on the next line fills the panel only when no explicit
    // width is set.
    parts_.searchBox->setWidth(std::numeric_limits<double>::quiet_NaN());
    parts_.searchBox->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    dialogHandlers_.push_back(parts_.searchBox->textChanged.addRevocable(
        [weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
          const auto page = weak.lock();
          // Typing filters on the page only and sends no command. The selector's state is
          // unchanged then, but the differing search text gets past the early return in
          // renderLanguageOptions.
          if (page && !page->render_.isClosed() && page->dialogKind_ == DialogKind::languageSelector)
            page->renderLanguageOptions();
        }));
    panel->children().append(parts_.searchBox);
    auto scroller = std::make_shared<winui::ScrollViewer>();
    // A fixed height, so the dialog doesn't grow and shrink as the search hides options.
    scroller->setHeight(320);
    parts_.languageNoMatchText = settingsText(u"", {.fontSize = 14, .muted = true});
    parts_.languageNoMatchText->setName(u"LanguageNoMatch");
    parts_.languageNoMatchText->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
    parts_.languageNoMatchText->setMargin({0, 12, 0, 12});
    parts_.languageNoMatchText->setVisibility(winui::Visibility::Collapsed);
    // 1 is the Polite live setting: a screen reader announces the changed text without
    // interrupting what it is saying.
    parts_.languageNoMatchText->setValue(winui::AutomationProperties::LiveSettingProperty(), std::int32_t{1});
    auto list = std::make_shared<winui::StackPanel>();
    list->children().append(parts_.languageOptionsPanel);
    list->children().append(parts_.languageNoMatchText);
    scroller->setContent(list);
    panel->children().append(scroller);
    // No rows are defined, so the count and the message host share one cell. renderLanguageOptions
    // shows one and collapses the other.
    auto footer = std::make_shared<winui::Grid>();
    parts_.languageCountText = settingsText(selector.selectionStatus, {.fontSize = 12, .muted = true});
    parts_.languageCountText->setName(u"LanguageCount");
    footer->children().append(parts_.languageCountText);
    parts_.languageMessageHost = std::make_shared<winui::ContentControl>();
    parts_.languageMessageHost->setName(u"LanguageMessage");
    parts_.languageMessageHost->setValue(winui::Control::HorizontalContentAlignmentProperty(),
                                         winui::HorizontalAlignment::Stretch);
    // The host is only a wrapper, so Tab should not stop on it.
    parts_.languageMessageHost->setValue(winui::Control::IsTabStopProperty(), false);
    footer->children().append(parts_.languageMessageHost);
    panel->children().append(footer);
  } else {
    dialogKind_ = DialogKind::microphone;
    panel->setWidth(472);
    // The rows are the list's own items, keyed by microphone: an unchanged row is left alone, a
    // changed one is drawn again inside its item (which keeps the focus), a new order moves them.
    microphoneList_ = std::make_unique<winUI::KeyedList<MicrophoneRowItem>>(
        microphone.title,
        [weak](const MicrophoneRowItem& row) -> std::shared_ptr<winui::FrameworkElement> {
          const auto page = weak.lock();
          if (!page) return nullptr;
          // The list receives only the item element; the whole row structure stays in
          // madeMicrophoneRows_, where the page can still reach its other parts.
          page->madeMicrophoneRows_.push_back(page->buildMicrophoneRow(row, nullptr, nullptr));
          return page->madeMicrophoneRows_.back().listItem;
        },
        winUI::KeyedListOptions{.placement = winUI::KeyedListPlacement::items});
    microphoneList_->setUpdater([weak](winui::FrameworkElement& element, const MicrophoneRowItem& row) {
      const auto page = weak.lock();
      return page && page->updateMicrophoneRow(element, row);
    });
    parts_.microphoneList = microphoneList_->listView();
    parts_.microphoneList->setName(u"MicrophoneList");
    parts_.microphoneList->setWidth(472);
    parts_.microphoneList->setHeight(410);
    parts_.microphoneList->setPadding({0, 0, 4, 0});
    parts_.microphoneList->setSelectionMode(winui::ListViewSelectionMode::None);
    parts_.microphoneList->setIsItemClickEnabled(true);
    // A new dialog starts with no known rows and outside ranking mode, whatever the last one
    // showed.
    microphoneRows_.clear();
    renderedRankingMode_ = false;
    dialogHandlers_.push_back(parts_.microphoneList->itemClick.addRevocable(
        [weak](const std::shared_ptr<winui::Object>&, winui::ItemClickEventArgs& args) {
          const auto page = weak.lock();
          if (!page || page->render_.isClosed() || page->render_.isRendering()) return;
          // A row carries its microphone's id as a UTF-16 string in its tag. A click on an item
          // without such a tag, or with an id that doesn't convert to UTF-8, is dropped.
          const auto item = std::dynamic_pointer_cast<winui::FrameworkElement>(args.clickedItem.object());
          if (!item || !item->tag().holds<std::u16string>()) return;
          const auto id = platform::utf16ToUtf8(item->tag().get<std::u16string>());
          if (id) page->onMicrophoneItemClicked(*id);
        }));
    panel->children().append(parts_.microphoneList);
  }
  dialog->setContent(panel);

  dialogHandlers_.push_back(dialog->primaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        // The buttons change the dialog's mode or save; closing is Cancel's, Escape's or a tap's.
        args.cancel = true;
        // The cancel above comes before these checks, so a press that leads to no command leaves
        // the dialog open too.
        const auto page = weak.lock();
        if (!page || page->render_.isClosed() || !page->viewModel_) return;
        const auto& audio = page->state_.audio;
        if (page->dialogKind_ == DialogKind::languageSelector) {
          if (!audio.languageSelector.open || !audio.languageSelector.canApply) return;
          // Copied before the command runs, so that the view model receives the revision this page
          // was showing when the button was pressed.
          const auto revision = page->state_.preferenceRevision;
          page->runCommand("applyLanguageSelection", [&] { page->viewModel_->applyLanguageSelection(revision); });
        } else if (audio.microphoneDialog.open && !audio.microphoneDialog.ranking) {
          page->runCommand("openMicrophoneRanking", [&] { page->viewModel_->openMicrophoneRanking(); });
        }
      }));
  dialogHandlers_.push_back(dialog->secondaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        args.cancel = true;
        const auto page = weak.lock();
        if (!page || page->render_.isClosed() || !page->viewModel_) return;
        const auto& dialogState = page->state_.audio.microphoneDialog;
        // The secondary button only leaves ranking mode; the dialog stays open and the next render
        // swaps the button labels back.
        if (page->dialogKind_ == DialogKind::microphone && dialogState.open && dialogState.ranking)
          page->runCommand("closeMicrophoneRanking", [&] { page->viewModel_->closeMicrophoneRanking(); });
      }));
  dialogHandlers_.push_back(dialog->closing.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
        const auto page = weak.lock();
        if (!page || page->render_.isClosed()) return;
        // Both flags matter: once the selector is no longer open, the hide() from renderDialogs
        // must go through even if busy is still set.
        const auto& selector = page->state_.audio.languageSelector;
        // A save in progress keeps the selector on screen.
        if (page->dialogKind_ == DialogKind::languageSelector && selector.open && selector.busy) args->setCancel(true);
      }));
  // Runs whatever ended the dialog, a hide() from renderDialogs as well as the user's own closing,
  // so the clean-up lives in one place.
  dialogHandlers_.push_back(dialog->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        if (const auto page = weak.lock()) page->onDialogClosed();
      }));
  // The dialog is hosted outside the page's tree: it follows the page's theme by hand.
  const std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
  // The dialog is held weakly because this registration stays in the page's list until the next
  // dialog is created; a strong pointer would keep a closed dialog alive that long.
  dialogHandlers_.push_back(
      parts_.root->actualThemeChanged.addRevocable([weak, weakDialog](const std::shared_ptr<winui::FrameworkElement>&) {
        const auto page = weak.lock();
        const auto shown = weakDialog.lock();
        if (page && shown && !page->render_.isClosed()) shown->setRequestedTheme(page->parts_.root->actualTheme());
      }));
  // Stored before showing, so that renderDialogs can refresh or hide it from here on. showAsync
  // doesn't wait for the user; the outcome arrives through the handlers above.
  parts_.dialog = dialog;
  dialog->showAsync();
}

// Releases the dialog, tells the view model and returns focus to the button of the setting
// concerned. The close command is also sent when the dialog went because its flag was already off.
void GeneralSettingsView::onDialogClosed() {
  if (render_.isClosed()) return;
  // A row drag may still be under way when the dialog goes, so it is ended while dialogKind_ and
  // the dialog are still in place.
  endMicrophoneDrag(true);
  // The kind is taken and cleared, and the dialog released, before any command runs. A render
  // caused by that command then sees no dialog and is free to create the other one.
  const auto kind = std::exchange(dialogKind_, DialogKind::none);
  parts_.dialog.reset();
  if (!viewModel_) return;
  if (kind == DialogKind::languageSelector) {
    runCommand("closeLanguageSelector", [&] { viewModel_->closeLanguageSelector(); });
    parts_.languagesChange->focus(winui::FocusState::Programmatic);
  } else if (kind == DialogKind::microphone) {
    runCommand("closeMicrophoneDialog", [&] { viewModel_->closeMicrophoneDialog(); });
    parts_.microphoneChange->focus(winui::FocusState::Programmatic);
  }
}

// --- Language options -------------------------------------------------------------------------

void GeneralSettingsView::renderLanguageOptions() {
  // Reached from renderDialogs, from typing and from a refused toggle. It returns when the search
  // box or the panel has not been made yet.
  if (!parts_.searchBox || !parts_.languageOptionsPanel) return;
  const auto& selector = state_.audio.languageSelector;
  const std::u16string search = parts_.searchBox->text();
  // Both inputs must be unchanged to skip the work: the selector's state and the search text.
  if (renderedLanguageSelector_ && *renderedLanguageSelector_ == selector && search == renderedSearchText_) return;
  // The message is rebuilt only when its text differs or on the first draw, so typing in the
  // search box doesn't recreate it each time.
  if (!renderedLanguageSelector_ || renderedLanguageSelector_->errorMessage != selector.errorMessage) {
    if (selector.errorMessage.empty()) {
      parts_.languageCountText->setVisibility(winui::Visibility::Visible);
      parts_.languageMessageHost->setVisibility(winui::Visibility::Collapsed);
      parts_.languageMessageHost->setContent(winui::Value{});
    } else {
      parts_.languageCountText->setVisibility(winui::Visibility::Collapsed);
      parts_.languageMessageHost->setVisibility(winui::Visibility::Visible);
      parts_.languageMessageHost->setContent(
          winUI::inlineMessage(selector.errorMessage, winUI::InlineMessageKind::warning));
    }
  }
  // Recorded only after the error comparison above, which needs the previous state.
  renderedLanguageSelector_ = selector;
  renderedSearchText_ = search;
  // Marks a render in progress until the method returns. setIsChecked below raises the same
  // checked and unchecked events as a click, and onLanguageToggled ignores them while this scope
  // lives; otherwise drawing would send toggle commands.
  auto renderScope = render_.rendering();
  // The search and the option names go through the same folding, so they are compared in the same
  // form.
  const std::u16string needle = viewModel_->foldForSearch(search);
  parts_.languageCountText->setText(selector.selectionStatus);
  // The first rows are reserved for the selected languages and the others follow. With selected
  // ids {de, fr} and options en, fr, de, en takes row 2, fr row 1 and de row 0, and nextRow ends
  // at 3.
  std::size_t nextRow = selector.selectedOptionIds.size();
  bool anyMatch = false;
  auto& rows = parts_.languageOptionsPanel->rowDefinitions();
  const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
  for (const auto& option : selector.options) {
    auto control = std::find_if(languageOptions_.begin(), languageOptions_.end(),
                                [&](const auto& c) { return c.key == option.id; });
    // A box is made once for each id and reused by later passes, which only update its state and
    // row, so it can keep focus while the list changes.
    if (control == languageOptions_.end()) {
      auto box = winUI::checkBox(option.name);
      auto lines = std::make_shared<winui::StackPanel>();
      // Two lines in each box: the native name in the larger size, the other name below it.
      for (const auto& [text, size] : {std::pair{option.nativeName, 14.0}, std::pair{option.name, 12.0}}) {
        auto line = std::make_shared<winui::TextBlock>();
        line->setText(text);
        line->setValue(winui::TextBlock::FontSizeProperty(), size);
        line->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
        lines->children().append(line);
      }
      box->setContent(lines);
      box->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
      box->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
      box->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Center);
      box->setMinHeight(48);
      // The handler outlives this loop and the state it reads, so it owns a copy of the id.
      const std::string key = option.id;
      auto toggled = [weak, key](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        if (const auto page = weak.lock()) page->onLanguageToggled(key);
      };
      dialogHandlers_.push_back(box->checked.addRevocable(toggled));
      dialogHandlers_.push_back(box->unchecked.addRevocable(toggled));
      parts_.languageOptionsPanel->children().append(box);
      languageOptions_.push_back({option.id, box});
      // push_back may reallocate the vector and invalidate the iterator, so it is taken again from
      // the end.
      control = languageOptions_.end() - 1;
    }
    auto& box = *control->checkBox;
    box.setIsChecked(option.selected);
    box.setIsEnabled(option.enabled);
    // A selected language is shown whatever the search. Others need a match in the two names
    // joined by a space, so either name can be searched.
    const bool shown =
        option.selected || needle.empty() ||
        viewModel_->foldForSearch(option.name + u" " + option.nativeName).find(needle) != std::u16string::npos;
    box.setVisibility(shown ? winui::Visibility::Visible : winui::Visibility::Collapsed);
    // Hidden options take no row number, so the visible ones stay in consecutive rows.
    if (!shown) continue;
    // Selected languages don't count as a match: a search that fits only a selected one still
    // brings up the no-match line.
    if (!option.selected) anyMatch = true;
    // Selected rows follow the order of selectedOptionIds, not that of the options.
    const auto selectedAt = std::find(selector.selectedOptionIds.begin(), selector.selectedOptionIds.end(), option.id);
    const std::size_t row = selectedAt != selector.selectedOptionIds.end()
                                ? static_cast<std::size_t>(selectedAt - selector.selectedOptionIds.begin())
                                : nextRow++;
    // Adds rows until the index exists: with no rows yet, row 2 adds three. Their height is Auto,
    // so a row without a visible box takes no space.
    while (rows.size() <= row) {
      auto definition = std::make_shared<winui::RowDefinition>();
      definition->setHeight({1, winui::GridUnitType::Auto});
      rows.append(definition);
    }
    winui::Grid::setRow(box, static_cast<std::int32_t>(row));
  }
  while (rows.size() > nextRow) rows.removeAt(rows.size() - 1);
  // The chosen languages stay in the list whatever the search: without this line a search that
  // matches nothing else looks like one that matched them.
  const bool noMatch = !needle.empty() && !anyMatch;
  std::u16string said;
  if (noMatch) {
    said = selector.noMatchFormat;
    // Only the first placeholder is filled, and its length is 3 characters. A format without one
    // is shown as it stands.
    if (const auto at = said.find(u"{0}"); at != std::u16string::npos) said.replace(at, 3, search);
  }
  // The text is a live region, so it is written only when it changes. It is emptied once there is
  // a match, so the same message counts as a change when it returns.
  if (parts_.languageNoMatchText->text() != said) parts_.languageNoMatchText->setText(said);
  parts_.languageNoMatchText->setVisibility(noMatch ? winui::Visibility::Visible : winui::Visibility::Collapsed);
}

// Handles both checked and unchecked. The box has already flipped by itself, so the command names
// only the language; the next render sets the mark from the view model's state.
void GeneralSettingsView::onLanguageToggled(const std::string& key) {
  if (render_.isClosed() || render_.isRendering() || !viewModel_) return;
  const auto& selector = state_.audio.languageSelector;
  if (!selector.open) return;
  const auto option =
      std::find_if(selector.options.begin(), selector.options.end(), [&](const auto& o) { return o.id == key; });
  if (option == selector.options.end() || !option->enabled) {
    // The view model would refuse it: the next render puts the check mark right; make one now.
    renderedLanguageSelector_.reset();
    // The remembered state was dropped just before because nothing in the record has changed: the
    // early return would otherwise leave the box with the mark the click gave it.
    renderLanguageOptions();
    return;
  }
  // Taken before the command, so the view model gets the revision the user was looking at when
  // toggling.
  const auto revision = state_.preferenceRevision;
  runCommand("toggleLanguageOption", [&] { viewModel_->toggleLanguageOption(key, revision); });
}

}  // namespace murmurquill
