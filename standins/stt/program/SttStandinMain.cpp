// Serves the speech-to-text stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_stt_standin --state-dir <folder> [--tls] [--token <accepted token>]... [--text <transcript>]
//                       [--grammar <JSGF file>] [--dictation-records <file>]
// With --dictation-records every dictation it answers is recorded for its token's account in that
// file, written whole and atomically after each (DictationRecords.h), for the backend stand-in
// to count; a record that cannot be written is told on the standard error.
// Every dictation is answered with the fixed transcript (default "Hello from the stand-in."), or in
// recognising mode with what the recogniser heard. With --tls it answers wss for the loopback
// names and the production and test API hosts and writes the test authority's certificate to
// "ca.pem" in the state folder. Each stream that ends is told on the standard output as one line:
// stream audio_id=<id> ogg_bytes=<n> pages=<n> decoded_ms=<ms> recognised="<text>"

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(
      argc, argv, "mq_stt_standin",
      "usage: mq_stt_standin --state-dir <folder> [--tls] [--token <accepted token>]... [--text <transcript>]\n"
      "         [--grammar <JSGF file>] [--dictation-records <file>]\n",
      {{"--tls"}, {"--token", true}, {"--text", true}, {"--grammar", true}, {"--dictation-records", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  const bool tls = arguments.has("--tls");
  std::vector<std::string> tokens = arguments.values("--token");
  const std::optional<std::string> text = arguments.value("--text");
  const std::optional<std::string> grammarFile = arguments.value("--grammar");
  try {
    SpeechToTextStandin::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    SpeechToTextStandin standin(options);
    for (auto& token : tokens) standin.acceptToken(std::move(token));
    if (text) {
      SttStreamScript script;
      script.text = *text;
      standin.setDefaultScript(script);
    }
    if (const auto records = arguments.value("--dictation-records")) {
      standin.recordDictationsIn(std::make_shared<DictationRecords>(*records));
    }
    if (grammarFile) standin.setRecogniser(makeGrammarRecogniser(readFile(*grammarFile)));
    publishStandin(*arguments.value("--state-dir"), standin.server().port(), authority.get());
    std::jthread reporter([&standin](std::stop_token stop) {
      std::size_t told = 0;
      std::size_t toldUnrecorded = 0;
      while (!stop.stop_requested()) {
        if (!standin.waitForStreams(told + 1, std::chrono::milliseconds(200))) continue;
        const auto streams = standin.streams();
        for (; told < streams.size(); ++told) {
          const auto& s = streams[told];
          std::cout << "stream audio_id=" << s.audioId << " ogg_bytes=" << s.oggBytes << " pages=" << s.pages
                    << " decoded_ms=" << s.decodedSamples48k / 48 << " recognised=\"" << s.recognised.value_or("")
                    << "\"" << (s.cancelled ? " cancelled" : "") << std::endl;
        }
        const auto unrecorded = standin.unrecordedDictations();
        for (; toldUnrecorded < unrecorded.size(); ++toldUnrecorded) {
          std::cerr << "speech-to-text stand-in: the record of " << unrecorded[toldUnrecorded]
                    << " could not be written; it does not count in the backend's totals" << std::endl;
        }
      }
    });
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "speech-to-text stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
