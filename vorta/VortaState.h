#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace mxo::vortaState
{

/** What a Vorta's saved state holds: its identity, the selected track and the change history as
    JSON text. Read from a state, each is the text found there, checked by whoever takes it. */
struct Saved
{
    juce::String vortaId;
    juce::String selectedTrackId;
    juce::String historyText;
};

/** The state chunk as hosts keep it: JUCE's binary form of one XML element. */
juce::MemoryBlock write (const Saved& saved);

/** The attributes of a chunk that write made, or of any other with the same root; nothing for
    anything else, and then `problem` says why in a few words for the log. */
std::optional<Saved> read (const void* data, int sizeInBytes, juce::String& problem);

} // namespace mxo::vortaState
