// One HTTP GET: HTTP/1.1, redirects followed (only to http and https, at most
// 10), connect and read time-outs, a user agent. Errors raise EHttpError.
// totalTimeoutMs > 0 also bounds the whole request, redirects included, for a
// caller that holds a lock while it waits (a peer that drips bytes never trips
// the read time-out). maxBytes > 0 caps the body: a larger answer stops the
// reading at the cap and raises EHttpError.
#pragma once

#include <cstddef>
#include <string>

namespace korvex::platform {

std::string HttpGet(const std::string& url, int timeoutMs, const std::string& userAgent, int totalTimeoutMs = 0,
                    std::size_t maxBytes = 0);

}  // namespace korvex::platform
