#include "dynlib.h"

#include "failure.h"

#include <dlfcn.h>

DynamicLibrary::DynamicLibrary(const char* what, std::initializer_list<const char*> sonames) : m_what(what)
{
    for (const char* soname : sonames) {
        // RTLD_NOW: a library missing a dependency fails here, with its name, not halfway through an image.
        m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (m_handle) {
            m_soname = soname;
            return;
        }
    }
    std::string names;
    for (const char* soname : sonames)
        names += (names.empty() ? "" : " or ") + std::string(soname);
    fail(ExitUnsupported, m_what + " need the library " + names + ", which is not installed");
}

DynamicLibrary::~DynamicLibrary()
{
    // Kept loaded: a codec may still have threads or handlers registered when the process ends.
}

void* DynamicLibrary::address(const char* name) const
{
    void* symbol = dlsym(m_handle, name);
    if (!symbol)
        fail(ExitUnsupported, m_what + " need " + name + ", which " + m_soname + " does not provide (too old?)");
    return symbol;
}
