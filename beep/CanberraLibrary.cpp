#include "CanberraLibrary.h"

#include <QLibrary>

CanberraLibrary CanberraLibrary::load()
{
    QLibrary library(QStringLiteral("canberra"), 0);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    if (!library.load()) {
        return {};
    }
    CanberraLibrary api;
    api.create = reinterpret_cast<decltype(create)>(library.resolve("ca_context_create"));
    api.destroy = reinterpret_cast<decltype(destroy)>(library.resolve("ca_context_destroy"));
    api.changeProps =
        reinterpret_cast<decltype(changeProps)>(library.resolve("ca_context_change_props"));
    api.open = reinterpret_cast<decltype(open)>(library.resolve("ca_context_open"));
    api.play = reinterpret_cast<decltype(play)>(library.resolve("ca_context_play"));
    api.cache = reinterpret_cast<decltype(cache)>(library.resolve("ca_context_cache"));
    if (!api.create || !api.destroy || !api.changeProps || !api.open || !api.play || !api.cache) {
        return {};
    }
    return api;
}
