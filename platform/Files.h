// File system pieces the text routines need.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvex::platform {

// Names of the regular files in a directory, in the order the file system
// lists them. Raises EInOutError when the directory cannot be read.
std::vector<std::string> ListRegularFiles(const std::string& directory);

// Replaces (or creates) a file so that a failure half-way never leaves it
// destroyed: the data goes to a temporary file beside it, which is then renamed
// over the old one. A new file gets `newMode`; a replaced file keeps its mode
// unless `forceMode` is set. Raises EInOutError with the system's message.
void WriteFileReplacing(const std::string& path, const std::string& data, mode_t newMode, bool forceMode);

// The whole file. Raises EInOutError with the system's message, or "File too
// large" once more than maxBytes were read (a device or pipe may never end).
std::string ReadWholeFile(const std::string& path, std::size_t maxBytes = static_cast<std::size_t>(-1));

}  // namespace korvex::platform
