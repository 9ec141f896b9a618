/*
 * Loads libraries with dlopen and looks up symbols through the handle kept from it.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace yat::platform {

Result<SharedLibrary> SharedLibrary::load(const std::string& name) {
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror clears it, so call it once.
        const char* why = ::dlerror();
        return Error{why ? why : "cannot load " + name};
    }
    SharedLibrary lib;
    lib.handle_ = handle;
    return lib;
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace yat::platform
