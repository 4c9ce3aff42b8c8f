#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace mxo
{

/** The transport that carries one connection between a Fenlo and a Vorta. */
enum class TransportKind : int
{
    inProcess = 0,
    sharedMemory = 1,
    socket = 2
};

/** "in-process", "shared-memory" or "socket"; any value other than 0 and 1 gives "socket". */
juce::String toString (TransportKind kind);

/** The kind whose text equals `text` exactly (case-sensitive, untrimmed), else nothing. */
std::optional<TransportKind> transportKindFromString (juce::StringRef text);

} // namespace mxo
