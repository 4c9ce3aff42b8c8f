#include <mxo_hosting/ui/SlotStrip.h>

#include <mxo_hosting/ui/Palette.h>

namespace mxo
{
namespace
{
    constexpr int numCells = SlotRack::numSlots;
    constexpr int margin = 4;      // around a cell's content
    constexpr int gripWidth = 10;  // left of an occupied cell's content, where a drag starts
    constexpr int statusHeight = 14;
    constexpr int rowGap = 2;
    constexpr int removeWidth = 22;
    constexpr int lightWidth = 20;

    bool hasInstance (const HostedSlot& slot)
    {
        const auto* engine = slot.getCurrentEngine();
        return engine != nullptr && engine->instance != nullptr;
    }
} // namespace

//==============================================================================
SlotStrip::Cell::Cell (SlotStrip& owner, int cellPosition) : strip (owner), position (cellPosition)
{
    mainButton.setComponentID ("name");
    removeButton.setButtonText (juce::String::fromUTF8 ("\xc3\x97"));
    removeButton.setTitle ("Remove this plugin");
    light.setTitle ("Bypass this plugin");
    statusLabel.setComponentID ("status");
    statusLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    statusLabel.setMinimumHorizontalScale (0.8f);
    // A drag may start on the status line.
    statusLabel.setInterceptsMouseClicks (false, false);

    mainButton.onClick = [this] { clickMain(); };
    removeButton.onClick = [this] { clickRemove(); };
    light.onClick = [this] { slot().setBypassed (! slot().bypassed); };

    for (auto* child : std::initializer_list<juce::Component*> { &mainButton, &removeButton, &light, &statusLabel })
        addChildComponent (child);
    mainButton.setVisible (true);
    statusLabel.setVisible (true);
}

HostedSlot& SlotStrip::Cell::slot() const
{
    return *strip.rack.slots[(size_t) strip.rack.slotAt (position)];
}

bool SlotStrip::Cell::isPinned() const noexcept
{
    return strip.rack.kind == SlotRack::Kind::Instrument && position == 0;
}

void SlotStrip::Cell::clickMain()
{
    auto& s = slot();
    if (s.isOccupied())
        s.showEditor(); // does nothing while the plug-in loads or is missing
    else if (strip.onBrowse)
        strip.onBrowse (s);
}

void SlotStrip::Cell::clickRemove()
{
    // Emptied slots go to the end of the chain, so the strip's one empty cell comes last.
    strip.rack.remove (position);
    strip.refresh();
}

void SlotStrip::Cell::resized()
{
    const int contentWidth = getWidth() < margin * 2 + 1 ? 0 : getWidth() - margin * 2;
    const int contentHeight = juce::jmax (getHeight() - margin * 2, 0);
    juce::Rectangle<int> content (margin, margin, contentWidth, contentHeight);

    if (showedPlugin && ! isPinned())
        content.removeFromLeft (gripWidth);

    statusLabel.setBounds (content.removeFromBottom (juce::jmin (contentHeight, statusHeight)));
    content.removeFromBottom (rowGap);

    if (showedPlugin)
    {
        removeButton.setBounds (content.removeFromRight (removeWidth));
        content.removeFromRight (rowGap);
        light.setBounds (content.removeFromRight (lightWidth));
        content.removeFromRight (rowGap);
    }
    mainButton.setBounds (content);
}

void SlotStrip::Cell::paint (juce::Graphics& g)
{
    const bool occupied = slot().isOccupied();
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (occupied ? palette::raised : palette::panel);
    g.fillRoundedRectangle (bounds, 6.0f);

    const bool target = strip.dropTarget == position;
    g.setColour (target ? palette::accent : palette::line);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, target ? 2.0f : 1.0f);

    if (occupied && ! isPinned())
    {
        g.setColour (palette::faint);
        const int middle = getHeight() / 2;
        for (const int x : { 5, 9 })
            for (const int y : { middle - 6, middle - 1, middle + 4 })
                g.fillRect (x, y, 2, 2);
    }
}

void SlotStrip::Cell::mouseDrag (const juce::MouseEvent& e)
{
    if (! slot().isOccupied() || isPinned())
        return;
    strip.dropTarget = strip.dropTargetFor (*this, e.getEventRelativeTo (&strip).getPosition());
    strip.repaint();
}

void SlotStrip::Cell::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mouseWasDraggedSinceMouseDown() || ! slot().isOccupied() || isPinned())
        return;
    if (const auto target = strip.dropTargetFor (*this, e.getEventRelativeTo (&strip).getPosition()); target >= 0)
        strip.rack.move (position, target);
    strip.dropTarget = -1;
    strip.refresh();
}

//==============================================================================
SlotStrip::SlotStrip (SlotRack& slotRack) : rack (slotRack)
{
    for (int p = 0; p < numCells; ++p)
    {
        cells[(size_t) p] = std::make_unique<Cell> (*this, p);
        addAndMakeVisible (*cells[(size_t) p]);
    }
    refresh();
    startTimerHz (10);
}

SlotStrip::~SlotStrip()
{
    stopTimer();
}

void SlotStrip::refresh()
{
    bool emptyShown = false;
    for (auto& cell : cells)
        refreshCell (*cell, emptyShown);
}

void SlotStrip::refreshCell (Cell& cell, bool& emptyShown)
{
    auto& slot = cell.slot();
    const auto description = slot.getDescription();
    const bool occupied = description.has_value();
    const bool pinned = cell.isPinned();

    // Every plug-in, the instrument's place and exactly one empty cell show.
    cell.setVisible (occupied || pinned || ! emptyShown);
    if (! occupied && ! pinned)
        emptyShown = true;

    const auto text = occupied ? description->name : pinned ? "+ Add your instrument" : "+ Add your plugin";
    if (cell.mainButton.getButtonText() != text)
        cell.mainButton.setButtonText (text);
    cell.mainButton.setTitle (occupied ? "Open " + description->name
                                       : pinned ? "Add one of your instruments" : "Add one of your plugins");

    const bool running = hasInstance (slot);
    cell.mainButton.setEnabled (! occupied || running);
    cell.light.setVisible (running);
    cell.light.setToggleState (slot.bypassed, juce::dontSendNotification);
    cell.removeButton.setVisible (occupied);

    const auto status = statusOf (slot, pinned);
    cell.statusLabel.setText (status.text, juce::dontSendNotification);
    cell.statusLabel.setColour (juce::Label::textColourId, status.colour);
    cell.statusLabel.setTitle (status.text);

    if (occupied != cell.showedPlugin)
    {
        cell.showedPlugin = occupied;
        cell.resized();
    }
    cell.repaint();
}

SlotStrip::Status SlotStrip::statusOf (const HostedSlot& slot, bool pinned)
{
    using S = HostedSlot::Status;
    const bool occupied = slot.isOccupied();
    if (slot.status == S::Loading)
        return { "Loading...", palette::dim };
    if (slot.status == S::Missing)
        return { "Not available here: " + slot.message, palette::bad };
    if (slot.status == S::Failed)
        return { slot.message, palette::bad };
    if (slot.message.isNotEmpty())
        return { slot.message, palette::warn };
    if (occupied && slot.bypassed)
        return { pinned ? "Bypassed: the track is silent" : "Bypassed", palette::dim };
    if (const auto latency = slot.latencySamples.load(); occupied && latency > 0)
        return { "Adds " + juce::String (latency) + " samples of latency", palette::dim };
    if (pinned)
        return { occupied ? "Instrument" : "Plays the track's MIDI", palette::dim };
    return { {}, palette::dim };
}

void SlotStrip::resized()
{
    const int cellWidth = (getWidth() - gap * (numCells - 1)) / numCells;
    int x = 0;
    for (auto& cell : cells)
    {
        // Hidden cells keep their place: the visible ones sit at the left.
        cell->setBounds (x, 0, juce::jlimit (0, juce::jmax (cellWidth, 0), getWidth() - x), getHeight());
        x += cellWidth + gap;
    }
}

int SlotStrip::dropTargetFor (const Cell& cell, juce::Point<int> stripPosition) const
{
    const int pitch = juce::jmax ((getWidth() + gap) / numCells, 1);
    const int candidate = juce::jlimit (0, numCells - 1, stripPosition.x / pitch);
    const bool instrumentPlace = rack.kind == SlotRack::Kind::Instrument && candidate == 0;
    if (candidate == cell.position || instrumentPlace || ! rack.slots[(size_t) rack.slotAt (candidate)]->isOccupied())
        return -1;
    return candidate;
}

} // namespace mxo
