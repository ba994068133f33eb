#pragma once
// Small helpers shared by the benchmark programs: wall time, percentiles over a sample set, and
// the one JSON object of named figures each program prints for scripts/bench.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace murmurquill::bench {

using BenchClock = std::chrono::steady_clock;

inline double elapsedMs(BenchClock::time_point from, BenchClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nearest-rank percentile (0..100) of `samples`; 0 for an empty set. Sorts a copy.
double percentile(std::vector<double> samples, double rank);

// Figures in the order they were added, printed as {"name": value, ...}.
class Figures {
 public:
  void add(std::string name, double value) { values_.emplace_back(std::move(name), value); }
  // name_p50, name_p95, name_p99 and name_max of a distribution.
  void addDistribution(const std::string& name, const std::vector<double>& samples);
  void print() const;

 private:
  std::vector<std::pair<std::string, double>> values_;
};

// Reads a whole file as bytes; throws std::runtime_error naming the path when it cannot.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

}  // namespace murmurquill::bench
