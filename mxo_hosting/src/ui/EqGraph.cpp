/*
 * Draws an equaliser's grid, spectrum, summed curve and numbered band nodes, and turns mouse drags
 * on the nodes into frequency and gain values. Geometry holds the mapping between pixels and units
 * in both directions; it is rebuilt from the current size on each use, so painting and hit testing
 * agree. Dragging changes no setting here: the callbacks report the wanted values, and the nodes
 * are drawn from whatever settings then holds.
 */
#include <mxo_hosting/ui/EqGraph.h>

#include <mxo_dsp/BandDesign.h>
#include <mxo_hosting/ui/Palette.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mxo
{
namespace
{
    constexpr float marginX = 8.0f;
    constexpr float marginY = 6.0f;
    constexpr float labelStripHeight = 14.0f;
    constexpr float rangeDb = 18.0f;
    constexpr float lowestHz = 20.0f;
    constexpr double lnFrequencySpan = 6.907755278982137; // ln 1000: 20 Hz to 20 kHz

    constexpr float nodeDiameter = 18.0f;
    // Three pixels more than the radius of a drawn node, so a near miss still grabs it.
    constexpr float hitRadius = 12.0f;

    // The held peak sits at 85 % of the plot height; 60 dB below it is the bottom edge.
    constexpr float spectrumTop = 0.85f;
    constexpr float spectrumRangeDb = 60.0f;

    constexpr int gridFrequencies[] = { 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
    constexpr int gridLevels[] = { -12, -6, 0, 6, 12 };

    bool isPass (BandType type) noexcept
    {
        return type == BandType::HighPass || type == BandType::LowPass;
    }
} // namespace

// The label strip comes off the height after the margins, and both sizes stop at 0, so a tiny
// component gives an empty plot rather than a negative one. At 400 by 200 the plot is 384 by 174
// and its bottom lies at 180.
EqGraph::Geometry EqGraph::Geometry::forSize (float width, float height) noexcept
{
    Geometry geometry;
    geometry.plotLeft = marginX;
    geometry.plotTop = marginY;
    geometry.plotWidth = std::max (width - 2.0f * marginX, 0.0f);
    geometry.plotHeight = std::max (std::max (height - 2.0f * marginY, 0.0f) - labelStripHeight, 0.0f);
    geometry.plotBottom = marginY + geometry.plotHeight;
    return geometry;
}

// Logarithmic: each decade takes a third of the width, so 200 Hz lies at one third and 2 kHz at
// two thirds. Frequencies outside the axis are held at its edges.
float EqGraph::Geometry::xForFrequency (float frequencyHz) const noexcept
{
    auto t = std::log ((double) frequencyHz / (double) lowestHz) / lnFrequencySpan;
    // Written so that NaN (a frequency of 0 or less) lands on the left edge too.
    t = t > 0.0 ? std::min (t, 1.0) : 0.0;
    return plotLeft + (float) t * plotWidth;
}

// 0 dB lies at mid-height, +18 dB at the top and -18 dB at the bottom; levels beyond these stay on
// the edge.
float EqGraph::Geometry::yForLevel (float levelDb) const noexcept
{
    // In double, so that the grid's levels land on the whole pixels they lie on (+6 dB at 64, not 63.99).
    const auto c = levelDb < -rangeDb ? -1.0 : (double) std::min (levelDb, rangeDb) / (double) rangeDb;
    return (float) ((double) plotTop + 0.5 * (double) plotHeight * (1.0 - c));
}

// Inverse of xForFrequency: one third of the way across gives 200 Hz again, and positions outside
// the plot give 20 Hz or 20 kHz.
float EqGraph::Geometry::frequencyForX (float x) const noexcept
{
    const auto t = (x - plotLeft) / plotWidth;
    // Not t < 0: a plot without width gives NaN at its left edge.
    if (! (t >= 0.0f))
        return lowestHz;
    return (float) ((double) lowestHz * std::exp (lnFrequencySpan * (double) std::min (t, 1.0f)));
}

float EqGraph::Geometry::gainForY (float y) const noexcept
{
    // A quarter of the way down the plot, half of the upper half is left above 0 dB, which gives
    // +9 dB.
    const auto half = 0.5f * plotHeight;
    const auto gain = (plotTop + half - y) / half * rangeDb;
    // A plot without height divides 0 by 0 at its top edge; that counts as 0 dB, while other
    // positions there become infinite and are clamped.
    if (std::isnan (gain))
        return 0.0f;
    return std::clamp (gain, -rangeDb, rangeDb);
}

juce::Rectangle<float> EqGraph::Geometry::labelArea (float frequencyHz) const noexcept
{
    // Centred under the grid line; one pixel of gap and 12 of text fit in the 14-pixel label
    // strip.
    return { xForFrequency (frequencyHz) - 16.0f, plotBottom + 1.0f, 32.0f, 12.0f };
}

juce::String EqGraph::frequencyLabel (int frequencyHz)
{
    if (frequencyHz < 1000)
        return juce::String (frequencyHz);
    // Integer division drops the remainder, which suits the grid's whole thousands: 20000 becomes
    // 20k.
    return juce::String (frequencyHz / 1000) + "k";
}

EqGraph::EqGraph() = default;

EqGraph::~EqGraph() = default;

EqGraph::Geometry EqGraph::getGeometry() const noexcept
{
    return Geometry::forSize ((float) getWidth(), (float) getHeight());
}

juce::Point<float> EqGraph::nodePosition (const EqBand& band) const
{
    const auto geometry = getGeometry();
    const auto x = geometry.xForFrequency (band.freqHz);
    if (! isPass (band.type))
        return { x, geometry.yForLevel (band.gainDb) };

    // A pass band has no gain of its own: its node rides the summed curve.
    auto level = 0.0;
    if (! settings.bypassed)
    {
        // Both trims and the response of each active band, the pass band itself included, are
        // added in dB. Bypassed, the level stays at 0 dB.
        level = (double) settings.inputTrimDb + (double) settings.trimDb;
        for (const auto& other : settings.bands)
            if (other.type != BandType::Off)
                level += magnitudeDb (designBand (other, displaySampleRate), band.freqHz, displaySampleRate);
    }
    return { x, geometry.yForLevel ((float) level) };
}

int EqGraph::bandAt (juce::Point<float> position) const
{
    // Backwards, because paintNodes draws higher bands over lower ones: where nodes overlap, the
    // one on top gets the click.
    for (int i = ChainSettings::numBands - 1; i >= 0; --i)
    {
        const auto& band = settings.bands[(size_t) i];
        if (band.type != BandType::Off && nodePosition (band).getDistanceFrom (position) <= hitRadius)
            return i;
    }
    return -1;
}

void EqGraph::paint (juce::Graphics& g)
{
    const auto geometry = getGeometry();

    g.setColour (palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    // Back to front: each layer covers the one before, so the nodes stay readable over curve and
    // spectrum.
    paintGrid (g, geometry);
    paintSpectrum (g, geometry);
    paintCurve (g, geometry);
    paintNodes (g);
}

void EqGraph::paintGrid (juce::Graphics& g, const Geometry& geometry) const
{
    g.setFont (juce::Font (10.0f, juce::Font::plain));
    for (const auto hz : gridFrequencies)
    {
        if (geometry.plotHeight > 0.0f)
        {
            g.setColour (palette::grid);
            // Rounded down to a whole pixel, so that the one-pixel line is not smeared over two
            // columns.
            const auto x = std::floor (geometry.xForFrequency ((float) hz));
            g.fillRect (juce::Rectangle<float> (x, geometry.plotTop, 1.0f, geometry.plotHeight));
        }
        g.setColour (palette::faint);
        g.drawText (frequencyLabel (hz), geometry.labelArea ((float) hz), juce::Justification::centred, true);
    }

    if (geometry.plotWidth <= 0.0f)
        return;

    for (const auto db : gridLevels)
    {
        g.setColour (db == 0 ? palette::line2 : palette::gridMinor);
        const auto y = std::floor (geometry.yForLevel ((float) db));
        g.fillRect (juce::Rectangle<float> (geometry.plotLeft, y, geometry.plotWidth, 1.0f));
    }
}

void EqGraph::paintSpectrum (juce::Graphics& g, const Geometry& geometry) const
{
    const auto& frequencies = frequencyAxis::displayFrequencies();
    // Any other length is no measurement yet (or one of another axis).
    if (spectrumDb.size() != frequencies.size())
        return;

    // Levels are shown relative to the held peak. A point 30 dB below it gives v = 0.5 and so
    // reaches 42.5 % of the plot height.
    const auto floorDb = spectrumPeakDb - spectrumRangeDb;
    const auto b = geometry.plotBottom;
    const auto h = geometry.plotHeight;

    juce::Path area;
    // The outline starts and ends on the bottom edge, so that the fill closes along the base of
    // the plot.
    area.startNewSubPath (geometry.plotLeft, b);
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto v = juce::jlimit (0.0f, 1.0f, (spectrumDb[i] - floorDb) / spectrumRangeDb);
        area.lineTo (geometry.xForFrequency (frequencies[i]), b - v * h * spectrumTop);
    }
    area.lineTo (geometry.plotLeft + geometry.plotWidth, b);
    area.closeSubPath();

    g.setGradientFill (juce::ColourGradient (palette::spectrum.withAlpha ((juce::uint8) 0x4C), 0.0f, geometry.plotTop,
                                             palette::spectrum.withAlpha ((juce::uint8) 0x08), 0.0f, b, false));
    g.fillPath (area);
}

void EqGraph::paintCurve (juce::Graphics& g, const Geometry& geometry) const
{
    const auto& frequencies = frequencyAxis::displayFrequencies();
    // The shorter length counts, so that a curve not yet filled, or of another length, is never
    // read past its end.
    const auto count = std::min (frequencies.size(), curveDb.size());
    if (count == 0)
        return;

    juce::Path curve;
    curve.startNewSubPath (geometry.xForFrequency (frequencies[0]), geometry.yForLevel (curveDb[0]));
    for (size_t i = 1; i < count; ++i)
        curve.lineTo (geometry.xForFrequency (frequencies[i]), geometry.yForLevel (curveDb[i]));

    g.setColour (settings.bypassed ? palette::faint : palette::accent);
    g.strokePath (curve, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void EqGraph::paintNodes (juce::Graphics& g) const
{
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    for (int i = 0; i < ChainSettings::numBands; ++i)
    {
        const auto& band = settings.bands[(size_t) i];
        if (band.type == BandType::Off)
            continue;

        const auto circle = juce::Rectangle<float> (nodeDiameter, nodeDiameter).withCentre (nodePosition (band));
        g.setColour (band.owner == Owner::User ? palette::yours : palette::accent);
        g.fillEllipse (circle);
        g.setColour (palette::background);
        g.drawEllipse (circle, 2.0f);
        g.setColour (palette::ink);
        // Labels count from 1, while callbacks and settings count from 0.
        g.drawText (juce::String (i + 1), circle, juce::Justification::centred, false);
    }
}

void EqGraph::mouseDown (const juce::MouseEvent& e)
{
    // Holds the grabbed band until mouseUp, or -1 when the press hit no node. The drag thus stays
    // with one band even when its node passes over another.
    draggedBand = bandAt (e.position);
    if (draggedBand >= 0 && onBandDragStart)
        onBandDragStart (draggedBand);
}

void EqGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedBand < 0 || ! onBandDrag)
        return;

    // Fetched anew on each move, since the owner may have changed the settings or the size after
    // the last callback. The values come straight from the pointer, already held within the axes
    // by the geometry.
    const auto geometry = getGeometry();
    const auto& band = settings.bands[(size_t) draggedBand];
    // Passes have no gain to drag: they report the one they have.
    const auto gain = isPass (band.type) ? band.gainDb : geometry.gainForY (e.position.y);
    onBandDrag (draggedBand, geometry.frequencyForX (e.position.x), gain);
}

void EqGraph::mouseUp (const juce::MouseEvent&)
{
    // Cleared before the callback runs, so that code called from it already finds the drag
    // finished.
    const auto band = std::exchange (draggedBand, -1);
    if (band >= 0 && onBandDragEnd)
        onBandDragEnd (band);
}

} // namespace mxo
