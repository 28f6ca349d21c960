// SPDX-License-Identifier: GPL-3.0-or-later
#include "dynlib.h"

#include "failure.h"

#include <dlfcn.h>
#include <new>

namespace {

void (*g_libraryOutOfMemory)() = nullptr;

/// Sets the handler in the shared C++ runtime, if a library has loaded it.
void routeLibraryOutOfMemory()
{
    if (!g_libraryOutOfMemory)
        return;
    void* runtime = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!runtime)
        return;
    using SetNewHandler = std::new_handler (*)(std::new_handler);
    // Where the converter itself uses that runtime, its own failures are exceptions it catches.
    const auto set = reinterpret_cast<SetNewHandler>(dlsym(runtime, "_ZSt15set_new_handlerPFvvE"));
    if (set && set != static_cast<SetNewHandler>(&std::set_new_handler))
        set(g_libraryOutOfMemory);
    dlclose(runtime);
}

} // namespace

void setLibraryOutOfMemoryHandler(void (*handler)())
{
    g_libraryOutOfMemory = handler;
    routeLibraryOutOfMemory();
}

#include <cstring>

namespace {

/// The Debian package that ships each library opened here, so that a user learns what to install.
const char* debianPackage(const char* soname)
{
    static constexpr const char* packages[][2] = {
        {"libheif.so.1", "libheif1"},
        {"libtiff.so.6", "libtiff6"},
        {"libjxl.so.0.7", "libjxl0.7"},
        {"libjxl_threads.so.0.7", "libjxl0.7"},
    };
    for (const auto& entry : packages) {
        if (std::strcmp(entry[0], soname) == 0)
            return entry[1];
    }
    return nullptr;
}

} // namespace

DynamicLibrary::DynamicLibrary(const char* what, std::initializer_list<const char*> sonames) : m_what(what)
{
    for (const char* soname : sonames) {
        // RTLD_NOW: a library missing a dependency fails here, with its name, not halfway through an image.
        m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (m_handle) {
            m_soname = soname;
            routeLibraryOutOfMemory();
            return;
        }
    }
    std::string names;
    std::string packages;
    for (const char* soname : sonames) {
        names += (names.empty() ? "" : " or ") + std::string(soname);
        if (const char* package = debianPackage(soname))
            packages += (packages.empty() ? "" : " or ") + std::string(package);
    }
    std::string reason = m_what + " need the library " + names + ", which is not installed";
    if (!packages.empty())
        reason += ": install the package " + packages;
    fail(ExitUnsupported, reason);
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
