/*
 * Converts transport kinds to text and back through one table, whose order must follow the
 * enumeration's values.
 */
#include <mxo_core/support/TransportKind.h>

namespace mxo
{
namespace
{
    // Texts indexed by enumeration value.
    constexpr const char* kindTexts[] = { "in-process", "shared-memory", "socket" };
} // namespace

juce::String toString (TransportKind kind)
{
    const auto value = static_cast<int> (kind);
    // Any value but 0 and 1 reads as "socket", which keeps the index inside the table.
    return kindTexts[value == 0 || value == 1 ? value : 2];
}

std::optional<TransportKind> transportKindFromString (juce::StringRef text)
{
    // The match is exact, including case.
    for (int i = 0; i < (int) std::size (kindTexts); ++i)
        if (text == juce::StringRef (kindTexts[i]))
            return static_cast<TransportKind> (i);

    return std::nullopt;
}

} // namespace mxo
