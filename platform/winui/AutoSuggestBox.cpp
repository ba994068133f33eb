/*
 * Implements a search box from a text box, an icon and a popup of suggestion rows, and keeps text,
 * suggestions and highlight whether or not those parts exist yet. The template factory calls
 * buildParts; before that, setters only store their values. Changes the control makes itself go
 * through changeText, which queues a reason that innerTextChanged takes when the text box reports
 * the change later. Keys and taps lead to highlight, chooseSuggestion or submitQuery, which raise
 * the public events.
 */
#include "platform/winui/AutoSuggestBox.h"

#include <utility>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {
namespace {

// Zero alpha, but still a brush: in XAML an element without a background takes no pointer hits in
// its empty area, while one with a transparent brush does.
std::shared_ptr<SolidColorBrush> transparent() { return std::make_shared<SolidColorBrush>(Color{0, 255, 255, 255}); }

}  // namespace

const TypeInfo& AutoSuggestBox::staticType() noexcept {
  static const TypeInfo t(u"AutoSuggestBox", &Control::staticType(), &makeObject<AutoSuggestBox>, {});
  return t;
}

AutoSuggestBox::AutoSuggestBox() {
  // The text box inside takes the focus and the keys; the control itself is only their frame.
  setValue(IsTabStopProperty(), false);
  auto parts = std::make_shared<ControlTemplate>();
  // Parts cannot be built in the constructor, since buildParts needs shared_from_this and no
  // shared_ptr owns the object yet. The factory works on the parent it is handed and captures
  // nothing, so the template holds no reference back to the control.
  parts->setFactory([](const std::shared_ptr<DependencyObject>& parent) -> std::shared_ptr<UIElement> {
    auto self = std::dynamic_pointer_cast<AutoSuggestBox>(parent);
    return self ? self->buildParts() : nullptr;
  });
  setTemplate(parts);
  registerPropertyChangedCallback(
      AutomationProperties::NameProperty(),
      [](DependencyObject& d, const DependencyProperty&) { static_cast<AutoSuggestBox&>(d).syncAccessibleName(); });
}

std::shared_ptr<UIElement> AutoSuggestBox::buildParts() {
  // The control owns these parts, so a strong capture in their handlers would be a cycle that
  // keeps it alive for good; the handlers lock this weak pointer instead.
  std::weak_ptr<AutoSuggestBox> weak = std::static_pointer_cast<AutoSuggestBox>(shared_from_this());
  root_ = std::make_shared<Grid>();
  textBox_ = std::make_shared<TextBox>();
  textBox_->setName(u"TextBox");
  textBox_->setValue(TextBox::PlaceholderTextProperty(), placeholder_);
  // Room on the right for the query icon, so the text never runs under it.
  textBox_->setPadding({10, 5, 36, 6});
  if (!text_.empty()) {
    // Setting the text makes the text box report a change on a later turn, after the handler below
    // is attached. The empty reason queued here makes innerTextChanged swallow that report. With
    // empty text nothing changes, so nothing is queued.
    pendingReasons_.push_back(std::nullopt);
    textBox_->setText(text_);
  }
  textBox_->textChanged.add([weak](const std::shared_ptr<Object>&, TextChangedEventArgs&) {
    if (auto self = weak.lock()) self->innerTextChanged();
  });
  textBox_->addHandler(UIElement::KeyDownEvent(), [weak](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
    if (auto self = weak.lock()) self->textBoxKeyDown(static_cast<KeyRoutedEventArgs&>(args));
  });
  root_->children().append(textBox_);

  iconHost_ = std::make_shared<Border>();
  iconHost_->setName(u"QueryIconHost");
  iconHost_->setWidth(32);
  iconHost_->setHeight(32);
  iconHost_->setHorizontalAlignment(HorizontalAlignment::Right);
  iconHost_->setVerticalAlignment(VerticalAlignment::Center);
  iconHost_->setMargin({0, 0, 2, 0});
  iconHost_->setBackground(transparent());
  iconHost_->addHandler(UIElement::TappedEvent(), [weak](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
    args.handled = true;
    if (auto self = weak.lock()) self->submitQuery();
  });
  root_->children().append(iconHost_);
  placeIcon();

  popup_ = std::make_shared<Popup>();
  popup_->setName(u"SuggestionsPopup");
  popup_->setValue(Popup::ShouldConstrainToRootBoundsProperty(), true);
  popup_->setPlacementTarget(textBox_);
  popup_->setValue(Popup::DesiredPlacementProperty(), PopupPlacementMode::Bottom);
  popupBorder_ = std::make_shared<Border>();
  popupBorder_->setName(u"SuggestionsBorder");
  popupBorder_->setLayerReference(Border::BackgroundProperty(), ValueLayer::Local, u"ComboBoxDropDownBackground");
  popupBorder_->setLayerReference(Border::BorderBrushProperty(), ValueLayer::Local, u"ComboBoxDropDownBorderBrush");
  popupBorder_->setValue(Border::BorderThicknessProperty(), Thickness{1, 1, 1, 1});
  popupBorder_->setValue(Border::CornerRadiusProperty(), CornerRadius{8, 8, 8, 8});
  popupBorder_->setValue(Border::PaddingProperty(), Thickness{4, 4, 4, 4});
  auto scroller = std::make_shared<ScrollViewer>();
  scroller->setMaxHeight(240);
  rows_ = std::make_shared<StackPanel>();
  rows_->setName(u"SuggestionRows");
  scroller->setContent(Value(rows_));
  popupBorder_->setChild(scroller);
  popup_->setChild(popupBorder_);
  root_->children().append(popup_);
  fillRows();
  return root_;
}

void AutoSuggestBox::onApplyTemplate() {
  syncAccessibleName();
  setIsSuggestionListOpen(listOpen_);
}

// Once built, the text box is asked directly, because text_ lags behind typing until
// innerTextChanged runs.
std::u16string AutoSuggestBox::text() const { return textBox_ ? textBox_->text() : text_; }

void AutoSuggestBox::setText(std::u16string text) {
  changeText(std::move(text), AutoSuggestionBoxTextChangeReason::ProgrammaticChange);
}

// Reasons are matched to reports by order, so one is queued for a real change and none otherwise.
// If equal text queued a reason, no report would use it up and the user's next keystroke would be
// taken for the control's own change. The caret goes to the end, so typing continues a chosen
// suggestion: after "Frisian" it stands at 7.
void AutoSuggestBox::changeText(std::u16string text, std::optional<AutoSuggestionBoxTextChangeReason> reason) {
  text_ = std::move(text);
  if (!textBox_ || textBox_->text() == text_) return;
  pendingReasons_.push_back(reason);
  textBox_->setText(text_);
  textBox_->select(static_cast<std::int32_t>(text_.size()), 0);
}

void AutoSuggestBox::innerTextChanged() {
  text_ = textBox_->text();
  // UserInput stands when nothing is queued, since typing leaves no reason behind. A queued entry
  // may itself be empty, which ends here without an event.
  std::optional<AutoSuggestionBoxTextChangeReason> reason = AutoSuggestionBoxTextChangeReason::UserInput;
  if (!pendingReasons_.empty()) {
    reason = pendingReasons_.front();
    pendingReasons_.pop_front();
  }
  if (!reason) return;
  AutoSuggestBoxTextChangedEventArgs args{*reason};
  textChanged.invoke(shared_from_this(), args);
}

void AutoSuggestBox::setPlaceholderText(std::u16string text) {
  placeholder_ = std::move(text);
  if (textBox_) textBox_->setValue(TextBox::PlaceholderTextProperty(), placeholder_);
}

void AutoSuggestBox::setQueryIcon(std::shared_ptr<IconElement> icon) {
  queryIcon_ = std::move(icon);
  placeIcon();
}

void AutoSuggestBox::placeIcon() {
  if (!iconHost_) return;
  if (queryIcon_) {
    queryIcon_->setHorizontalAlignment(HorizontalAlignment::Center);
    queryIcon_->setVerticalAlignment(VerticalAlignment::Center);
    // The icon lets hits pass to iconHost_, whose Tapped handler submits the query.
    queryIcon_->setIsHitTestVisible(false);
  }
  iconHost_->setChild(queryIcon_);
  iconHost_->setVisibility(queryIcon_ ? Visibility::Visible : Visibility::Collapsed);
}

void AutoSuggestBox::syncAccessibleName() {
  if (textBox_) textBox_->setValue(AutomationProperties::NameProperty(), AutomationProperties::getName(*this));
}

// The highlight is reset before the rows are built so that none is drawn selected. An open list
// stays open on new suggestions unless there are none.
void AutoSuggestBox::setSuggestions(std::vector<std::u16string> suggestions) {
  suggestions_ = std::move(suggestions);
  highlighted_ = -1;
  fillRows();
  if (suggestions_.empty()) setIsSuggestionListOpen(false);
}

// The state is stored even without a popup, and onApplyTemplate applies it once the parts exist.
// Before the first layout the render width is 0, and the border's width is then left alone.
void AutoSuggestBox::setIsSuggestionListOpen(bool open) {
  listOpen_ = open && !suggestions_.empty();
  if (!listOpen_) highlighted_ = -1;
  if (!popup_) return;
  // The list is as wide as the box it hangs from.
  if (listOpen_ && renderSize().width > 0) popupBorder_->setWidth(renderSize().width);
  popup_->setIsOpen(listOpen_);
}

// Rebuilds all rows, since the highlight is painted into a row's background; call it after a
// change of suggestions_ or highlighted_. Row handlers capture the index, which stays right
// because new suggestions replace the rows too.
void AutoSuggestBox::fillRows() {
  if (!rows_) return;
  rows_->children().clear();
  std::weak_ptr<AutoSuggestBox> weak = std::static_pointer_cast<AutoSuggestBox>(shared_from_this());
  for (std::size_t i = 0; i < suggestions_.size(); ++i) {
    auto row = std::make_shared<Border>();
    row->setValue(Border::PaddingProperty(), Thickness{12, 6, 12, 6});
    row->setValue(Border::CornerRadiusProperty(), CornerRadius{4, 4, 4, 4});
    row->setMinHeight(32);
    if (static_cast<std::int32_t>(i) == highlighted_) {
      row->setLayerReference(Border::BackgroundProperty(), ValueLayer::Local, u"ListViewItemBackgroundSelected");
    } else {
      row->setBackground(transparent());
    }
    auto label = std::make_shared<TextBlock>();
    label->setText(suggestions_[i]);
    label->setLayerReference(TextBlock::ForegroundProperty(), ValueLayer::Local, u"TextControlForeground");
    label->setVerticalAlignment(VerticalAlignment::Center);
    row->setChild(label);
    row->addHandler(UIElement::TappedEvent(), [weak, i](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
      args.handled = true;
      if (auto self = weak.lock()) self->chooseSuggestion(i);
    });
    rows_->children().append(row);
  }
}

// suggestionChosen is raised before the text changes, so its handlers still read the old query
// from text(). An index below 0 just clears the highlight.
void AutoSuggestBox::highlight(std::int32_t index) {
  highlighted_ = index;
  fillRows();
  if (index < 0) return;
  AutoSuggestBoxSuggestionChosenEventArgs args{suggestions_[static_cast<std::size_t>(index)]};
  suggestionChosen.invoke(shared_from_this(), args);
  changeText(suggestions_[static_cast<std::size_t>(index)], AutoSuggestionBoxTextChangeReason::SuggestionChosen);
}

void AutoSuggestBox::textBoxKeyDown(KeyRoutedEventArgs& args) {
  if (args.handled) return;
  const auto count = static_cast<std::int32_t>(suggestions_.size());
  switch (args.key) {
    case VirtualKey::Down:
    case VirtualKey::Up: {
      if (!listOpen_ || count == 0) return;
      args.handled = true;
      const bool down = args.key == VirtualKey::Down;
      if (highlighted_ < 0) {
        highlight(down ? 0 : count - 1);
      } else {
        // Both ends wrap: with 3 rows, Up from 0 gives (0 + 3 - 1) % 3 = 2 and Down from 2 gives 3
        // % 3 = 0. Adding count keeps the left side from going negative, where % would yield -1.
        highlight(down ? (highlighted_ + 1) % count : (highlighted_ + count - 1) % count);
      }
      return;
    }
    case VirtualKey::Enter: {
      args.handled = true;
      submitQuery();
      return;
    }
    case VirtualKey::Escape:
      if (!listOpen_) return;
      args.handled = true;
      setIsSuggestionListOpen(false);
      fillRows();
      return;
    default:
      return;
  }
}

void AutoSuggestBox::submitQuery() {
  // The text and the highlighted suggestion are taken first, because closing the list resets
  // highlighted_ to -1. The event comes last, so its handlers find the list closed.
  AutoSuggestBoxQuerySubmittedEventArgs args{text(), std::nullopt};
  if (listOpen_ && highlighted_ >= 0 && highlighted_ < static_cast<std::int32_t>(suggestions_.size())) {
    args.chosenSuggestion = suggestions_[static_cast<std::size_t>(highlighted_)];
  }
  setIsSuggestionListOpen(false);
  fillRows();
  querySubmitted.invoke(shared_from_this(), args);
}

void AutoSuggestBox::chooseSuggestion(std::size_t index) {
  if (index >= suggestions_.size()) return;
  // A copy, so the value survives a suggestionChosen handler that calls setSuggestions.
  const std::u16string chosen = suggestions_[index];
  AutoSuggestBoxSuggestionChosenEventArgs picked{chosen};
  suggestionChosen.invoke(shared_from_this(), picked);
  changeText(chosen, AutoSuggestionBoxTextChangeReason::SuggestionChosen);
  setIsSuggestionListOpen(false);
  fillRows();
  // Both fields are the chosen text. textChanged comes after this event, as the text box reports
  // its change on a later turn.
  AutoSuggestBoxQuerySubmittedEventArgs submitted{chosen, chosen};
  querySubmitted.invoke(shared_from_this(), submitted);
}

}  // namespace murmurquill::platform::winui
