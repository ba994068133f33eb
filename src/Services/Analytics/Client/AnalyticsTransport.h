#pragma once
// One batch request to the analytics service: POST of the body as JSON to the endpoint, classed
// by its status only.
//
// Contract
// 1. Synchronous on the calling thread; never throws: every failure before a status is read
//    (resolve, connect, TLS, send, receive, time-outs of 2000/2000/5000/5000 ms) is `retry`.
// 2. Every handle is closed on every path; no connection lives on to the next request.
// 3. The body is never logged; the project key inside it is a secret.

#include <string>

#include "Services/Analytics/Client/BatchBody.h"

namespace murmurquill {

BatchSendResult postBatch(const AnalyticsEndpoint& endpoint, std::string body);

}  // namespace murmurquill
