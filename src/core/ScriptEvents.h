// The events that scripts can react to. Game, client and timer code raise them
// here without knowing scripting; the script list registers itself as the sink
// at start-up. Until then (and after it unregisters) every event does nothing.
// Raisers hold the global command lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/TObject.h"

namespace korvex {

// Objects are passed as the live host objects (clients, players, game servers,
// screenshots); the sink knows their classes. Texts are passed as the raiser
// has them; the script list hands those from outside to scripts cleaned
// (scripting/Script.h, ScriptEventOutsideTexts).
class TScriptEvents {
public:
    virtual ~TScriptEvents() = default;

    virtual void OnClientConnected(TObject* /*client*/) {}
    virtual void OnClientDisconnected(TObject* /*client*/) {}
    virtual void OnClientConnTrackUnavailable(TObject* /*client*/) {}
    virtual void OnClientA3D(TObject* /*client*/) {}
    virtual void OnClientSystemId(TObject* /*client*/, const std::string& /*systemId*/) {}
    virtual void OnClientVersion(TObject* /*client*/, const std::string& /*version*/) {}
    virtual void OnClientFileChecksum(TObject* /*client*/, const std::string& /*checksum*/) {}
    virtual void OnClientProcessChecksum(TObject* /*client*/, const std::string& /*checksum*/) {}
    virtual void OnClientAuthed(TObject* /*client*/, TObject* /*player*/, TObject* /*server*/) {}
    virtual void OnClientUnauthed(TObject* /*client*/, TObject* /*player*/, TObject* /*server*/) {}
    virtual void OnPlayerAuthed(TObject* /*client*/, TObject* /*player*/, TObject* /*server*/) {}
    virtual void OnPlayerUnauthed(TObject* /*client*/, TObject* /*player*/, TObject* /*server*/) {}
    virtual void OnClientMaxPing(TObject* /*client*/, int /*ping*/, int /*maxPing*/) {}
    virtual void OnClientShotCaptured(TObject* /*client*/, TObject* /*shot*/) {}
    virtual void OnClientShotDownloaded(TObject* /*client*/, TObject* /*shot*/, int /*rate*/) {}
    virtual void OnClientShotDownloadTooSlow(TObject* /*client*/, int /*rate*/) {}
    virtual void OnClientIllegalFile(TObject* /*client*/, const std::string& /*fileName*/, int /*fileSize*/,
                                     int /*wavLength*/, const std::string& /*fileChecksum*/,
                                     const std::string& /*fileDate*/) {}
    virtual void OnGameServerStatus(TObject* /*server*/) {}
    virtual void OnCheatScan(TObject* /*client*/, int /*result*/) {}
    virtual void OnProcessFound(TObject* /*client*/, int /*index*/, int /*count*/, const std::string& /*name*/,
                                std::uint32_t /*size*/, int /*flags*/) {}
    // Every script sees the reply the earlier ones left.
    virtual void OnClientRconCommand(TObject* /*client*/, const std::string& /*command*/, std::string& /*reply*/,
                                     const std::string& /*rest*/) {}
};

// The registered sink, or one that does nothing.
TScriptEvents& ScriptEvents();
// Registers the sink (none: back to doing nothing). The sink must outlive its
// registration.
void SetScriptEvents(TScriptEvents* sink);

}  // namespace korvex
