#pragma once
// Readers of the backend's answers to the pair uploader (outside input). Pure functions; the
// settings reader throws only for a "data_sync_enabled" that is present but not a boolean.

#include <cstdint>
#include <string>
#include <string_view>

namespace murmurquill::pairs {

// The settings reply: true only for 200 with an
// object whose "data_sync_enabled" is true; throws for a member that is not a boolean.
bool readDataSyncEnabled(std::uint32_t status, std::string_view body);
enum class PairUploadReply { confirmed, alreadyPresent, rejected, failed };
// 2xx echoing both ids → confirmed; 409 → alreadyPresent; 400 and 422 → rejected; else failed.
PairUploadReply readPairUploadReply(std::uint32_t status, std::string_view body, const std::string& audioId,
                                    const std::string& pairId);

}  // namespace murmurquill::pairs
