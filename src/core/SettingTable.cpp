#include "core/SettingTable.h"

namespace korvex::setting_detail {

const TSetting* Find(const TSetting* rows, std::size_t count, const std::string& name) {
    for (std::size_t i = 0; i < count; ++i)
        if (InsensitiveCompare(name, rows[i].Name)) return &rows[i];
    return nullptr;
}

}  // namespace korvex::setting_detail
