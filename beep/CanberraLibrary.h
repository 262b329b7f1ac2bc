#pragma once

// libcanberra, loaded by the sound thread at the first beep rather than by the dynamic loader at
// every start: the library and what it pulls in (the Vorbis decoder, the sound cache, the driver
// loader) would delay every start for a beep that may come much later or never (figures in
// docs/PERFORMANCE.md). The header still supplies the types and the property names.

#include <canberra.h>

struct CanberraLibrary
{
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_open) open = nullptr;
    decltype(&ca_context_play) play = nullptr;
    decltype(&ca_context_cache) cache = nullptr;

    // Empty if the library or one of its functions is missing: the beep is then silent. The
    // library stays loaded for good (RuntimeLibrary.h).
    static CanberraLibrary load();

    explicit operator bool() const { return create != nullptr; }
};
