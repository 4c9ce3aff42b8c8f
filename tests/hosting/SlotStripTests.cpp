// The slot strip over a real rack of in-process plug-ins: which cells show, their texts and status
// lines, the layout, the clicks and the drag that reorders the chain.
#include <mxo_hosting/ui/SlotStrip.h>
#include <mxo_hosting/ui/Palette.h>

#include "InProcessFormat.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace mxo::test
{
namespace
{
    // Gives each test its own format manager with a fixed set of in-process plug-ins, helpers that
    // bring a rack into a settled state, and synthetic mouse events. Racks and strips are locals
    // of the tests, so they go before the manager they were made with.
    class SlotStripTest : public ::testing::Test
    {
    protected:
        SlotStripTest()
        {
            formats.addFormat (format);
            format->addKind ("a", stereoEffect ("Alpha"));
            format->addKind ("b", stereoEffect ("Beta"));
            format->addKind ("c", stereoEffect ("Gamma"));
            // The 512 is the latency in samples that the status line reports.
            format->addKind ("late", stereoEffect ("Late", 1.0f, 512));
            auto broken = stereoEffect ("Broken");
            // Makes each creation of this kind fail, which is how the tests reach the failed
            // states.
            broken.creationError = "no licence";
            format->addKind ("broken", broken);
            auto synth = stereoEffect ("Synth");
            synth.instrument = true;
            format->addKind ("synth", synth);
        }

        std::unique_ptr<SlotRack> makeRack (SlotRack::Kind kind)
        {
            auto rack = std::make_unique<SlotRack> (formats, kind);
            // Each slot is prepared before anything is loaded, so all racks here run at the same
            // rate, block size and layout.
            for (auto& slot : rack->slots)
                slot->prepare (48000.0, 256, juce::AudioChannelSet::stereo());
            return rack;
        }

        /** A rack with these kinds loaded from position 0 on. */
        std::unique_ptr<SlotRack> rackWith (SlotRack::Kind kind, const std::vector<const char*>& loads)
        {
            auto rack = makeRack (kind);
            for (size_t p = 0; p < loads.size(); ++p)
                loadAt (*rack, (int) p, format->describe (loads[p]));
            return rack;
        }

        /** Loads into the slot at a rack position and waits until it has settled. */
        static void loadAt (SlotRack& rack, int position, const juce::PluginDescription& description)
        {
            // Positions are not slot indices: slotAt() translates, so this also works on a rack
            // whose order has changed.
            auto& slot = *rack.slots[(size_t) rack.slotAt (position)];
            slot.load (description);
            // A failed load also ends the wait, because it asks only that loading is over and no
            // swap is pending, not that an engine exists. ASSERT_TRUE returns from this helper
            // alone, so after a timeout the test itself goes on with the failure recorded.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.status != HostedSlot::Status::Loading && ! slot.isSwapPending(); }));
        }

        /** Restores the slot at a position as a saved project would, with a plug-in that is
            not installed here. */
        void restoreMissing (SlotRack& rack, int position)
        {
            auto& slot = *rack.slots[(size_t) rack.slotAt (position)];
            // A real saved state is the starting point, so that only the plug-in's identity
            // differs from what a project would hold. The donor has to be Ready before
            // writeState() for its plug-in to be in there.
            HostedSlot donor (formats);
            donor.load (format->describe ("a"));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return donor.status == HostedSlot::Status::Ready && ! donor.isSwapPending(); }));
            auto saved = donor.writeState();
            // A ValueTree refers to shared data, so the properties set on this child change saved
            // as well.
            auto plugin = saved.getChildWithName ("PLUGIN");
            plugin.setProperty ("file", "gone", nullptr);
            plugin.setProperty ("name", "Gone", nullptr);
            slot.restoreState (saved);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.status != HostedSlot::Status::Loading; }));
        }

        static std::vector<bool> visibility (const SlotStrip& strip)
        {
            std::vector<bool> shown;
            for (const auto& cell : strip.cells)
                shown.push_back (cell->isVisible());
            return shown;
        }

        // Positions are local to the component, which is both the event's target and its
        // originator. The last argument is what tells a drag from a click when the button is
        // released.
        static juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, bool dragged)
        {
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), position, {}, juce::MouseInputSource::defaultPressure,
                     0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 1, dragged };
        }

        /** Drags a cell to an x position in the strip's coordinates and lets go. */
        static void dragCell (SlotStrip& strip, int position, float stripX)
        {
            auto& cell = *strip.cells[(size_t) position];
            // Cell events carry cell coordinates: with the third cell at x 210, a drop at strip x
            // 10 becomes -200. The position therefore often lies outside the cell, as it does when
            // a real drag leaves it.
            const auto inCell = juce::Point<float> (stripX - (float) cell.getX(), 20.0f);
            // The drag comes first because it sets the strip's drop target; the release then
            // carries out the move and clears it.
            cell.mouseDrag (mouseEvent (cell, inCell, true));
            cell.mouseUp (mouseEvent (cell, inCell, true));
        }

        static std::vector<juce::String> namesInOrder (const SlotRack& rack)
        {
            std::vector<juce::String> names;
            for (int p = 0; p < SlotRack::numSlots; ++p)
            {
                const auto d = rack.slots[(size_t) rack.slotAt (p)]->getDescription();
                // A slot without a description shows as a dash, so gaps in the chain are compared
                // too.
                names.push_back (d ? d->name : "-");
            }
            return names;
        }

        juce::AudioPluginFormatManager formats;
        InProcessFormat* format = new InProcessFormat(); // owned by the manager
    };

    TEST_F (SlotStripTest, ShowsEveryPluginTheInstrumentsPlaceAndOneEmptyCell)
    {
        struct Case
        {
            const char* what;
            SlotRack::Kind kind;
            std::vector<const char*> loads; // by position
            // One flag per position. An effects rack shows its plug-ins and one empty cell; an
            // instrument rack always shows position 0 as well, so with nothing loaded it has two
            // cells.
            std::vector<bool> shown;
            std::vector<juce::String> texts;
        };
        const Case cases[] = {
            { "two effects", SlotRack::Kind::Effects, { "a", "b" }, { true, true, true, false, false },
              { "Alpha", "Beta", "+ Add your plugin" } },
            { "no effect", SlotRack::Kind::Effects, {}, { true, false, false, false, false }, { "+ Add your plugin" } },
            { "no instrument", SlotRack::Kind::Instrument, {}, { true, true, false, false, false },
              { "+ Add your instrument", "+ Add your plugin" } },
            { "instrument and effect", SlotRack::Kind::Instrument, { "synth", "a" }, { true, true, true, false, false },
              { "Synth", "Alpha", "+ Add your plugin" } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto rack = rackWith (c.kind, c.loads);
            SlotStrip strip (*rack);
            EXPECT_EQ (visibility (strip), c.shown);
            // Only the visible cells have an expected text, so the hidden ones are not compared.
            for (size_t p = 0; p < c.texts.size(); ++p)
                EXPECT_EQ (strip.cells[p]->mainButton.getButtonText(), c.texts[p]) << p;
        }
    }

    TEST_F (SlotStripTest, StatusLinesFollowTheSlot)
    {
        struct Case
        {
            const char* what;
            SlotRack::Kind kind;
            int position;
            // Runs before the strip is built, so the strip has to read the slot's state in its
            // constructor rather than wait for a change.
            std::function<void (SlotRack&, InProcessFormat&)> setUp;
            juce::String text;
            juce::Colour colour;
            bool buttonEnabled, lightShown, removeShown;
        };
        // The return type is spelled out because a lambda would otherwise deduce a value and try
        // to copy the slot.
        const auto slotAt = [] (SlotRack& rack, int p) -> HostedSlot& { return *rack.slots[(size_t) rack.slotAt (p)]; };
        // The loading case calls load() without running the message loop, so the slot is still
        // Loading when the strip reads it. The other cases that load go through helpers that wait.
        const Case cases[] = {
            { "loading", SlotRack::Kind::Effects, 0, [&] (SlotRack& r, InProcessFormat& f) { slotAt (r, 0).load (f.describe ("a")); },
              "Loading...", palette::dim, false, false, true },
            { "not installed", SlotRack::Kind::Effects, 0, [&] (SlotRack& r, InProcessFormat&) { restoreMissing (r, 0); },
              "Not available here: It isn't installed on this computer", palette::bad, false, false, true },
            { "failed with nothing left", SlotRack::Kind::Effects, 0,
              [&] (SlotRack& r, InProcessFormat& f) { loadAt (r, 0, f.describe ("broken")); }, "Broken: It failed to load", palette::bad,
              true, false, false },
            { "failed replacement", SlotRack::Kind::Effects, 0,
              [&] (SlotRack& r, InProcessFormat& f)
              {
                  loadAt (r, 0, f.describe ("a"));
                  // The first plug-in keeps running when its replacement fails. That is why this
                  // case warns and keeps the light and the remove button, while the same failure
                  // in an empty slot shows the bad colour and neither of them.
                  loadAt (r, 0, f.describe ("broken"));
              },
              "Broken: It failed to load", palette::warn, true, true, true },
            { "bypassed effect", SlotRack::Kind::Effects, 0,
              [&] (SlotRack& r, InProcessFormat& f)
              {
                  // A plug-in with latency is used on purpose: the bypass text has to win over the
                  // 512 samples that would be shown otherwise.
                  loadAt (r, 0, f.describe ("late"));
                  slotAt (r, 0).setBypassed (true);
              },
              "Bypassed", palette::dim, true, true, true },
            { "bypassed instrument", SlotRack::Kind::Instrument, 0,
              [&] (SlotRack& r, InProcessFormat& f)
              {
                  loadAt (r, 0, f.describe ("synth"));
                  slotAt (r, 0).setBypassed (true);
              },
              "Bypassed: the track is silent", palette::dim, true, true, true },
            { "latency", SlotRack::Kind::Effects, 0, [&] (SlotRack& r, InProcessFormat& f) { loadAt (r, 0, f.describe ("late")); },
              "Adds 512 samples of latency", palette::dim, true, true, true },
            { "instrument", SlotRack::Kind::Instrument, 0, [&] (SlotRack& r, InProcessFormat& f) { loadAt (r, 0, f.describe ("synth")); },
              "Instrument", palette::dim, true, true, true },
            { "no instrument", SlotRack::Kind::Instrument, 0, [] (SlotRack&, InProcessFormat&) {}, "Plays the track's MIDI",
              palette::dim, true, false, false },
            { "plain effect", SlotRack::Kind::Effects, 0, [&] (SlotRack& r, InProcessFormat& f) { loadAt (r, 0, f.describe ("a")); },
              "", palette::dim, true, true, true },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto rack = makeRack (c.kind);
            c.setUp (*rack, *format);
            SlotStrip strip (*rack);
            const auto& cell = *strip.cells[(size_t) c.position];
            EXPECT_EQ (cell.statusLabel.getText(), c.text);
            EXPECT_EQ (cell.statusLabel.findColour (juce::Label::textColourId), c.colour);
            // The title is what assistive technology reads out, so it has to follow the visible
            // text.
            EXPECT_EQ (cell.statusLabel.getTitle(), c.text);
            EXPECT_EQ (cell.mainButton.isEnabled(), c.buttonEnabled);
            EXPECT_EQ (cell.light.isVisible(), c.lightShown);
            EXPECT_EQ (cell.removeButton.isVisible(), c.removeShown);
            // Lets the load begun by the loading case finish while its rack still exists. For the
            // settled cases the condition already holds.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slotAt (*rack, 0).isSwapPending() && slotAt (*rack, 0).status != HostedSlot::Status::Loading; }));
        }
    }

    TEST_F (SlotStripTest, AMissingPluginShowsItsNameAndCanStillBeRemoved)
    {
        auto rack = makeRack (SlotRack::Kind::Effects);
        loadAt (*rack, 0, format->describe ("b"));
        restoreMissing (*rack, 1);
        SlotStrip strip (*rack);
        auto& cell = *strip.cells[1];
        EXPECT_EQ (cell.mainButton.getButtonText(), "Gone");
        EXPECT_EQ (cell.mainButton.getTitle(), "Open Gone");
        EXPECT_FALSE (cell.mainButton.isEnabled());

        // Calls the handler directly, so its effects can be checked at once without the message
        // loop.
        cell.removeButton.onClick();
        EXPECT_EQ (namesInOrder (*rack), (std::vector<juce::String> { "Beta", "-", "-", "-", "-" }));
        // No refresh() is called here: the removal itself has to bring the strip up to date. Cells
        // belong to positions, not plug-ins, so the same cell now offers the empty slot that moved
        // up.
        EXPECT_EQ (visibility (strip), (std::vector<bool> { true, true, false, false, false }));
        EXPECT_EQ (cell.mainButton.getButtonText(), "+ Add your plugin");
        EXPECT_EQ (cell.mainButton.getTitle(), "Add one of your plugins");
    }

    TEST_F (SlotStripTest, ClicksBrowseForAnEmptySlotAndBypassARunningOne)
    {
        auto rack = makeRack (SlotRack::Kind::Instrument);
        loadAt (*rack, 1, format->describe ("a"));
        SlotStrip strip (*rack);
        std::vector<HostedSlot*> browsed;
        strip.onBrowse = [&] (HostedSlot& slot) { browsed.push_back (&slot); };

        // Of the two clicks only this one may reach onBrowse, and it must pass the rack's own
        // slot, which is why addresses are compared.
        strip.cells[0]->mainButton.onClick();
        strip.cells[1]->mainButton.onClick(); // occupied: opens its editor instead (this kind has none)
        EXPECT_EQ (browsed, (std::vector<HostedSlot*> { rack->slots[0].get() }));
        EXPECT_EQ (strip.cells[0]->mainButton.getTitle(), "Add one of your instruments");

        auto& light = strip.cells[1]->light;
        // Invoking onClick runs only the handler and does not toggle the button as a click could.
        // The toggle state checked after refresh() has therefore been set by the strip's own code,
        // and the second call has to turn the bypass off again.
        light.onClick();
        EXPECT_TRUE (rack->slots[1]->bypassed);
        strip.refresh();
        EXPECT_TRUE (light.getToggleState());
        EXPECT_EQ (strip.cells[1]->statusLabel.getText(), "Bypassed");
        light.onClick();
        EXPECT_FALSE (rack->slots[1]->bypassed);
    }

    TEST_F (SlotStripTest, LaysOutFiveCellsAndTheirParts)
    {
        auto rack = makeRack (SlotRack::Kind::Effects);
        loadAt (*rack, 0, format->describe ("a"));
        SlotStrip strip (*rack);
        strip.setSize (520, 56);

        // (520 - 4 gaps of 6) / 5 = 99 px per cell; hidden cells keep their place.
        for (int p = 0; p < SlotRack::numSlots; ++p)
            EXPECT_EQ (strip.cells[(size_t) p]->getBounds(), juce::Rectangle<int> (p * 105, 0, 99, 56)) << p;

        // Occupied: the grip's 10 px, then from the right remove 22, light 20 and the name; the
        // status line's 14 px at the bottom below a 2 px gap.
        const auto& full = *strip.cells[0];
        // The cell's 4 px margin leaves x 4 to 95 and y 4 to 52. The remove button takes 73 to 95,
        // the light 51 to 71 after a 2 px gap, and the name gets what is left from 14 to 49.
        EXPECT_EQ (full.removeButton.getBounds(), juce::Rectangle<int> (73, 4, 22, 32));
        EXPECT_EQ (full.light.getBounds(), juce::Rectangle<int> (51, 4, 20, 32));
        EXPECT_EQ (full.mainButton.getBounds(), juce::Rectangle<int> (14, 4, 35, 32));
        EXPECT_EQ (full.statusLabel.getBounds(), juce::Rectangle<int> (14, 38, 81, 14));

        const auto& empty = *strip.cells[1];
        // Without grip, light and remove button the name takes the full width inside the margins,
        // 99 - 8 = 91.
        EXPECT_EQ (empty.mainButton.getBounds(), juce::Rectangle<int> (4, 4, 91, 32));
        EXPECT_EQ (empty.statusLabel.getBounds(), juce::Rectangle<int> (4, 38, 91, 14));

        // Loading into the empty cell lays it out as an occupied one at the next refresh.
        loadAt (*rack, 1, format->describe ("b"));
        // The strip's size has not changed, so no resize would lay the cell out again; refresh()
        // has to do it when a cell turns from empty to occupied.
        strip.refresh();
        EXPECT_EQ (empty.mainButton.getBounds(), juce::Rectangle<int> (14, 4, 35, 32));

        // A cell too small for its margins gives its parts no room rather than negative sizes.
        strip.setSize (30, 6);
        // (30 - 24) / 5 is 1.2, cut to 1 px, which is less than the two 4 px margins together.
        EXPECT_EQ (full.getWidth(), 1);
        EXPECT_EQ (full.mainButton.getBounds().getWidth(), 0);
        EXPECT_EQ (full.statusLabel.getHeight(), 0);

        juce::Image image (juce::Image::ARGB, 520, 56, true);
        // Back to the image's size before painting, so that the pixels below match the layout
        // checked above.
        strip.setSize (520, 56);
        {
            juce::Graphics g (image);
            strip.paintEntireComponent (g, false);
        }
        // Row 37 lies in the 2 px gap between the buttons, which end at 36, and the status line,
        // which starts at 38. Only there does the cell's own colour show without a child on top.
        // The next check reads the same spot in the third cell, which starts at 210.
        EXPECT_EQ (image.getPixelAt (50, 37), palette::raised); // an occupied cell's body
        EXPECT_EQ (image.getPixelAt (260, 37), palette::panel); // an empty one's
        // x 5 is inside the grip's strip from 4 to 14, and y 28 is the middle of the cell's
        // height.
        EXPECT_EQ (image.getPixelAt (5, 28), palette::faint);  // its drag grip
    }

    TEST_F (SlotStripTest, DraggingACellReordersTheChain)
    {
        struct Case
        {
            const char* what;
            SlotRack::Kind kind;
            std::vector<const char*> loads;
            int dragged;
            // The target position is toX / 105 rounded down: 110 gives 1, 330 gives 3 and 900
            // gives 8, which is no cell.
            float toX; // strip coordinates; pitch (520 + 6) / 5 = 105
            std::vector<juce::String> order;
        };
        // A drop moves something only if it lands on another occupied cell. Past the plug-ins it
        // is ignored, not clamped to the last one. In an instrument rack position 0 neither moves
        // nor accepts a drop, so dropping Beta there leaves it third instead of putting it second.
        const Case cases[] = {
            { "third to the front", SlotRack::Kind::Effects, { "a", "b", "c" }, 2, 10.0f,
              { "Gamma", "Alpha", "Beta", "-", "-" } },
            { "first behind the second", SlotRack::Kind::Effects, { "a", "b", "c" }, 0, 110.0f,
              { "Beta", "Alpha", "Gamma", "-", "-" } },
            { "onto an empty cell", SlotRack::Kind::Effects, { "a", "b", "c" }, 0, 330.0f,
              { "Alpha", "Beta", "Gamma", "-", "-" } },
            { "far right, past the cells", SlotRack::Kind::Effects, { "a", "b" }, 0, 900.0f, { "Alpha", "Beta", "-", "-", "-" } },
            { "onto itself", SlotRack::Kind::Effects, { "a", "b" }, 1, 150.0f, { "Alpha", "Beta", "-", "-", "-" } },
            { "the instrument", SlotRack::Kind::Instrument, { "synth", "a", "b" }, 0, 220.0f,
              { "Synth", "Alpha", "Beta", "-", "-" } },
            { "onto the instrument", SlotRack::Kind::Instrument, { "synth", "a", "b" }, 2, 10.0f,
              { "Synth", "Alpha", "Beta", "-", "-" } },
            { "behind the instrument", SlotRack::Kind::Instrument, { "synth", "a", "b" }, 2, 110.0f,
              { "Synth", "Beta", "Alpha", "-", "-" } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto rack = rackWith (c.kind, c.loads);
            SlotStrip strip (*rack);
            strip.setSize (520, 56);
            dragCell (strip, c.dragged, c.toX);
            EXPECT_EQ (namesInOrder (*rack), c.order);
            // The target is cleared after refused drops too, so no outline stays behind.
            EXPECT_EQ (strip.dropTarget, -1);
        }
    }

    TEST_F (SlotStripTest, TheDropTargetIsShownWhileDraggingAndAClickMovesNothing)
    {
        auto rack = rackWith (SlotRack::Kind::Effects, { "a", "b" });
        SlotStrip strip (*rack);
        strip.setSize (520, 56);
        auto& cell = *strip.cells[1];

        // The cell starts at 105, so -100 is strip x 5, over the first cell. Only the missing drag
        // flag keeps this release from swapping the two plug-ins.
        cell.mouseUp (mouseEvent (cell, { -100.0f, 10.0f }, false)); // never dragged: a click
        EXPECT_EQ (namesInOrder (*rack), (std::vector<juce::String> { "Alpha", "Beta", "-", "-", "-" }));

        cell.mouseDrag (mouseEvent (cell, { -100.0f, 10.0f }, true));
        EXPECT_EQ (strip.dropTarget, 0);
        juce::Image image (juce::Image::ARGB, 520, 56, true);
        {
            juce::Graphics g (image);
            strip.paintEntireComponent (g, false);
        }
        // Row 0 is the cells' top edge. The target has the accent colour there, while the dragged
        // cell, sampled 50 px from its own left edge, keeps the normal line.
        EXPECT_EQ (image.getPixelAt (50, 0), palette::accent); // the target's outline
        EXPECT_EQ (image.getPixelAt (155, 0), palette::line);

        // 105 + 300 = 405 falls on position 3, which holds no plug-in, so the target set by the
        // drag before is withdrawn and not kept.
        cell.mouseDrag (mouseEvent (cell, { 300.0f, 10.0f }, true)); // over the empty cell
        EXPECT_EQ (strip.dropTarget, -1);
    }
} // namespace
} // namespace mxo::test
