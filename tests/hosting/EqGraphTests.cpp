// The equaliser graph: its geometry at a known size, where nodes sit, which node a click takes,
// what a drag reports, and the pixels that show the spectrum, the grid and the nodes' owners.
#include <mxo_hosting/ui/EqGraph.h>
#include <mxo_hosting/ui/Palette.h>

#include <mxo_dsp/BandDesign.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace mxo::test
{
namespace
{
    // One recorded callback. Start and end entries fill in just the kind and the band, so their
    // frequency and gain stay at zero and carry no meaning; a drag entry holds the values the
    // graph reported.
    struct Event
    {
        enum Kind
        {
            start,
            drag,
            end
        };

        Kind kind;
        int band;
        float frequencyHz = 0.0f;
        float gainDb = 0.0f;
    };

    /** A 400 x 200 graph, as the editor's, whose callbacks are recorded in order. */
    class EqGraphTest : public ::testing::Test
    {
    protected:
        // The fixed size gives a plot 384 px wide and 174 px high with its corner at (8, 6), and
        // the pixel positions written out in the tests below depend on it. The three callbacks
        // append to one list, so the list also shows the order in which they fired.
        EqGraphTest()
        {
            graph.setSize (400, 200);
            graph.onBandDragStart = [this] (int band) { events.push_back ({ Event::start, band }); };
            graph.onBandDrag = [this] (int band, float hz, float db) { events.push_back ({ Event::drag, band, hz, db }); };
            graph.onBandDragEnd = [this] (int band) { events.push_back ({ Event::end, band }); };
        }

        // Writes straight into the graph's settings and returns a reference to the stored band, so
        // a test may change further fields such as the slope. Fields not named here keep their
        // earlier values when the same index is set again.
        EqBand& setBand (int index, BandType type, float hz, float gainDb, Owner owner = Owner::Ai)
        {
            auto& band = graph.settings.bands[(size_t) index];
            band.type = type;
            band.freqHz = hz;
            band.gainDb = gainDb;
            band.owner = owner;
            return band;
        }

        // Builds an event in the graph's own coordinates. The same point serves as the current and
        // the mouse-down position, so a handler that measured the distance from the press would
        // see zero here; the last argument tells JUCE whether the mouse has moved since the press.
        juce::MouseEvent mouseEvent (juce::Point<float> position, bool dragged)
        {
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), position, {}, juce::MouseInputSource::defaultPressure,
                     0.0f, 0.0f, 0.0f, 0.0f, &graph, &graph, now, position, now, 1, dragged };
        }

        // These call the mouse handlers directly, so the tests need no window and no message loop,
        // and a point may lie outside the graph as it can in a real drag.
        void press (juce::Point<float> p) { graph.mouseDown (mouseEvent (p, false)); }
        void dragTo (juce::Point<float> p) { graph.mouseDrag (mouseEvent (p, true)); }
        void release (juce::Point<float> p) { graph.mouseUp (mouseEvent (p, true)); }

        // Paints into a transparent image of the graph's own size without scaling, so an image
        // pixel and a component coordinate are the same number.
        juce::Image render()
        {
            juce::Image image (juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true);
            juce::Graphics g (image);
            graph.paintEntireComponent (g, false);
            return image;
        }

        EqGraph graph;
        std::vector<Event> events;
    };

    // A component size and the plot expected inside it.
    struct SizeCase
    {
        float width, height;
        float plotWidth, plotHeight, plotBottom;
    };

    // The plot loses 16 px of the width and 26 px of the height, and neither may fall below zero:
    // 400 x 200 gives 384 x 174, while 0 x 5 gives 0 x 0. The bottom is the top plus the clamped
    // height, 6 + 174 = 180, so it never rises above the top edge at 6.
    TEST (EqGraphGeometry, PlotFollowsTheSizeAndNeverGoesNegative)
    {
        const SizeCase cases[] = {
            { 400.0f, 200.0f, 384.0f, 174.0f, 180.0f },
            { 16.0f, 40.0f, 0.0f, 14.0f, 20.0f },
            { 10.0f, 26.0f, 0.0f, 0.0f, 6.0f }, // exactly the margins and the label strip
            { 0.0f, 5.0f, 0.0f, 0.0f, 6.0f },
        };
        for (const auto& c : cases)
        {
            const auto g = EqGraph::Geometry::forSize (c.width, c.height);
            const auto where = std::to_string (c.width) + " x " + std::to_string (c.height);
            EXPECT_EQ (g.plotLeft, 8.0f) << where;
            EXPECT_EQ (g.plotTop, 6.0f) << where;
            EXPECT_EQ (g.plotWidth, c.plotWidth) << where;
            EXPECT_EQ (g.plotHeight, c.plotHeight) << where;
            EXPECT_EQ (g.plotBottom, c.plotBottom) << where;
        }
    }

    // Frequency runs logarithmically from 20 Hz to 20 kHz across the width. Level runs linearly
    // from +18 dB at the top to -18 dB at the bottom, 87 px for 18 dB on either side of y 93, so
    // +9 dB lies at 93 - 43.5 = 49.5.
    TEST (EqGraphGeometry, MapsFrequencyAndLevelOntoThePlotAndBack)
    {
        const auto g = EqGraph::Geometry::forSize (400.0f, 200.0f);
        // 8 + ln (50) / ln (1000) x 384
        EXPECT_NEAR (g.xForFrequency (1000.0f), 225.47f, 0.01f);
        // Values outside the range land on the nearer edge. Zero and negative frequencies are
        // among them because they have no finite logarithm, so they must be limited before the
        // mapping takes one.
        const std::pair<float, float> frequencyToX[] = {
            { 20.0f, 8.0f }, { 20000.0f, 392.0f }, { 10.0f, 8.0f }, { 0.0f, 8.0f }, { -5.0f, 8.0f }, { 96000.0f, 392.0f },
        };
        for (const auto& [hz, x] : frequencyToX)
            EXPECT_FLOAT_EQ (g.xForFrequency (hz), x) << hz;

        const std::pair<float, float> levelToY[] = {
            { 0.0f, 93.0f }, { 18.0f, 6.0f }, { -18.0f, 180.0f }, { 24.0f, 6.0f }, { -24.0f, 180.0f }, { 9.0f, 49.5f },
            { 6.0f, 64.0f }, { -12.0f, 151.0f }, // whole pixels, where the grid draws them
        };
        for (const auto& [db, y] : levelToY)
            EXPECT_EQ (g.yForLevel (db), y) << db;

        // Values inside the range must survive the way there and back; those beyond it cannot,
        // since they share an edge. The frequency tolerance grows with the frequency, because on a
        // logarithmic axis the same error in x is a constant ratio in Hz.
        for (const auto hz : { 20.0f, 100.0f, 1000.0f, 12345.0f, 20000.0f })
            EXPECT_NEAR (g.frequencyForX (g.xForFrequency (hz)), hz, hz * 1e-5f) << hz;
        for (const auto db : { -18.0f, -7.5f, 0.0f, 12.0f })
            EXPECT_NEAR (g.gainForY (g.yForLevel (db)), db, 1e-4f) << db;

        // The label strip starts one pixel under the plot's bottom at 180, and a label is centred
        // on its grid line.
        const auto label = g.labelArea (1000.0f);
        EXPECT_FLOAT_EQ (label.getY(), 181.0f);
        EXPECT_FLOAT_EQ (label.getCentreX(), g.xForFrequency (1000.0f));
        EXPECT_EQ (EqGraph::frequencyLabel (50), "50");
        EXPECT_EQ (EqGraph::frequencyLabel (500), "500");
        EXPECT_EQ (EqGraph::frequencyLabel (1000), "1k");
        EXPECT_EQ (EqGraph::frequencyLabel (20000), "20k");
    }

    // The gain of a bell or shelf sets the height of its node directly. Values off the scale stop
    // at the edge: -24 dB sits at y 180, where -18 dB would, and 50 kHz sits at x 392.
    TEST_F (EqGraphTest, BellNodesSitAtTheirGainAndStayOnThePlot)
    {
        const auto x = graph.getGeometry().xForFrequency (1000.0f);
        EXPECT_EQ (graph.nodePosition (setBand (0, BandType::Bell, 1000.0f, 18.0f)), juce::Point<float> (x, 6.0f));
        EXPECT_EQ (graph.nodePosition (setBand (0, BandType::Bell, 1000.0f, -24.0f)), juce::Point<float> (x, 180.0f));
        EXPECT_EQ (graph.nodePosition (setBand (0, BandType::HighShelf, 50000.0f, 6.0f)), juce::Point<float> (392.0f, 64.0f));
    }

    TEST_F (EqGraphTest, PassNodesRideTheDrawnCurveWithBothTrims)
    {
        // Two passes on display frequencies, so that each node lies on a vertex of the drawn curve.
        const auto& frequencies = frequencyAxis::displayFrequencies();
        auto& highPass = setBand (0, BandType::HighPass, frequencies[30], 12.0f); // its gain plays no part
        auto& lowPass = setBand (1, BandType::LowPass, frequencies[110], 0.0f);
        lowPass.slopeDbOct = 24;
        setBand (4, BandType::Bell, frequencies[30], 6.0f);
        setBand (5, BandType::HighShelf, 8000.0f, -4.0f);
        // The trims add up to 4 - 1 = +3 dB. They move the drawn curve, so the nodes of the passes
        // must move with it.
        graph.settings.inputTrimDb = 4.0f;
        graph.settings.trimDb = -1.0f;

        const auto curve = displayResponseDb (graph.settings);
        const auto g = graph.getGeometry();
        EXPECT_NEAR (graph.nodePosition (highPass).y, g.yForLevel (curve[30]), 1e-3f);
        EXPECT_NEAR (graph.nodePosition (lowPass).y, g.yForLevel (curve[110]), 1e-3f);
        // -3 dB of the high-pass at its cut-off, +6 of the bell, +3 of the trims.
        EXPECT_NEAR (graph.nodePosition (highPass).y, g.yForLevel (6.0f), 0.5f);

        // Bypassing flattens the response and drops the trims as well, so both pass nodes fall to
        // the 0 dB line at y 93 while they keep their frequency.
        graph.settings.bypassed = true;
        EXPECT_EQ (graph.nodePosition (highPass), juce::Point<float> (g.xForFrequency (frequencies[30]), 93.0f));
        EXPECT_EQ (graph.nodePosition (lowPass).y, 93.0f);
    }

    // An offset from the node's centre and whether a click there should take the node.
    struct HitCase
    {
        float dx, dy;
        bool hit;
    };

    TEST_F (EqGraphTest, AClickWithinTwelvePixelsHitsTheNode)
    {
        // A bell at 20 Hz and 0 dB has its node at (8, 93), so these distances are exact.
        setBand (3, BandType::Bell, 20.0f, 0.0f);
        ASSERT_EQ (graph.nodePosition (graph.settings.bands[3]), juce::Point<float> (8.0f, 93.0f));
        // The limit itself still counts as a hit. The last row is the one that tells a circle from
        // a square: both offsets are under 12, yet the distance is the root of 56.25 + 100, which
        // is 12.5.
        const HitCase cases[] = {
            { 0.0f, 0.0f, true },   { 12.0f, 0.0f, true },  { -12.0f, 0.0f, true }, { 0.0f, 12.0f, true },
            { 0.0f, -12.0f, true }, { 12.5f, 0.0f, false }, { 0.0f, 12.5f, false }, { 7.5f, 10.0f, false }, // 12.5 px
        };
        for (const auto& c : cases)
            EXPECT_EQ (graph.bandAt ({ 8.0f + c.dx, 93.0f + c.dy }), c.hit ? 3 : -1) << c.dx << ", " << c.dy;
    }

    TEST_F (EqGraphTest, OverlappingNodesGoToTheHigherBandAndOffBandsAreNeverHit)
    {
        const juce::Point<float> node (graph.getGeometry().xForFrequency (1000.0f), 93.0f);
        // Every band of default settings is off at 1 kHz and 0 dB: nothing to hit there.
        EXPECT_EQ (graph.bandAt (node), -1);

        // Both nodes lie on the same spot, so distance cannot decide between them and the index
        // must.
        setBand (1, BandType::Bell, 1000.0f, 0.0f);
        setBand (5, BandType::LowShelf, 1000.0f, 0.0f);
        EXPECT_EQ (graph.bandAt (node + juce::Point<float> (3.0f, 0.0f)), 5);
        press (node);
        EXPECT_EQ (graph.getDraggedBand(), 5);
        release (node);

        // Switching band 5 off uncovers band 1 beneath it. Band 6 is off at the same place and
        // must not win by its higher index.
        setBand (5, BandType::Off, 1000.0f, 0.0f);
        setBand (6, BandType::Off, 1000.0f, 0.0f);
        EXPECT_EQ (graph.bandAt (node), 1);
    }

    // The press alone decides which band is dragged. A drag that starts on empty plot and then
    // crosses a node must not pick it up.
    TEST_F (EqGraphTest, APressOnNothingMakesTheDragAndReleaseReportNothing)
    {
        setBand (2, BandType::Bell, 1000.0f, 0.0f);
        const auto node = graph.nodePosition (graph.settings.bands[2]);

        press ({ 300.0f, 150.0f });
        dragTo (node);
        release (node);
        EXPECT_EQ (graph.getDraggedBand(), -1);
        EXPECT_TRUE (events.empty());

        // A miss after a finished drag leaves nothing behind either.
        press (node);
        release (node);
        events.clear();
        press ({ 300.0f, 150.0f });
        dragTo (node);
        release (node);
        EXPECT_TRUE (events.empty());

        // Without callbacks the graph still tracks the drag.
        graph.onBandDragStart = nullptr;
        graph.onBandDrag = nullptr;
        graph.onBandDragEnd = nullptr;
        // The callbacks are now empty, and calling an empty std::function throws, so this passes
        // only if the graph checks them before each call.
        press (node);
        EXPECT_EQ (graph.getDraggedBand(), 2);
        dragTo ({ 0.0f, 0.0f });
        release (node);
        EXPECT_EQ (graph.getDraggedBand(), -1);
    }

    // One drag of a band that starts at 1 kHz, with the values the graph should report for the
    // point it is dragged to.
    struct DragCase
    {
        const char* what;
        BandType type;
        float gainDb;
        juce::Point<float> to;
        float frequencyHz, reportedGainDb;
    };

    TEST_F (EqGraphTest, ADragReportsStartMovesAndEndOfTheBand)
    {
        // x 200 is half way along the plot: 20 x sqrt (1000) Hz; y 49.5 is half way up: +9 dB.
        const DragCase cases[] = {
            { "high-pass keeps its gain, high", BandType::HighPass, 5.0f, { 200.0f, 10.0f }, 632.456f, 5.0f },
            { "high-pass keeps its gain, low", BandType::HighPass, 5.0f, { 200.0f, 195.0f }, 632.456f, 5.0f },
            { "low-pass keeps its gain", BandType::LowPass, -3.0f, { 392.0f, 93.0f }, 20000.0f, -3.0f },
            { "bell left of the plot", BandType::Bell, 0.0f, { -30.0f, 93.0f }, 20.0f, 0.0f },
            { "bell right of the plot", BandType::Bell, 0.0f, { 450.0f, 6.0f }, 20000.0f, 18.0f },
            { "bell half way up", BandType::Bell, 0.0f, { 200.0f, 49.5f }, 632.456f, 9.0f },
            { "low shelf above the graph", BandType::LowShelf, 0.0f, { 8.0f, -50.0f }, 20.0f, 18.0f },
            { "high shelf below the graph", BandType::HighShelf, 0.0f, { 392.0f, 260.0f }, 20000.0f, -18.0f },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            events.clear();
            // The start point is asked for, not written down, because a pass node's height comes
            // from the curve and not from its gain. Setting the band also returns it to 1 kHz for
            // the next case.
            const auto node = graph.nodePosition (setBand (2, c.type, 1000.0f, c.gainDb));

            press (node);
            EXPECT_EQ (graph.getDraggedBand(), 2);
            dragTo (c.to);
            release (c.to);
            EXPECT_EQ (graph.getDraggedBand(), -1);

            // This must stop the test on failure, as the lines below index the three entries.
            ASSERT_EQ (events.size(), 3u);
            EXPECT_EQ (events[0].kind, Event::start);
            EXPECT_EQ (events[1].kind, Event::drag);
            EXPECT_EQ (events[2].kind, Event::end);
            for (const auto& e : events)
                EXPECT_EQ (e.band, 2);
            EXPECT_NEAR (events[1].frequencyHz, c.frequencyHz, c.frequencyHz * 1e-5f);
            EXPECT_NEAR (events[1].gainDb, c.reportedGainDb, 1e-4f);
        }
        // The graph leaves the settings to its owner.
        EXPECT_EQ (graph.settings.bands[2].freqHz, 1000.0f);
    }

    // How many levels the spectrum holds, the value they share, and whether an area should appear.
    struct SpectrumCase
    {
        size_t values;
        float levelDb;
        bool drawn;
    };

    TEST_F (EqGraphTest, SpectrumIsDrawnOnlyWithOneLevelPerDisplayFrequency)
    {
        // At the held peak (-20 dB) the area reaches 85 % of the plot: y 180 - 0.85 x 174 = 32.1.
        const SpectrumCase cases[] = {
            { 0, -20.0f, false },   { 127, -20.0f, false }, { 129, -20.0f, false },
            { 128, -20.0f, true },  { 128, -80.0f, false }, // 60 dB under the peak lies on the bottom edge
        };
        for (const auto& c : cases)
        {
            graph.spectrumDb.assign (c.values, c.levelDb);
            const auto image = render();
            const auto where = std::to_string (c.values) + " values at " + std::to_string (c.levelDb);
            // With the area's top at 32.1, y 140 lies well inside it and y 20 above it. The
            // background colour at the first point therefore means that nothing was drawn, and at
            // the second that the area stopped where it should.
            EXPECT_EQ (image.getPixelAt (200, 140) != palette::panel, c.drawn) << where;
            EXPECT_EQ (image.getPixelAt (200, 20), palette::panel) << where;
        }
    }

    TEST_F (EqGraphTest, GridAndCurveTakeTheirColours)
    {
        // No curve has been assigned yet, so the 0 dB line is still visible here; the same pixel
        // is read again below once the curve covers it.
        const auto image = render();
        EXPECT_EQ (image.getPixelAt (110, 93), palette::line2);     // 0 dB
        EXPECT_EQ (image.getPixelAt (110, 64), palette::gridMinor); // +6 dB: 6 + 87 x 2 / 3
        EXPECT_EQ (image.getPixelAt (110, 151), palette::gridMinor); // -12 dB: 6 + 87 x 5 / 3
        EXPECT_EQ (image.getPixelAt (225, 150), palette::grid);     // 1 kHz at 225.47

        // A flat curve covers the 0 dB line, greyed when the chain is bypassed.
        graph.curveDb = displayResponseDb (graph.settings);
        EXPECT_EQ (render().getPixelAt (110, 93), palette::accent);
        graph.settings.bypassed = true;
        EXPECT_EQ (render().getPixelAt (110, 93), palette::faint);
    }

    // At +9 dB the two visible nodes centre on y 49.5, clear of the grid lines at 0 dB (93) and +6
    // dB (64), so the sampled pixels show the fill of the node. The band that is off must leave
    // the panel colour.
    TEST_F (EqGraphTest, NodesShowWhoOwnsTheBandAndOffBandsHaveNone)
    {
        const EqBand* bands[] = {
            &setBand (0, BandType::Bell, 100.0f, 9.0f, Owner::User),
            &setBand (1, BandType::Bell, 1000.0f, 9.0f, Owner::Ai),
            &setBand (2, BandType::Off, 5000.0f, 9.0f, Owner::User),
        };
        const juce::Colour expected[] = { palette::yours, palette::accent, palette::panel };

        const auto image = render();
        for (size_t i = 0; i < std::size (bands); ++i)
        {
            // Left of the centre, clear of the band number and the rim.
            const auto p = graph.nodePosition (*bands[i]);
            EXPECT_EQ (image.getPixelAt ((int) (p.x - 6.0f), (int) p.y), expected[i]) << "band " << i + 1;
        }
    }
} // namespace
} // namespace mxo::test
