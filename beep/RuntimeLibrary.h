#pragma once

// A C library that the sound thread loads when it first needs it, rather than the dynamic loader
// at every start (libcanberra, libpulse: figures in docs/PERFORMANCE.md), and the functions it
// resolves from it. A missing library or function is no error, only "not there": the caller
// then goes without (no beep, no waking). The library is never unloaded, not even by Qt's
// clean-up at exit: a sound server connection keeps threads and handlers in it that outlive its
// objects, and a sound thread left behind at exit may still be inside it.

#include <QLibrary>
#include <QString>

class RuntimeLibrary
{
public:
    // Loads lib<name>.so.<version> (QLibrary's naming).
    RuntimeLibrary(const QString &name, int version);

    // Sets function to the library's function of that name, typed as the library's header
    // declares it; nullptr where the library or the function is missing.
    template <typename Function> void resolve(Function *&function, const char *name)
    {
        function = reinterpret_cast<Function *>(address(name));
    }

    // Whether the library loaded and every function asked of resolve() was there.
    bool complete() const { return m_complete; }

private:
    QFunctionPointer address(const char *name);

    QLibrary m_library;
    bool m_complete;
};
