// The microphone dialog's rows: one list item per microphone, kept across renders so a new
// order moves the items instead of rebuilding them; Alt+Up and Alt+Down and dragging with the
// pointer rank them, and the rows slide to their places on the items' render transforms.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "Views/Settings/General/GeneralSettingsViewSupport.h"
#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/core/Utf.h"
#include "platform/winui/Animation.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PointerCapture.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

constexpr double kDragThreshold = 4;
constexpr double kRowGap = 8;

std::u16string utf16(const std::string& text) { return platform::utf8ToUtf16(text).value_or(u""); }

std::shared_ptr<winui::Style> itemStyle(bool inUse) {
  return winui::XamlReader::load<winui::Style>(
      u"<Style " + std::u16string(winUI::presentationXmlns) +
      u" TargetType=\"ListViewItem\"><Setter Property=\"Background\" Value=\"{ThemeResource " +
      (inUse ? u"MqFillSubtle" : u"MqSurface") + u"}\"/><Setter Property=\"CornerRadius\" Value=\"8\"/></Style>");
}

}  // namespace

std::optional<std::size_t> GeneralSettingsView::microphoneRowPosition(const std::string& id) const {
  for (std::size_t i = 0; i < microphoneRows_.size(); ++i)
    if (microphoneRows_[i].state.id == id) return i;
  return std::nullopt;
}

void GeneralSettingsView::renderMicrophoneOptions() {
  if (!parts_.microphoneList || !microphoneList_) return;
  const auto& dialog = state_.audio.microphoneDialog;
  const auto& rows = dialog.rows;
  if (microphoneDrag_) {
    // A drag lives only while the rows it measured stay exactly as they are.
    bool same = dialog.ranking == renderedRankingMode_ && rows.size() == microphoneRows_.size() &&
                state_.preferenceRevision == microphoneDrag_->revision;
    for (std::size_t i = 0; same && i < rows.size(); ++i) same = microphoneRows_[i].state == rows[i];
    if (same) return;
    endMicrophoneDrag(true);
  }
  renderedRankingMode_ = dialog.ranking;
  std::vector<winUI::KeyedList<MicrophoneRowItem>::Row> items;
  items.reserve(rows.size());
  for (const auto& row : rows) {
    MicrophoneRowItem item{row, dialog.ranking, dialog.inUseLabel, dialog.removeLabel};
    item.look.canMoveUp = item.look.canMoveDown = false;
    items.push_back({row.id, std::move(item)});
  }
  const auto shownBefore = microphoneList_->ids();
  bool redrawn = false;
  for (const auto& item : items) {
    const auto* shown = microphoneList_->record(item.id);
    redrawn = redrawn || !shown || !(*shown == item.record);
  }
  auto renderScope = render_.rendering();
  madeMicrophoneRows_.clear();
  const auto keepShown = [&] {
    // The rows in the list's order, each with its current state; rows that left stop listening.
    std::vector<MicrophoneRow> shown;
    for (const auto& id : microphoneList_->ids()) {
      const auto element = microphoneList_->rowElement(id);
      for (auto* from : {&microphoneRows_, &madeMicrophoneRows_}) {
        const auto found = std::find_if(from->begin(), from->end(),
                                        [&](const MicrophoneRow& r) { return r.listItem && r.listItem == element; });
        if (found == from->end()) continue;
        shown.push_back(std::move(*found));
        break;
      }
    }
    for (auto& row : shown) {
      const auto state = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == row.state.id; });
      if (state != rows.end()) row.state = *state;
    }
    madeMicrophoneRows_.clear();
    microphoneRows_ = std::move(shown);
  };
  try {
    microphoneList_->update(items);
  } catch (...) {
    keepShown();
    throw;
  }
  keepShown();
  // A row that moved or was drawn again starts at its place.
  if (redrawn || microphoneList_->ids() != shownBefore)
    for (std::size_t i = 0; i < microphoneRows_.size(); ++i) setMicrophoneRowOffset(i, 0, false);
}

bool GeneralSettingsView::updateMicrophoneRow(winui::FrameworkElement& element, const MicrophoneRowItem& row) {
  const auto found = std::find_if(microphoneRows_.begin(), microphoneRows_.end(),
                                  [&](const MicrophoneRow& r) { return r.listItem.get() == &element; });
  if (found == microphoneRows_.end()) return false;
  if (found->offsetAnimation) found->offsetAnimation->stop();
  // The item, and the focus on it, stay: only what it shows is built again. It keeps its key
  // handler; the old border's handlers end with the old record.
  auto rebuilt = buildMicrophoneRow(row, found->listItem, found->offsetTransform);
  rebuilt.handlers.insert(rebuilt.handlers.begin(), std::make_move_iterator(found->handlers.begin()),
                          std::make_move_iterator(found->handlers.begin() + 1));
  *found = std::move(rebuilt);
  return true;
}

GeneralSettingsView::MicrophoneRow GeneralSettingsView::buildMicrophoneRow(
    const MicrophoneRowItem& shown, std::shared_ptr<winui::ListViewItem> item,
    std::shared_ptr<winui::TranslateTransform> transform) {
  const auto& row = shown.look;
  MicrophoneRow record;
  record.state = row;
  const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
  const std::string id = row.id;
  if (!item) {
    // The item's key handler comes first in the record, so a rebuilt row can take it along.
    item = std::make_shared<winui::ListViewItem>();
    const auto added =
        item->addHandler(winui::UIElement::KeyDownEvent(),
                         [weak, id](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& args) {
                           if (const auto page = weak.lock())
                             page->onMicrophoneKey(id, static_cast<winui::KeyRoutedEventArgs&>(args));
                         });
    const std::weak_ptr<winui::ListViewItem> weakItem = item;
    record.handlers.push_back(winui::EventRevoker([weakItem, added] {
      if (const auto i = weakItem.lock()) i->removeHandler(winui::UIElement::KeyDownEvent(), added);
    }));
  }
  if (!transform) transform = std::make_shared<winui::TranslateTransform>();
  record.listItem = item;
  record.offsetTransform = transform;
  item->setStyle(itemStyle(row.selected));
  item->setValue(winui::UIElement::RenderTransformProperty(), transform);
  item->setTag(utf16(row.id));
  item->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  item->setPadding({0, 0, 0, 0});
  item->setMargin({0, 0, 0, kRowGap});
  winUI::setAccessibleName(*item, row.label);

  auto border = winui::XamlReader::load<winui::Border>(winUI::oneElement(
      u"Border", row.selected ? u"Background=\"{ThemeResource MqFillSubtle}\" BorderBrush=\"{ThemeResource "
                                u"MqTextPrimary}\" BorderThickness=\"1\" CornerRadius=\"8\""
                              : u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
                                u"BorderThickness=\"1\" CornerRadius=\"8\""));
  if (row.enabled) {
    border->clearValue(winui::Border::BackgroundProperty());
    border->setStyle(winui::XamlReader::load<winui::Style>(
        u"<Style " + std::u16string(winUI::presentationXmlns) +
        u" TargetType=\"Border\"><Setter Property=\"Background\" Value=\"{ThemeResource MqTransparent}\"/></Style>"));
  }
  border->setTag(utf16(row.id));
  border->setValue(winui::Border::PaddingProperty(), winui::Thickness{16, 24, 10, 24});
  winUI::setPointerCursor(*border,
                          row.enabled ? winui::InputSystemCursorShape::Hand : winui::InputSystemCursorShape::Arrow);

  auto left = std::make_shared<winui::Grid>();
  left->setColumnSpacing(10);
  for (const auto unit : {winui::GridUnitType::Auto, winui::GridUnitType::Star}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth({1, unit});
    left->columnDefinitions().append(column);
  }
  if (shown.ranking) {
    auto handle = winUI::svgIcon(u"Icons/Actions/drag-handle.svg", 6, 10, u"MqTextPrimary");
    handle->setVerticalAlignment(winui::VerticalAlignment::Center);
    left->children().append(handle);
  }
  auto texts = std::make_shared<winui::StackPanel>();
  texts->setSpacing(8);
  winui::Grid::setColumn(*texts, 1);
  auto nameGrid = std::make_shared<winui::Grid>();
  nameGrid->setColumnSpacing(4);
  nameGrid->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  for (const auto unit : {winui::GridUnitType::Star, winui::GridUnitType::Auto}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth({1, unit});
    nameGrid->columnDefinitions().append(column);
  }
  auto name = settingsText(row.label, {.fontSize = 15, .enabled = row.enabled});
  name->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  name->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  nameGrid->children().append(name);
  if (!row.caption.empty()) {
    auto warning = winUI::svgIcon(u"Icons/Status/warning.svg", 16, 16, u"MqWarningIcon");
    winui::Grid::setColumn(*warning, 1);
    nameGrid->children().append(warning);
  }
  texts->children().append(nameGrid);
  if (!row.caption.empty()) {
    auto caption = winui::XamlReader::load<winui::TextBlock>(winUI::oneElement(
        u"TextBlock", std::u16string(u"FontFamily=\"Segoe UI Variable\" FontSize=\"13\" LineHeight=\"20\" "
                                     u"LineStackingStrategy=\"BlockLineHeight\" TextWrapping=\"Wrap\" "
                                     u"Foreground=\"{ThemeResource ") +
                          (row.enabled ? u"MqTextSecondary" : u"MqTextDisabled") + u"}\""));
    caption->setText(row.caption);
    texts->children().append(caption);
  }
  left->children().append(texts);

  auto trailing = std::make_shared<winui::StackPanel>();
  trailing->setOrientation(winui::Orientation::Horizontal);
  trailing->setSpacing(8);
  if (row.selected) {
    auto inUse = settingsText(shown.inUseLabel, {.fontSize = 15, .muted = true});
    inUse->setVerticalAlignment(winui::VerticalAlignment::Center);
    trailing->children().append(inUse);
  }
  if (shown.ranking && row.canRemove) {
    auto remove =
        winUI::actionButton(shown.removeLabel, {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::medium});
    remove->setName(u"RemoveMicrophone");
    remove->setContent(winUI::svgIcon(u"Icons/Actions/trash.svg", 20, 20, u""));
    winUI::setPointerCursor(*remove, winui::InputSystemCursorShape::Hand);
    record.handlers.push_back(
        remove->click.addRevocable([weak, id](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          const auto page = weak.lock();
          if (!page || page->render_.isClosed() || !page->viewModel_) return;
          const auto revision = page->state_.preferenceRevision;
          page->runCommand("removeMicrophone", [&] { page->viewModel_->removeMicrophone(id, revision); });
        }));
    trailing->children().append(remove);
  }
  auto grid = settingsRow(left, trailing, 0);
  grid->setPadding({0, 0, 0, 0});
  border->setChild(grid);

  // Handled events too: the list item takes presses for its own click.
  auto token = [border](const winui::RoutedEvent& event, winui::RoutedEventHandler handler) {
    const auto added = border->addHandler(event, std::move(handler), true);
    const std::weak_ptr<winui::Border> weakBorder = border;
    const winui::RoutedEvent* routed = &event;
    return winui::EventRevoker([weakBorder, routed, added] {
      if (const auto b = weakBorder.lock()) b->removeHandler(*routed, added);
    });
  };
  record.handlers.push_back(
      token(winui::UIElement::PointerPressedEvent(), [weak, id](const auto&, winui::RoutedEventArgs& args) {
        const auto page = weak.lock();
        if (page && !page->render_.isClosed()) page->beginMicrophoneDrag(id, static_cast<winui::PointerRoutedEventArgs&>(args));
      }));
  record.handlers.push_back(
      token(winui::UIElement::PointerMovedEvent(), [weak](const auto&, winui::RoutedEventArgs& args) {
        const auto page = weak.lock();
        auto& pointer = static_cast<winui::PointerRoutedEventArgs&>(args);
        if (!page || !page->microphoneDrag_ || pointer.pointerId != page->microphoneDrag_->pointerId) return;
        page->updateMicrophoneDrag(pointer.getPosition(page->parts_.microphoneList.get()).y);
        if (page->microphoneDrag_ && page->microphoneDrag_->active) args.handled = true;
      }));
  record.handlers.push_back(
      token(winui::UIElement::PointerReleasedEvent(), [weak](const auto&, winui::RoutedEventArgs& args) {
        const auto page = weak.lock();
        auto& pointer = static_cast<winui::PointerRoutedEventArgs&>(args);
        if (!page || !page->microphoneDrag_ || pointer.pointerId != page->microphoneDrag_->pointerId) return;
        // A press that never became a drag is a click: the capture ends after the release has
        // reached the list item, which then decides; ending it here would cancel that click.
        if (!page->microphoneDrag_->active) return;
        page->endMicrophoneDrag(false);
        args.handled = true;
      }));
  for (const auto* event : {&winui::UIElement::PointerCanceledEvent(), &winui::UIElement::PointerCaptureLostEvent()}) {
    record.handlers.push_back(token(*event, [weak](const auto&, winui::RoutedEventArgs&) {
      if (const auto page = weak.lock()) page->endMicrophoneDrag(true);
    }));
  }
  item->setContent(border);
  record.border = border;
  return record;
}

void GeneralSettingsView::onMicrophoneItemClicked(const std::string& id) {
  if (suppressedClickId_ && *suppressedClickId_ == id) {
    suppressedClickId_.reset();
    return;
  }
  const auto& rows = state_.audio.microphoneDialog.rows;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
  if (row == rows.end() || !row->enabled || !viewModel_) return;
  const auto revision = state_.preferenceRevision;
  runCommand("selectMicrophoneSource", [&] { viewModel_->selectMicrophoneSource(id, revision); });
}

void GeneralSettingsView::onMicrophoneKey(const std::string& id, winui::KeyRoutedEventArgs& args) {
  if (render_.isClosed() || !winui::isKeyDown(winui::VirtualKey::Menu)) return;
  int step = 0;
  if (args.key == winui::VirtualKey::Up) step = -1;
  if (args.key == winui::VirtualKey::Down) step = 1;
  if (step == 0 || !state_.audio.microphoneDialog.ranking) return;
  args.handled = true;
  const auto& rows = state_.audio.microphoneDialog.rows;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
  if (row == rows.end() || !viewModel_) return;
  if ((step < 0 && !row->canMoveUp) || (step > 0 && !row->canMoveDown)) return;
  const auto revision = state_.preferenceRevision;
  runCommand("moveMicrophone", [&] { viewModel_->moveMicrophone(id, step, revision); });
}

// --- Dragging ---------------------------------------------------------------------------------

void GeneralSettingsView::beginMicrophoneDrag(const std::string& id, winui::PointerRoutedEventArgs& args) {
  suppressedClickId_.reset();
  if (!state_.audio.microphoneDialog.ranking || microphoneDrag_ || !parts_.microphoneList) return;
  if (!args.properties.isLeftButtonPressed) return;
  const auto& list = *parts_.microphoneList;
  // A press on a button inside the row (the remove button) is that button's.
  for (auto element = std::dynamic_pointer_cast<winui::UIElement>(args.originalSource); element;
       element = element->visualParent()) {
    if (element.get() == &list) break;
    if (std::dynamic_pointer_cast<winui::ButtonBase>(element)) return;
  }
  const auto position = microphoneRowPosition(id);
  if (!position) return;
  MicrophoneDrag drag;
  drag.id = id;
  drag.pointerId = args.pointerId;
  drag.revision = state_.preferenceRevision;
  drag.startY = args.getPosition(&list).y;
  for (std::size_t i = 0; i < microphoneRows_.size(); ++i) {
    setMicrophoneRowOffset(i, 0, false);
    const auto& item = microphoneRows_[i].listItem;
    const double height = item->renderSize().height;
    if (!item->isLoaded() || !(height > 0)) return;
    drag.tops.push_back(winui::transformPoint(*item, &list, {0, 0}).y);
    drag.heights.push_back(height);
    drag.order.push_back(i);
  }
  drag.draggedIndex = drag.targetIndex = *position;
  drag.grabOffset = drag.startY - drag.tops[*position];
  drag.slots.push_back(drag.tops.front());
  for (std::size_t i = 1; i < drag.tops.size(); ++i)
    drag.slots.push_back(drag.slots.back() + drag.heights[i - 1] + kRowGap);
  if (!winui::capturePointer(*microphoneRows_[*position].border, args.pointerId)) return;
  microphoneDrag_ = std::move(drag);
}

void GeneralSettingsView::updateMicrophoneDrag(double y) {
  if (!microphoneDrag_) return;
  auto& drag = *microphoneDrag_;
  const auto dragged = microphoneRowPosition(drag.id);
  if (!dragged) return;
  if (!drag.active) {
    if (std::abs(y - drag.startY) < kDragThreshold) return;
    drag.active = true;
    suppressedClickId_ = drag.id;
    winUI::setPointerCursor(*microphoneRows_[*dragged].border, winui::InputSystemCursorShape::SizeAll);
  }
  const double t = std::clamp(y - drag.grabOffset, drag.slots.front(), drag.slots.back());
  std::size_t target = 0;
  while (target + 1 < drag.slots.size() && t > (drag.slots[target] + drag.slots[target + 1]) / 2) ++target;
  if (target != drag.targetIndex) {
    drag.order.erase(std::find(drag.order.begin(), drag.order.end(), drag.draggedIndex));
    drag.order.insert(drag.order.begin() + static_cast<std::ptrdiff_t>(target), drag.draggedIndex);
    drag.targetIndex = target;
    double top = drag.tops.front();
    for (const auto index : drag.order) {
      if (index != drag.draggedIndex) setMicrophoneRowOffset(index, top - drag.tops[index], true);
      top += drag.heights[index] + kRowGap;
    }
  }
  winui::Canvas::setZIndex(*microphoneRows_[*dragged].listItem, 1);
  setMicrophoneRowOffset(*dragged, t - drag.tops[drag.draggedIndex], false);
}

void GeneralSettingsView::endMicrophoneDrag(bool cancel) {
  if (!microphoneDrag_) return;
  const MicrophoneDrag drag = std::move(*microphoneDrag_);
  microphoneDrag_.reset();
  if (const auto position = microphoneRowPosition(drag.id)) {
    auto& row = microphoneRows_[*position];
    winui::releasePointerCaptures(*row.border);
    winui::Canvas::setZIndex(*row.listItem, 0);
    winUI::setPointerCursor(
        *row.border, row.state.enabled ? winui::InputSystemCursorShape::Hand : winui::InputSystemCursorShape::Arrow);
  }
  const bool commit = !cancel && drag.active && drag.targetIndex != drag.draggedIndex && viewModel_ && !render_.isClosed() &&
                      state_.preferenceRevision == drag.revision;
  if (commit) {
    std::map<std::string, double> before;
    for (const auto& row : microphoneRows_)
      before[row.state.id] = winui::transformPoint(*row.listItem, parts_.microphoneList.get(), {0, 0}).y;
    try {
      viewModel_->moveMicrophone(
          drag.id, static_cast<std::int32_t>(drag.targetIndex) - static_cast<std::int32_t>(drag.draggedIndex),
          drag.revision);
      state_ = viewModel_->uiState();
      renderMicrophoneOptions();
      if (auto root = parts_.microphoneList->xamlRoot()) root->updateLayout();
      for (std::size_t i = 0; i < microphoneRows_.size(); ++i) {
        const auto found = before.find(microphoneRows_[i].state.id);
        if (found == before.end()) continue;
        // The layout now holds the new order: start each row where it was seen and slide it home.
        microphoneRows_[i].offsetTransform->setValue(winui::TranslateTransform::YProperty(), 0.0);
        const double top = winui::transformPoint(*microphoneRows_[i].listItem, parts_.microphoneList.get(), {0, 0}).y;
        setMicrophoneRowOffset(i, found->second - top, false);
        setMicrophoneRowOffset(i, 0, true);
      }
      return;
    } catch (const std::exception& error) {
      viewModel_->reportRefusedCommand("moveMicrophone", error.what());
    }
  }
  for (std::size_t i = 0; i < microphoneRows_.size(); ++i) setMicrophoneRowOffset(i, 0, drag.active);
}

void GeneralSettingsView::setMicrophoneRowOffset(std::size_t position, double offset, bool animate) {
  if (position >= microphoneRows_.size()) return;
  auto& row = microphoneRows_[position];
  const double old = row.offsetTransform->get<double>(winui::TranslateTransform::YProperty());
  if (row.offsetAnimation) {
    row.offsetAnimation->stop();
    row.offsetAnimation.reset();
  }
  row.offsetTransform->setValue(winui::TranslateTransform::YProperty(), offset);
  if (!animate || std::abs(old - offset) < 0.1 || !winui::UISettings{}.animationsEnabled()) return;
  auto animation = winui::XamlReader::load<winui::Timeline>(
      u"<DoubleAnimationUsingKeyFrames " + std::u16string(winUI::presentationXmlns) +
      u"><DiscreteDoubleKeyFrame KeyTime=\"0:0:0\" Value=\"" +
      platform::utf8ToUtf16(std::to_string(old)).value_or(u"0") +
      u"\"/><SplineDoubleKeyFrame KeyTime=\"0:0:0.25\" Value=\"" +
      platform::utf8ToUtf16(std::to_string(offset)).value_or(u"0") +
      u"\" KeySpline=\"0.2,0 0,1\"/></DoubleAnimationUsingKeyFrames>");
  auto storyboard = std::make_shared<winui::Storyboard>();
  winui::Storyboard::setTarget(*animation, row.offsetTransform);
  winui::Storyboard::setTargetProperty(*animation, u"Y");
  storyboard->children().append(animation);
  row.offsetAnimation = storyboard;
  storyboard->begin();
}

}  // namespace murmurquill
