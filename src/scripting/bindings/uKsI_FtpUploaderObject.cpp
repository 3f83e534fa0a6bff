#include "scripting/bindings/BindingUnits.h"

#include <cstdint>
#include <memory>
#include <string>

#include "client/FtpUploaderObject.h"
#include "platform/Ftp.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

const ks::TKsHostClass& UploadListClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TFtpUploadList>("TFtpUploadList", &ObjectNodeHostClass());
    return c;
}

const ks::TKsHostClass& UploadClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TFtpUpload>("TFtpUpload", &ObjectLeafHostClass());
    return c;
}

// Every text is checked as "ftpupload.add" checks its values: a line end
// would end an FTP command early, and reach the settings file, which runs it.
TFtpUpload* MakeUpload(ks::TKsExec& exec, const std::string& server, std::int32_t port, const std::string& user,
                       const std::string& password, bool passive, const std::string& dir) {
    for (const std::string* value : {&server, &user, &password, &dir})
        if (!platform::IsSafeFtpArgument(*value)) throw platform::EFtpBadArgument("Bad parameter value");
    return AdoptScriptObject(exec, std::make_unique<TFtpUpload>(server, port, user, password, passive, dir));
}

}  // namespace

const ks::TKsBindingUnit& uKsI_FtpUploaderObject() {
    static const ks::TKsClassRows list{"TFtpUploadList", "TObjectNode", &UploadListClass(), {
        ks::KsRowProperty("FtpUpload", "TFtpUpload integer", ks::KS_PROP_READ_ONLY,
                          ks::KsMethod<&TFtpUploadList::FtpUpload>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TFtpUploadList>()),
    }};
    static const ks::TKsClassRows upload{"TFtpUpload", "TObjectLeaf", &UploadClass(), {
        ks::KsRowConstructor(
            "Constructor create( Server : String; Port : Integer; User, password : String; Passive : Boolean; Dir : String)",
            ks::KsFunction<&MakeUpload>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_FtpUploaderObject", {
        ks::KsUnitPlaceholder("TFtpUpload"),
        ks::KsUnitClass(list),
        ks::KsUnitClass(upload),
        ks::KsUnitRoutine("Function GetFtpUploadList : TFtpUploadList", ks::KsFunction<&GetFtpUploadList>()),
    }};
    return unit;
}

}  // namespace korvex
