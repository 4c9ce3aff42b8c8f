#pragma once

#include <mxo_hosting/SlotRack.h>
#include <mxo_hosting/ui/ActiveLight.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace mxo
{

/** The row of hosted-plug-in cells in the Fenlo editor: one cell per rack position with the
    plug-in's name (a button that opens its editor), a bypass light, a remove button and a status
    line; an empty position offers to add a plug-in. Cells are reordered by dragging. Everything
    shown is read from the rack ten times a second. Message thread only. */
class SlotStrip : public juce::Component,
                  private juce::Timer
{
public:
    static constexpr int gap = 6; // between cells

    /** One rack position. The position never changes; the slot behind it does. */
    class Cell : public juce::Component
    {
    public:
        Cell (SlotStrip& owner, int position);

        /** The slot shown: the rack's slot at this position. */
        HostedSlot& slot() const;
        /** The instrument's cell of an instrument rack: it never moves. */
        bool isPinned() const noexcept;

        void resized() override;
        void paint (juce::Graphics& g) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        SlotStrip& strip;
        const int position;
        bool showedPlugin = false;
        juce::TextButton mainButton;
        juce::TextButton removeButton;
        ActiveLight light { "Bypass" };
        juce::Label statusLabel;

    private:
        void clickMain();
        void clickRemove();
    };

    /** A cell's status line: its text and colour. */
    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };

    explicit SlotStrip (SlotRack& rack);
    ~SlotStrip() override;

    /** Brings every cell up to date with the rack; also run ten times a second. */
    void refresh();

    void resized() override;

    /** The status line of a slot shown in a cell that is (or is not) the instrument's. */
    static Status statusOf (const HostedSlot& slot, bool pinned);

    /** Where a cell dragged to `stripPosition` (in the strip's coordinates) would move to: a
        position with a plug-in other than its own and the instrument's, else -1. */
    int dropTargetFor (const Cell& cell, juce::Point<int> stripPosition) const;

    SlotRack& rack;
    std::array<std::unique_ptr<Cell>, SlotRack::numSlots> cells;
    int dropTarget = -1;
    std::function<void (HostedSlot&)> onBrowse; // an empty cell's button was clicked

private:
    void timerCallback() override { refresh(); }
    void refreshCell (Cell& cell, bool& emptyShown);

    JUCE_DECLARE_NON_COPYABLE (SlotStrip)
};

} // namespace mxo
