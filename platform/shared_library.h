#pragma once
// Loading a shared library at run time, so a program pays for a big
// dependency only on the paths that use it.
#include <memory>
#include <string>

#include "common/result.h"

namespace yat::platform {

class SharedLibrary {
public:
    // Loads the library by its file name ("libcurl.so.4"); it stays loaded
    // for the life of the process.
    static Result<SharedLibrary> load(const std::string& name);

    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace yat::platform
