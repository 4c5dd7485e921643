#pragma once

#include <dlfcn.h>

// On a bare X server (no window manager) JUCE 7's first window triggers X errors such as BadAtom that
// abort the process unless someone installed an error handler; only JUCEApplication does that itself.
// Programs and tests that open windows call this once before the first one.
inline void ignoreX11Errors()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    static void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);

    if (library == nullptr)
        return;

    if (auto setHandler = reinterpret_cast<SetErrorHandler> (dlsym (library, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });
}
