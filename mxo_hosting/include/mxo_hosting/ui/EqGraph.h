#pragma once

#include <mxo_dsp/ChainSettings.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace mxo
{

/** The equaliser page's view: the measured spectrum as a soft area, the summed response of the
    eight bands as a curve and one numbered node per active band, over 20 Hz to 20 kHz and
    -18 to +18 dB. Dragging a node reports the band's new frequency and gain through the callbacks;
    the graph changes nothing itself and moves a node only when its owner writes new settings.
    The owner writes the data members and repaints. Message thread only. */
class EqGraph : public juce::Component
{
public:
    /** The plot inside a graph of some size, and the mappings between it and frequency and level.
        The 14 px under the plot hold the frequency labels. */
    struct Geometry
    {
        float plotLeft = 8.0f;
        float plotTop = 6.0f;
        float plotWidth = 0.0f;
        float plotHeight = 0.0f;
        float plotBottom = 6.0f;

        static Geometry forSize (float width, float height) noexcept;

        /** 20 Hz at the plot's left edge, 20 kHz at its right, logarithmic; outside that range on
            the nearer edge. */
        float xForFrequency (float frequencyHz) const noexcept;

        /** +18 dB at the plot's top, -18 dB at its bottom; beyond them on the nearer edge. */
        float yForLevel (float levelDb) const noexcept;

        /** The frequency a drag reports at a horizontal position: 20 Hz to 20 kHz. */
        float frequencyForX (float x) const noexcept;

        /** The gain a drag reports for a bell or shelf at a vertical position: -18 to +18 dB. */
        float gainForY (float y) const noexcept;

        /** Where the label of a grid frequency is centred, under the plot. */
        juce::Rectangle<float> labelArea (float frequencyHz) const noexcept;
    };

    /** The text under a grid line: whole hertz below 1 kHz ("500"), else kilohertz ("1k", "20k"). */
    static juce::String frequencyLabel (int frequencyHz);

    EqGraph();
    ~EqGraph() override;

    Geometry getGeometry() const noexcept;

    /** The centre of a band's node. High- and low-passes sit on the summed curve at their
        frequency; every other type at its own gain. */
    juce::Point<float> nodePosition (const EqBand& band) const;

    /** The band whose node lies within 12 px of the position, the highest-numbered where nodes
        overlap; -1 when none does. Bands that are off have no node. */
    int bandAt (juce::Point<float> position) const;

    /** The band being dragged, -1 when none. */
    int getDraggedBand() const noexcept { return draggedBand; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void (int band)> onBandDragStart;
    std::function<void (int band, float frequencyHz, float gainDb)> onBandDrag;
    std::function<void (int band)> onBandDragEnd;

    ChainSettings settings;

    /** The summed response in dB at the display frequencies. */
    std::vector<float> curveDb;

    /** The measured level in dB at the display frequencies; drawn only with one value for each. */
    std::vector<float> spectrumDb;

    /** The held peak of the spectrum: it is drawn at 85 % of the plot's height. */
    float spectrumPeakDb = -20.0f;

private:
    void paintGrid (juce::Graphics& g, const Geometry& geometry) const;
    void paintSpectrum (juce::Graphics& g, const Geometry& geometry) const;
    void paintCurve (juce::Graphics& g, const Geometry& geometry) const;
    void paintNodes (juce::Graphics& g) const;

    int draggedBand = -1;

    JUCE_DECLARE_NON_COPYABLE (EqGraph)
};

} // namespace mxo
