#pragma once
// The writers the hard-stop soak kills: each writes through one of the application's real
// services in a child process, and checks in this process, the way the next start would load it,
// what a kill left behind.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmurquill::soak {

// Called by a child after each write whose completion the service reported.
using Acknowledge = std::function<void(std::uint64_t value)>;

// What a check found; `problems` empty when the state is as it must be.
struct CheckOutcome {
  std::vector<std::string> problems;
  std::uint64_t lost = 0;        // acknowledged writes missing or changed
  std::uint64_t unreadable = 0;  // state files that no longer load
  // Files a kill left that the service never reads again and that are still there after the
  // next start: a fault, since nothing would ever remove them.
  std::uint64_t leftovers = 0;
  std::uint64_t tornRecords = 0;  // records a kill cut short inside a file that goes on (not a fault)
};

class SoakWriter {
 public:
  virtual ~SoakWriter() = default;
  virtual std::string name() const = 0;
  // The child's side: writes until killed. Values are unique per writer across cycles
  // (`firstValue` onwards). A failure to start or to write ends the process with a message on
  // stderr, which the parent reports as a start the kill blocked.
  virtual void write(const std::filesystem::path& folder, std::uint64_t firstValue, const Acknowledge& ack) = 0;
  // The parent's side after a kill; `acked` holds this cycle's acknowledged values in order,
  // `firstValue` the first value the cycle's child would write.
  virtual CheckOutcome check(const std::filesystem::path& folder, std::uint64_t firstValue,
                             const std::vector<std::uint64_t>& acked) = 0;
};

std::vector<std::unique_ptr<SoakWriter>> makeSoakWriters();

}  // namespace murmurquill::soak
