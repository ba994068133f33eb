/*
 * Holds one fault per thread, which a scope object swaps in and later puts back, for the
 * cryptographic operations to read.
 */
#include "platform/crypto/CryptoTestControl.h"

namespace murmurquill::platform::crypto {
namespace {

thread_local CryptoFault tFault = CryptoFault::none;

}  // namespace

ScopedCryptoFault::ScopedCryptoFault(CryptoFault fault) noexcept : previous_(tFault) { tFault = fault; }

ScopedCryptoFault::~ScopedCryptoFault() { tFault = previous_; }

CryptoFault currentCryptoFault() noexcept { return tFault; }

}  // namespace murmurquill::platform::crypto
