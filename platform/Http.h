// One HTTP GET: HTTP/1.1, redirects followed (only to http and https, at most
// 10), connect and read time-outs, a user agent. Errors raise EHttpError.
#pragma once

#include <string>

namespace korvex::platform {

std::string HttpGet(const std::string& url, int timeoutMs, const std::string& userAgent);

}  // namespace korvex::platform
