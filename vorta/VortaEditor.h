#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VortaProcessor;

/** The Vorta's editor: a plain window that shows whether this Vorta is active and how many
    tracks it has, and does the editor's duties towards its processor when it opens (the
    arbiter's editor stamp, reading the stored sign-in key once). */
class VortaEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VortaEditor (VortaProcessor& owner);
    ~VortaEditor() override;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    VortaProcessor& vorta;
    int shownRevision = 0;
};
