#pragma once

#include "FenloEditor.h"

/** The button that selects one page of the editor, with a light that is lit while the module is
    switched on. The selected tab is the one whose toggle state is on; the editor sets it, a click
    does not toggle it. Message thread only. */
class FenloEditor::ModuleTab : public juce::Button
{
public:
    /** The colours of the tab's parts in its current state. */
    struct Colours
    {
        juce::Colour fill;
        juce::Colour outline;
        juce::Colour light;
        juce::Colour name;
    };

    /** `name` is the tab's label, its component name and its accessible title. */
    explicit ModuleTab (const juce::String& name);

    /** `highlighted`: the mouse is over the tab. */
    Colours colours (bool highlighted) const;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    bool active = false; // the module is switched on
    bool userOwned = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ModuleTab)
};
