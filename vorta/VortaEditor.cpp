#include "VortaEditor.h"

#include "VortaProcessor.h"

VortaEditor::VortaEditor (VortaProcessor& owner) : juce::AudioProcessorEditor (owner), vorta (owner)
{
    vorta.editorOpened();
    setSize (480, 160);
    startTimerHz (30);
}

VortaEditor::~VortaEditor() = default;

void VortaEditor::timerCallback()
{
    if (vorta.getStateRevision() != shownRevision)
    {
        shownRevision = vorta.getStateRevision();
        repaint();
    }
}

void VortaEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1d2026));
    g.setColour (juce::Colours::white);
    g.drawText ("Brevant Vorta", getLocalBounds().removeFromTop (60), juce::Justification::centred);
    const auto status = vorta.isActive() ? "Active: " + juce::String ((int) vorta.getRegistry().getRecordCount()) + " tracks"
                                         : juce::String ("Another Vorta in this process is active");
    g.drawText (status, getLocalBounds().withTrimmedTop (60), juce::Justification::centred);
}
