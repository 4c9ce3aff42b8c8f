/*
 * Gives the stock JUCE widgets the palette's colours and draws rotary sliders as a round knob
 * inside a value ring. The constructor fills the colour table that widgets consult when they have
 * no colour of their own. knobGeometry works out the proportions apart from any drawing, and
 * drawRotarySlider paints from its result.
 */
#include <mxo_hosting/ui/LookAndFeel.h>

#include <mxo_hosting/ui/Palette.h>

#include <cmath>
#include <utility>

namespace mxo
{

LookAndFeel::LookAndFeel()
{
    const std::pair<int, juce::Colour> widgetColours[] = {
        { juce::ResizableWindow::backgroundColourId, palette::background },
        { juce::Label::textColourId, palette::text },
        { juce::TextEditor::backgroundColourId, palette::background },
        { juce::TextEditor::outlineColourId, palette::line2 },
        { juce::TextEditor::focusedOutlineColourId, palette::accent },
        { juce::TextEditor::textColourId, palette::text },
        { juce::ComboBox::backgroundColourId, palette::background },
        { juce::ComboBox::outlineColourId, palette::line2 },
        { juce::ComboBox::textColourId, palette::text },
        { juce::ComboBox::arrowColourId, palette::dim },
        { juce::PopupMenu::backgroundColourId, palette::raised },
        { juce::PopupMenu::highlightedBackgroundColourId, palette::accent },
        { juce::PopupMenu::highlightedTextColourId, palette::ink },
        { juce::Slider::thumbColourId, palette::text },
        { juce::Slider::trackColourId, palette::accent },
        { juce::Slider::rotarySliderFillColourId, palette::accent },
        { juce::Slider::rotarySliderOutlineColourId, palette::raised2 },
        { juce::Slider::textBoxTextColourId, palette::text },
        { juce::Slider::textBoxBackgroundColourId, palette::background },
        { juce::Slider::textBoxOutlineColourId, palette::line },
        { juce::TextButton::buttonColourId, palette::raised2 },
        { juce::TextButton::buttonOnColourId, palette::accent },
        { juce::TextButton::textColourOffId, palette::text },
        { juce::TextButton::textColourOnId, palette::ink },
        { juce::ToggleButton::tickColourId, palette::accent },
        { juce::ToggleButton::textColourId, palette::text },
    };
    // These are defaults: a colour set on a single component still wins over them.
    for (const auto& [id, colour] : widgetColours)
        setColour (id, colour);
}

LookAndFeel::KnobGeometry LookAndFeel::knobGeometry (int x, int y, int width, int height)
{
    KnobGeometry k;
    // reduced() clamps a negative width or height to 0.
    k.area = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (4.0f);
    k.radius = juce::jmin (k.area.getWidth(), k.area.getHeight()) / 2.0f;
    k.lineWidth = juce::jmax (0.14f * k.radius, 2.5f);
    // The stroke is centred on its path, so half a line width inwards keeps its outer edge within
    // the radius.
    k.arcRadius = k.radius - k.lineWidth / 2.0f;
    // Half a line width of this is the ring itself; the other 0.9 is the gap between ring and
    // knob.
    k.knobRadius = k.arcRadius - 1.4f * k.lineWidth;
    k.centre = k.area.getCentre();
    return k;
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto k = knobGeometry (x, y, width, height);
    const auto c = k.centre;
    const juce::PathStrokeType stroke (k.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (c.x, c.y, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (palette::raised2);
    g.strokePath (track, stroke);

    // A position from 0 to 1 maps linearly onto the sweep, so 0.5 points midway between the two
    // end angles.
    const auto angle = rotaryStartAngle + sliderPosition * (rotaryEndAngle - rotaryStartAngle);
    // A disabled slider loses its value arc, but the pointer below still shows the position.
    if (slider.isEnabled())
    {
        juce::Path value;
        value.addCentredArc (c.x, c.y, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, angle, true);
        // The slider's own colour, so that one knob can differ from the others.
        g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
        g.strokePath (value, stroke);
    }

    const auto body = juce::Rectangle<float> (2.0f * k.knobRadius, 2.0f * k.knobRadius).withCentre (c);
    g.setColour (palette::raised);
    g.fillEllipse (body);
    g.setColour (palette::line2);
    g.drawEllipse (body, 1.0f);

    // Angle 0 points up.
    const auto tip = c + juce::Point<float> (std::sin (angle), -std::cos (angle)) * (0.85f * k.knobRadius);
    g.setColour (palette::text);
    // The start is shortened, so the pointer runs from 35 % to 85 % of the knob's radius and
    // leaves the centre free.
    g.drawLine (juce::Line<float> (c, tip).withShortenedStart (0.35f * k.knobRadius), 2.0f);
}

} // namespace mxo
