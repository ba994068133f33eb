#pragma once
// Test helpers for recording files: a deterministic sample pattern and the exact bytes a
// recording file holds (header and little-endian samples), for the file access and artifact store
// tests that compare what is on disk byte for byte. Header-only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Services/Audio/Recordings/RecordingFileFormat.h"

namespace murmurquill::testing {

// `count` samples spread over the whole 16-bit range; another `seed` gives other samples.
inline std::vector<std::int16_t> samplePattern(std::size_t count, int seed = 0) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>((static_cast<long>(i) * 7919 + seed * 104729) % 65536 - 32768);
  }
  return samples;
}

inline std::string sampleBytes(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  for (const auto s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

inline std::string headerBytes(const RecordingFileHeader& h) {
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// A committed recording's complete bytes.
inline std::string recordingBytes(const std::vector<std::int16_t>& samples) {
  return headerBytes(*committedRecordingHeader(samples.size())) + sampleBytes(samples);
}

}  // namespace murmurquill::testing
