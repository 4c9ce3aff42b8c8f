#include "FenloEditor.h"

#include "FenloProcessor.h"

FenloEditor::FenloEditor (FenloProcessor& processor)
    : juce::GenericAudioProcessorEditor (processor)
{
    setSize (520, 640);
}
