/*
 * Gives the null sink empty bodies, so arguments are discarded and flushAndWait returns without
 * reading its timeout.
 */
#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

void NullMetrics::track(MetricEvent) {}
void NullMetrics::identify(std::string, std::map<std::string, std::string>) {}
void NullMetrics::identify(std::string) {}
void NullMetrics::reset() {}
void NullMetrics::flush() {}
void NullMetrics::flushAndWait(std::int64_t) {}

}  // namespace murmurquill
