/*
 * Turns raw timing samples into the summary figures a benchmark reports. A distribution is reduced
 * to four named figures through the percentile function, and print writes them out on one line in
 * the order they were added.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace murmurquill::bench {

double percentile(std::vector<double> samples, double rank) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  // With ten samples, rank 95 gives 9.5, rounded up to position 10 and so index 9.
  const double position = std::ceil(rank / 100.0 * static_cast<double>(samples.size()));
  // Positions count from one, so the lower clamp keeps rank 0 from wrapping below index 0.
  const auto index = static_cast<std::size_t>(std::clamp(position, 1.0, static_cast<double>(samples.size()))) - 1;
  return samples[index];
}

void Figures::addDistribution(const std::string& name, const std::vector<double>& samples) {
  add(name + "_p50", percentile(samples, 50));
  add(name + "_p95", percentile(samples, 95));
  add(name + "_p99", percentile(samples, 99));
  add(name + "_max", samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()));
}

void Figures::print() const {
  std::printf("{");
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // Names are written unescaped, so they must hold no quotes or backslashes.
    std::printf("%s\"%s\": %.6g", i ? ", " : "", values_[i].first.c_str(), values_[i].second);
  }
  std::printf("}\n");
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace murmurquill::bench
