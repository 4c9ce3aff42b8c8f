#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo::host
{

/** A saved state for a Brevant Fenlo (or Brevant Fenlo Instrument) that holds the first plug-in of
    each VST3 bundle in its hosted slots, in order, as a project in which the user loaded them
    would, in the form JUCE's VST3 hosting restores into the bundle: restored into a fresh
    instance it loads them, and leaves its parameters and identity as they were.

    Each bundle is described by the scanner program the Fenlo's bundle carries, in a child process
    (as the Fenlo's catalogue describes it): loading it here as well would leave this process and
    the Fenlo's bundle each holding the module, and whichever let go of it last would find it
    already shut down. Returns an error text (not a Fenlo, too many bundles, a bundle without a
    plug-in, no scanner), empty on success. */
juce::String fenloStateWithSlots (const juce::String& pluginName, const juce::File& fenloBundle,
                                  const juce::Array<juce::File>& bundles, juce::MemoryBlock& state);

} // namespace mxo::host
