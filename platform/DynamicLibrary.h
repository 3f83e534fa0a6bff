// A native library loaded into the process (the dynamic loader: dlopen with
// RTLD_NOW | RTLD_LOCAL, dlsym, dlclose). Names are sonames ("libz.so.1"),
// looked up the loader's way, or paths.
//
// Not thread-safe by itself: one owner uses it (the script engine loads and
// frees libraries on the thread that runs the script, under the global
// command lock). Freeing the library while a symbol of it is still in use is
// the owner's fault, not this class's.
#pragma once

#include <memory>
#include <string>

namespace korvex::platform {

class DynamicLibrary {
public:
    // The library, or none; error then holds the loader's reason.
    static std::unique_ptr<DynamicLibrary> Open(const std::string& name, std::string* error = nullptr);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, none when the library has none of
    // that name (error then holds the reason).
    void* Symbol(const std::string& name, std::string* error = nullptr) const;
    const std::string& Name() const { return FName; }

private:
    DynamicLibrary(void* handle, std::string name) : FHandle(handle), FName(std::move(name)) {}

    void* FHandle;
    std::string FName;
};

}  // namespace korvex::platform
