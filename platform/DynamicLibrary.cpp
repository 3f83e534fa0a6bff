#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace korvex::platform {

namespace {

// dlerror's text is per thread but one call's text may be replaced by the
// next; take it right after the failing call.
std::string LastLoaderError(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name, std::string* error) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        if (error) *error = "invalid library name";
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = LastLoaderError("cannot load library");
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, name));
}

DynamicLibrary::~DynamicLibrary() { dlclose(FHandle); }

void* DynamicLibrary::Symbol(const std::string& name, std::string* error) const {
    if (name.empty() || name.find('\0') != std::string::npos) {
        if (error) *error = "invalid symbol name";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(FHandle, name.c_str());
    if (!address) {
        // A symbol may legitimately be at address 0 only for special linker
        // symbols; a function never is, so none is an error either way.
        if (error) *error = LastLoaderError("symbol not found");
        return nullptr;
    }
    return address;
}

}  // namespace korvex::platform
