/*
 * Hands tests references to an EQModule's band filters, its exact-pass switch and its at-rest
 * filter, which is read-only.
 */
#pragma once

#include "dsp/EQModule.h"

// How tests reach the equaliser's working fields.
struct EQModuleTestAccess
{
    static auto& bandFilters (EQModule& eq) noexcept { return eq.bandFilters; }
    static bool& transparentBandsPassExactly (EQModule& eq) noexcept { return eq.transparentBandsPassExactly; }
    static const auto& filterAtRest (const EQModule& eq) noexcept { return eq.filterAtRest; }
};
