/*
 * Translates between the plug-in callback's CrashInput and the request type of platform::crash,
 * which does the byte encoding, the validation and the exchange with the helper. Encoding and
 * asking both build their request through requestOf, so the two send the same fields; decoding is
 * the way back.
 */
#include "wer/Core/CrashHelperLink.h"

namespace murmurquill::wer {
namespace {

platform::crash::CrashHelperRequest requestOf(const CrashInput& input) noexcept {
  platform::crash::CrashHelperRequest r;
  r.threadId = input.threadId;
  r.exceptionCode = input.exceptionCode;
  r.parameterCount = input.parameterCount;
  r.firstParameter = input.firstParameter;
  r.pc = input.context.pc;
  r.sp = input.context.sp;
  r.fp = input.context.fp;
  r.fatal = input.fatal;
  return r;
}

}  // namespace

std::array<std::uint8_t, kCrashRequestSize> encodeCrashRequest(const CrashInput& input) noexcept {
  return platform::crash::encodeCrashRequest(requestOf(input));
}

std::optional<CrashInput> decodeCrashRequest(const std::uint8_t* bytes, std::size_t size) noexcept {
  const auto r = platform::crash::decodeCrashRequest(bytes, size);
  if (!r) return std::nullopt;
  CrashInput input;
  // The request carries no size field. Setting the minimum here lets a decoded input pass the size
  // check in fillCrashRecord.
  input.size = kMinimumInputSize;
  input.threadId = r->threadId;
  input.exceptionCode = r->exceptionCode;
  input.parameterCount = r->parameterCount;
  input.firstParameter = r->firstParameter;
  input.context = {r->pc, r->sp, r->fp};
  input.fatal = r->fatal;
  return input;
}

bool askCrashHelper(const CrashHelperLink& link, const CrashInput& input, int timeoutMs) noexcept {
  return platform::crash::askCrashHelper(link, requestOf(input), timeoutMs);
}

}  // namespace murmurquill::wer
