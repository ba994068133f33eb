// The preset editor, the way the page submits a tone change and hears its answer, the prompt's
// variable chips, and the confirmation that deletes a preset.

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/KitComboBox.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "Views/Tone/PromptVariables.h"
#include "Views/Tone/ToneView.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/WrapPanel.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonepage::fillPlaceholders;
using tonepage::spacedStack;
using tonepage::themedText;

using tonepage::narrow;
using tonepage::newCustomPresetId;
using tonepage::widen;

// Stacks a semibold-style label line over a control and returns the pair as one form field. The
// control itself goes into the stack, so edit keeps using its own pointer to read and change it
// after the form is built.
std::shared_ptr<winui::StackPanel> section(std::u16string_view label,
                                           const std::shared_ptr<winui::FrameworkElement>& control, double spacing) {
  auto stack = spacedStack(spacing);
  stack->children().append(themedText(label, 14, true));
  stack->children().append(control);
  return stack;
}

// One entry of a model picker. The value is what a preset stores and what pickerValue reads back;
// the label is only shown.
struct PickerOption {
  std::string value;
  std::u16string label;
};

// Rebuilds the picker from the options and selects the one whose value equals current. With the
// options "auto" and "none" and a current "m7", nothing matches, so "m7" is added as a third item
// and index 2 is selected. Should two options share a value, the later one is selected, because
// the loop goes on after a match.
void fillPicker(winui::ComboBox& picker, const std::vector<PickerOption>& options, const std::string& current) {
  picker.clearItems();
  std::int32_t chosen = -1;
  std::int32_t index = 0;
  for (const auto& option : options) {
    auto item = std::make_shared<winui::ComboBoxItem>();
    item->setContent(option.label);
    // The value travels in the tag, so two models with the same label still give different answers
    // in pickerValue.
    item->setTag(widen(option.value));
    picker.appendItem(std::static_pointer_cast<winui::Object>(item));
    if (option.value == current) chosen = index;
    ++index;
  }
  if (chosen < 0 && !current.empty()) {
    // A model the service no longer lists stays selectable, so saving sends it back unchanged.
    auto item = std::make_shared<winui::ComboBoxItem>();
    item->setContent(widen(current));
    item->setTag(widen(current));
    picker.appendItem(std::static_pointer_cast<winui::Object>(item));
    // After the loop, index equals the number of options appended, which is the position of the
    // extra item just added.
    chosen = index;
  }
  // When current is empty nothing matched and no item was added, so chosen is still -1 and the
  // first option is taken. Both callers put "auto" first, so a preset without a model reads as
  // "auto" once its picker is filled.
  picker.setSelectedIndex(std::max(chosen, 0));
}

// Reads the selected item's tag. The fallback covers a picker with no items, which is its state
// until the model lists arrive: a save made before then sends the fallback instead of an empty
// model.
std::string pickerValue(const winui::ComboBox& picker, const std::string& fallback) {
  const auto index = picker.selectedIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= picker.items().size()) return fallback;
  auto item = picker.items()[static_cast<std::size_t>(index)].get<std::shared_ptr<winui::ComboBoxItem>>();
  if (!item) return fallback;
  const winui::Value tag = item->tag();
  if (!tag.holds<std::u16string>()) return fallback;
  return narrow(tag.get<std::u16string>());
}

bool dialogFlag(const winui::ContentDialog& dialog, const winui::DependencyProperty& property) {
  return dialog.get<bool>(property);
}

// Carries a callback's one answer to the UI thread. When the callback is destroyed without having
// been called (the session dropped the change), the answer "none" is delivered instead, so whoever
// waits for it is never left waiting.
template <class T>
class AnswerCarrier {
 public:
  using Deliver = std::function<void(std::optional<T>)>;
  AnswerCarrier(winui::DispatcherQueue queue, Deliver deliver)
      : queue_(std::move(queue)), deliver_(std::move(deliver)) {}
  // Runs when the last copy of the callback lets go of the shared carrier. If answer was called
  // before, the flag is already set and nothing more is posted.
  ~AnswerCarrier() {
    if (!answered_.exchange(true)) post(std::nullopt);
  }
  // Each carrier stands for exactly one answer. A copy would bring its own flag and its own
  // destructor, and could deliver a second answer to the same waiter.
  AnswerCarrier(const AnswerCarrier&) = delete;
  AnswerCarrier& operator=(const AnswerCarrier&) = delete;
  // The first call wins. The exchange sets the flag and returns its old value in one step, so of
  // two competing calls only one sees false and posts; later answers are ignored.
  void answer(std::optional<T> value) {
    if (!answered_.exchange(true)) post(std::move(value));
  }

 private:
  void post(std::optional<T> value) {
    // Without a queue there is no thread to deliver on, so the answer is dropped.
    if (!queue_) return;
    // The destructor calls this too, and destructors are noexcept by default: an exception that
    // got out here would end the process.
    try {
      // The task takes its own copy of deliver and does not refer to the carrier, which may be
      // destroyed before the queue gets to the task.
      queue_.tryEnqueue([deliver = deliver_, value = std::move(value)]() mutable { deliver(std::move(value)); });
    } catch (...) {
      // A queue that is shutting down takes nothing; the page is gone with it.
    }
  }
  winui::DispatcherQueue queue_;
  Deliver deliver_;
  // Atomic so that the answer may come from another thread than the one that destroys the
  // callback.
  std::atomic<bool> answered_{false};
};

}  // namespace

// Wraps next so that it runs on the page's queue, and only while the page is open, the model is
// available and the dialog generation is the one seen here. Otherwise next is not called at all,
// unlike in submit, where the answer still has a dialog to free. The view is held weakly, so a
// pending read does not keep the page alive. Callers that mean to outdate earlier reads must raise
// dialogGeneration_ before calling this, as evidence does.
template <class T>
std::function<void(std::optional<T>)> ToneView::completion(std::function<void(std::optional<T>)> next) {
  std::weak_ptr<ToneView> weak = weak_from_this();
  const std::uint64_t generation = dialogGeneration_;
  auto carrier =
      std::make_shared<AnswerCarrier<T>>(queue_, [weak, generation, next = std::move(next)](std::optional<T> value) {
        auto view = weak.lock();
        if (!view || view->render_.isClosed() || !view->model_->isAvailable() || view->dialogGeneration_ != generation) {
          return;
        }
        next(std::move(value));
      });
  return [carrier](std::optional<T> value) { carrier->answer(std::move(value)); };
}

// The answers the page's other dialogs wait for (their files use the same carrier).
template std::function<void(std::optional<std::vector<tonepage::ToneTextExample>>)> ToneView::completion(
    std::function<void(std::optional<std::vector<tonepage::ToneTextExample>>)>);
// The template's body lives in this source file, so an answer type used from another one needs an
// instantiation here. ToneModels gets its own from the call in loadModels.
template std::function<void(std::optional<tonepage::ToneShareResult>)> ToneView::completion(
    std::function<void(std::optional<tonepage::ToneShareResult>)>);

// Sends one change and locks the dialog until the answer comes. Success runs done and hides the
// dialog; failure shows the generic error, unlocks the dialog and leaves the entered text as it
// is. The button handlers that lead here cancel their click, so it is this answer, not the click,
// that closes the dialog.
void ToneView::submit(tonepage::ToneChange change, std::function<void()> done) {
  dialogBusy_ = true;
  if (dialog_) dialog_->setIsEnabled(false);
  std::weak_ptr<ToneView> weak = weak_from_this();
  const std::uint64_t generation = dialogGeneration_;
  // The answer frees the dialog whatever it is, as long as it is the same dialog: a change the
  // session dropped, or one answered after the session went away, must not leave a modal dialog
  // that can no longer be closed.
  auto carrier = std::make_shared<AnswerCarrier<bool>>(
      queue_, [weak, generation, done = std::move(done)](std::optional<bool> result) {
        auto view = weak.lock();
        if (!view || view->render_.isClosed() || view->dialogGeneration_ != generation) return;
        view->dialogBusy_ = false;
        // A missing answer counts as failure, and so does a success that arrives after the model
        // became unavailable: optional(true) with isAvailable() false gives false, and the error
        // line shows.
        const bool succeeded = result.value_or(false) && view->model_->isAvailable();
        if (succeeded) {
          // Has to run before hide: confirmDelete's closed handler reads the flag that done sets,
          // and would otherwise open the editor again for a preset just deleted.
          if (done) done();
          if (view->dialog_) view->dialog_->hide();
          return;
        }
        if (view->dialogError_) {
          view->dialogError_->setText(view->text("Common_ErrorGeneric"));
          view->dialogError_->setVisibility(winui::Visibility::Visible);
        }
        if (view->dialog_) view->dialog_->setIsEnabled(true);
      });
  // The change now owns the carrier through its callback. If the change is thrown away without
  // calling it, the carrier's destructor answers "none", which ends in the failure branch above.
  change.completion = [carrier](bool ok) { carrier->answer(ok); };
  model_->submit(std::move(change));
}

// Starts from a copy of the opened preset and overwrites only what the editor has fields for, so
// the id and the in-use flag carry over. Names and prompts come back as typed; trimming is left to
// the save handler. With no editor fields the opened preset is returned unchanged.
tonepage::TonePreset ToneView::currentPreset(const tonepage::TonePreset& opened) const {
  tonepage::TonePreset preset = opened;
  if (!editor_.name) return preset;
  preset.name = narrow(editor_.name->text());
  preset.prompt = narrow(editor_.prompt->text());
  // While the pickers are still empty these fallbacks decide the result. For a preset opened with
  // both models empty, recognition becomes "auto" and post-processing stays empty.
  preset.sttModel = pickerValue(*editor_.recognition, opened.sttModel.empty() ? "auto" : opened.sttModel);
  preset.postprocessModel = pickerValue(*editor_.postprocess, opened.postprocessModel);
  return preset;
}

// Builds the editor form, wires its buttons, shows the dialog and then asks for the model lists. A
// call is ignored while another dialog is open or a change is waiting for its answer. When given,
// the example is shown above the fields for reading only.
void ToneView::edit(tonepage::ToneApp app, tonepage::TonePreset preset, bool isNew,
                    std::optional<tonepage::ToneTextExample> example) {
  if (render_.isClosed() || dialog_ || dialogBusy_) return;
  // The id is made once per opening and kept in the opened preset below, so pressing Create again
  // after a failed attempt sends the same id, not a second one.
  if (isNew && preset.id.empty()) {
    preset.id = newCustomPresetId();
    preset.inUse = true;
  }
  const std::u16string autoLabel = text("Tone_Auto");
  const std::u16string noneLabel = text("Tone_None");

  Editor controls;
  auto form = spacedStack(12);
  // About the confirmation layout's 540 pixels less the dialog's padding: the fields fill the dialog.
  form->setWidth(488);
  if (example) {
    form->children().append(themedText(widen(app.name), 14));
    form->children().append(themedText(text("Tone_Raw"), 12, true));
    form->children().append(themedText(widen(example->before), 14));
    form->children().append(themedText(text("Tone_Polished"), 12, true));
    form->children().append(themedText(widen(example->after), 14));
  }
  controls.name = winUI::textBox(text("Tone_Name"), text("Tone_Name"), {});
  controls.name->setText(widen(preset.name));
  controls.name->setHeight(32);
  controls.name->setWidth(std::numeric_limits<double>::quiet_NaN());  // the form's width, not the kit's fixed one
  controls.name->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  form->children().append(section(text("Tone_Name"), controls.name, 8));

  controls.prompt = winUI::textBox(text("Tone_Prompt"), text("Tone_Prompt"), {.multiline = true});
  controls.prompt->setText(widen(preset.prompt));
  controls.prompt->setHeight(88);
  controls.prompt->setWidth(std::numeric_limits<double>::quiet_NaN());
  controls.prompt->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  form->children().append(
      section(text("Tone_Prompt"), tonepage::promptWithVariables(handlers_, controls.prompt, app.placeholders), 12));
  if (!app.placeholders.empty()) {
    auto chips = tonepage::variableChips(handlers_, controls.prompt, app.placeholders);
    // The editor record keeps the chip buttons next to the fields; it stays empty for an app
    // without placeholders.
    controls.variables = chips.buttons;
    form->children().append(chips.panel);
  }

  // Makes a disabled picker without items. Its placeholder text stands in for the selection until
  // loadModels fills the list and enables it.
  const auto picker = [&](const char* key, const std::u16string& shown) {
    auto box = winUI::comboBox(text(key), winUI::ControlSize::regular, winUI::ComboBoxItemsLayout::Default, 0);
    box->setValue(winui::ComboBox::PlaceholderTextProperty(), shown);
    box->setHeight(32);
    box->setWidth(std::numeric_limits<double>::quiet_NaN());
    box->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    box->setIsEnabled(false);
    return box;
  };
  // These texts are shown before any model names are known: an empty model reads as the automatic
  // label, and only post-processing has a label for "none". Any other value appears as its raw id
  // until the lists bring the name.
  const std::u16string recognitionShown =
      preset.sttModel.empty() || preset.sttModel == "auto" ? autoLabel : widen(preset.sttModel);
  const std::u16string postprocessShown = preset.postprocessModel.empty()     ? autoLabel
                                          : preset.postprocessModel == "none" ? noneLabel
                                                                              : widen(preset.postprocessModel);
  controls.recognition = picker("Tone_Recognition", recognitionShown);
  form->children().append(section(text("Tone_Recognition"), controls.recognition, 8));
  controls.postprocess = picker("Tone_Postprocess", postprocessShown);
  form->children().append(section(text("Tone_Postprocess"), controls.postprocess, 8));

  // Two separate error places: this row, with its Retry button, is for a failed read of the model
  // lists, while errorLine below is for a failed save.
  auto modelErrorText = themedText(text("Common_ErrorGeneric"), 12, true);
  modelErrorText->setVerticalAlignment(winui::VerticalAlignment::Center);
  controls.modelRetry = winUI::plainButton(text("Common_Retry"), {});
  controls.modelError = tonepage::twoColumnRow(modelErrorText, controls.modelRetry);
  controls.modelError->setVisibility(winui::Visibility::Collapsed);
  form->children().append(controls.modelError);
  auto errorLine = themedText(u"", 14, true);
  errorLine->setVisibility(winui::Visibility::Collapsed);
  form->children().append(errorLine);

  winUI::DialogOptions options;
  options.confirmationLayout = true;
  std::u16string secondary;
  // The button roles depend on isNew. For a new preset the primary button creates. For an existing
  // one the primary button deletes and the secondary saves, so everything below that concerns
  // saving must choose its button by isNew.
  if (isNew) {
    options.primaryKind = winUI::ButtonKind::primary;
    options.defaultButton = winui::ContentDialogButton::Primary;
  } else {
    options.primaryKind = winUI::ButtonKind::destructive;
    options.secondaryKind = winUI::ButtonKind::primary;
    secondary = text("Common_Save");
    options.secondaryText = secondary;
    options.defaultButton = winui::ContentDialogButton::Secondary;
  }
  auto dialog = winUI::contentDialog(root_->xamlRoot(), text(isNew ? "Tone_New" : "Tone_Edit"), u"",
                                     text(isNew ? "Tone_Create" : "Tone_Delete"), text("Common_Cancel"), options);
  auto scroller = winui::XamlReader::load<winui::ScrollViewer>(
      u"<ScrollViewer xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"HorizontalScrollBarVisibility=\"Disabled\"/>");
  // A form taller than this scrolls inside the dialog instead of stretching it.
  scroller->setMaxHeight(520);
  scroller->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  dialog->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  scroller->setContent(form);
  dialog->setContent(scroller);

  // The button that saves, Create or Save, is usable only while the name has something left after
  // trimming; a name of three spaces keeps it disabled. It is set here by hand because the name
  // was filled in before the handler below was attached.
  const auto& confirming = isNew ? winui::ContentDialog::IsPrimaryButtonEnabledProperty()
                                 : winui::ContentDialog::IsSecondaryButtonEnabledProperty();
  dialog->setValue(confirming, !tonepage::trimmedUtf8(controls.name->text()).empty());

  std::weak_ptr<ToneView> weak = weak_from_this();
  // The handlers compare nothing with this copy; it is the base on which currentPreset lays the
  // fields' contents when a button is clicked.
  const tonepage::TonePreset opened = preset;
  // The handler reaches the dialog and the field through the view, and does nothing while a change
  // is pending.
  handlers_.on(*controls.name, controls.name->textChanged, [weak, isNew](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
    auto view = weak.lock();
    if (!view || !view->dialog_ || view->dialogBusy_ || !view->editor_.name) return;
    const auto& button = isNew ? winui::ContentDialog::IsPrimaryButtonEnabledProperty()
                               : winui::ContentDialog::IsSecondaryButtonEnabledProperty();
    view->dialog_->setValue(button, !tonepage::trimmedUtf8(view->editor_.name->text()).empty());
  });
  auto save = [weak, app, opened, isNew](const std::shared_ptr<winui::Object>&,
                                         winui::ContentDialogButtonClickEventArgs& args) {
    // Cancelled before any early return, so no click on this button closes the dialog by itself,
    // not even one made while busy. submit hides it once the change has succeeded.
    args.cancel = true;
    auto view = weak.lock();
    if (!view || view->dialogBusy_ || !view->editor_.name) return;
    tonepage::TonePreset current = view->currentPreset(opened);
    // Name and prompt are trimmed only on the way out: " Mail " is sent as "Mail", while the field
    // keeps what was typed.
    current.name = tonepage::trimmedUtf8(view->editor_.name->text());
    current.prompt = tonepage::trimmedUtf8(view->editor_.prompt->text());
    if (current.name.empty()) return;
    view->submit(
        tonepage::ToneChange{
            isNew ? tonepage::ToneChangeKind::create : tonepage::ToneChangeKind::update, app.id, current, {}},
        {});
  };
  if (isNew) {
    handlers_.on(*dialog, dialog->primaryButtonClick, save);
  } else {
    // Delete does not submit anything. It passes the current, possibly unsaved field contents on,
    // so that cancelling the confirmation can bring them back.
    handlers_.on(*dialog, dialog->secondaryButtonClick, save);
    handlers_.on(*dialog, dialog->primaryButtonClick, 
        [weak, app, opened](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
          args.cancel = true;
          auto view = weak.lock();
          if (!view || view->dialogBusy_) return;
          view->openDeleteConfirmation(app, view->currentPreset(opened));
        });
  }
  // Retry passes the same opened preset as the first read, so the pickers end up selecting that
  // preset's models.
  handlers_.on(*controls.modelRetry, controls.modelRetry->click, [weak, opened](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->loadModels(opened);
    });
  });

  showDialog(dialog);
  dialogError_ = errorLine;
  // loadModels and the handlers find the controls through editor_, so the move has to come before
  // the call below; without modelError in place loadModels would return without reading anything.
  editor_ = std::move(controls);
  loadModels(opened);
}

// Reads the model lists and fills both pickers. The answer holds the controls weakly, so one that
// arrives after the editor is gone neither keeps them alive nor touches them.
void ToneView::loadModels(const tonepage::TonePreset& opened) {
  std::weak_ptr<winui::Grid> errorRow = editor_.modelError;
  if (!errorRow.lock()) return;
  editor_.modelError->setVisibility(winui::Visibility::Collapsed);
  std::weak_ptr<ToneView> weak = weak_from_this();
  const std::u16string autoLabel = text("Tone_Auto");
  const std::u16string noneLabel = text("Tone_None");
  auto recognition = std::weak_ptr<winui::ComboBox>(editor_.recognition);
  auto postprocess = std::weak_ptr<winui::ComboBox>(editor_.postprocess);
  model_->readModels(completion<tonepage::ToneModels>(
      [errorRow, recognition, postprocess, opened, autoLabel, noneLabel](std::optional<tonepage::ToneModels> models) {
        auto row = errorRow.lock();
        auto first = recognition.lock();
        auto second = postprocess.lock();
        if (!row || !first || !second) return;
        // On a failed read the pickers stay empty and disabled, and pickerValue falls back to the
        // opened preset's models, so name and prompt can still be saved.
        if (!models) {
          row->setVisibility(winui::Visibility::Visible);
          return;
        }
        std::vector<PickerOption> transcription{{"auto", autoLabel}};
        for (const auto& model : models->transcriptionModels) transcription.push_back({model.id, widen(model.name)});
        fillPicker(*first, transcription, opened.sttModel.empty() ? "auto" : opened.sttModel);
        // "auto" must stay first, since fillPicker selects index 0 for an empty model. A stored
        // "none" selects index 1, and a stored model id is looked for after these two.
        std::vector<PickerOption> processing{{"auto", autoLabel}, {"none", noneLabel}};
        for (const auto& model : models->postprocessModels) processing.push_back({model.id, widen(model.name)});
        fillPicker(*second, processing, opened.postprocessModel);
        first->setIsEnabled(true);
        second->setIsEnabled(true);
      }));
}

namespace {

// Whether `element` is `ancestor` or lies inside it.
bool within(const std::shared_ptr<winui::UIElement>& element, const winui::UIElement& ancestor) {
  // Walks up the visual parents and compares by identity; a null element gives false.
  for (auto e = element; e; e = e->visualParent()) {
    if (e.get() == &ancestor) return true;
  }
  return false;
}

// A picture of the editor as it stands, over the dialogs' smoke, for the moment between the
// editor closing and the confirmation opening; null when no open popup holds the editor.
std::shared_ptr<winui::Popup> frozenPicture(winui::ContentDialog& editor) {
  auto root = editor.xamlRoot();
  if (!root) return nullptr;
  std::shared_ptr<winui::UIElement> holder;
  // Looks for the open popup whose child has the editor somewhere beneath it. Children without a
  // size are passed over, as there is nothing to draw.
  for (const auto& popup : winui::openPopupsForXamlRoot(*root)) {
    auto child = popup->child();
    if (!child || child->renderSize().width <= 0 || child->renderSize().height <= 0) continue;
    if (within(std::static_pointer_cast<winui::UIElement>(editor.shared_from_this()), *child)) {
      holder = child;
      break;
    }
  }
  if (!holder) return nullptr;
  auto picture = std::make_shared<winui::Image>();
  // Rendered with the root's rasterization scale, while the image below is sized in the holder's
  // layout units, so the picture covers the same area as the original.
  picture->setSource(winui::renderElementToBitmap(*holder, {root->rasterizationScale()}));
  picture->setWidth(holder->renderSize().width);
  picture->setHeight(holder->renderSize().height);
  auto grid = std::make_shared<winui::Grid>();
  // The grid spans the whole window area and carries the smoke brush, so the page behind stays
  // dimmed around the picture. If the brush is not found, the grid just has no background.
  grid->setWidth(root->size().width);
  grid->setHeight(root->size().height);
  if (auto smoke = editor.findResource(u"ContentDialogSmokeFill")) {
    grid->setBackground(smoke->get<std::shared_ptr<winui::Brush>>());
  }
  grid->children().append(picture);
  auto popup = std::make_shared<winui::Popup>();
  popup->setXamlRoot(root);
  // The picture takes no input, so clicks are not caught by it. The popup is returned closed; the
  // caller opens it.
  popup->setIsHitTestVisible(false);
  popup->setChild(grid);
  return popup;
}

}  // namespace

// Replaces the editor with the delete confirmation. The primary button's enabled flag doubles as
// the guard: the first call switches it off, so a second click finds it false and returns.
void ToneView::openDeleteConfirmation(tonepage::ToneApp app, tonepage::TonePreset preset) {
  auto editorDialog = dialog_;
  if (!editorDialog || !dialogFlag(*editorDialog, winui::ContentDialog::IsPrimaryButtonEnabledProperty())) return;
  editorDialog->setIsPrimaryButtonEnabled(false);
  editorDialog->setIsSecondaryButtonEnabled(false);
  // Without a picture the switch goes on; the page only shows the gap between the dialogs.
  std::shared_ptr<winui::Popup> frozen;
  try {
    frozen = frozenPicture(*editorDialog);
  } catch (...) {
    frozen.reset();  // no picture: the switch goes on without one
  }
  // Checked again after the picture was made: the switch goes on only if this editor is still the
  // page's dialog and no change is waiting.
  if (render_.isClosed() || dialog_ != editorDialog || dialogBusy_) return;
  // The page keeps the picture alive from here on; the closed handler below holds it only weakly.
  frozenEditor_ = frozen;
  // confirmDelete does nothing while dialog_ is set, so this step counts on the editor being gone
  // when it runs. The picture opens first, to be in place before the confirmation appears.
  transition([app = std::move(app), preset = std::move(preset), frozen](ToneView& view) {
    if (frozen) frozen->setIsOpen(true);
    view.confirmDelete(app, preset, true);
    if (!frozen) return;
    // The picture goes with the confirmation, however it ends.
    if (!view.dialog_) {
      frozen->setIsOpen(false);
      view.frozenEditor_.reset();
      return;
    }
    // Both are weak so that the handler keeps neither picture nor page alive. It clears
    // frozenEditor_ only if that still is this picture, and leaves a later one alone.
    std::weak_ptr<winui::Popup> weakFrozen = frozen;
    std::weak_ptr<ToneView> weakView = view.weak_from_this();
    view.handlers_.on(*view.dialog_, view.dialog_->closed, 
        [weakFrozen, weakView](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
          if (auto shown = weakFrozen.lock()) shown->setIsOpen(false);
          // The picture (a bitmap of the whole dialog layer) is not kept past its moment.
          if (auto page = weakView.lock(); page && page->frozenEditor_ == weakFrozen.lock())
            page->frozenEditor_.reset();
        });
  });
}

// Asks before deleting. With reopenEditor, closing the confirmation without a deletion leads back
// to the editor, filled with the preset passed in.
void ToneView::confirmDelete(tonepage::ToneApp app, tonepage::TonePreset preset, bool reopenEditor) {
  if (render_.isClosed() || dialog_ || dialogBusy_) return;
  auto body = spacedStack(8);
  body->children().append(themedText(fillPlaceholders(text("Tone_DeleteBody"), widen(app.name), u""), 14));
  auto errorLine = themedText(u"", 14);
  errorLine->setVisibility(winui::Visibility::Collapsed);
  body->children().append(errorLine);

  winUI::DialogOptions options;
  options.primaryKind = winUI::ButtonKind::destructive;
  options.defaultButton = winui::ContentDialogButton::Primary;
  options.confirmationLayout = true;
  auto dialog =
      winUI::contentDialog(root_->xamlRoot(), fillPlaceholders(text("Notes_DeleteNamedTitle"), widen(preset.name), u""),
                           u"", text("Tone_Delete"), text("Common_Cancel"), options);
  dialog->setContent(body);

  // Shared by the two handlers below, which run after this method has returned. It turns true only
  // when submit reports success, so a failed deletion followed by Cancel still counts as not
  // deleted.
  auto deleted = std::make_shared<bool>(false);
  std::weak_ptr<ToneView> weak = weak_from_this();
  handlers_.on(*dialog, dialog->primaryButtonClick, [weak, app, preset, deleted](const std::shared_ptr<winui::Object>&,
                                                              winui::ContentDialogButtonClickEventArgs& args) {
    // Keeps the confirmation open while the deletion is under way, so a failure can be shown in
    // it.
    args.cancel = true;
    auto view = weak.lock();
    if (!view || view->dialogBusy_) return;
    view->submit(tonepage::ToneChange{tonepage::ToneChangeKind::remove, app.id, preset, {}},
                 [deleted] { *deleted = true; });
  });
  handlers_.on(*dialog, dialog->closed, [weak, app, preset, deleted, reopenEditor](const std::shared_ptr<winui::Object>&,
                                                                const winui::ContentDialogClosedEventArgs&) {
    auto view = weak.lock();
    if (!reopenEditor || *deleted || !view || view->render_.isClosed()) return;
    // edit refuses to open while dialog_ is set, so it is called from a later turn of the queue
    // and not from inside the closed event. The conditions are checked anew there, as the page may
    // have closed meanwhile.
    view->queue_.tryEnqueue([weak, app, preset] {
      auto page = weak.lock();
      // The preset carries the unsaved edits: after renaming "Mail" to "Work", pressing Delete and
      // then Cancel, the editor shows "Work" again.
      if (page && !page->render_.isClosed() && page->model_->isAvailable()) page->edit(app, preset, false, std::nullopt);
    });
  });
  showDialog(dialog);
  // submit writes its failure into dialogError_, so it must point to the line inside this dialog.
  dialogError_ = errorLine;
}

}  // namespace murmurquill
