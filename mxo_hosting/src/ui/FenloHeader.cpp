/*
 * Shows a track's name, label, instrument role and connection state, and passes the user's edits
 * on to the host object. A timer polls the host four times a second, and refresh copies its values
 * into the widgets without notifications, so that only real user input travels back through
 * labelEdited, roleChosen and vortaChosen. The chooser appears when a choice is pending or several
 * candidates exist, and its appearance changes the layout. Painting and layout share
 * titleBlockWidth, which keeps the child components clear of the title and mark.
 */
#include <mxo_hosting/ui/FenloHeader.h>

#include <mxo_hosting/ui/Palette.h>

#include <cmath>

namespace mxo
{

namespace
{
    // The layout's figures: margins, rows and the fixed slices taken from the right.
    constexpr int marginX = 12;
    constexpr int marginY = 8;
    constexpr int topRowHeight = 24;
    constexpr int rowGap = 4;
    constexpr int secondRowHeight = 20;
    constexpr int dotSpace = 14;
    constexpr int roleSlice = 170;
    constexpr int labelSlice = 190;
    constexpr int chooserSlice = 260;
    constexpr int sliceInset = 2;
    constexpr int minTitleWidth = 72;
    constexpr int markAllowance = 46; // the mark's slot and the space after it
    constexpr int markWidth = 34;
    constexpr int markHeight = 26;
    constexpr float designSize = 32.0f;
    constexpr float markTurnDegrees = 5.0f;
    constexpr int maxLabelLength = 64;

    const juce::String noTrackName ("Track name not reported by host");
    const juce::String roleFromTrackName ("Instrument: from track name");
    const juce::String chooseVorta ("Choose this project's Vorta");

    juce::String statusFor (const FenloConnector* connector)
    {
        // No connector at all reads the same as one that is still searching.
        switch (connector != nullptr ? connector->getState() : FenloConnector::State::Searching)
        {
            case FenloConnector::State::Searching: return "No Vorta found: insert Brevant Vorta on the master bus";
            case FenloConnector::State::Choosing: return "Several Vortas are running: choose one";
            case FenloConnector::State::Connecting: return "Connecting to the Vorta...";
            case FenloConnector::State::Connected: return "Connected to the Vorta";
        }
        return {};
    }
} // namespace

FenloHeader::FenloHeader (FenloHost& fenloHost, juce::String headerTitle,
                          std::vector<std::pair<juce::String, juce::String>> instrumentRoles)
    : host (fenloHost), title (std::move (headerTitle)), roles (std::move (instrumentRoles))
{
    trackNameLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    trackNameLabel.setColour (juce::Label::textColourId, palette::text);
    trackNameLabel.setTitle ("Track name");

    labelEditor.setInputRestrictions (maxLabelLength);
    labelEditor.setTextToShowWhenEmpty ("Label this track, e.g. \"Lead vox\"", palette::faint);
    labelEditor.setTitle ("Track label");
    labelEditor.setDescription ("Your own name for this track. Brevant trusts it above the host's track name.");

    roleBox.setTitle ("Instrument");
    roleBox.setTextWhenNothingSelected (roleFromTrackName);
    roleBox.addItem (roleFromTrackName, 1);
    // Item ids are the role's index plus 2, as 1 is the track-name entry and 0 means no selection
    // in a ComboBox. A role without display text is left out but keeps its number, so id - 2 still
    // finds the right role.
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i].second.isNotEmpty())
            roleBox.addItem (roles[i].second, (int) i + 2);

    statusLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, palette::dim);
    statusLabel.setTitle ("Vorta connection");

    vortaChooser.setTitle ("Choose Vorta");
    vortaChooser.setTextWhenNothingSelected (chooseVorta);

    addAndMakeVisible (trackNameLabel);
    addAndMakeVisible (labelEditor);
    addAndMakeVisible (roleBox);
    addAndMakeVisible (statusLabel);
    addChildComponent (vortaChooser);

    // Set without a change message: this text comes from the host and is no edit.
    labelEditor.setText (host.getLabel(), false);
    labelEditor.onReturnKey = [this]
    {
        labelEdited();
        labelEditor.giveAwayKeyboardFocus();
    };
    labelEditor.onFocusLost = [this] { labelEdited(); };
    roleBox.onChange = [this] { roleChosen(); };
    vortaChooser.onChange = [this] { vortaChosen(); };

    // Fills the widgets at once; the first timer tick comes a quarter of a second later.
    refresh();
    startTimerHz (4);
}

FenloHeader::~FenloHeader()
{
    // First, so that no refresh can run while the header is being taken apart.
    stopTimer();
    // The editor's focus-lost notice is posted and would reach a deleted header: a label still
    // being typed is taken now.
    if (labelEditor.hasKeyboardFocus (true))
        labelEdited();
    // These callbacks capture this, so they are dropped before the widgets themselves are
    // destroyed.
    labelEditor.onReturnKey = nullptr;
    labelEditor.onFocusLost = nullptr;
    roleBox.onChange = nullptr;
    vortaChooser.onChange = nullptr;
}

juce::Font FenloHeader::titleFont()
{
    return juce::Font (12.0f, juce::Font::bold);
}

// Gives a row such as "Host Vorta on Master, started 14:05:09". The start time tells apart two
// instances that share host and track name.
juce::String FenloHeader::chooserRowText (const VortaAnnouncement& vorta)
{
    auto row = vorta.hostName + " Vorta";
    if (vorta.trackName.isNotEmpty())
        row << " on " << vorta.trackName;
    return row + ", started " + juce::Time (vorta.startedAtMs).formatted ("%H:%M:%S");
}

juce::Colour FenloHeader::getDotColour() const
{
    const auto* connector = host.getConnector();
    return connector != nullptr && connector->getState() == FenloConnector::State::Connected ? palette::good
                                                                                              : palette::faint;
}

// Narrow titles are widened to 72 pixels, then 46 are added for the mark: a 50-pixel title takes
// 118 and one of 90.2 takes 91 + 46 = 137. The block never exceeds the row.
int FenloHeader::titleBlockWidth (int rowWidth) const
{
    const auto textWidth = (int) std::ceil (titleFont().getStringWidthFloat (title));
    return juce::jmin (juce::jmax (textWidth, minTitleWidth) + markAllowance, rowWidth);
}

// Runs on Return, on loss of focus and from the destructor. Return also gives the focus away, so
// one edit can arrive here twice with the same text.
void FenloHeader::labelEdited()
{
    host.setLabel (labelEditor.getText());
}

void FenloHeader::roleChosen()
{
    const auto id = roleBox.getSelectedId();
    // Stays empty for the track-name entry, which means that no role was set by hand. Id 3 picks
    // roles[1].
    juce::String role;
    if (id >= 2 && id < (int) roles.size() + 2)
        role = roles[(size_t) id - 2].first;
    host.setRole (role); // sends "track" only when the role changed
}

void FenloHeader::vortaChosen()
{
    // Rows and chooserIds are filled together in refreshChooser, so a row's index is also the
    // index of its id. Without a selection it is -1.
    const auto index = vortaChooser.getSelectedItemIndex();
    if (index < 0 || index >= (int) chooserIds.size())
        return;
    const auto id = chooserIds[(size_t) index];
    if (id == host.getBoundVortaId())
        return;
    host.setBoundVortaId (id); // tells a running connector too
}

void FenloHeader::timerCallback()
{
    refresh();
}

void FenloHeader::refresh()
{
    const auto& trackName = host.getTrackName();
    trackNameLabel.setText (trackName.isNotEmpty() ? trackName : noTrackName, juce::dontSendNotification);

    // While the user types, the host's value must not overwrite the text.
    if (! labelEditor.hasKeyboardFocus (true) && labelEditor.getText() != host.getLabel())
        labelEditor.setText (host.getLabel(), false);

    // An empty or unknown role falls back to the track-name entry.
    auto roleId = 1;
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i].first == host.getRole())
            roleId = (int) i + 2;
    // Set only on a difference and silently, so that the poll neither disturbs the box nor calls
    // roleChosen.
    if (roleBox.getSelectedId() != roleId)
        roleBox.setSelectedId (roleId, juce::dontSendNotification);

    refreshStatus();
    refreshChooser();
}

void FenloHeader::refreshStatus()
{
    const auto* connector = host.getConnector();
    const auto text = statusFor (connector);
    // The dot turns good only in the Connected state, which has a text of its own. Unchanged text
    // therefore means an unchanged dot, and the four polls a second cost no repaint.
    if (text == statusText)
        return;

    statusText = text;
    statusLabel.setText (text, juce::dontSendNotification);
    const auto* endpoint = connector != nullptr ? connector->connectedEndpoint() : nullptr;
    statusLabel.setTooltip (endpoint != nullptr ? "Connection: " + toString (endpoint->getKind()) : juce::String());
    repaint();
}

void FenloHeader::refreshChooser()
{
    const auto* connector = host.getConnector();
    const auto choosing = connector != nullptr && connector->getState() == FenloConnector::State::Choosing;
    // Stands in for the list when there is no connector, so that the code below needs no separate
    // case.
    static const std::vector<VortaAnnouncement> none;
    const auto& list = connector == nullptr ? none : (choosing ? connector->getChoices() : connector->getCandidates());

    // With fewer than two candidates there is nothing to switch between. A pending choice shows
    // the box whatever the list's length.
    if (! choosing && list.size() < 2)
    {
        if (vortaChooser.isVisible())
        {
            vortaChooser.setVisible (false);
            // The status label takes back the room the chooser had.
            resized();
        }
        return;
    }

    std::vector<juce::String> ids;
    juce::StringArray rows;
    for (const auto& vorta : list)
    {
        ids.push_back (vorta.vortaId);
        rows.add (chooserRowText (vorta));
    }

    // Rebuilt only when an id or a row text changed; otherwise each poll would clear the items and
    // the selection with them.
    if (ids != chooserIds || rows != chooserRows)
    {
        chooserIds = std::move (ids);
        chooserRows = std::move (rows);
        vortaChooser.clear (juce::dontSendNotification);
        for (int n = 0; n < chooserRows.size(); ++n)
            vortaChooser.addItem (chooserRows[n], n + 1);
        vortaChooser.setTextWhenNothingSelected (chooseVorta);
    }

    // While the connector waits for a choice nothing is shown as chosen, even a bound Vorta.
    auto selected = 0;
    if (! choosing)
        for (size_t i = 0; i < chooserIds.size(); ++i)
            if (chooserIds[i] == host.getBoundVortaId())
                selected = (int) i + 1;
    // Compared with what the box shows now, because a rebuild above has just cleared its
    // selection.
    if (vortaChooser.getSelectedId() != selected)
        vortaChooser.setSelectedId (selected, juce::dontSendNotification);

    if (! vortaChooser.isVisible())
    {
        vortaChooser.setVisible (true);
        // The box gets its bounds only while visible, so the layout must follow the change.
        resized();
    }
}

void FenloHeader::resized()
{
    // Fixed slices come off the right and the track name gets the rest. At 800 pixels wide, with a
    // 118-pixel title block and no accessory, that is 776 - 118 - 170 - 190 = 298. On a narrow
    // header the track name runs out of room first, then the label editor, then the role box.
    auto area = getLocalBounds().reduced (marginX, marginY);

    auto top = area.removeFromTop (topRowHeight);
    top.removeFromLeft (titleBlockWidth (top.getWidth()));
    if (accessory != nullptr)
        accessory->setBounds (top.removeFromRight (juce::jmax (0, accessoryWidth)));
    roleBox.setBounds (top.removeFromRight (roleSlice).reduced (sliceInset, 0));
    labelEditor.setBounds (top.removeFromRight (labelSlice).reduced (sliceInset, 0));
    trackNameLabel.setBounds (top);

    area.removeFromTop (rowGap);
    auto second = area.removeFromTop (secondRowHeight);
    // Room for the connection dot that paint draws.
    second.removeFromLeft (dotSpace);
    if (vortaChooser.isVisible())
        vortaChooser.setBounds (second.removeFromRight (chooserSlice).reduced (sliceInset, 0));
    statusLabel.setBounds (second);
}

void FenloHeader::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    g.fillAll (palette::panel);
    g.setColour (palette::line);
    g.fillRect (0, h - 1, w, 1);

    const auto area = getLocalBounds().reduced (marginX, marginY);
    // The mark and title use the same row and block as resized, cut down when the header is lower
    // than a full row.
    const auto rowHeight = juce::jmin (topRowHeight, area.getHeight());
    const auto block = titleBlockWidth (area.getWidth());
    const auto markSlot = juce::jmin (block, markWidth);
    const auto slot = juce::jmax (markSlot, 8);
    // At normal size the slot equals the mark's width, so x is 12; the mark is 2 pixels taller
    // than the row and starts one pixel above it, at y 7.
    drawMark (g, { (float) marginX + (float) (slot - markWidth) / 2.0f, (float) marginY + (float) (rowHeight - markHeight) / 2.0f,
                   (float) markWidth, (float) markHeight });

    g.setColour (palette::accent);
    g.setFont (titleFont());
    g.drawText (title, juce::Rectangle<int> (marginX + markSlot, marginY, block - markSlot, rowHeight),
                juce::Justification::centredLeft, true);

    g.setColour (getDotColour());
    // Measured from the bottom edge. In a header of 64 pixels, which is both rows with gap and
    // margins, the dot's centre is at y 47, within the second row's 36 to 56.
    g.fillEllipse (12.5f, (float) h - 20.5f, 7.0f, 7.0f);
}

const juce::Path& markTape()
{
    // Torn at both ends: zigzags through the strip's corners.
    static const juce::Path tape = juce::Drawable::parseSVGPath (
        "M2 5 H30 L28.2 8.7 L30 12.3 L28.2 16 L30 19.7 L28.2 23.3 L30 27 "
        "H2 L3.8 23.3 L2 19.7 L3.8 16 L2 12.3 L3.8 8.7 Z");
    return tape;
}

const juce::Path& markLetters()
{
    // "FEN" with the outer corners of F and E rounded.
    static const juce::Path letters = juce::Drawable::parseSVGPath (
        "M5 12 Q5 10 7 10 H10.5 V12 H7 V15 H10 V17 H7 V22 H5 Z "
        "M12 12 Q12 10 14 10 H17.5 V12 H14 V15 H17 V17 H14 V20 H17.5 V22 H14 Q12 22 12 20 Z "
        "M19.5 22 V10 H21.5 L24.5 16.5 V10 H26.5 V22 H24.5 L21.5 15.5 V22 Z");
    return letters;
}

void drawMark (juce::Graphics& g, juce::Rectangle<float> box)
{
    const auto centre = designSize / 2.0f;
    // The order matters: the turn is about the centre of the 32-unit design, so it comes before
    // scaling and moving. Only the box's height sets the scale: at 26 pixels it is 0.8125, and the
    // design becomes 26 pixels square at the box's left edge.
    const auto placement = juce::AffineTransform::rotation (juce::degreesToRadians (-markTurnDegrees), centre, centre)
                               .scaled (box.getHeight() / designSize)
                               .translated (box.getX(), box.getY());
    g.setColour (palette::accent);
    g.fillPath (markTape(), placement);
    g.setColour (palette::ink);
    // Same placement as the tape and drawn after it, so that the letters turn with the tape and
    // lie on top.
    g.fillPath (markLetters(), placement);
}

} // namespace mxo
