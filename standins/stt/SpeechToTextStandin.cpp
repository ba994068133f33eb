#include "standins/stt/SpeechToTextStandin.h"

#include <ogg/ogg.h>
#include <opusfile.h>
#include <samplerate.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace murmurquill::standins {

namespace {

using Json = nlohmann::ordered_json;

std::string substitute(std::string text, const std::string& audioId) {
  static constexpr std::string_view marker = "{audio_id}";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + audioId.size())) {
    text.replace(at, marker.size(), audioId);
  }
  return text;
}

// True when `keys` holds only names of `order`, each once, in that relative order, and every
// name of `required` is there.
bool keysInOrder(const Json& object, const std::vector<std::string_view>& order,
                 const std::vector<std::string_view>& required) {
  std::size_t next = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    while (next < order.size() && order[next] != it.key()) ++next;
    if (next == order.size()) return false;
    ++next;
  }
  return std::all_of(required.begin(), required.end(), [&](std::string_view k) { return object.contains(k); });
}

std::optional<std::string> checkConfig(const std::string& bytes) {
  Json message = Json::parse(bytes, nullptr, false);
  if (!message.is_object()) return "config is not a JSON object";
  if (message.dump() != bytes) return "config is not written compactly";
  const std::vector<std::string_view> keys{"type", "scenario", "languages", "model", "use_dictionary", "source"};
  if (!keysInOrder(message, keys, keys)) return "config members are not the expected ones in order";
  if (!message["scenario"].is_string() || !message["model"].is_string() || !message["use_dictionary"].is_boolean()) {
    return "config member of the wrong type";
  }
  const Json& languages = message["languages"];
  if (!languages.is_array() || languages.size() != 1 || !languages[0].is_string()) {
    return "config languages is not one text";
  }
  if (message["source"] != "windows") return "config source is not windows";
  return std::nullopt;
}

std::optional<std::string> checkAudioStart(const std::string& bytes, std::string& audioId, std::string& mode,
                                           std::optional<std::string>& selectedText) {
  Json message = Json::parse(bytes, nullptr, false);
  if (!message.is_object()) return "audio_start is not a JSON object";
  if (message.dump() != bytes) return "audio_start is not written compactly";
  if (!keysInOrder(message,
                   {"type", "format", "sample_rate", "history_id", "audio_id", "mode", "invocation_context",
                    "tone_app_id", "tone_id", "context"},
                   {"type", "format", "sample_rate", "audio_id", "mode"})) {
    return "audio_start members are not the expected ones in order";
  }
  if (message["format"] != "ogg") return "audio_start format is not ogg";
  if (message["sample_rate"] != 16000) return "audio_start sample rate is not 16000";
  if (!message["audio_id"].is_string() || message["audio_id"].get<std::string>().empty()) {
    return "audio_start without audio id";
  }
  if (message.contains("history_id") && !message["history_id"].is_number_integer()) return "history_id not a number";
  if (message["mode"] != "dictate" && message["mode"] != "edit") return "audio_start mode unknown";
  if (message["mode"] == "edit" && !(message.contains("context") && message["context"].contains("selected_text"))) {
    return "edit without selected text";
  }
  if (message["mode"] == "edit") {
    if (!message["context"]["selected_text"].is_string()) return "edit selected text is not a text";
    selectedText = message["context"]["selected_text"].get<std::string>();
  }
  audioId = message["audio_id"].get<std::string>();
  mode = message["mode"].get<std::string>();
  return std::nullopt;
}

// The container rules of one Ogg Opus stream, as the pages arrive.
class OggStreamCheck {
 public:
  OggStreamCheck() { ogg_sync_init(&sync_); }
  ~OggStreamCheck() {
    ogg_sync_clear(&sync_);
    if (streamInit_) ogg_stream_clear(&stream_);
  }
  OggStreamCheck(const OggStreamCheck&) = delete;
  OggStreamCheck& operator=(const OggStreamCheck&) = delete;

  // One binary message: whole pages only.
  std::optional<std::string> add(const std::string& bytes) {
    if (eos_) return "audio after the end-of-stream page";
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0) return "message does not begin with a page";
    char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync_, static_cast<long>(bytes.size()));
    ogg_page page;
    for (;;) {
      const int got = ogg_sync_pageout(&sync_, &page);
      if (got == 0) break;
      if (got < 0) return "bytes that are no page (capture pattern or checksum)";
      if (auto problem = checkPage(page)) return problem;
    }
    if (sync_.fill != sync_.returned) return "a page split across messages";
    return std::nullopt;
  }

  std::optional<std::string> end() const {
    if (pages_ < 2) return "no OpusHead and OpusTags";
    if (!eos_) return "no end-of-stream page";
    return std::nullopt;
  }
  std::size_t pages() const { return pages_; }

 private:
  std::optional<std::string> checkPage(ogg_page& page) {
    if (ogg_page_version(&page) != 0) return "page version is not 0";
    if (pages_ == 0) {
      if (!ogg_page_bos(&page)) return "first page is not the beginning of the stream";
      ogg_stream_init(&stream_, ogg_page_serialno(&page));
      streamInit_ = true;
    } else if (ogg_page_bos(&page)) {
      return "a second beginning-of-stream page";
    }
    if (ogg_page_serialno(&page) != ogg_stream_serialno()) return "a page of another serial number";
    if (ogg_page_pageno(&page) != static_cast<long>(pages_)) return "page sequence number out of order";
    if (ogg_page_eos(&page)) eos_ = true;
    const ogg_int64_t granule = ogg_page_granulepos(&page);
    if (pages_ < 2 && granule != 0) return "a header page with a granule position";
    if (pages_ >= 2 && granule != -1) {
      if (granule < lastGranule_)
        return "granule positions going back (" + std::to_string(granule) + " after " + std::to_string(lastGranule_) +
               " on page " + std::to_string(pages_) + ")";
      lastGranule_ = granule;
    }
    ++pages_;
    if (ogg_stream_pagein(&stream_, &page) != 0) return "a page the stream does not take";
    ogg_packet packet;
    while (ogg_stream_packetout(&stream_, &packet) == 1) {
      if (packets_ == 0) {
        if (packet.bytes < 19 || std::memcmp(packet.packet, "OpusHead", 8) != 0) return "first packet is not OpusHead";
        if (packet.packet[8] != 1) return "OpusHead version is not 1";
        if (packet.packet[9] != 1) return "OpusHead channel count is not 1";
        if (packet.packet[18] != 0) return "OpusHead mapping family is not 0";
        if (!packet.b_o_s) return "OpusHead not on the first page";
      } else if (packets_ == 1) {
        if (packet.bytes < 8 || std::memcmp(packet.packet, "OpusTags", 8) != 0) return "second packet is not OpusTags";
        if (ogg_page_packets(&page) != 1 || ogg_page_continued(&page)) return "OpusTags does not end its own page";
      }
      ++packets_;
    }
    return std::nullopt;
  }
  long ogg_stream_serialno() const { return stream_.serialno; }

  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  bool streamInit_ = false;
  std::size_t pages_ = 0;
  std::size_t packets_ = 0;
  bool eos_ = false;
  ogg_int64_t lastGranule_ = 0;
};

struct Decoded {
  std::int64_t samples48k = 0;
  std::vector<std::int16_t> audio16k;
};

std::optional<std::string> decode(const std::string& ogg, Decoded& out) {
  int error = 0;
  OggOpusFile* file = op_open_memory(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size(), &error);
  if (!file) return "the decoder refuses the stream (" + std::to_string(error) + ")";
  std::vector<std::int16_t> pcm48;
  std::vector<opus_int16> buffer(5760);
  for (;;) {
    const int read = op_read(file, buffer.data(), static_cast<int>(buffer.size()), nullptr);
    if (read < 0) {
      op_free(file);
      return "the audio does not decode (" + std::to_string(read) + ")";
    }
    if (read == 0) break;
    pcm48.insert(pcm48.end(), buffer.begin(), buffer.begin() + read);
  }
  const ogg_int64_t total = op_pcm_total(file, -1);
  op_free(file);
  if (total != static_cast<ogg_int64_t>(pcm48.size())) return "decoded length differs from the stream's granules";
  out.samples48k = static_cast<std::int64_t>(pcm48.size());
  if (pcm48.empty()) return std::nullopt;
  std::vector<float> in(pcm48.size());
  src_short_to_float_array(pcm48.data(), in.data(), static_cast<int>(pcm48.size()));
  std::vector<float> resampled(pcm48.size() / 3 + 64);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = resampled.data();
  data.output_frames = static_cast<long>(resampled.size());
  data.src_ratio = 1.0 / 3.0;
  if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return "resampling the decoded audio failed";
  out.audio16k.resize(static_cast<std::size_t>(data.output_frames_gen));
  src_float_to_short_array(resampled.data(), out.audio16k.data(), static_cast<int>(out.audio16k.size()));
  return std::nullopt;
}

std::string jsonText(std::string_view text) { return Json(std::string(text)).dump(); }

}  // namespace

// --- stand-in -------------------------------------------------------------------------------------

struct SpeechToTextStandin::Impl {
  LoopbackWebSocketServer server;

  struct Stream {
    // Declared, so that the optional below can make one while this class is still being defined
    // (clang does not yet count the member initializers there).
    Stream() {}
    SttStreamRecord record;
    SttStreamScript script;
    std::string ogg;
    std::unique_ptr<OggStreamCheck> check = std::make_unique<OggStreamCheck>();
    bool sawAudio = false;
  };
  struct Connection {
    bool haveConfig = false;
    std::string config;
    std::optional<Stream> open;  // after audio_start, until audio_end or audio_cancel
    std::string lastAudioId;
    bool lastWithholdsCanceled = false;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::set<std::string> tokens;
  std::deque<unsigned> refusals;
  SttStreamScript defaultScript;
  std::map<std::string, std::deque<SttStreamScript>> scripts;
  std::unique_ptr<SttRecogniser> recogniser;
  std::map<std::size_t, Connection> connections;
  std::vector<SttStreamRecord> finished;
  std::vector<std::string> violations;
  struct Held {
    std::size_t connection = 0;
    std::vector<WebSocketServerAction> answer;
    std::optional<DictationRecord> dictation;  // recorded when the answer goes out
  };
  std::map<std::string, Held> held;
  std::shared_ptr<DictationRecords> dictations;
  std::vector<std::string> unrecorded;  // audio ids whose record could not be kept

  // Called with the mutex held.
  void keep(DictationRecord record) {
    std::string audioId = record.audioId;
    if (!dictations->add(std::move(record))) unrecorded.push_back(std::move(audioId));
  }

  explicit Impl(LoopbackWebSocketServer::Options options) : server(std::move(options)) {}

  WebSocketUpgradeReply upgrade(const WebSocketUpgradeRecord& record) {
    std::lock_guard lock(mutex);
    if (record.path != "/stt-v2") return WebSocketUpgradeReply::refuse(404, "no such service");
    if (!refusals.empty()) {
      const unsigned status = refusals.front();
      refusals.pop_front();
      return WebSocketUpgradeReply::refuse(status, "scripted refusal");
    }
    const auto authorization = record.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ") || authorization->size() == 7 ||
        (!tokens.empty() && !tokens.contains(authorization->substr(7)))) {
      return WebSocketUpgradeReply::refuse(401, "unauthorized");
    }
    return WebSocketUpgradeReply::accept();
  }

  void violation(std::vector<WebSocketServerAction>& out, const std::string& audioId, const std::string& what) {
    violations.push_back(what);
    out.push_back(WebSocketServerAction::textMessage(R"({"type":"error","audio_id":)" + jsonText(audioId) +
                                                     R"(,"text":)" + jsonText("stand-in: " + what) + "}"));
  }

  void endStream(Connection& connection, Stream& stream) {
    connection.lastAudioId = stream.record.audioId;
    connection.lastWithholdsCanceled = stream.script.withholdCanceled;
    connection.haveConfig = false;
    finished.push_back(std::move(stream.record));
    connection.open.reset();
    changed.notify_all();
  }

  // What the service records of a dictation it answers: the final text as `finalAnswer` sends it.
  std::optional<DictationRecord> dictationRecord(const Stream& stream) const {
    const SttStreamScript& script = stream.script;
    if (!dictations || stream.record.mode != "dictate") return std::nullopt;
    if (script.ending != SttStreamScript::Ending::processed && script.ending != SttStreamScript::Ending::hold) {
      return std::nullopt;
    }
    const auto upgrade = server.upgradeOf(stream.record.connection);
    const auto authorization = upgrade ? upgrade->header("Authorization") : std::nullopt;
    const std::string token = authorization && authorization->starts_with("Bearer ") ? authorization->substr(7) : "";
    const Json start = Json::parse(stream.record.audioStart, nullptr, false);
    const auto textOf = [&](const char* name) {
      return start.contains(name) && start[name].is_string() ? start[name].get<std::string>() : std::string();
    };
    return finishedNow(standinAccountOf(token), stream.record.audioId, stream.record.recognised.value_or(script.text),
                       static_cast<double>(stream.record.decodedSamples48k) / 48000.0, textOf("tone_app_id"),
                       textOf("tone_id"));
  }

  std::vector<WebSocketServerAction> finalAnswer(Stream& stream) {
    const SttStreamScript& script = stream.script;
    const std::string& id = stream.record.audioId;
    std::vector<WebSocketServerAction> out;
    switch (script.ending) {
      case SttStreamScript::Ending::processed:
      case SttStreamScript::Ending::hold: {  // a held answer is the same, sent when released
        for (const auto& text : script.transcriptions) {
          out.push_back(WebSocketServerAction::textMessage(R"({"type":"transcription","audio_id":)" + jsonText(id) +
                                                           R"(,"text":)" + jsonText(text) + "}"));
        }
        std::string text = stream.record.recognised.value_or(script.text);
        std::string editAction = script.editAction.value_or("apply_edit");
        if (stream.record.mode == "edit" && stream.record.recognised && stream.record.selectedText) {
          if (auto edited = spokenEditCommand(*stream.record.recognised, *stream.record.selectedText)) {
            if (!script.editAction && *edited == *stream.record.selectedText) editAction = "no_op";
            text = std::move(*edited);
          }
        }
        std::string processed = R"({"type":"processed","audio_id":)" + jsonText(id) + R"(,"text":)" + jsonText(text) +
                                R"(,"mode":)" + jsonText(script.mode.value_or(stream.record.mode));
        if (stream.record.mode == "edit") processed += R"(,"edit_action":)" + jsonText(editAction);
        out.push_back(WebSocketServerAction::textMessage(processed + "}"));
        break;
      }
      case SttStreamScript::Ending::error:
        out.push_back(WebSocketServerAction::textMessage(
            std::string(R"({"type":"error")") + (script.errorWithoutAudioId ? "" : R"(,"audio_id":)" + jsonText(id)) +
            R"(,"text":)" + jsonText(script.errorText) + "}"));
        break;
      case SttStreamScript::Ending::close:
        out.push_back(WebSocketServerAction::closeWith(script.closeStatus));
        break;
      case SttStreamScript::Ending::drop:
        out.push_back(WebSocketServerAction::dropConnection());
        break;
      case SttStreamScript::Ending::stall:
        out.push_back(WebSocketServerAction::stallConnection());
        break;
      case SttStreamScript::Ending::malformed:
        out.push_back(WebSocketServerAction::textMessage("{\"type\":\"processed\",\"text\":"));
        break;
    }
    for (const auto& raw : script.afterFinal) out.push_back(WebSocketServerAction::textMessage(substitute(raw, id)));
    return out;
  }

  std::vector<WebSocketServerAction> onMessage(const ReceivedWebSocketMessage& message) {
    std::unique_lock lock(mutex);
    Connection& connection = connections[message.connection];
    std::vector<WebSocketServerAction> out;
    if (!message.text) {
      if (!connection.open || connection.open->record.ended) {
        violation(out, connection.lastAudioId, "audio outside a stream");
        return out;
      }
      Stream& stream = *connection.open;
      if (stream.script.dropOnFirstAudio && !stream.sawAudio) {
        stream.sawAudio = true;
        stream.script.dropOnFirstAudio = false;
        endStream(connection, stream);
        out.push_back(WebSocketServerAction::dropConnection());
        return out;
      }
      stream.sawAudio = true;
      if (auto problem = stream.check->add(message.data)) {
        const std::string id = stream.record.audioId;
        endStream(connection, stream);
        violation(out, id, *problem);
        return out;
      }
      stream.ogg += message.data;
      stream.record.oggBytes = stream.ogg.size();
      return out;
    }
    const Json parsed = Json::parse(message.data, nullptr, false);
    const std::string type = parsed.is_object() && parsed.contains("type") && parsed["type"].is_string()
                                 ? parsed["type"].get<std::string>()
                                 : std::string();
    if (type == "config") {
      if (connection.open) {
        violation(out, connection.open->record.audioId, "config inside a stream");
        return out;
      }
      if (auto problem = checkConfig(message.data)) {
        violation(out, "", *problem);
        return out;
      }
      connection.haveConfig = true;
      connection.config = message.data;
    } else if (type == "audio_start") {
      std::string audioId;
      std::string mode;
      std::optional<std::string> selectedText;
      if (connection.open) {
        violation(out, connection.open->record.audioId, "audio_start inside a stream");
      } else if (!connection.haveConfig) {
        violation(out, "", "audio_start without config");
      } else if (auto problem = checkAudioStart(message.data, audioId, mode, selectedText)) {
        violation(out, audioId, *problem);
      } else {
        Stream& stream = connection.open.emplace();
        stream.record.connection = message.connection;
        stream.record.audioId = audioId;
        stream.record.mode = mode;
        stream.record.selectedText = std::move(selectedText);
        stream.record.config = connection.config;
        stream.record.audioStart = message.data;
        if (auto it = scripts.find(audioId); it != scripts.end() && !it->second.empty()) {
          stream.script = std::move(it->second.front());
          it->second.pop_front();
        } else {
          stream.script = defaultScript;
        }
        out.push_back(
            WebSocketServerAction::textMessage(R"({"type":"audio_started","audio_id":)" + jsonText(audioId) + "}"));
        for (const auto& raw : stream.script.onStart)
          out.push_back(WebSocketServerAction::textMessage(substitute(raw, audioId)));
      }
    } else if (type == "audio_end") {
      if (!connection.open) {
        violation(out, connection.lastAudioId, "audio_end outside a stream");
        return out;
      }
      Stream& stream = *connection.open;
      stream.record.ended = true;
      stream.record.pages = stream.check->pages();
      std::optional<std::string> problem = stream.check->end();
      Decoded decoded;
      if (!problem) problem = decode(stream.ogg, decoded);
      const std::string id = stream.record.audioId;
      if (problem) {
        endStream(connection, stream);
        violation(out, id, *problem);
        return out;
      }
      stream.record.decodedSamples48k = decoded.samples48k;
      if (recogniser) stream.record.recognised = recogniser->recognise(decoded.audio16k);
      stream.record.audio16k = std::move(decoded.audio16k);
      auto answer = finalAnswer(stream);
      auto dictation = dictationRecord(stream);
      if (stream.script.ending == SttStreamScript::Ending::hold) {
        held[id] = {message.connection, std::move(answer), std::move(dictation)};
        answer.clear();
      } else if (dictation) {
        keep(std::move(*dictation));
      }
      endStream(connection, stream);
      return answer;
    } else if (type == "audio_cancel") {
      bool withhold = connection.lastWithholdsCanceled;
      std::string id = connection.lastAudioId;
      if (connection.open) {
        id = connection.open->record.audioId;
        withhold = connection.open->script.withholdCanceled;
        connection.open->record.cancelled = true;
        endStream(connection, *connection.open);
      } else if (!finished.empty() && finished.back().audioId == id) {
        finished.back().cancelled = true;
      }
      held.erase(id);
      if (!withhold) {
        out.push_back(
            WebSocketServerAction::textMessage(R"({"type":"audio_canceled","audio_id":)" + jsonText(id) + "}"));
      }
      changed.notify_all();
    } else {
      violation(out, connection.lastAudioId, "a message of unknown type");
    }
    return out;
  }
};

std::optional<std::string> spokenEditCommand(const std::string& heard, const std::string& selectedText) {
  const auto mapped = [&](char (*map)(char)) {
    std::string out = selectedText;
    for (char& c : out) c = map(c);
    return out;
  };
  if (heard == "make it upper case")
    return mapped([](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (heard == "make it lower case")
    return mapped([](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (heard == "delete it") return std::string();
  return std::nullopt;
}

SpeechToTextStandin::SpeechToTextStandin() : SpeechToTextStandin(Options{}) {}

SpeechToTextStandin::SpeechToTextStandin(Options options) {
  LoopbackWebSocketServer::Options serverOptions;
  serverOptions.authority = options.authority;
  serverOptions.hostNames = std::move(options.hostNames);
  impl_ = std::make_shared<Impl>(std::move(serverOptions));
  Impl* impl = impl_.get();
  // The handlers run on the server's thread, which `stop` ends before the state goes away.
  impl_->server.setUpgradeHandler([impl](const WebSocketUpgradeRecord& r) { return impl->upgrade(r); });
  impl_->server.setMessageHandler([impl](const ReceivedWebSocketMessage& m) { return impl->onMessage(m); });
}

SpeechToTextStandin::~SpeechToTextStandin() { impl_->server.stop(); }

LoopbackWebSocketServer& SpeechToTextStandin::server() { return impl_->server; }
std::string SpeechToTextStandin::url() const { return impl_->server.url("/stt-v2"); }

void SpeechToTextStandin::acceptToken(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens.insert(std::move(token));
}

void SpeechToTextStandin::refuseNextUpgrades(std::vector<unsigned> statuses) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusals.insert(impl_->refusals.end(), statuses.begin(), statuses.end());
}

void SpeechToTextStandin::setDefaultScript(SttStreamScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->defaultScript = std::move(script);
}

void SpeechToTextStandin::addScript(const std::string& audioId, SttStreamScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[audioId].push_back(std::move(script));
}

void SpeechToTextStandin::setRecogniser(std::unique_ptr<SttRecogniser> recogniser) {
  std::lock_guard lock(impl_->mutex);
  impl_->recogniser = std::move(recogniser);
}

bool SpeechToTextStandin::releaseHeld(const std::string& audioId) {
  Impl::Held answer;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->held.find(audioId);
    if (it == impl_->held.end()) return false;
    answer = std::move(it->second);
    impl_->held.erase(it);
    if (answer.dictation && impl_->dictations) impl_->keep(std::move(*answer.dictation));
  }
  for (auto& action : answer.answer) impl_->server.act(answer.connection, std::move(action));
  return true;
}

void SpeechToTextStandin::recordDictationsIn(std::shared_ptr<DictationRecords> records) {
  std::lock_guard lock(impl_->mutex);
  impl_->dictations = std::move(records);
}

std::vector<SttStreamRecord> SpeechToTextStandin::streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->finished;
}

std::vector<std::string> SpeechToTextStandin::unrecordedDictations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->unrecorded;
}

std::vector<std::string> SpeechToTextStandin::violations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->violations;
}

bool SpeechToTextStandin::waitForStreams(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->finished.size() >= count; });
}

}  // namespace murmurquill::standins
