#include "platform/winui/InputControls.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/winui/ElementSupport.h"
#include "platform/winui/FrameworkTemplate.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Style.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualStateManager.h"

namespace murmurquill::platform::winui {
namespace {
const EnumInfo passwordRevealModeEnum{u"PasswordRevealMode", {{u"Peek", 0}, {u"Hidden", 1}, {u"Visible", 2}}};
}  // namespace

MQ_WINUI_PROPERTY(PasswordBox, Password,
                  dpOptions(ValueKind::String, std::u16string()).withChanged(&PasswordBox::passwordChangedCallback))
MQ_WINUI_PROPERTY(PasswordBox, Header, headerOptions<PasswordBox>())
MQ_WINUI_PROPERTY(PasswordBox, PasswordRevealMode,
                  dpOptions(ValueKind::Enum, PasswordRevealMode::Peek).withEnum(&passwordRevealModeEnum))
MQ_WINUI_PROPERTY(PasswordBox, PlaceholderText, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(PasswordBox, SelectionHighlightColor,
                  dpOptions(ValueKind::Object).withObjectType(&Brush::staticType()))
MQ_WINUI_PROPERTY(PasswordBox, MaxLength, dpOptions(ValueKind::Int, std::int32_t{0}))
MQ_WINUI_PROPERTY(ComboBox, Header, headerOptions<ComboBox>())
MQ_WINUI_PROPERTY(ComboBox, SelectedIndex,
                  dpOptions(ValueKind::Int, std::int32_t{-1}).withChanged(&ComboBox::selectedIndexChanged))
MQ_WINUI_PROPERTY(ComboBox, IsEditable, dpOptions(ValueKind::Bool, false).withChanged(&ComboBox::isEditableChanged))
MQ_WINUI_PROPERTY(ComboBox, IsDropDownOpen,
                  dpOptions(ValueKind::Bool, false).withChanged(&ComboBox::isDropDownOpenChanged))
MQ_WINUI_PROPERTY(ComboBox, PlaceholderText, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(ComboBox, TextBoxStyle, dpOptions(ValueKind::Object).withObjectType(&Style::staticType()))
MQ_WINUI_PROPERTY(ComboBox, ItemsPanel, dpOptions(ValueKind::Object).withObjectType(&ItemsPanelTemplate::staticType()))

const TypeInfo& PasswordBox::staticType() noexcept {
  static const TypeInfo t(u"PasswordBox", &Control::staticType(), &makeObject<PasswordBox>,
                          {&PasswordProperty(), &HeaderProperty(), &PasswordRevealModeProperty(),
                           &PlaceholderTextProperty(), &SelectionHighlightColorProperty(), &MaxLengthProperty()});
  return t;
}
PasswordBox::PasswordBox() = default;

void goToPasswordBoxState(Control& c, bool useTransitions);  // Shapes.cpp
void PasswordBox::updateVisualState(bool useTransitions) { goToPasswordBoxState(*this, useTransitions); }

bool PasswordBox::commitEdit(std::u16string newText) {
  setPassword(std::move(newText));
  return true;
}

void showEditedText(Control& box, std::shared_ptr<FrameworkElement>& shown, const Value& text, TextAlignment alignment,
                    TextWrapping wrapping, bool oneLine);  // Shapes.cpp

void PasswordBox::onApplyTemplate() {
  showHeaderPresenter(*this, HeaderProperty());
  showEditedText(*this, shownText_, Value(std::u16string(getValue(PasswordProperty()).text().size(), u'\u25CF')),
                 TextAlignment::Left, TextWrapping::NoWrap, true);
}

void PasswordBox::passwordChangedCallback(DependencyObject& d, const PropertyChangedArgs&) {
  auto& box = static_cast<PasswordBox&>(d);
  box.textReplaced();
  box.onApplyTemplate();
  RoutedEventArgs args;
  args.originalSource = box.shared_from_this();
  box.passwordChanged.invoke(box.shared_from_this(), args);
}

const TypeInfo& ComboBox::staticType() noexcept {
  static const TypeInfo t(
      u"ComboBox", &Control::staticType(), &makeObject<ComboBox>,
      {&HeaderProperty(), &SelectedIndexProperty(), &IsEditableProperty(), &IsDropDownOpenProperty(),
       &PlaceholderTextProperty(), &TextBoxStyleProperty(), &ItemsPanelProperty()});
  return t;
}
ComboBox::ComboBox() = default;

void ComboBox::appendItem(Value item) {
  items_.push_back(std::move(item));
  realizeItems();
  showSelection();
}

std::int32_t ComboBox::selectedIndex() const {
  const auto index = get<std::int32_t>(SelectedIndexProperty());
  return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
}

void ComboBox::clearItems() {
  items_.clear();
  setSelectedIndex(-1);
  realizeItems();
  showSelection();
}

void ComboBox::selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& box = static_cast<ComboBox&>(d);
  RoutedEventArgs args;
  args.originalSource = box.shared_from_this();
  box.showSelection();
  box.selectionChanged.invoke(box.shared_from_this(), args);
}

const TypeInfo& ComboBoxItem::staticType() noexcept {
  static const TypeInfo t(u"ComboBoxItem", &ContentControl::staticType(), &makeObject<ComboBoxItem>, {});
  return t;
}
ComboBoxItem::ComboBoxItem() = default;

const TypeInfo& ItemsPresenter::staticType() noexcept {
  static const TypeInfo t(u"ItemsPresenter", &FrameworkElement::staticType(), &makeObject<ItemsPresenter>, {});
  return t;
}
ItemsPresenter::ItemsPresenter() = default;

void ItemsPresenter::setPanel(const std::shared_ptr<Panel>& panel) {
  if (panel_ == panel) return;
  if (panel_) removeVisualChild(panel_);
  panel_ = panel;
  if (panel_) appendVisualChild(panel_);
}

std::shared_ptr<DependencyObject> ComboBox::containerFromIndex(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= containers_.size()) return nullptr;
  return containers_[static_cast<std::size_t>(index)];
}

void ComboBox::onApplyTemplate() {
  showHeaderPresenter(*this, HeaderProperty());
  if (auto editor = as<TextBox>(getTemplateChild(u"EditableText")))
    if (auto style = get<std::shared_ptr<Style>>(TextBoxStyleProperty())) editor->setStyle(style);
  panel_.reset();
  realizeItems();
  showSelection();
  isEditableChanged(*this, {IsEditableProperty(), Value{}, Value{}});
}

void ComboBox::realizeItems() {
  auto root = templateRoot();
  if (!root) return;
  std::shared_ptr<ItemsPresenter> presenter;
  std::function<void(const std::shared_ptr<UIElement>&)> find = [&](const std::shared_ptr<UIElement>& e) {
    if (presenter) return;
    if (auto p = std::dynamic_pointer_cast<ItemsPresenter>(e)) {
      presenter = p;
      return;
    }
    for (const auto& c : e->visualChildren()) find(c);
  };
  find(root);
  if (!presenter) return;
  if (!panel_) {
    std::shared_ptr<Panel> panel;
    if (auto t = get<std::shared_ptr<ItemsPanelTemplate>>(ItemsPanelProperty()))
      panel = std::dynamic_pointer_cast<Panel>(t->loadContent());
    if (!panel) panel = std::make_shared<StackPanel>();
    panel_ = panel;
    presenter->setPanel(panel_);
  }
  panel_->children().clear();
  containers_.clear();
  std::weak_ptr<ComboBox> weak = std::static_pointer_cast<ComboBox>(shared_from_this());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto container = as<ComboBoxItem>(items_[i].object());
    if (!container) {
      container = std::make_shared<ComboBoxItem>();
      container->setContent(items_[i]);
    }
    // The rows' height as the default style gives it: an item the page sized itself (a 12 px
    // separator) keeps its own.
    container->setLayerValue(FrameworkElement::MinHeightProperty(), ValueLayer::DefaultStyle, 32.0);
    const auto index = static_cast<std::int32_t>(i);
    container->addHandler(UIElement::TappedEvent(),
                          [weak, index](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
                            if (auto box = weak.lock()) {
                              box->setSelectedIndex(index);
                              box->setIsDropDownOpen(false);
                              args.handled = true;
                            }
                          });
    containers_.push_back(container);
    panel_->children().append(container);
  }
}

void ComboBox::showSelection() {
  auto presenter = as<ContentPresenter>(getTemplateChild(u"ContentPresenter"));
  const auto i = selectedIndex();
  Value shown;
  if (i >= 0 && static_cast<std::size_t>(i) < items_.size()) {
    shown = items_[static_cast<std::size_t>(i)];
    if (auto item = as<ComboBoxItem>(shown.object())) shown = item->content();
    if (as<UIElement>(shown.object())) shown = Value{};  // an element stays in its container
  }
  if (presenter) presenter->setContent(shown);
  if (auto editor = as<TextBox>(getTemplateChild(u"EditableText"))) editor->setText(shown.get<std::u16string>());
  if (auto placeholder = as<TextBlock>(getTemplateChild(u"PlaceholderTextBlock")))
    placeholder->setVisibility(i < 0 && !isEditable() ? Visibility::Visible : Visibility::Collapsed);
}

void ComboBox::isEditableChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& box = static_cast<ComboBox&>(d);
  const bool editable = box.isEditable();
  if (auto editor = as<UIElement>(box.getTemplateChild(u"EditableText")))
    editor->setVisibility(editable ? Visibility::Visible : Visibility::Collapsed);
  if (auto presenter = as<UIElement>(box.getTemplateChild(u"ContentPresenter")))
    presenter->setVisibility(editable ? Visibility::Collapsed : Visibility::Visible);
  box.showSelection();
}

void ComboBox::isDropDownOpenChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& box = static_cast<ComboBox&>(d);
  auto popup = as<Popup>(box.getTemplateChild(u"Popup"));
  const bool open = args.newValue.get<bool>();
  if (open) box.updateLayout();  // the box's size places the list
  if (popup) {
    if (open) {
      // The platform opens the list below the box; corrections are added to this offset.
      popup->setValue(Popup::VerticalOffsetProperty(), box.actualHeight());
      // The list is at least as wide as the box; a width given to the border still wins.
      if (auto list = as<FrameworkElement>(box.getTemplateChild(u"ScrollViewer")))
        list->setMinWidth(std::max(0.0, box.actualWidth() - 2));
    }
    popup->setIsOpen(open);
  }
  box.updateVisualState(true);
  if (open) {
    box.updateLayout();
    box.dropDownOpened.invoke(box.shared_from_this());
  } else {
    box.dropDownClosed.invoke(box.shared_from_this());
  }
}

void ComboBox::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  if (&event != &UIElement::PointerReleasedEvent() || !isEnabled() || args.handled) return;
  // A release over the box itself (not over one of its items) toggles the drop-down.
  for (auto e = as<UIElement>(args.originalSource); e; e = e->visualParent())
    if (std::dynamic_pointer_cast<ComboBoxItem>(e)) return;
  setIsDropDownOpen(!isDropDownOpen());
}

void ComboBox::updateVisualState(bool useTransitions) {
  VisualStateManager::goToState(*this, isEnabled() ? u"Normal" : u"Disabled", useTransitions);
}

}  // namespace murmurquill::platform::winui
