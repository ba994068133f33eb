// The main window with the history and dictionary pages drawn to PNG files (scripts/render): the
// signed-in main view of a real window whose pages are fed by scripted services, in the light,
// dark and high-contrast themes at scales 1 and 2, each picture checked by the page checker.
//
//   main-window-history-*            days of recordings, one of them expanded to its full text
//   main-window-history-feedback-*   the feedback dialog of a recording open
//   main-window-history-empty-*      a search that finds nothing
//   main-window-dictionary-*         entries of the dictionary with its banner
//   main-window-dictionary-editor-*  the entry editor open on a learned correction
//   main-window-dictionary-appearance-*  the page built in the system's theme, shown in the
//                                    appearance the user chose for the window (dark and light)
//
//   mq_recording_pages_render <folder>
//
// The strings come from the application's English catalogue, the pictures and icons from the
// assets folder beside the program.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "Views/Dictionary/DictionaryView.h"
#include "platform/winui/Application.h"
#include "Views/Dictionary/DictionaryViewTestSupport.h"
#include "Views/History/HistoryView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/RootWindow/Main/render/SignedInMainWindow.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/TextEditing.h"

namespace mq = murmurquill;
using namespace std::chrono_literals;

namespace {

// 2026-03-10T15:30:00Z.
constexpr std::int64_t nowMs = 1773156600000;

mq::HistoryItem entry(std::string id, std::u16string text, std::int64_t secondsAgo) {
  auto item = mq::hometest::historyEntry(id, std::move(text), (nowMs / 1000 - secondsAgo) * 10'000'000);
  item.audioId = "audio-" + id;
  item.serverEntryId = 100 + static_cast<std::int64_t>(id.size());
  item.metadata["raw_transcription"] = mq::platform::utf16ToUtf8(item.text).value_or("");
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  return mq::winUI::runPageRenderProgram(
      argc, argv, {.program = "mq_recording_pages_render", .nowMs = nowMs}, [](mq::winUI::PageRenderSession& session) {
        const auto& strings = session.strings();
        auto& queue = session.queue();
        mq::hometest::DeletingHistoryStore history;
        mq::hometest::FakeMutations mutations;
        mq::hometest::FakeRetryService retry;
        mq::hometest::FakeDictationState dictation;
        mq::hometest::FakeTextInjection text;
        mq::WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
        auto edited = entry("edited",
                            u"Move the design review to Thursday afternoon and ask Sam to bring the printed "
                            u"layouts, the budget sheet and the list of open questions from the last meeting.",
                            600);
        edited.metadata["edit_original_text"] =
            "Move the design review to Thursday and ask Sam for the layouts, the budget sheet and the questions "
            "we did not get to last time, so we can close them before the launch.";
        history.setEntries({entry("a", u"Send the quarterly figures to Priya before the review on Friday.", 300),
                            edited, entry("b", u"Book the train for the workshop in Leeds.", 3600),
                            entry("c", u"Draft a short thank-you note for the support team.", 86400 + 200),
                            entry("d", u"Call the dentist about moving the appointment.", 3 * 86400)});

        mq::dictionaryviewtest::ScriptedSession dictionary;
        dictionary.current.loaded = true;
        auto learned = mq::dictionaryviewtest::entry(3, "mapping", u"murmur quill", u"MurmurQuill", "learned");
        learned.learnFrom =
            R"({"originalText":"I dictate my notes with murmur quill every day","correctedText":"I dictate my notes with MurmurQuill every day"})";
        dictionary.current.entries = {mq::dictionaryviewtest::entry(1, "mapping", u"cube control", u"kubectl"),
                                      mq::dictionaryviewtest::entry(2, "word", u"", u"Priya"), learned,
                                      mq::dictionaryviewtest::entry(4, "word", u"", u"Leeds")};
        mq::DispatcherQueueSerialExecutor executor(session.controller().dispatcherQueue());

        mq::MainView::PageFactories pages;
        pages.history = [&](std::weak_ptr<mq::IMainPageModel> weak) {
          return mq::HistoryView::create(
              mq::HistoryViewModel::create({history, mutations, retry, dictation, text, strings, languages, nullptr},
                                           executor),
              [weak] {
                if (auto main = weak.lock()) main->closeHistoryRecording();
              });
        };
        const auto makeDictionary = [&](std::shared_ptr<mq::winUI::MessageToast> toast) {
          return mq::DictionaryView::create(mq::DictionaryViewModel::create(dictionary, strings, executor),
                                            std::move(toast));
        };
        pages.dictionary = makeDictionary;
        mq::SignedInMainWindow main(session, std::move(pages));

        main.model->openHistoryRecording("audio-a");
        queue.runUntilIdle();
        queue.advanceBy(2500ms);  // the reveal highlight has gone
        auto* historyPage = main.main->historyPage();
        if (!historyPage) throw std::runtime_error("the history page did not open");
        main.window->xamlRoot()->updateLayout();
        queue.runUntilIdle();
        if (auto* rows = historyPage->presentation("edited")) {
          if (const auto* row = rows->rowView("edited")) row->showMore->invoke();
        }
        queue.runUntilIdle();
        session.drawEveryTheme(*main.window, "main-window-history");
        mq::drawBelowMinimumSize(session, *main.window, "main-window-history");

        historyPage->viewModel()->openFeedback("b");
        queue.runUntilIdle();
        queue.advanceBy(300ms);
        session.drawEveryTheme(*main.window, "main-window-history-feedback");
        historyPage->viewModel()->closeFeedback(historyPage->viewModel()->state().feedback->dialogId);
        queue.runUntilIdle();
        queue.advanceBy(300ms);
        queue.runUntilIdle();

        historyPage->searchBox()->setText(u"nothing like this");
        queue.runUntilIdle();
        session.drawEveryTheme(*main.window, "main-window-history-empty");

        main.model->closeHistoryRecording();
        main.model->selectTab(mq::MainTab::Dictionary);
        queue.runUntilIdle();
        if (!main.main->dictionaryPage()) throw std::runtime_error("the dictionary page did not open");
        session.drawEveryTheme(*main.window, "main-window-dictionary");
        mq::drawBelowMinimumSize(session, *main.window, "main-window-dictionary");

        main.main->dictionaryPage()->viewModel()->openEditor(3, false);
        queue.runUntilIdle();
        queue.advanceBy(300ms);
        session.drawEveryTheme(*main.window, "main-window-dictionary-editor");

        // As the running application shows it: the user's appearance is the window content's own
        // theme, against the system's, and the page is built when its tab is first chosen.
        struct Appearance {
          mq::platform::winui::ApplicationTheme system;
          mq::platform::winui::ElementTheme chosen;
        };
        for (const Appearance appearance :
             {Appearance{mq::platform::winui::ApplicationTheme::Light, mq::platform::winui::ElementTheme::Dark},
              Appearance{mq::platform::winui::ApplicationTheme::Dark, mq::platform::winui::ElementTheme::Light}}) {
          session.application().setRequestedTheme(appearance.system);
          mq::MainView::PageFactories chosenPages;
          chosenPages.dictionary = makeDictionary;
          mq::SignedInMainWindow chosen(session, std::move(chosenPages));
          auto content = std::dynamic_pointer_cast<mq::platform::winui::FrameworkElement>(chosen.window->content());
          if (!content) throw std::runtime_error("the main window has no content");
          content->setRequestedTheme(appearance.chosen);
          queue.runUntilIdle();
          chosen.model->selectTab(mq::MainTab::Dictionary);
          queue.runUntilIdle();
          for (double scale : {1.0, 2.0}) {
            chosen.window->xamlRoot()->setRasterizationScale(scale);
            chosen.window->xamlRoot()->updateLayout();
            queue.runUntilIdle();
            session.report().draw(*chosen.window->xamlRoot(), "main-window-dictionary-appearance", scale);
          }
        }
        session.application().setRequestedTheme(mq::platform::winui::ApplicationTheme::Light);
        queue.runUntilIdle();
      });
}
