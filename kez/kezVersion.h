// The filter library's version text, answered by every filter's GetVersion.
#pragma once

namespace korvex {

inline constexpr const char* KEZ_LIBRARY_VERSION = "1.0.10.163";

}  // namespace korvex
