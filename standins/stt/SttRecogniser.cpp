// The recognising mode of the speech-to-text stand-in: Debian's pocketsphinx with its US English
// acoustic model and dictionary, searching only the grammar a test gives, so that
// what comes back says whether the audio survived the way to the service.

#include <pocketsphinx.h>

#include <stdexcept>
#include <string>

#include "standins/stt/SpeechToTextStandin.h"

#ifndef MQ_POCKETSPHINX_MODEL_DIR
#define MQ_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace murmurquill::standins {
namespace {

class PocketSphinxRecogniser final : public SttRecogniser {
 public:
  explicit PocketSphinxRecogniser(const std::string& grammar) {
    const std::string model = MQ_POCKETSPHINX_MODEL_DIR;
    // Each stream is normalised over itself ("-cmn batch", its audio handed over whole): a live
    // estimate carried over from the streams before made a silent recording deafen the decoder
    // to the next one, so what a stream was heard as hung on what came before it.
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us/en-us").c_str(), "-dict",
                          (model + "/en-us/cmudict-en-us.dict").c_str(), "-cmn", "batch", "-logfn", "/dev/null",
                          nullptr);
    if (!config_) throw std::runtime_error("pocketsphinx configuration failed");
    decoder_ = ps_init(config_);
    if (!decoder_) {
      cmd_ln_free_r(config_);
      throw std::runtime_error("pocketsphinx model could not be loaded");
    }
    if (ps_set_jsgf_string(decoder_, "constrained", grammar.c_str()) != 0 ||
        ps_set_search(decoder_, "constrained") != 0) {
      ps_free(decoder_);
      cmd_ln_free_r(config_);
      throw std::runtime_error("pocketsphinx search could not be set");
    }
  }
  ~PocketSphinxRecogniser() override {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }

  std::string recognise(const std::vector<std::int16_t>& samples) override {
    if (ps_start_utt(decoder_) != 0) return {};
    if (!samples.empty()) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    std::int32_t score = 0;
    const char* heard = ps_get_hyp(decoder_, &score);
    return heard ? std::string(heard) : std::string();
  }

 private:
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
};

}  // namespace

std::unique_ptr<SttRecogniser> makeGrammarRecogniser(const std::string& jsgfGrammar) {
  return std::make_unique<PocketSphinxRecogniser>(jsgfGrammar);
}

}  // namespace murmurquill::standins

// GCC names AddressSanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define MQ_STT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQ_STT_LEAK_CHECKED 1
#endif
#endif

#if defined(MQ_STT_LEAK_CHECKED)
// The grammar parser of the recogniser's support library keeps a few of its allocations for the
// life of the process; the leak checker is told so for that library alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsphinxbase.so\n"; }
#endif
