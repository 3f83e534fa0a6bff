#include "kez/kezBasicStreamFilters.h"

#include "kez/kezVersion.h"

namespace korvex {

std::string TkezBaseStreamFilter::GetVersion() const { return KEZ_LIBRARY_VERSION; }

}  // namespace korvex
