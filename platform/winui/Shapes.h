#pragma once
// Shapes, images and icons, and the attached-property owners for automation and tooltips.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/Control.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/FrameworkElement.h"
#include "platform/winui/Media.h"
#include "platform/winui/PathGeometry.h"
#include "platform/winui/TextEditing.h"

namespace murmurquill::platform::winui {

class Shape : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& FillProperty();
  static const DependencyProperty& StrokeProperty();
  static const DependencyProperty& StrokeThicknessProperty();
  std::shared_ptr<Brush> fill() const { return get<std::shared_ptr<Brush>>(FillProperty()); }
  std::shared_ptr<Brush> stroke() const { return get<std::shared_ptr<Brush>>(StrokeProperty()); }
  // A shape takes hits where it has a fill.
  bool hitTestsOwnBox() const override { return fill() != nullptr; }

 protected:
  Shape();
  // A shape asks for no room of its own: its Width and Height size it.
  Size measureOverride(Size) override { return {}; }
  ShapePaint paint() const;
};

class Ellipse : public Shape {
 public:
  MQ_WINUI_TYPE()
  Ellipse();
  void draw(DrawingContext& context) const override;
};

class Rectangle : public Shape {
 public:
  MQ_WINUI_TYPE()
  Rectangle();
  static const DependencyProperty& RadiusXProperty();
  static const DependencyProperty& RadiusYProperty();
  void draw(DrawingContext& context) const override;
};

// Path data is kept as its markup text ("M0,0 L10,0 L5,4 Z"). `geometry` is that text parsed,
// read by layout for the size and by the renderer for the outline.
class Path : public Shape {
 public:
  MQ_WINUI_TYPE()
  Path();
  static const DependencyProperty& DataProperty();
  // Parsed again only when the data text changed since the last call.
  const PathGeometry& geometry() const;
  void draw(DrawingContext& context) const override;

 protected:
  // The outline's extent.
  Size measureOverride(Size available) override;

 private:
  mutable std::u16string parsedData_;
  mutable PathGeometry geometry_;
};

class Image : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  Image();
  static const DependencyProperty& SourceProperty();
  static const DependencyProperty& StretchProperty();
  // Left, top, right and bottom insets (layout units) that cut the picture into nine parts: with
  // Stretch Fill the corners keep their size, the top and bottom edges stretch sideways only, the
  // left and right edges up and down only, and the centre both ways (where two corners would
  // overlap, all four shrink by one factor). All zero: the picture stretches whole.
  static const DependencyProperty& NineGridProperty();
  std::shared_ptr<ImageSource> source() const { return get<std::shared_ptr<ImageSource>>(SourceProperty()); }
  void setSource(std::shared_ptr<ImageSource> s) { setValue(SourceProperty(), std::move(s)); }
  Thickness nineGrid() const { return get<Thickness>(NineGridProperty()); }
  void setNineGrid(Thickness insets) { setValue(NineGridProperty(), insets); }
  // The size, in layout units, that the NineGrid insets measure the picture at. On the platform a
  // picture's pixel is a layout unit, and an empty size says just that; but our bitmaps carry no
  // resolution of their own, so a picture made at another resolution than the one it was designed
  // for gives its design size here, and its insets are cut at its actual pixel size in proportion.
  Size nineGridDesignSize() const noexcept { return nineGridDesignSize_; }
  void setNineGridDesignSize(Size size);

  // The picture fitted by Stretch (or by the nine-grid): a decoded SVG source, else the packaged
  // SVG file decoded at the drawn size, or a packaged PNG file. The whole box takes hits.
  void draw(DrawingContext& context) const override;
  bool hitTestsOwnBox() const override { return true; }

 protected:
  // A decoded picture's natural size, shrunk (never grown) to fit what is available.
  Size measureOverride(Size available) override;

 private:
  bool drawsNineGrid() const;
  Size nineGridDesignSize_{};
};

class IconElement : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& ForegroundProperty();
  std::shared_ptr<Brush> foreground() const { return get<std::shared_ptr<Brush>>(ForegroundProperty()); }
  void setForeground(std::shared_ptr<Brush> b) { setValue(ForegroundProperty(), std::move(b)); }
  bool hitTestsOwnBox() const override { return true; }

 protected:
  IconElement();
  // An icon is sized by its Width and Height.
  Size measureOverride(Size) override { return {}; }
};

class ImageIcon : public IconElement {
 public:
  MQ_WINUI_TYPE()
  ImageIcon();
  static const DependencyProperty& SourceProperty();
  std::shared_ptr<ImageSource> source() const { return get<std::shared_ptr<ImageSource>>(SourceProperty()); }
  void setSource(std::shared_ptr<ImageSource> s) { setValue(SourceProperty(), std::move(s)); }
  // A decoded SVG source stretched over the icon's box; a bitmap fitted into it.
  void draw(DrawingContext& context) const override;
};

// The ring's template draws its arc with the Path "Arc", whose figure the ring fits to its size
// (a quarter circle inside the track) at every size change.
class ProgressRing : public Control {
 public:
  MQ_WINUI_TYPE()
  ProgressRing();
  static const DependencyProperty& IsActiveProperty();
  bool isActive() const { return get<bool>(IsActiveProperty()); }
  void setIsActive(bool v) { setValue(IsActiveProperty(), v); }

 protected:
  void onApplyTemplate() override { fitArc(renderSize()); }

 private:
  void fitArc(Size size);
};

// The bar's template shows the filled share of Minimum..Maximum in the first of the two columns
// of its Grid "ProgressBarRoot" (the rest in the second); an indeterminate bar shows the track.
class ProgressBar : public Control {
 public:
  MQ_WINUI_TYPE()
  ProgressBar();
  static const DependencyProperty& ValueProperty();
  static const DependencyProperty& MinimumProperty();
  static const DependencyProperty& MaximumProperty();
  static const DependencyProperty& IsIndeterminateProperty();
  double value() const { return get<double>(ValueProperty()); }
  void setValue(double v) { DependencyObject::setValue(ValueProperty(), v); }
  using DependencyObject::setValue;
  // The filled share, 0 to 1.
  double filledFraction() const;

 protected:
  void onApplyTemplate() override { showValue(); }

 private:
  static void rangeChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void showValue();
};

// Text controls go to the "CommonStates" states Disabled, Focused or Normal of their template
// as they are enabled and focused. Editing (typing, caret, selection, paste) is TextEditing.h.
// The text shows in a text block inside the template's "ContentElement" (aligned as TextAlignment
// says); the "PlaceholderTextContentPresenter" shows only while the text is empty.
//
// BeforeTextChanging comes before a user's edit is stored (NewText is the text it would give;
// Cancel refuses it whole). TextChanged follows every change of Text, by code or by an edit, as
// work queued on the box's dispatcher queue (as the platform raises it after the change); a
// handler reads the text as it is when the event runs.
struct TextBoxBeforeTextChangingEventArgs {
  std::u16string newText;
  bool cancel = false;
};
struct TextChangedEventArgs : RoutedEventArgs {};

// The on-screen keyboard a box asks for (InputScopeNameValue): Default 0, Number 29.
enum class InputScopeNameValue : std::int32_t { Default = 0, Url = 1, EmailSmtpAddress = 5, Number = 29, Search = 50 };
class InputScopeName : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  InputScopeName() = default;
  explicit InputScopeName(InputScopeNameValue v) : value_(v) {}
  InputScopeNameValue nameValue() const noexcept { return value_; }
  void setNameValue(InputScopeNameValue v) noexcept { value_ = v; }

 private:
  InputScopeNameValue value_ = InputScopeNameValue::Default;
};
class InputScope : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  InputScope() = default;
  std::vector<std::shared_ptr<InputScopeName>>& names() noexcept { return names_; }
  const std::vector<std::shared_ptr<InputScopeName>>& names() const noexcept { return names_; }

 private:
  std::vector<std::shared_ptr<InputScopeName>> names_;
};

struct TextCompositionEventArgs {
  std::u16string text;  // what the input method committed (empty when it starts)
};

class TextBox : public Control, public EditableText {
 public:
  MQ_WINUI_TYPE()
  TextBox();
  static const DependencyProperty& TextProperty();
  static const DependencyProperty& PlaceholderTextProperty();
  static const DependencyProperty& IsReadOnlyProperty();
  static const DependencyProperty& AcceptsReturnProperty();
  static const DependencyProperty& TextWrappingProperty();
  static const DependencyProperty& TextAlignmentProperty();
  static const DependencyProperty& SelectionHighlightColorProperty();
  static const DependencyProperty& HeaderProperty();
  static const DependencyProperty& MaxLengthProperty();
  static const DependencyProperty& InputScopeProperty();
  std::u16string text() const { return get<std::u16string>(TextProperty()); }
  void setText(std::u16string t) { setValue(TextProperty(), std::move(t)); }
  Value header() const { return getValue(HeaderProperty()); }
  void setHeader(Value v) { setValue(HeaderProperty(), std::move(v)); }
  std::int32_t maxLength() const { return get<std::int32_t>(MaxLengthProperty()); }
  void setMaxLength(std::int32_t v) { setValue(MaxLengthProperty(), v); }
  std::shared_ptr<InputScope> inputScope() const { return get<std::shared_ptr<InputScope>>(InputScopeProperty()); }
  void setInputScope(std::shared_ptr<InputScope> s) { setValue(InputScopeProperty(), std::move(s)); }

  // An input method's composition, driven by the keyboard host: from `beginComposition` the
  // half-typed text stands in the box at the caret (each `updateComposition` replaces it, raises
  // TextCompositionChanged and TextChanged, as the system's box does), and `endComposition` puts
  // what was committed in its place (nothing for a cancelled composition) as a typed edit
  // (BeforeTextChanging, MaxLength). A box that takes no edits composes nothing.
  void beginComposition();
  void updateComposition(std::u16string_view preedit);
  void endComposition(std::u16string_view committed);
  bool isComposing() const noexcept { return composing_; }
  // The caret's box as last laid out (no width, a line high), in the box's own coordinates:
  // where an input method puts its candidates. Nothing before the box was laid out.
  std::optional<Rect> caretBounds() const;
  // A one-line box (no line breaks taken, no wrapping) scrolls its text sideways, by pixels, so
  // that the caret shows: after typing, a paste, the caret keys, a click and a selection dragged
  // past its edges (its text block's firstShownUnit and shownShift). A press and a drag put the
  // caret where the text is drawn, scrolled as it is. While the button is held with the pointer
  // past the left or right edge, the selection goes on growing that way on a timer of the
  // queue's clock (`dragScrollInterval`), by more clusters a tick the farther the pointer is
  // (one more every `dragScrollStep` pixels, up to `dragScrollMostClusters`), until the
  // pointer comes back, the button is released, the capture is lost or the text ends; the timer
  // runs only then.
  static constexpr std::chrono::milliseconds dragScrollInterval{50};
  static constexpr double dragScrollStep = 16;
  static constexpr std::int32_t dragScrollMostClusters = 8;

  Event<const std::shared_ptr<Object>&, TextBoxBeforeTextChangingEventArgs&> beforeTextChanging;
  Event<const std::shared_ptr<Object>&, TextChangedEventArgs&> textChanged;
  // The caret or the selection moved (by code or by the user), raised at once.
  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> selectionChanged;
  Event<const std::shared_ptr<Object>&, TextCompositionEventArgs&> textCompositionStarted;
  // The half-typed text changed (`text`: the whole of it as it stands now).
  Event<const std::shared_ptr<Object>&, TextCompositionEventArgs&> textCompositionChanged;
  Event<const std::shared_ptr<Object>&, TextCompositionEventArgs&> textCompositionEnded;

 protected:
  void selectionMoved() override;
  void updateVisualState(bool useTransitions) override;
  void onFocusStateChanged() override { updateVisualState(true); }
  // A press puts the caret under the pointer (Shift: extends the selection), a drag extends it.
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  Value::SharedText editedText() const override { return getValue(TextProperty()).sharedText(); }
  bool commitEdit(std::u16string newText) override;
  bool takesEdits() const override;
  std::int32_t maxLengthForEdits() const override { return maxLength(); }
  void onApplyTemplate() override;

 private:
  static void textChangedCallback(DependencyObject& d, const PropertyChangedArgs& args);
  static void shownLookChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void replaceComposition(std::u16string_view text);
  // The caret position a pointer at `at` (the shown text block's coordinates) points at; past
  // the shown text's left or right edge, the position one cluster beyond it, so a drag moved on
  // past an edge scrolls the text on.
  std::int32_t caretPositionUnder(Point at) const;
  // How far past the shown text's left (< 0) or right (> 0) edge `at` lies; 0 inside.
  double pastShownEdge(Point at) const;
  // One tick of a drag held past an edge; stops the timer when there is nothing left to do.
  void dragScrollTick();
  void stopDragScroll();
  DispatcherQueueTimer dragScroll_;
  double dragPast_ = 0;                          // where the held pointer last was, as pastShownEdge says
  std::shared_ptr<FrameworkElement> shownText_;  // the text block inside "ContentElement"
  bool selecting_ = false;                       // a press is down in the box and drags the selection
  bool composing_ = false;
  std::int32_t compositionStart_ = 0;   // where the half-typed text begins
  std::int32_t compositionLength_ = 0;  // its length in UTF-16 units
};

class TextDocument;
struct TextControlPasteEventArgs {
  bool handled = false;
};

// Rich text: a box over a text document (RichText.h). Typing, Back, Delete, the caret keys and
// paste edit the document's selection; every change of the document raises TextChanged once on
// the dispatcher queue (changes that follow each other before it runs share one event). Paste
// raises Paste first; a handler that sets Handled takes it over. An input method's composition
// is driven by the keyboard host (`beginComposition`, `endComposition`).
class RichEditBox : public Control, public EditableText {
 public:
  MQ_WINUI_TYPE()
  RichEditBox();
  ~RichEditBox() override;
  static const DependencyProperty& PlaceholderTextProperty();
  static const DependencyProperty& IsReadOnlyProperty();
  static const DependencyProperty& AcceptsReturnProperty();
  static const DependencyProperty& TextWrappingProperty();
  static const DependencyProperty& SelectionHighlightColorProperty();

  const std::shared_ptr<TextDocument>& document() const noexcept { return document_; }
  void beginComposition();
  void updateComposition(std::u16string_view preedit);
  void endComposition(std::u16string_view committed);
  bool isComposing() const noexcept { return composing_; }

  bool receiveCharacters(std::u16string_view typed) override;
  bool editingKey(VirtualKey key, bool shift) override;
  bool pasteFromClipboard() override;

  Event<const std::shared_ptr<Object>&, TextChangedEventArgs&> textChanged;
  Event<const std::shared_ptr<Object>&, TextCompositionEventArgs&> textCompositionStarted;
  Event<const std::shared_ptr<Object>&, TextCompositionEventArgs&> textCompositionChanged;
  Event<const std::shared_ptr<Object>&, TextCompositionEventArgs&> textCompositionEnded;
  Event<const std::shared_ptr<Object>&, TextControlPasteEventArgs&> paste;

 protected:
  void updateVisualState(bool useTransitions) override;
  void onFocusStateChanged() override { updateVisualState(true); }
  void onApplyTemplate() override;
  Value::SharedText editedText() const override;
  bool commitEdit(std::u16string) override { return false; }
  bool takesEdits() const override;

 private:
  void documentChanged();
  void showDocument();
  std::shared_ptr<TextDocument> document_;
  std::shared_ptr<FrameworkElement> shown_;
  bool changePending_ = false;
  bool composing_ = false;
  std::int32_t compositionStart_ = 0;   // where the half-typed text begins in the document
  std::int32_t compositionLength_ = 0;  // the document positions it takes
};

// Attached-property owners.
struct AutomationProperties {
  static const TypeInfo& staticType() noexcept;
  static const DependencyProperty& NameProperty();
  static const DependencyProperty& HelpTextProperty();
  static const DependencyProperty& ItemStatusProperty();
  static const DependencyProperty& LiveSettingProperty();
  static const DependencyProperty& AccessibilityViewProperty();
  static std::u16string getName(const DependencyObject& e) { return e.get<std::u16string>(NameProperty()); }
  static void setName(DependencyObject& e, std::u16string v) { e.setValue(NameProperty(), std::move(v)); }
};

// ToolTipService.ToolTip arms the element for hover tooltips (ToolTip.h).
struct ToolTipService {
  static const TypeInfo& staticType() noexcept;
  static const DependencyProperty& ToolTipProperty();
  // How long the pointer rests on an element before its tooltip opens.
  static ::murmurquill::platform::winui::TimeSpan initialShowDelay();
  static void toolTipChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static const DependencyProperty& PlacementProperty();
  static Value getToolTip(const DependencyObject& e) { return e.getValue(ToolTipProperty()); }
  static void setToolTip(DependencyObject& e, Value v) { e.setValue(ToolTipProperty(), std::move(v)); }
};

}  // namespace murmurquill::platform::winui
