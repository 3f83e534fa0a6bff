#include "game/RconWriters.h"

#include <memory>

#include "core/Writer.h"
#include "game/Rcon.h"

namespace korvex {

namespace {

// Keeps one rcon client for the writer's whole life; the writer list's lock
// makes sure it never runs two exchanges at once.
class TRconClientSender : public TRconLineSender {
public:
    explicit TRconClientSender(std::unique_ptr<TRcon> client) : FClient(std::move(client)) {}
    void SendCommand(const std::string& command, const std::string& password) override {
        std::string ignored;
        FClient->SendRCon(command, password, ignored);
    }

private:
    std::unique_ptr<TRcon> FClient;
};

template <class TClient>
TRconSenderFactory SenderOf() {
    return [](const std::string& host, int port) -> std::unique_ptr<TRconLineSender> {
        return std::make_unique<TRconClientSender>(std::make_unique<TClient>(host, port));
    };
}

}  // namespace

void RegisterRconWriters() {
    RegisterRconWriterKind("gorvin", SenderOf<TGorvin>());
    RegisterRconWriterKind("velmor", SenderOf<TVelmor>());
    RegisterRconWriterKind("mohaarcon", SenderOf<TMOHAARcon>());
    RegisterRconWriterKind("jaskel", SenderOf<TJaskel>());
    RegisterRconWriterKind("lumbra", SenderOf<TLumbra>());
}

}  // namespace korvex
