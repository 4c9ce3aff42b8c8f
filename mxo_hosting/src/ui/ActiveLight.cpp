/*
 * Draws a 9-pixel dot centred in the button, in the good colour while the toggle is off and line2
 * while it is on, inside a ring that reacts to the mouse.
 */
#include <mxo_hosting/ui/ActiveLight.h>

#include <mxo_hosting/ui/Palette.h>

namespace mxo
{

ActiveLight::ActiveLight (const juce::String& name) : juce::Button (name) {}

void ActiveLight::paintButton (juce::Graphics& g, bool isMouseOverButton, bool)
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    g.setColour (getToggleState() ? palette::line2 : palette::good);
    g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (centre));
    g.setColour (isMouseOverButton ? palette::text : palette::line2);
    g.drawEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre), 1.0f);
}

} // namespace mxo
