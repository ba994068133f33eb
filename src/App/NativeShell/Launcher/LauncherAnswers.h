#pragma once
// The launcher's lines on the application-link pipe, as the application reads them. Every line is
// one JSON object; an answer names the request it answers by its text "id", and every other line
// (an event, an answer to an earlier request) is passed over.
//
// 1. `takeLauncherAnswer` takes the complete lines off the front of `buffer` up to and including
//    the answer to request `id`, and returns that answer's "result". When no complete line answers
//    it, every complete line is gone and nothing is returned; an unfinished last line stays.
// 2. It throws std::runtime_error "Launcher answer is not an object" for a line that is no JSON
//    object, `LauncherRejected` for the answer when its "ok" is false or missing, and the JSON
//    library's error for a line that does not parse, an "id" that is no text, an "ok" that is no
//    boolean or an accepted answer without "result". The line that threw is gone too; the caller
//    drops the connection on any throw.
// 3. `checkLauncherHandshake` accepts only the answer to "launcher.initialize" that names this
//    run: protocol version 3, the launcher's process id and creation time, and the run's job as
//    "runId". Anything else throws std::runtime_error "Launcher run identity mismatch" or the JSON
//    library's error.
// 4. `checkLauncherLinkAnswer` reads what a launcher that took this process over from the records
//    answers on its activation pipe to the request for its link: one JSON object naming the pipe
//    server itself (its process id and creation time) and its link nonce (32 lower-case
//    hexadecimal digits). It returns the nonce; anything else throws std::runtime_error "Launcher
//    link answer mismatch".

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmurquill {

class LauncherRejected : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<nlohmann::json> takeLauncherAnswer(std::string& buffer, std::string_view id);

// The run id the launcher confirmed.
std::string checkLauncherHandshake(const nlohmann::json& result, std::uint32_t launcherProcessId,
                                   const std::string& created, const std::string& runtimeJob);

std::string checkLauncherLinkAnswer(std::string_view answer, std::uint32_t serverProcessId,
                                    const std::string& serverCreated);

}  // namespace murmurquill
