#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mxo
{

/** A round light that shows whether something runs: lit (`good`) while its toggle state is off,
    unlit while it is on (bypassed). */
class ActiveLight : public juce::Button
{
public:
    explicit ActiveLight (const juce::String& name);

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;
};

} // namespace mxo
