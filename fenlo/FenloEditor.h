#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class FenloProcessor;

/** The Fenlo's editor: JUCE's generic view of every parameter. */
class FenloEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit FenloEditor (FenloProcessor& fenlo);
};
