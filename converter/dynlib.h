// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>
#include <string>

/// A codec library opened on first use: the formats that need large libraries (HEIF, TIFF, JPEG XL)
/// cost nothing to a run that never meets one, so the converter's start-up stays where it is.
class DynamicLibrary
{
public:
    /// Opens the first of `sonames` that loads. When none does, fails with ExitUnsupported and a reason
    /// naming `what` (such as "HEIC images"), the library that is missing and the Debian package to install.
    DynamicLibrary(const char* what, std::initializer_list<const char*> sonames);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    /// The address of `name`; fails with ExitUnsupported when this version of the library lacks it.
    void* address(const char* name) const;

    /// `address` typed as the function it is, e.g. `lib.function<decltype(heif_context_alloc)>("heif_context_alloc")`.
    template<typename F> F* function(const char* name) const { return reinterpret_cast<F*>(address(name)); }

private:
    void* m_handle = nullptr;
    std::string m_what;
    std::string m_soname;
};

/// Makes `handler` the new-handler of the C++ runtime the codec libraries opened so far (and later)
/// brought with them. That runtime is not the converter's own (linked in statically), and an
/// exception it throws cannot be caught here: an allocation a library cannot make would end the
/// process by SIGABRT. The handler is called instead, and must end the process.
void setLibraryOutOfMemoryHandler(void (*handler)());

/// Resolves the library function of the same name with its declared type: `DYNLIB_FUNCTION(lib, TIFFOpen)`.
#define DYNLIB_FUNCTION(lib, name) (lib).function<decltype(name)>(#name)
