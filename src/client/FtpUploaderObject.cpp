#include "client/FtpUploaderObject.h"

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "client/FtpUploader.h"
#include "core/Command.h"
#include "core/GlobalRoot.h"
#include "core/Masking.h"
#include "core/Writer.h"
#include "platform/Ftp.h"

namespace korvex {

namespace {

// The fifth parameter of "ftpupload.add" (name, server, port, user, password, ...).
constexpr std::size_t kAddPasswordParam = 4;

TGlobalRoot<TFtpUploadList> gFtpUploadList{
    {.Name = "ftpupload",
     .Keywords = {"ftpupload"},
     .Order = TRootKeyword::FtpUpload,
     .Section = TSettingsSection::FtpUploaders,
     .Created = [](TFtpUploadList&) { RegisterCommandPassword("ftpupload.add", kAddPasswordParam); }}};

}  // namespace

// ---------------------------------------------------------------- TFtpUpload

struct TFtpUpload::TTable {
    static constexpr TCommand<TFtpUpload> Rows[] = {
        {.Words = "upload", .Help = {"upload <file>", "Place a file into upload queue"}, .Run = &TFtpUpload::CmdUpload},
    };
    static_assert(WellFormed(Rows));
};

TFtpUpload::TFtpUpload(const std::string& Server, int Port, const std::string& User, const std::string& password,
                       bool Passive, const std::string& Dir)
    : TObjectLeaf(true, TVariableClass()),
      FUploader(TFtpUploader::Create(Server, Dir, Passive, password, User, Port)) {
    CanDestroy = CanRename = CanEnable = true;
    FEnabled = true;
    // Runs on the upload thread; the destructor clears it before the log goes.
    FUploader->SetOnLog([this](const std::string& line) { Writeln(line, MSG_FTP_UPLOAD); });
}

TFtpUpload::~TFtpUpload() {
    FUploader->SetOnLog({});
    FUploader->Terminate();
}

std::string TFtpUpload::GetURL() const { return FUploader->GetURL(); }

std::string TFtpUpload::Info() { return TObjectLeaf::Info() + " " + GetURL() + " "; }

std::string TFtpUpload::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TFtpUpload::Settings() { return TObjectLeaf::Settings() + SeparatorChar; }

std::string TFtpUpload::CreationLine(const std::string& listPath) const {
    const TFtpUploader& up = *FUploader;
    return listPath + ".add " + Name() + " " + SettingsValue(up.Host) + " " + std::to_string(up.Port) + " " +
           SettingsValue(up.User) + " " + SettingsValue(up.Password) + " " + (up.Passive ? "passive" : "active") +
           " " + SettingsValue(up.Directory);
}

std::string TFtpUpload::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TFtpUpload::CmdUpload(const TCall& call) {
    if (!Enabled()) return "Disabled";
    const std::string name = TrimWSQuoteStr(call.ParamStr);
    if (name.empty()) return "requires filename";
    // A line end inside the name would end the STOR command and start another.
    if (!platform::IsSafeFtpArgument(name)) return "Bad file name";
    FUploader->AddFile(name, name);
    return {};
}

// ---------------------------------------------------------------- TFtpUploadList

struct TFtpUploadList::TTable {
    static constexpr TCommand<TFtpUploadList> Rows[] = {
        // Wider than the command column: the description brings its own blanks.
        {.Words = "add", .Count = Exactly(7, "Bad param count"),
         .Help = {"Add <name> <server addresss> <port> <user>", "  Add new ftp uploader"},
         .Run = &TFtpUploadList::CmdAdd},
        {.Help = {"    <password> <active/passive> <directory>", ""}},
    };
    static_assert(WellFormed(Rows));
};

TFtpUploadList::TFtpUploadList() : TObjectNode(false, TVariableClass()) {
    SetName("ftpupload");
    SetFixedPath("ftpupload");
}

TFtpUploadList::~TFtpUploadList() { FreeChildren(); }

std::string TFtpUploadList::Help() { return TObjectNode::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TFtpUploadList::Settings() {
    TObjectArray children;
    ChildSnapshot(children);
    std::string settings;
    for (TObjectLeaf* child : children)
        if (auto* destination = dynamic_cast<TFtpUpload*>(child))
            settings += destination->CreationLine(GetPath()) + SeparatorChar;
    return settings + TObjectNode::Settings() + SeparatorChar;
}

std::string TFtpUploadList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    // Before the children: a destination named "add" does not hide the command.
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TFtpUploadList::CmdAdd(const TCall& call) {
    const TStringArray& p = call.Params;
    // A line end in any value would end an FTP command early and start another.
    for (const std::string& value : p)
        if (!platform::IsSafeFtpArgument(value)) return "Bad parameter value";
    const std::string& name = p[0];
    int port = 0;
    try {
        port = StrToInt(p[2]);
    } catch (const EConvertError& e) {
        return e.Message;  // the answer is the conversion's own message
    }
    const std::string mode = LowerCaseAscii(p[5]);
    if (mode != "passive" && mode != "active") return "Use either keyword passive or active, not " + Quoted(p[5]);
    if (FindObjectByName(name)) return "name " + Quoted(name) + " already in use";
    auto* destination = new TFtpUpload(p[1], port, p[3], p[4], mode == "passive", p[6]);
    destination->SetName(name);
    Add(destination);
    destination->SetFixedPath(GetPath() + "." + name);
    return destination->GetPath();
}

TFtpUpload* TFtpUploadList::FtpUpload(int index) { return dynamic_cast<TFtpUpload*>(ChildAt(index)); }

// ---------------------------------------------------------------- the global list

TFtpUploadList* GetFtpUploadList() { return gFtpUploadList.Get(); }

void CreateGlobalFtpUploadList() { gFtpUploadList.Create(); }

void FreeGlobalFtpUploadList() { gFtpUploadList.Free(); }

}  // namespace korvex
