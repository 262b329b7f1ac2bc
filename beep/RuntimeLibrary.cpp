/*
 * A failed load or lookup is final: it clears m_complete, and each later lookup then gives null
 * without being tried.
 */
#include "RuntimeLibrary.h"

RuntimeLibrary::RuntimeLibrary(const QString &name, int version) : m_library(name, version)
{
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    m_complete = m_library.load();
}

QFunctionPointer RuntimeLibrary::address(const char *name)
{
    const QFunctionPointer found = m_complete ? m_library.resolve(name) : nullptr;
    m_complete = found != nullptr;
    return found;
}
