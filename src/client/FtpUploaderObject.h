// FTP destinations in the tree: the node "ftpupload" (TFtpUploadList) and one
// leaf per destination (TFtpUpload), which owns an upload thread
// (FtpUploader.h). "ftpupload.add <name> <server> <port> <user> <password>
// <passive|active> <directory>" makes one, "ftpupload.<name>.upload <file>"
// queues a file. Their log lines (type 1100) go to the destination's own log.
//
// Like every tree object they are created, used and freed under the global
// command lock. Freeing a destination never waits for its thread: the
// thread is told to end and frees itself after its current exchange; it
// logs nothing once its destination is gone.
#pragma once

#include <string>

#include "core/ObjectNode.h"

namespace korvex {

class TFtpUploader;

class TFtpUpload : public TObjectLeaf {
public:
    TFtpUpload(const std::string& Server, int Port, const std::string& User, const std::string& password, bool Passive,
               const std::string& Dir);
    ~TFtpUpload() override;
    std::string ClassName() const override { return "TFtpUpload"; }
    std::string TypeName() const override { return "Ftp Uploader"; }

    std::string Info() override;
    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // "ftp://user@host:port/directory": the display address, without the password.
    std::string GetURL() const;
    // Its line in the list's settings: the list's path, ".add ", the name and
    // the six values ("passive" or "active"); a value that is empty or holds
    // a blank or ";" in double quotes, so that it reads back as one.
    std::string CreationLine(const std::string& listPath) const;

    TFtpUploader& Uploader() const { return *FUploader; }

private:
    struct TTable;
    std::string CmdUpload(const TCall& call);

    TFtpUploader* FUploader;  // frees itself once told to end
};

class TFtpUploadList : public TObjectNode {
public:
    TFtpUploadList();
    ~TFtpUploadList() override;
    std::string ClassName() const override { return "TFtpUploadList"; }
    std::string TypeName() const override { return "Ftp Uploader"; }

    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // The destination at that position (the scripts' property FtpUpload).
    TFtpUpload* FtpUpload(int index);

private:
    struct TTable;
    std::string CmdAdd(const TCall& call);
};

// The global node "ftpupload", reached by the interpreter's keyword
// "ftpupload"; none before CreateGlobalFtpUploadList and after
// FreeGlobalFtpUploadList. Creating it also makes the password of
// "ftpupload.add" (its fifth parameter) one that received lines hide.
TFtpUploadList* GetFtpUploadList();
void CreateGlobalFtpUploadList();
void FreeGlobalFtpUploadList();

}  // namespace korvex
