#pragma once

#include <dlfcn.h>

namespace mxo::test
{

/** JUCE installs its X error handler only in a standalone application. On a bare X server (no
    window manager, as under xvfb-run) a window's hints name atoms nobody created, and Xlib's
    default handler then ends the process: a test that opens windows ignores those errors as such
    an application does. Call before the first window opens. */
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

} // namespace mxo::test
