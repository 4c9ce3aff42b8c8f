#pragma once

#include <mxo_hosting/ui/BrandFonts.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace mxo
{

/** The look of every Fenlo editor: palette colours for the standard widgets and a knob of its own.
    Each editor owns one, sets it on itself and removes it before the member is destroyed. */
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Where the parts of a rotary knob go inside its bounds. */
    struct KnobGeometry
    {
        juce::Rectangle<float> area;
        float radius = 0.0f;
        float lineWidth = 0.0f;
        float arcRadius = 0.0f;
        float knobRadius = 0.0f;
        juce::Point<float> centre;
    };

    LookAndFeel();

    static KnobGeometry knobGeometry (int x, int y, int width, int height);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    // Keeps the brand fonts in force for at least as long as any editor's look-and-feel.
    juce::SharedResourcePointer<BrandFonts> brandFonts;
};

} // namespace mxo
