/*
 * Draws the history page's state as one flat column of text blocks and buttons. `create`
 * subscribes to the model and draws once; after that each delivered state goes through `render`,
 * which empties the column and fills it again, while a click goes back to the model through a weak
 * pointer to the page. `close` ends both directions, and the destructor runs it if nobody has.
 */
#include "Views/History/NativeHistoryValidationView.h"

#include <utility>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

using Click = const std::shared_ptr<winui::Object>&;

std::shared_ptr<winui::TextBlock> wrapped(const std::u16string& text) {
  auto block = std::make_shared<winui::TextBlock>(text);
  block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  return block;
}

}  // namespace

std::shared_ptr<NativeHistoryValidationView> NativeHistoryValidationView::create(
    std::shared_ptr<IHistoryPageModel> model) {
  // The constructor is private, so `std::make_shared` cannot reach it. A shared owner must exist
  // before the next steps, because the observer registration and `render` both take weak pointers
  // to the page.
  std::shared_ptr<NativeHistoryValidationView> page(new NativeHistoryValidationView());
  page->root_->setSpacing(8);
  page->viewModel_ = std::move(model);
  page->connection_ = page->viewModel_->addObserver(std::weak_ptr<IHistoryUiStateObserver>(page));
  page->render(page->viewModel_->state());
  return page;
}

NativeHistoryValidationView::NativeHistoryValidationView() : root_(std::make_shared<winui::StackPanel>()) {}

NativeHistoryValidationView::~NativeHistoryValidationView() {
  if (!render_.isClosed()) close();
}

void NativeHistoryValidationView::render(const HistoryUiState& state) {
  if (render_.isClosed()) return;
  ++renders_;
  auto scope = render_.rendering();
  auto& children = root_->children();
  children.clear();
  // The column is drawn anew: the handlers of the buttons it drops go with them.
  columnHandlers_.clear();
  auto title = std::make_shared<winui::TextBlock>(state.title);
  title->setValue(winui::TextBlock::FontSizeProperty(), 24.0);
  children.append(title);
  std::weak_ptr<NativeHistoryValidationView> weak = weak_from_this();
  // The click handler copies `weak` and `call`, since it runs after this render's locals are gone.
  // The weak pointer keeps a button from owning the page that owns it.
  const auto onClick = [&](winui::Button& button, auto call) {
    columnHandlers_.push_back(
        button.click.addRevocable(render_.handler<Click, winui::RoutedEventArgs&>([weak, call](Click, winui::RoutedEventArgs&) {
          if (auto page = weak.lock(); page && page->viewModel_) call(*page->viewModel_);
        })));
  };
  if (state.loadFailed) {
    children.append(wrapped(state.loadFailedText));
    auto retry = std::make_shared<winui::Button>();
    retry->setContent(state.retryLoad.label);
    retry->setIsEnabled(state.retryLoad.enabled);
    onClick(*retry, [](IHistoryPageModel& model) { model.reload(); });
    children.append(retry);
  }
  for (const auto& day : state.days) {
    auto header = std::make_shared<winui::Button>();
    header->setContent(day.title);
    const std::string dayKey = day.dayKey;
    onClick(*header, [dayKey](IHistoryPageModel& model) { model.toggleDay(dayKey); });
    children.append(header);
    if (!day.expanded) continue;
    for (const auto& row : day.rows) {
      auto text = wrapped(row.bodyText);
      winUI::setAccessibleName(*text, row.accessibleText);
      children.append(text);
      // The serial is stored only when the row is really drawn. A reveal for an entry whose day is
      // collapsed therefore stays pending until a render shows the row. Once serial 4 is stored,
      // further renders with serial 4 leave the scroll position alone.
      if (state.revealSerial != lastRevealSerial_ && row.entryId == state.revealEntryId) {
        lastRevealSerial_ = state.revealSerial;
        winui::startBringIntoView(*text);
      }
      const std::string id = row.entryId;
      const auto action = [&](const ActionUiState& a, auto call) {
        if (!a.visible) return;
        auto button = std::make_shared<winui::Button>();
        button->setContent(a.label);
        button->setIsEnabled(a.enabled);
        winUI::setAccessibleName(*button, a.accessibleName);
        onClick(*button, call);
        children.append(button);
      };
      action(row.recoverAction, [id](IHistoryPageModel& model) { model.retryEntry(id); });
      action(row.copyAction, [id](IHistoryPageModel& model) { model.copyEntry(id); });
    }
  }
}

void NativeHistoryValidationView::close() {
  if (render_.isClosed()) return;
  // Closing the scope first makes a nested `close` or `render` return at once. The connection goes
  // before the model closes, so that closing it no longer reaches this page.
  render_.close();
  connection_.reset();
  if (viewModel_) viewModel_->close();
  viewModel_.reset();
  root_->children().clear();
  columnHandlers_.clear();
}

}  // namespace murmurquill
