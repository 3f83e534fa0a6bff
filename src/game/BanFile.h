// Ban lists kept in the game servers' own console format, so that a server can
// execute the file:
//
//     addip 0 <HostName> //<Reason>                  one line per IP ban
//     banid 0 <Wonid> //<HostName> <Reason>          one line per id ban
//
// Lines end with CR LF. Loading reads the first word of the comment of an id
// ban back into the reason (the host name does not survive a round trip).
// Scripts create and use these objects; nothing here takes a lock, so one
// owner uses a ban file at a time (scripts run under the global command lock).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/TObject.h"

namespace korvex {

class TBan : public TObject {
public:
    TBan() = default;
    TBan(std::string hostName, std::string wonid, std::string reason)
        : HostName(std::move(hostName)), Wonid(std::move(wonid)), Reason(std::move(reason)) {}
    std::string ClassName() const override { return "TBan"; }

    std::string HostName;  // the banned address (IP bans) or a remark (id bans)
    std::string Wonid;     // the banned player id; empty for IP bans
    std::string Reason;
};

class TBanFile : public TObject {
public:
    std::string ClassName() const override { return "TBanFile"; }

    // An existing ban (by exact host name) gets a non-empty reason; else a new
    // ban is appended. Either way the file counts as changed.
    void AddIp(const std::string& HostName, const std::string& Reason, const std::string& WonId);
    // The same on the id list, by exact player id.
    void AddId(const std::string& WonId, const std::string& Reason, const std::string& HostName);
    // The first ban with that host name (IP list) or id (id list); none for an
    // empty argument. The ban belongs to this file and lives until Clear/Load.
    TBan* FindByIp(const std::string& HostName) const;
    TBan* FindById(const std::string& WonId) const;
    void Clear();

    // An empty name means FileName (nothing happens when that is empty too);
    // a non-empty one becomes FileName first.
    // Load: a missing file leaves both lists empty and Changed true; a file
    // that cannot be read raises EInOutError and leaves the lists as they were.
    void Load(const std::string& Filename);
    // Replaces the file at once (a failure half-way keeps the old one, and its
    // mode): CR, LF, NUL and ";" inside a field become blanks, since the game
    // server executes the file. A failure raises EInOutError, Changed stays true.
    void Save(const std::string& Filename);

    const std::string& FileName() const { return FFileName; }
    bool Changed() const { return FChanged; }
    const std::vector<std::unique_ptr<TBan>>& IpBans() const { return FIpBans; }
    const std::vector<std::unique_ptr<TBan>>& IdBans() const { return FIdBans; }

    // The file's text for the current lists, as Save writes it.
    std::string Text() const;

private:
    // Fills the lists from a file's text (both lists cleared first).
    void Parse(const std::string& text);
    // Resolves the name; false when there is none to use.
    bool UseName(const std::string& Filename);

    std::vector<std::unique_ptr<TBan>> FIpBans;
    std::vector<std::unique_ptr<TBan>> FIdBans;
    std::string FFileName;
    bool FChanged = false;
};

}  // namespace korvex
