#pragma once
// The JSON messages the client sends to the speech-to-text service. Pure functions, reentrant,
// callable from any thread.
//
// Every message is compact (no whitespace outside strings) with its members in a fixed order, so
// the bytes on the wire are predictable. Texts are escaped as JSON string literals: the quotation
// mark, backslash and control bytes are escaped (\b \f \n \r \t, other control bytes as \u00xx in
// lower case); the solidus, 0x7F and UTF-8 sequences pass unchanged. A malformed UTF-8 sequence
// is written as U+FFFD, because a WebSocket text message must be valid UTF-8 and a peer closes
// the connection on one that is not.
//
// The builders never validate their inputs: empty settings and identifiers are sent as empty
// strings, a negative history id with its sign.

#include <string>
#include <string_view>

#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

// {"type":"config","scenario":…,"languages":[…],"model":…,"use_dictionary":…,"source":"windows"}
// The language setting is the single element of "languages", even when it joins several codes
// with ","; the dictionary is asked for in dictations only.
std::string makeConfigMessage(const TranscriptionRequest& request);

// {"type":"audio_start","format":"ogg","sample_rate":…[,"history_id":…],"audio_id":…,"mode":…
//  [,"invocation_context":"onboarding_practice"][,"tone_app_id":…[,"tone_id":…]][,"context":{…}]}
std::string makeAudioStartMessage(const TranscriptionRequest& request);

// {"type":"audio_end"}
std::string makeAudioEndMessage();

// {"type":"audio_cancel"}
std::string makeAudioCancelMessage();

// Appends `text` to `out` as a JSON string literal, quotes included (escaping as above).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace murmurquill
