/*
 * Tests the boxes both ways they can be answered: from a script, where nothing is shown, and on
 * screen, where a button is tapped or the box dismissed. Since `messageBox` blocks its caller, the
 * presentation test asks from a second thread while the test's own thread waits for the box,
 * inspects it, answers it and joins.
 */
#include "platform/winmsg/MessageBoxes.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

TEST(MessageBoxScript, AnswersEachBoxInTurnAndRecordsWhatWasAsked) {
  ScopedMessageBoxScript script({idRetry, idCancel});
  EXPECT_EQ(messageBox(u"Try again?", u"Murmur Quill", mbIconError | mbRetryCancel), idRetry);
  EXPECT_EQ(messageBox(u"Again?", u"Murmur Quill", mbRetryCancel), idCancel);
  EXPECT_EQ(messageBox(u"Once more?", u"Murmur Quill", mbOk), 0) << "no answers left: as a box that failed";
  // The third request is listed although it got no answer: two answers, three records.
  EXPECT_EQ(script.shown(),
            (std::vector<MessageBoxRequest>{{u"Try again?", u"Murmur Quill", mbIconError | mbRetryCancel},
                                            {u"Again?", u"Murmur Quill", mbRetryCancel},
                                            {u"Once more?", u"Murmur Quill", mbOk}}));
  EXPECT_TRUE(openMessageBoxes().empty()) << "a scripted box is never shown";
}

TEST(MessageBoxButtonTexts, FollowTheInterfaceLanguage) {
  EXPECT_EQ(messageBoxButtonTexts("pt-BR").retry, u"Tentar novamente");
  EXPECT_EQ(messageBoxButtonTexts("pt-BR").cancel, u"Cancelar");
  EXPECT_EQ(messageBoxButtonTexts("zh-Hans").retry, u"\u91CD\u8BD5");
  // A language without texts of its own gets the English ones, and so does the empty tag below.
  EXPECT_EQ(messageBoxButtonTexts("fr-FR").retry, u"Retry");
  EXPECT_EQ(messageBoxButtonTexts("").ok, u"OK");
}

// The box on screen, answered by a tap on its button as a person answers it.
TEST(MessageBoxPresentation, TheChosenButtonIsTheAnswer) {
  // Set before any box opens, because the cases name their buttons by the Portuguese texts.
  sysinfo::ScopedSystemIdentityOverride language({.uiLanguages = std::vector<std::string>{"pt-BR"}});
  struct Case {
    const char* what;
    std::uint32_t type;
    std::u16string press;  // empty: the box is dismissed
    int answer;
  };
  const Case cases[] = {
      {"Retry", mbIconError | mbRetryCancel, u"Tentar novamente", idRetry},
      {"Cancel", mbIconError | mbRetryCancel, u"Cancelar", idCancel},
      {"dismissed with Cancel", mbRetryCancel, u"", idCancel},
      {"OK", mbIconError | mbOk, u"OK", idOk},
      {"dismissed without Cancel", mbOk, u"", idOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No answer of `messageBox` is -1, so a value never written cannot pass for one.
    int answer = -1;
    std::thread asking([&] { answer = messageBox(u"O Murmur Quill n\u00E3o conseguiu.", u"Murmur Quill", c.type); });
    // These calls give no `abandoned` condition, so a dismissal sent before the box is up could
    // miss it and leave the join waiting.
    ASSERT_TRUE(waitForOpenMessageBoxes(1, 60s));
    EXPECT_EQ(openMessageBoxes(),
              (std::vector<MessageBoxRequest>{{u"O Murmur Quill n\u00E3o conseguiu.", u"Murmur Quill", c.type}}));
    if (c.press.empty()) {
      dismissMessageBoxes();
    } else {
      // A text that matches no button leaves the box open, so the next press still finds it.
      EXPECT_FALSE(pressMessageBoxButton(u"Retry")) << "no such button in this language";
      EXPECT_TRUE(pressMessageBoxButton(c.press));
    }
    // `answer` is written by the other thread; only the join makes it ready to read.
    asking.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(openMessageBoxes().empty()) << "the answered box is gone";
  }
  // A caller that gave up before its box was up (a stop racing the box) is not left waiting.
  EXPECT_EQ(messageBox(u"Too late?", u"Murmur Quill", mbRetryCancel, [] { return true; }), idCancel);
  EXPECT_EQ(messageBox(u"Yes or no?", u"Murmur Quill", 0x4), 0) << "a type it does not show";
  EXPECT_FALSE(pressMessageBoxButton(u"OK")) << "no box open";
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
