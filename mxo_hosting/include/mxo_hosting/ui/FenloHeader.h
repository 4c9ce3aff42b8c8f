#pragma once

#include <mxo_core/vorta_link/FenloHost.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace mxo
{

/** The bar across the top of every Fenlo editor: the brand mark and title, the track name the host
    reported, the user's label, the instrument role, the connection status with its dot and, when
    several Vortas run, the chooser that binds this Fenlo to one of them. It reads and writes the
    host's identity directly and polls it at 4 Hz. Message thread only. */
class FenloHeader : public juce::Component,
                    public juce::Timer
{
public:
    /** 8 + 24 + 4 + 20 + 8: margins, top row, gap, second row. */
    static constexpr int naturalHeight = 64;

    /** `roles` are pairs of role identifier and display name, in the order the box lists them. */
    FenloHeader (FenloHost& host, juce::String title, std::vector<std::pair<juce::String, juce::String>> roles);
    ~FenloHeader() override;

    /** Brings every child up to date with the host and its connector. */
    void refresh();

    /** The default sans-serif face at 12 px, bold. */
    static juce::Font titleFont();

    /** One row of the Vorta chooser: "<host> Vorta on <track>, started HH:MM:SS" in local time,
        without " on <track>" when the track name is empty. */
    static juce::String chooserRowText (const VortaAnnouncement& vorta);

    /** The status dot's colour: `good` while connected, else `faint`. */
    juce::Colour getDotColour() const;

    /** The Vorta identifiers behind the chooser's rows, row n (from 1) at index n - 1. */
    const std::vector<juce::String>& getChooserIds() const noexcept { return chooserIds; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::Label trackNameLabel;
    juce::TextEditor labelEditor;
    juce::ComboBox roleBox;
    juce::Label statusLabel;
    juce::ComboBox vortaChooser;

    /** A component the editor owns, adds as a child and places here (its bypass button); the
        header only sets its bounds. */
    juce::Component* accessory = nullptr;
    int accessoryWidth = 0;

private:
    int titleBlockWidth (int rowWidth) const;
    void labelEdited();
    void roleChosen();
    void vortaChosen();
    void refreshStatus();
    void refreshChooser();

    FenloHost& host;
    const juce::String title;
    const std::vector<std::pair<juce::String, juce::String>> roles;
    std::vector<juce::String> chooserIds;
    juce::StringArray chooserRows;
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE (FenloHeader)
};

/** Draws the brand mark (the torn tape and its lettering, designed in a 32-unit square) turned 5
    degrees counter-clockwise, its design square scaled to the box's height and placed at the box's
    top-left corner. */
void drawMark (juce::Graphics& g, juce::Rectangle<float> box);

/** The mark's two outlines in design units: the tape, and the three letters that lie on it. */
const juce::Path& markTape();
const juce::Path& markLetters();

} // namespace mxo
