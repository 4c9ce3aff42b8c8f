/*
 * Draws a tab from three independent states: the toggle state for selection, `active` for the
 * light and `userOwned` for the accent. colours turns them into a set of colours without drawing,
 * and paintButton lays these out from left to right as light, gap and name. The two flags are
 * plain fields, so whoever changes one must also repaint the tab.
 */
#include "ModuleTab.h"

#include <mxo_hosting/ui/Palette.h>

namespace
{
    constexpr float corner = 5.0f;
    constexpr int padding = 8;
    constexpr int lightSlot = 8;
    constexpr int lightSize = 6;
    constexpr int nameGap = 6;
} // namespace

FenloEditor::ModuleTab::ModuleTab (const juce::String& name)
    : juce::Button (name)
{
    setTitle (name);
}

FenloEditor::ModuleTab::Colours FenloEditor::ModuleTab::colours (bool highlighted) const
{
    namespace palette = mxo::palette;
    const auto selected = getToggleState();
    // The owner's colour shows in the outline of a selected tab and in a lit light. An unselected,
    // active, user-owned tab thus has a plain outline and a `yours` light.
    const auto ownerColour = userOwned ? palette::yours : palette::accent;

    Colours c;
    // Hovering changes the fill of unselected tabs alone.
    c.fill = selected ? palette::raised2 : (highlighted ? palette::raised : palette::panel);
    c.outline = selected ? ownerColour : palette::line;
    c.light = active ? ownerColour : palette::line2;
    c.name = selected ? palette::text : palette::dim;
    return c;
}

void FenloEditor::ModuleTab::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto c = colours (highlighted);
    // One pixel in from the edge, so the outline, drawn centred on this rectangle, is not clipped.
    const auto bounds = getLocalBounds().toFloat().reduced (1.0f);

    g.setColour (c.fill);
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (c.outline);
    g.drawRoundedRectangle (bounds, corner, 1.0f);

    // removeFrom calls clamp, so a narrow tab only squeezes its light and name.
    auto row = getLocalBounds().reduced (padding, 0);
    // In a tab 100 wide the row runs from 8 to 92: the light sits at 9, centred in its slot, and
    // the name gets 22 to 92.
    const auto light = row.removeFromLeft (lightSlot);
    const auto lightX = (float) padding + (float) (light.getWidth() - lightSize) / 2.0f;
    g.setColour (c.light);
    g.fillEllipse (lightX, (float) (getHeight() - lightSize) / 2.0f, (float) lightSize, (float) lightSize);

    row.removeFromLeft (nameGap);
    g.setColour (c.name);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText (getName().toUpperCase(), row, juce::Justification::centredLeft, true);
}
