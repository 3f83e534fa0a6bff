// A small HTTP server for the heartbeat's tests: python3's http.server on a
// free port of 127.0.0.1, started and stopped by the test. It records every
// request's request line and user agent and answers by path:
//   /moved...  302 to the same path and query with "/moved" cut off
//   /error...  500
//   /drip...   200, then one byte every 300 ms for a minute
//   /big<N>    200 with a body of N bytes
//   /forged... 200 with a body of two lines, the second "FORGED: ..."
//   anything   200 with the body "OK " and the request's path and query
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace korvex::testsupport {

class ChildProcess;

class HttpRecorder {
public:
    HttpRecorder();  // raises std::runtime_error when the server does not come up
    ~HttpRecorder();
    HttpRecorder(const HttpRecorder&) = delete;
    HttpRecorder& operator=(const HttpRecorder&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

    struct Request {
        std::string Line;       // "GET /path?query HTTP/1.1"
        std::string UserAgent;
    };
    // The next request not taken yet.
    std::optional<Request> NextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
};

}  // namespace korvex::testsupport
