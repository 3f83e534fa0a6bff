#include "support/HttpRecorder.h"

#include <stdexcept>

#include "support/ChildProcess.h"

namespace korvex::testsupport {

namespace {

// Each request prints one line, "REQUEST <agent>\t<request line>", so that a
// reader never sees the two halves of two requests mixed.
const char* const kServer = R"PY(
import sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        agent = self.headers.get("User-Agent", "")
        print("REQUEST " + agent + "\t" + self.requestline, flush=True)
        if self.path.startswith("/moved"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/moved"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/error"):
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/drip"):
            self.send_response(200)
            self.send_header("Content-Length", "200")
            self.end_headers()
            try:
                for _ in range(200):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.3)
            except OSError:
                pass
        elif self.path.startswith("/forged"):
            body = b"OK\nFORGED: a line of its own"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path.startswith("/big"):
            size = int(self.path[len("/big"):].split("?")[0])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while size > 0:
                    self.wfile.write(chunk[:size])
                    size -= min(size, len(chunk))
            except OSError:
                pass
        else:
            body = ("OK " + self.path).encode("latin-1")
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

HttpRecorder::HttpRecorder() {
    // Debian's python3: the first one on PATH may be another build.
    FProcess = std::make_unique<ChildProcess>("/usr/bin/python3", std::vector<std::string>{"-u", "-c", kServer});
    auto line = FProcess->WaitForLine("PORT ", std::chrono::seconds(10));
    if (!line) throw std::runtime_error("HTTP test server did not start: " + FProcess->Errors());
    FPort = std::stoi(line->substr(line->find("PORT ") + 5));
}

HttpRecorder::~HttpRecorder() = default;

std::string HttpRecorder::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::optional<HttpRecorder::Request> HttpRecorder::NextRequest(std::chrono::milliseconds timeout) {
    auto line = FProcess->WaitForLine("REQUEST ", timeout);
    if (!line) return std::nullopt;
    std::string rest = line->substr(line->find("REQUEST ") + 8);
    auto tab = rest.find('\t');
    if (tab == std::string::npos) return std::nullopt;
    return Request{rest.substr(tab + 1), rest.substr(0, tab)};
}

}  // namespace korvex::testsupport
