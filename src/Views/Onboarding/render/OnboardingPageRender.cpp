// The onboarding page drawn to PNG files (scripts/render): each of its steps, and the languages
// step with the add-language dialog open (also with a query typed, and one that finds nothing), over the real
// onboarding controller and view model with scripted hotkeys and dictation, in the light, dark and high-contrast themes
// at scales 1 and 2, each picture checked by the page checker; and the welcome screen before sign-in.
//
//   mq_onboarding_page_render <folder>
//
// The strings come from the application's English catalogue, the icons from the assets folder
// beside the program.

#include <functional>
#include <memory>

#include "ViewModels/Onboarding/OnboardingViewModelTestSupport.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"
#include "Views/Welcome/WelcomeView.h"
#include "platform/webview/WebViewPage.h"
#include "platform/winui/AutoSuggestBox.h"
#include "platform/winui/Panels.h"

namespace mq = murmurquill;
namespace winui = mq::platform::winui;

namespace {

struct Scene {
  const char* name;
  std::function<void(mq::testing::OnboardingPageRig&)> prepare;
  // What the user then does on the page itself.
  std::function<void(mq::OnboardingView&)> onPage = {};
};

// Pictures hold no browser: the wrapper document loads at once and reports its page ready (and
// the summary complete), so each animation's area is drawn as the web view's frame.
class ReadyAnimationPage final : public mq::platform::webview::IWebViewPage {
 public:
  void load(std::shared_ptr<mq::platform::webview::WebPageContext> context) override {
    context->completeNavigation(true);
    if (context->uri() != u"about:blank") return;
    context->postMessageFrom(u"about:blank", u"\"ready\"");
    const auto& document = context->documentText();
    if (document && document->find(u"onboarding-complete.html") != std::u16string::npos) {
      context->postMessageFrom(u"about:blank", u"\"complete\"");
    }
  }
};

void confirmShortcut(mq::testing::OnboardingPageRig& rig) {
  rig.controller->selectHotkey(mq::RecordingShortcut{{mq::testing::rightAltInput}});
  rig.settle();
}

}  // namespace

int main(int argc, char** argv) {
  return mq::winUI::runPageRenderProgram(
      argc, argv, {.program = "mq_onboarding_page_render", .nowMs = {}}, [](mq::winUI::PageRenderSession& session) {
        mq::platform::webview::setWebViewPageFactory(
            [](const std::u16string&) { return std::make_shared<ReadyAnimationPage>(); });
        const auto& strings = session.strings();
        auto& queue = session.queue();
        // The entry pictures, read once as the root window does, here in place so every picture
        // shows them.
        auto artwork = std::make_shared<mq::entryVisuals::EntryArtwork>();
        mq::entryVisuals::loadArtwork(artwork, {}, {}, [](std::function<void()> work) { work(); });
        queue.runUntilIdle();
        const Scene scenes[] = {
            {"main-window-onboarding-shortcut", [](auto&) {}},
            {"main-window-onboarding-shortcut-held",
             [](auto& rig) {
               rig.hotkeys.key(mq::testing::rightAltInput, true);
               rig.settle();
             }},
            {"main-window-onboarding-languages", confirmShortcut},
            {"main-window-onboarding-add-language",
             [](auto& rig) {
               confirmShortcut(rig);
               rig.model->openLanguageDialog();
               rig.model->chooseDialogLanguage("fr");
               rig.settle();
             }},
            {"main-window-onboarding-add-language-search",
             [](auto& rig) {
               confirmShortcut(rig);
               rig.model->openLanguageDialog();
               rig.model->chooseDialogLanguage("fr");
               rig.settle();
             },
             [](mq::OnboardingView& view) {
               if (auto search = view.parts().languageSearch) search->setText(u"an");
             }},
            {"main-window-onboarding-add-language-no-match",
             [](auto& rig) {
               confirmShortcut(rig);
               rig.model->openLanguageDialog();
               rig.settle();
             },
             [](mq::OnboardingView& view) {
               if (auto search = view.parts().languageSearch) search->setText(u"zz");
             }},
            {"main-window-onboarding-dictation",
             [](auto& rig) {
               confirmShortcut(rig);
               rig.controller->advance(1);
               rig.settle();
             }},
            {"main-window-onboarding-dictation-success",
             [](auto& rig) {
               confirmShortcut(rig);
               rig.controller->advance(1);
               rig.settle();
             },
             [](mq::OnboardingView& view) {
               // The practice text as dictated and the success badge, from a scripted record.
               auto done = view.currentState();
               done.practiceSucceeded = true;
               done.practiceText = u"Hi Sam, I'm running ten minutes late.";
               ++done.practiceRevision;
               view.onOnboardingUiStateChanged(done);
             }},
            {"main-window-onboarding-editing",
             [](auto& rig) {
               confirmShortcut(rig);
               rig.controller->advance(1);
               rig.controller->finishDictationPractice("hello");
               rig.settle();
             }},
            {"main-window-onboarding-complete",
             [](auto& rig) {
               rig.walkToCompletion();
               rig.settle();
             }},
        };
        for (const auto& scene : scenes) {
          mq::testing::OnboardingPageRig rig;
          rig.create();
          rig.signIn("user_a");
          rig.makeModel("en-US", mq::testing::onboardingCatalogue(), &strings);
          auto host = std::make_shared<winui::Grid>();
          auto window = session.openWindow(host);
          auto view = mq::OnboardingView::create(rig.model, artwork);
          host->children().append(view->root());
          queue.runUntilIdle();
          scene.prepare(rig);
          rig.settle();
          queue.runUntilIdle();
          if (scene.onPage) {
            scene.onPage(*view);
            rig.settle();
            queue.runUntilIdle();
          }
          session.drawEveryTheme(*window, scene.name);
          view->close();
          queue.runUntilIdle();
          queue.advanceBy(winui::TimeSpan{10'000'000});
          window->close();
          queue.runUntilIdle();
        }
        // The welcome screen before sign-in, which shares the entry pages' look.
        auto welcome = mq::WelcomeView::create(
            {u"Murmur Quill", strings.localize("Welcome_IllustrationAccessibleName"),
             strings.localize("Common_Continue")},
            [](std::uint64_t) {}, 1);
        auto window = session.openWindow(welcome->root());
        queue.runUntilIdle();
        session.drawEveryTheme(*window, "main-window-welcome");
        welcome->close();
        window->close();
        queue.runUntilIdle();
      });
}
