#pragma once
// For the end-to-end tests of a whole dictation: the speech-to-text stand-in over TLS in its
// recognising mode, listening for a small grammar of phrases espeak-ng speaks clearly enough, and
// reached through the application's own host setting. Make it before the application starts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "App/Composition/SignedInApplicationTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill::testing {

// The phrases the tests speak.
inline constexpr std::string_view dictationPhrases = R"(#JSGF V1.0;
grammar phrases;
public <phrase> = open the window | close the door | turn on the light | call my mother | delete this file;
)";

// The same phrases and the spoken edit commands the stand-in applies to a selection.
inline constexpr std::string_view editCommandPhrases = R"(#JSGF V1.0;
grammar commands;
public <phrase> = open the window | close the door | turn on the light | call my mother | delete this file |
                  make it upper case | make it lower case | delete it;
)";

class RecognisingSpeechToText {
 public:
  explicit RecognisingSpeechToText(const std::filesystem::path& stateFolder,
                                   std::string_view grammar = dictationPhrases)
      : stt_(options(authority_)), host_(stateFolder, "MURMURQUILL_STT_HOST", stt_.server().port(), authority_) {
    stt_.setRecogniser(standins::makeGrammarRecogniser(std::string(grammar)));
    EXPECT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  }
  standins::SpeechToTextStandin& operator*() noexcept { return stt_; }
  standins::SpeechToTextStandin* operator->() noexcept { return &stt_; }
  const standins::TestCertificateAuthority& authority() const noexcept { return authority_; }

 private:
  static standins::SpeechToTextStandin::Options options(const standins::TestCertificateAuthority& authority) {
    standins::SpeechToTextStandin::Options o;
    o.authority = &authority;
    return o;
  }
  standins::TestCertificateAuthority authority_;
  standins::SpeechToTextStandin stt_;
  ScopedStandinHost host_;
};

}  // namespace murmurquill::testing
