#include "FenloEditor.h"

#include "FenloProcessor.h"

FenloEditor::FenloEditor (FenloProcessor& fenlo)
    : juce::GenericAudioProcessorEditor (fenlo)
{
    setSize (520, 640);
}
