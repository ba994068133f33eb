// The hotkey card: per feature a column of shortcut rows (a preset drop-down, a read-only
// capture box while a shortcut is being captured, a remove button, an inline error) and an Add
// button with a menu of the presets; the reset button and the card's error below.

#include <algorithm>
#include <string>

#include "Views/Settings/General/GeneralSettingsBlocks.h"
#include "Views/Settings/General/GeneralSettingsViewSupport.h"
#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitComboBox.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// A row's message changes its id at every render so the page shows a repeated text again; for
// deciding whether anything changed only its kind and text count.
bool sameMessage(const std::optional<RecordingShortcutRowMessage>& a,
                 const std::optional<RecordingShortcutRowMessage>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->text == b->text);
}

HotkeySettingsUiState withoutMessageIds(HotkeySettingsUiState state) {
  for (auto* rows : {&state.dictationRows, &state.handsFreeRows})
    for (auto& row : *rows)
      if (row.message) row.message->id = 0;
  return state;
}

bool samePresets(const std::vector<HotkeyPresetOptionUiState>& a, const std::vector<HotkeyPresetOptionUiState>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.id == y.id && x.label == y.label && x.separatorBefore == y.separatorBefore;
  });
}

std::shared_ptr<winui::ComboBoxItem> separatorItem() {
  auto item = std::make_shared<winui::ComboBoxItem>();
  item->setIsEnabled(false);
  item->setIsHitTestVisible(false);
  item->setValue(winui::Control::IsTabStopProperty(), false);
  item->setHeight(12);
  item->setMinHeight(0);
  item->setPadding({0, 0, 0, 0});
  item->setBorderThickness({0, 0, 0, 0});
  item->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  item->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Center);
  auto divider = settingsSeparator();
  divider->setWidth(156);
  item->setContent(divider);
  return item;
}

}  // namespace

void GeneralSettingsView::renderHotkeys() {
  auto comparable = withoutMessageIds(state_.hotkeys);
  comparable.desktopNotice.clear();  // a section of its own, under the dictation row
  if (renderedHotkeys_ && *renderedHotkeys_ == comparable && renderedHotkeyRevision_ == state_.preferenceRevision)
    return;
  renderedHotkeys_ = std::move(comparable);
  renderedHotkeyRevision_ = state_.preferenceRevision;
  const auto& hotkeys = state_.hotkeys;
  auto dictation = hotkeyControls(SettingsHotkeyFeature::dictation, hotkeys.dictationRows, hotkeys.canAddDictation);
  auto handsFree = hotkeyControls(SettingsHotkeyFeature::handsFree, hotkeys.handsFreeRows, hotkeys.canAddHandsFree);
  // The first shortcut control that is not capturing takes the focus the hotkeys entry asks for.
  firstFocusTarget_.reset();
  for (const auto* controls : {&dictationControls_, &handsFreeControls_}) {
    for (const auto& row : controls->rows) {
      if (firstFocusTarget_ || row->state.status == RecordingShortcutRowStatus::capturing) continue;
      firstFocusTarget_ = row->comboBox;
    }
  }
  if (!parts_.resetButton) {
    hotkeyCardContent_->children().append(
        hotkeyFeatureRow(hotkeys.dictationTitle, hotkeys.dictationDescription, dictation));
    // What the desktop lets the shortcut do, right under the setting it is about.
    parts_.shortcutNotice = settingsText(u"", {.fontSize = 12, .muted = true});
    parts_.shortcutNotice->setName(u"ShortcutDesktopNotice");
    parts_.shortcutNotice->setMargin({0, 0, 0, 16});
    parts_.shortcutNotice->setVisibility(winui::Visibility::Collapsed);
    hotkeyCardContent_->children().append(parts_.shortcutNotice);
    hotkeyCardContent_->children().append(settingsSeparator());
    hotkeyCardContent_->children().append(
        hotkeyFeatureRow(hotkeys.handsFreeTitle, hotkeys.handsFreeDescription, handsFree));
    hotkeyCardContent_->children().append(settingsSeparator());
    parts_.resetButton = winUI::button(hotkeys.resetLabel, {.kind = winUI::ButtonKind::standard});
    parts_.resetButton->setName(u"ResetHotkeys");
    parts_.resetButton->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    parts_.resetButton->setMargin({0, 16, 0, 16});
    const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
    render_.on(parts_.resetButton->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      const auto page = weak.lock();
      if (!page || page->render_.isClosed() || !page->viewModel_) return;
      const auto revision = page->state_.preferenceRevision;
      page->runCommand("resetHotkeys", [&] { page->viewModel_->resetHotkeys(revision); });
    });
    hotkeyCardContent_->children().append(parts_.resetButton);
    parts_.hotkeyError = std::make_shared<winui::ContentControl>();
    parts_.hotkeyError->setName(u"HotkeyError");
    parts_.hotkeyError->setValue(winui::Control::HorizontalContentAlignmentProperty(),
                                 winui::HorizontalAlignment::Stretch);
    hotkeyCardContent_->children().append(parts_.hotkeyError);
  }
  parts_.resetButton->setIsEnabled(hotkeys.preferencesReady);
  if (hotkeys.errorMessage) {
    parts_.hotkeyError->setContent(winUI::inlineMessage(*hotkeys.errorMessage, winUI::InlineMessageKind::warning));
    parts_.hotkeyError->setVisibility(winui::Visibility::Visible);
  } else {
    parts_.hotkeyError->setContent(winui::Value{});
    parts_.hotkeyError->setVisibility(winui::Visibility::Collapsed);
  }
}

std::shared_ptr<winui::StackPanel> GeneralSettingsView::hotkeyControls(
    SettingsHotkeyFeature feature, const std::vector<RecordingShortcutRowUiState>& rows, bool canAdd) {
  auto& controls = feature == SettingsHotkeyFeature::dictation ? dictationControls_ : handsFreeControls_;
  const bool handsFree = feature == SettingsHotkeyFeature::handsFree;
  if (!controls.built) {
    controls.container = std::make_shared<winui::StackPanel>();
    controls.container->setName(handsFree ? u"HandsFreeShortcuts" : u"DictationShortcuts");
    controls.container->setSpacing(8);
    controls.container->setWidth(240);
    controls.container->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    if (handsFree) {
      auto line = std::make_shared<winui::Grid>();
      line->setColumnSpacing(8);
      for (const auto width :
           {winui::GridLength{1, winui::GridUnitType::Star}, winui::GridLength{1, winui::GridUnitType::Auto}}) {
        auto column = std::make_shared<winui::ColumnDefinition>();
        column->setWidth(width);
        line->columnDefinitions().append(column);
      }
      auto label = settingsText(state_.hotkeys.doubleTapLabel, {.fontSize = 12, .muted = true});
      label->setVerticalAlignment(winui::VerticalAlignment::Center);
      label->setHorizontalAlignment(winui::HorizontalAlignment::Right);
      line->children().append(label);
      controls.doubleTapBox = winUI::textBox(state_.hotkeys.handsFreeTitle, u"", {.readOnly = true});
      controls.doubleTapBox->setName(u"DoubleTapShortcut");
      controls.doubleTapBox->setWidth(156);
      winui::Grid::setColumn(*controls.doubleTapBox, 1);
      line->children().append(controls.doubleTapBox);
      controls.container->children().append(line);
    }
    // One keyed row per render key: a row whose record is unchanged is left alone, a changed
    // one is brought up to date in place, so its controls and the focus in them stay.
    const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
    controls.list = std::make_unique<winUI::KeyedList<HotkeyRowItem>>(
        u"",
        [weak, feature](const HotkeyRowItem& item) -> std::shared_ptr<winui::FrameworkElement> {
          const auto page = weak.lock();
          if (!page) return nullptr;
          auto row = page->makeHotkeyRow(feature);
          page->hotkeyControlsOf(feature).made.push_back(row);
          page->showHotkeyRow(row, item, true);
          return row->rowPanel;
        },
        winUI::KeyedListOptions{.placement = winUI::KeyedListPlacement::panel});
    controls.list->setUpdater([weak, feature](winui::FrameworkElement& element, const HotkeyRowItem& item) {
      const auto page = weak.lock();
      if (!page) return false;
      for (const auto& row : page->hotkeyControlsOf(feature).rows) {
        if (row->rowPanel.get() != &element) continue;
        page->showHotkeyRow(row, item, false);
        return true;
      }
      return false;
    });
    controls.rowsPanel = controls.list->panel();
    controls.rowsPanel->setSpacing(8);
    controls.container->children().append(controls.rowsPanel);
    controls.built = true;
  }
  if (handsFree) controls.doubleTapBox->setText(state_.hotkeys.dictationShortcutText);

  // A row belongs to the preferences it was made for: another revision (an account switch) makes
  // every row again, so nothing the user left open on a row, such as its drop-down, acts for the
  // other account. The old rows' drop-downs are closed before the rows go.
  for (const auto& row : controls.rows)
    if (row->preferenceRevision != state_.preferenceRevision) row->comboBox->setIsDropDownOpen(false);
  std::vector<winUI::KeyedList<HotkeyRowItem>::Row> items;
  items.reserve(rows.size());
  for (const auto& rowState : rows) {
    HotkeyRowItem item{rowState, state_.preferenceRevision, state_.hotkeys.preferencesReady};
    if (item.state.message) item.state.message->id = 0;
    items.push_back(
        {std::to_string(state_.preferenceRevision) + ":" + std::to_string(rowState.renderKey), std::move(item)});
  }
  controls.made.clear();
  try {
    controls.list->update(items);
  } catch (...) {
    keepShownHotkeyRows(controls);
    throw;
  }
  keepShownHotkeyRows(controls);

  const bool ready = state_.hotkeys.preferencesReady;
  if (!controls.addButton && !state_.hotkeys.dictationRows.empty()) buildAddButton(controls, feature);
  if (controls.addButton) {
    controls.addButton->setVisibility(canAdd ? winui::Visibility::Visible : winui::Visibility::Collapsed);
    controls.addButton->setIsEnabled(ready);
  }
  return controls.container;
}

// The row's controls brought up to its record; `isNew` for a row built for it just now.
void GeneralSettingsView::showHotkeyRow(const std::shared_ptr<HotkeyRow>& shared, const HotkeyRowItem& item,
                                        bool isNew) {
  HotkeyRow& row = *shared;
  const auto& rowState = item.state;
  const bool capturing = rowState.status == RecordingShortcutRowStatus::capturing;
  const bool wasCapturing = !isNew && row.state.status == RecordingShortcutRowStatus::capturing;
  if (capturing) row.comboBox->setIsDropDownOpen(false);
  auto renderScope = render_.rendering();
  if (!capturing && (isNew || wasCapturing || !samePresets(row.state.options, rowState.options))) {
    rebuildPresetItems(row, rowState);
  }
  if (!capturing) {
    std::int32_t selected = -1;
    for (const auto& option : rowState.options) {
      if (!option.selected) continue;
      for (const auto& [id, presetItem] : row.items)
        if (id == option.id) {
          const auto& items = row.comboBox->items();
          for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].object() == presetItem) selected = static_cast<std::int32_t>(i);
        }
    }
    if (row.comboBox->selectedIndex() != selected) row.comboBox->setSelectedIndex(selected);
  }
  row.comboBox->setIsEnabled(item.preferencesReady);
  winUI::setAccessibleName(*row.comboBox, rowState.accessibleName);
  winUI::setAccessibleName(*row.captureBox, rowState.accessibleName);
  winUI::setAccessibleName(*row.removeButton, rowState.clearAccessibleName);
  row.comboBox->setVisibility(capturing ? winui::Visibility::Collapsed : winui::Visibility::Visible);
  row.captureBox->setVisibility(capturing ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  row.captureBox->setText(rowState.displayText);
  row.captureBox->setValue(winui::TextBox::PlaceholderTextProperty(), rowState.captureLabel);
  row.removeButton->setVisibility(!rowState.removable && rowState.status == RecordingShortcutRowStatus::normal
                                      ? winui::Visibility::Collapsed
                                      : winui::Visibility::Visible);
  row.removeButton->setIsEnabled(item.preferencesReady);
  if (isNew || !sameMessage(row.state.message, rowState.message)) {
    if (rowState.message)
      row.errorPresenter->setContent(winUI::inlineMessage(rowState.message->text, winUI::InlineMessageKind::warning));
    else
      row.errorPresenter->setContent(winui::Value{});
  }
  row.state = rowState;
  row.preferenceRevision = item.preferenceRevision;
  if (capturing && (isNew || !wasCapturing) && rowState.captureId) {
    const std::weak_ptr<GeneralSettingsView> weakPage = weak_from_this();
    const std::weak_ptr<HotkeyRow> weakRow = shared;
    const auto captureId = *rowState.captureId;
    // A refused post means the page is going away: there is nothing to focus.
    row.captureBox->dispatcherQueue().tryEnqueue([weakPage, weakRow, captureId] {
      if (const auto page = weakPage.lock()) page->focusCaptureBox(weakRow, captureId);
    });
  }
}

// The feature's rows in the keyed list's order; a row that left the list stops listening.
void GeneralSettingsView::keepShownHotkeyRows(HotkeyFeatureControls& controls) {
  std::vector<std::shared_ptr<HotkeyRow>> shown;
  for (const auto& id : controls.list->ids()) {
    const auto element = controls.list->rowElement(id);
    for (auto* rows : {&controls.rows, &controls.made}) {
      const auto found =
          std::find_if(rows->begin(), rows->end(), [&](const auto& row) { return row && row->rowPanel == element; });
      if (found == rows->end()) continue;
      shown.push_back(std::move(*found));
      break;
    }
  }
  for (auto* rows : {&controls.rows, &controls.made})
    for (const auto& row : *rows)
      if (row) row->handlers.clear();
  controls.made.clear();
  controls.rows = std::move(shown);
}

std::shared_ptr<GeneralSettingsView::HotkeyRow> GeneralSettingsView::makeHotkeyRow(SettingsHotkeyFeature feature) {
  auto row = std::make_shared<HotkeyRow>();
  row->rowPanel = std::make_shared<winui::StackPanel>();
  row->rowPanel->setSpacing(8);
  auto line = std::make_shared<winui::StackPanel>();
  line->setOrientation(winui::Orientation::Horizontal);
  line->setSpacing(8);
  line->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  row->comboBox = winUI::comboBox(u"", winUI::ControlSize::pill, winUI::ComboBoxItemsLayout::Stack, 172);
  row->comboBox->setWidth(156);
  row->captureBox = winUI::textBox(u"", u"", {.readOnly = true});
  row->captureBox->setWidth(156);
  row->removeButton = winUI::actionButton(u"", {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::small});
  row->removeButton->setContent(winUI::svgIcon(u"Icons/Actions/close-bold.svg", 20, 20, u""));
  line->children().append(row->comboBox);
  line->children().append(row->captureBox);
  line->children().append(row->removeButton);
  row->rowPanel->children().append(line);
  row->errorPresenter = std::make_shared<winui::ContentControl>();
  row->errorPresenter->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  row->rowPanel->children().append(row->errorPresenter);

  const std::weak_ptr<GeneralSettingsView> weakPage = weak_from_this();
  const std::weak_ptr<HotkeyRow> weakRow = row;
  row->handlers.push_back(row->comboBox->selectionChanged.addRevocable(
      [weakPage, weakRow, feature](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        const auto page = weakPage.lock();
        const auto shown = weakRow.lock();
        if (page && shown) page->onPresetSelected(feature, shown);
      }));
  row->handlers.push_back(row->removeButton->click.addRevocable(
      [weakPage, weakRow, feature](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        const auto page = weakPage.lock();
        const auto shown = weakRow.lock();
        if (page && shown) page->onRemoveShortcutClicked(feature, shown);
      }));
  return row;
}

void GeneralSettingsView::rebuildPresetItems(HotkeyRow& row, const RecordingShortcutRowUiState& state) {
  row.comboBox->setIsDropDownOpen(false);
  row.comboBox->setSelectedIndex(-1);
  row.comboBox->clearItems();
  row.items.clear();
  for (const auto& option : state.options) {
    if (option.separatorBefore) row.comboBox->appendItem(separatorItem());
    auto item = std::make_shared<winui::ComboBoxItem>();
    item->setContent(option.label);
    const std::string id = std::to_string(option.id);
    item->setTag(std::u16string(id.begin(), id.end()));
    row.comboBox->appendItem(item);
    row.items.emplace_back(option.id, item);
  }
}

void GeneralSettingsView::buildAddButton(HotkeyFeatureControls& controls, SettingsHotkeyFeature feature) {
  const auto& hotkeys = state_.hotkeys;
  controls.addButton = winUI::plainButton(hotkeys.addLabel, {.kind = winUI::ButtonKind::text});
  controls.addButton->setName(feature == SettingsHotkeyFeature::dictation ? u"AddDictationShortcut"
                                                                          : u"AddHandsFreeShortcut");
  controls.addButton->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  auto content = std::make_shared<winui::StackPanel>();
  content->setOrientation(winui::Orientation::Horizontal);
  content->setSpacing(4);
  auto icon = winUI::svgIcon(u"Icons/Actions/plus-bold.svg", 12, 12, u"");
  icon->setVerticalAlignment(winui::VerticalAlignment::Center);
  content->children().append(icon);
  auto label = std::make_shared<winui::TextBlock>();
  label->setText(hotkeys.addLabel);
  label->setVerticalAlignment(winui::VerticalAlignment::Center);
  content->children().append(label);
  controls.addButton->setContent(content);

  std::vector<winUI::MenuEntry> entries;
  for (const auto& option : hotkeys.dictationRows.front().options) {
    if (option.id == hotkeyOwnShortcutOption) continue;
    if (option.separatorBefore || option.id == hotkeyCustomOption) {
      winUI::MenuEntry divider;
      divider.separator = true;
      entries.push_back(divider);
    }
    const std::string id = std::to_string(option.id);
    winUI::MenuEntry entry;
    entry.id = std::u16string(id.begin(), id.end());
    entry.label = option.label;
    entries.push_back(std::move(entry));
  }
  // The menu never starts with a divider.
  if (!entries.empty() && entries.front().separator) entries.erase(entries.begin());
  controls.addMenu =
      winUI::contextMenu(entries, {.width = 174, .placement = winui::FlyoutPlacementMode::Top, .gap = 2});
  const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
  for (const auto& item : controls.addMenu->items()) {
    auto menuItem = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(item);
    if (!menuItem) continue;
    const auto tag = menuItem->tag().get<std::u16string>();
    const auto option = std::find_if(hotkeys.dictationRows.front().options.begin(),
                                     hotkeys.dictationRows.front().options.end(), [&](const auto& o) {
                                       const std::string id = std::to_string(o.id);
                                       return std::u16string(id.begin(), id.end()) == tag;
                                     });
    if (option == hotkeys.dictationRows.front().options.end() || option->id == hotkeyOwnShortcutOption) continue;
    const std::int32_t preset = option->id;
    controls.handlers.push_back(menuItem->click.addRevocable(
        [weak, feature, preset](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          if (const auto page = weak.lock()) page->onAddPresetClicked(feature, preset);
        }));
  }
  const std::weak_ptr<winui::MenuFlyout> weakMenu = controls.addMenu;
  const std::weak_ptr<winui::Button> weakButton = controls.addButton;
  controls.handlers.push_back(controls.addButton->click.addRevocable(
      [weak, weakMenu, weakButton](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        const auto page = weak.lock();
        const auto menu = weakMenu.lock();
        const auto button = weakButton.lock();
        if (page && !page->render_.isClosed() && menu && button) menu->showAt(button);
      }));
  controls.container->children().append(controls.addButton);
}

const RecordingShortcutRowUiState* GeneralSettingsView::findStateRow(SettingsHotkeyFeature feature,
                                                                     std::uint64_t renderKey) const {
  const auto& rows =
      feature == SettingsHotkeyFeature::dictation ? state_.hotkeys.dictationRows : state_.hotkeys.handsFreeRows;
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.renderKey == renderKey; });
  return found == rows.end() ? nullptr : &*found;
}

void GeneralSettingsView::onPresetSelected(SettingsHotkeyFeature feature, const std::shared_ptr<HotkeyRow>& row) {
  if (render_.isClosed() || render_.isRendering() || !viewModel_) return;
  if (row->preferenceRevision != state_.preferenceRevision || !state_.hotkeys.preferencesReady) return;
  const auto* current = findStateRow(feature, row->state.renderKey);
  if (!current || current->id != row->state.id || current->status == RecordingShortcutRowStatus::capturing) return;
  const auto index = row->comboBox->selectedIndex();
  if (index < 0) return;
  const auto selected = row->comboBox->items()[static_cast<std::size_t>(index)].object();
  const auto item =
      std::find_if(row->items.begin(), row->items.end(), [&](const auto& entry) { return entry.second == selected; });
  if (item == row->items.end()) return;
  const std::int32_t preset = item->first;
  const std::string id = current->id;
  const auto revision = state_.preferenceRevision;
  if (preset == hotkeyCustomOption) {
    runCommand("beginHotkeyCapture", [&] { viewModel_->beginHotkeyCapture(feature, id, revision); });
  } else if (preset != hotkeyOwnShortcutOption) {
    runCommand("applyHotkeyPreset",
               [&] { viewModel_->applyHotkeyPreset(feature, id, static_cast<HotkeyPreset>(preset), revision); });
  }
}

void GeneralSettingsView::onRemoveShortcutClicked(SettingsHotkeyFeature feature,
                                                  const std::shared_ptr<HotkeyRow>& row) {
  if (render_.isClosed() || !viewModel_) return;
  if (row->preferenceRevision != state_.preferenceRevision || !state_.hotkeys.preferencesReady) return;
  const auto* current = findStateRow(feature, row->state.renderKey);
  if (!current || current->id != row->state.id || current->captureId != row->state.captureId) return;
  const std::string id = current->id;
  if (current->status == RecordingShortcutRowStatus::capturing && current->captureId) {
    const auto captureId = *current->captureId;
    runCommand("cancelHotkeyCapture", [&] { viewModel_->cancelHotkeyCapture(feature, id, captureId); });
  } else if (current->status == RecordingShortcutRowStatus::rejected || current->removable) {
    const auto revision = state_.preferenceRevision;
    runCommand("removeHotkey", [&] { viewModel_->removeHotkey(feature, id, revision); });
  }
}

void GeneralSettingsView::onAddPresetClicked(SettingsHotkeyFeature feature, std::int32_t preset) {
  if (render_.isClosed() || !viewModel_) return;
  const bool canAdd =
      feature == SettingsHotkeyFeature::dictation ? state_.hotkeys.canAddDictation : state_.hotkeys.canAddHandsFree;
  if (!canAdd || !state_.hotkeys.preferencesReady) return;
  const auto revision = state_.preferenceRevision;
  if (preset == hotkeyCustomOption) {
    runCommand("beginHotkeyCapture", [&] { viewModel_->beginHotkeyCapture(feature, std::nullopt, revision); });
  } else {
    runCommand("addHotkeyPreset",
               [&] { viewModel_->addHotkeyPreset(feature, static_cast<HotkeyPreset>(preset), revision); });
  }
}

void GeneralSettingsView::focusCaptureBox(const std::weak_ptr<HotkeyRow>& weakRow, std::uint64_t captureId) {
  const auto row = weakRow.lock();
  if (render_.isClosed() || !row || row->preferenceRevision != state_.preferenceRevision) return;
  if (row->state.status != RecordingShortcutRowStatus::capturing || row->state.captureId != captureId) return;
  row->captureBox->focus(winui::FocusState::Programmatic);
}

}  // namespace murmurquill
