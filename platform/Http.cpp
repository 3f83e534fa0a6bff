#include "platform/Http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/Exceptions.h"
#include "platform/Clock.h"

namespace korvex::platform {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    std::uint64_t lastProgressMs = 0;
    curl_off_t lastBytes = -1;
    int timeoutMs = 0;
    std::size_t maxBytes = 0;  // 0: no cap
    bool stalled = false;
    bool tooLarge = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (t->maxBytes && bytes > t->maxBytes - t->body.size()) {
        // Taking less than was given ends the transfer: nothing more is read.
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, bytes);
    return bytes;
}

// The read time-out: abort when no byte arrived for timeoutMs.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    std::uint64_t now = MonotonicMs();
    if (dlnow != t->lastBytes) {
        t->lastBytes = dlnow;
        t->lastProgressMs = now;
        return 0;
    }
    if (now - t->lastProgressMs > static_cast<std::uint64_t>(t->timeoutMs)) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::string HttpGet(const std::string& url, int timeoutMs, const std::string& userAgent, int totalTimeoutMs,
                    std::size_t maxBytes) {
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw EHttpError("HTTP client could not be created");
    if (timeoutMs <= 0) timeoutMs = 1;

    Transfer t;
    t.timeoutMs = timeoutMs;
    t.maxBytes = maxBytes;
    t.lastProgressMs = MonotonicMs();
    char errors[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    if (totalTimeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeoutMs));
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        if (t.stalled) throw EHttpError("Read timed out.");
        if (t.tooLarge) throw EHttpError("Answer larger than " + std::to_string(maxBytes) + " bytes");
        std::string message = errors[0] ? errors : curl_easy_strerror(rc);
        throw EHttpError(message);
    }
    return t.body;
}

}  // namespace korvex::platform
