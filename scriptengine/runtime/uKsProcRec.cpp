#include "scriptengine/runtime/uKsProcRec.h"

namespace korvex::ks {

void TKsInternalProcRec::SetExportName(std::string name) {
    ExportNameHash = NameHash(name);
    ExportName = std::move(name);
}

}  // namespace korvex::ks
