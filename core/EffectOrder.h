#pragma once

#include "SharedTables.h"

// Chain order checks shared by the state readers, the audio thread and the chain editor.
namespace effectorder
{
inline constexpr int defaultOrder[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};

// True when order is a permutation of 0..6 with the output last (plain or atomic entries).
template <typename Entry>
bool isValid (const Entry* order) noexcept
{
    bool seen[numEffectTypes]{};

    for (int i = 0; i < numEffectTypes; ++i)
    {
        const int type = order[i];

        if (type < 0 || type >= numEffectTypes || seen[type])
            return false;

        seen[type] = true;
    }

    return order[numEffectTypes - 1] == static_cast<int> (EffectType::output);
}

inline void setDefault (int* order) noexcept
{
    for (int i = 0; i < numEffectTypes; ++i)
        order[i] = defaultOrder[i];
}

// Leaves a valid order alone and replaces anything else by the default order.
inline bool makeValid (int* order) noexcept
{
    if (isValid (order))
        return true;

    setDefault (order);
    return false;
}
} // namespace effectorder
