/*
 * Looks up libcanberra's functions by name at run time and hands them out as one table, whole or
 * empty.
 */
#include "CanberraLibrary.h"

#include "RuntimeLibrary.h"

CanberraLibrary CanberraLibrary::load()
{
    RuntimeLibrary library(QStringLiteral("canberra"), 0);
    CanberraLibrary api;
    library.resolve(api.create, "ca_context_create");
    library.resolve(api.destroy, "ca_context_destroy");
    library.resolve(api.changeProps, "ca_context_change_props");
    library.resolve(api.open, "ca_context_open");
    library.resolve(api.play, "ca_context_play");
    library.resolve(api.cache, "ca_context_cache");
    // The table's bool test looks at create alone, so a partly resolved one would pass as usable.
    return library.complete() ? api : CanberraLibrary{};
}
