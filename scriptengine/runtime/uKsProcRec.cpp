#include "scriptengine/runtime/uKsProcRec.h"

#include "scriptengine/runtime/uKsExecCode.h"

namespace korvex::ks {

TKsInternalProcRec::TKsInternalProcRec(TKsExec* owner) : TKsProcRec(owner, true) {}

TKsInternalProcRec::~TKsInternalProcRec() = default;

void TKsInternalProcRec::SetExportName(std::string name) {
    ExportNameHash = NameHash(name);
    ExportName = std::move(name);
}

}  // namespace korvex::ks
