/*
 * Lets the user search a catalogue of plugins and pick one, by mouse or from the keyboard while
 * the search field keeps the focus. Text edits and catalogue changes both lead to reload, which
 * filters a new list, puts the pickable rows first and restores the selection. The ways of
 * confirming a choice meet in pick, which hands a description to the owner through onPick. The
 * list draws from entries, so that vector and the ListBox must be updated together.
 */
#include <mxo_hosting/ui/PluginBrowser.h>

#include <mxo_hosting/ui/Palette.h>

#include <algorithm>

namespace mxo
{
namespace
{
    constexpr int margin = 14;
    constexpr int rowHeight = 28;
    constexpr int rowGap = 10;
    constexpr int titleWidth = 240;
    constexpr int buttonWidth = 80;
    constexpr int retryWidth = 170;
    constexpr int buttonGap = 6;
    constexpr int textInset = 10;

    using State = CatalogueEntry::State;

    juce::String formatText (const juce::PluginDescription& description)
    {
        // The short form is also what the search compares with, so typing "au" finds these rows.
        return description.pluginFormatName == "AudioUnit" ? juce::String ("AU") : description.pluginFormatName;
    }

    bool holdsWord (const CatalogueEntry& row, const juce::String& word)
    {
        const auto& d = row.description;
        return d.name.containsIgnoreCase (word) || d.manufacturerName.containsIgnoreCase (word)
            || formatText (d).containsIgnoreCase (word);
    }
} // namespace

PluginBrowser::PluginBrowser (PluginCatalogue& c, Accepts a) : catalogue (c), accepts (a)
{
    title.setText (accepts == Accepts::Instruments ? "Add one of your instruments" : "Add one of your plugins",
                   juce::dontSendNotification);
    title.setFont (juce::Font (14.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, palette::accent);

    search.setTextToShowWhenEmpty ("Search by name or maker", palette::faint);
    search.setTitle ("Search plugins");
    // Escape and Return end here and do not travel on to parent components.
    search.setEscapeAndReturnKeysConsumed (true);
    // Ahead of the field's own handling, so that Up and Down move the list rather than the caret.
    search.addKeyListener (this);
    search.onTextChange = [this] { reload(); };
    // Return in the field acts like the Add button, on whichever row is selected.
    search.onReturnKey = [this] { pick (selectedRow()); };
    search.onEscapeKey = [this] {
        if (onDismiss != nullptr)
            onDismiss();
    };

    list.setModel (this);
    list.setRowHeight (30);
    list.setColour (juce::ListBox::backgroundColourId, palette::background);
    list.setColour (juce::ListBox::outlineColourId, palette::line);
    list.setOutlineThickness (1);

    statusLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, palette::warn);

    retryButton.onClick = [this] { retry(); };
    cancelButton.onClick = [this] {
        if (onDismiss != nullptr)
            onDismiss();
    };
    addButton.onClick = [this] { pick (selectedRow()); };

    for (auto* child : std::initializer_list<juce::Component*> { &title, &search, &list, &statusLabel, &retryButton,
                                                                 &cancelButton, &addButton })
        addAndMakeVisible (child);

    // Last, once the widgets are set up, because reload touches most of them.
    catalogue.addChangeListener (this);
    reload();
}

PluginBrowser::~PluginBrowser()
{
    // A change message may already be on its way; it must not reach a half-destroyed browser.
    catalogue.removeChangeListener (this);
    search.removeKeyListener (this);
}

void PluginBrowser::reload()
{
    // The selection is remembered by identifier, not by row, since filtering and sorting can move
    // the same plugin to another row.
    juce::String remembered;
    if (const auto selected = selectedRow(); selected >= 0 && selected < (int) entries.size())
        remembered = entries[(size_t) selected].description.createIdentifierString();

    auto rows = catalogue.list();
    filter (rows, juce::StringArray::fromTokens (search.getText(), " ", ""), accepts);
    // Pickable rows come first and each group keeps the catalogue's order. The choice of a default
    // below and the arrow keys both rely on this.
    std::stable_partition (rows.begin(), rows.end(), canPick);

    entries = std::move (rows);
    // After entries is replaced, because the list asks getNumRows for the new count.
    list.updateContent();

    int chosen = -1;
    if (remembered.isNotEmpty())
    {
        const auto found = std::find_if (entries.begin(), entries.end(), [&remembered] (const auto& row) {
            return canPick (row) && row.description.createIdentifierString() == remembered;
        });
        if (found != entries.end())
            chosen = (int) std::distance (entries.begin(), found);
    }
    // If the first row cannot be picked, none can, thanks to the partition above.
    if (chosen < 0 && ! entries.empty() && canPick (entries.front()))
        chosen = 0;

    if (chosen >= 0)
        list.selectRow (chosen);
    else
        list.deselectAllRows();
    // Set here as well as in selectedRowsChanged: when the row number stays the same, the list may
    // send no notice although another entry now lies under it.
    addButton.setEnabled (chosen >= 0);

    // Looks at the filtered rows, so the button follows what the list shows.
    retryButton.setVisible (std::any_of (entries.begin(), entries.end(), [] (const auto& row) { return row.state == State::Failed; }));
    repaint();
}

// A row must match every word, but each word may match a different field: "delta au" keeps an
// AudioUnit with Delta in its name. Doubled spaces give empty words, which are skipped.
void PluginBrowser::filter (std::vector<CatalogueEntry>& rows, const juce::StringArray& words, Accepts kind)
{
    const auto wantsInstruments = kind == Accepts::Instruments;
    rows.erase (std::remove_if (rows.begin(), rows.end(),
                                [&] (const CatalogueEntry& row) {
                                    // Only a described row has a kind; the others are shown to both.
                                    if (row.state == State::Ready && row.description.isInstrument != wantsInstruments)
                                        return true;
                                    for (const auto& word : words)
                                        if (word.isNotEmpty() && ! holdsWord (row, word))
                                            return true;
                                    return false;
                                }),
                rows.end());
}

// An unscanned row counts as pickable because pick can describe its bundle on demand; pending and
// failed rows do not.
bool PluginBrowser::canPick (const CatalogueEntry& row)
{
    return row.state == State::Ready || row.state == State::Unscanned;
}

void PluginBrowser::pick (int row)
{
    // Callers pass the selection unchecked, and it is -1 when nothing is selected.
    if (row < 0 || row >= (int) entries.size() || ! canPick (entries[(size_t) row]))
        return;

    // A copy: the owner may delete the browser from inside its callback.
    const auto entry = entries[(size_t) row];
    if (entry.state == State::Ready)
    {
        // Nothing after this call touches a member, as the browser may be gone by then.
        if (onPick != nullptr)
            onPick (entry.description);
        return;
    }

    // Unscanned: the scanner cannot run in this host, so the bundle is described here.
    juce::OwnedArray<juce::PluginDescription> found;
    // Without a matching format, found stays empty and no pick is made.
    if (auto* format = findFormat (catalogue.formatManager, entry.description.pluginFormatName))
        format->findAllTypesForFile (found, entry.description.fileOrIdentifier);

    const auto wantsInstruments = accepts == Accepts::Instruments;
    // A bundle can hold several types; the first that is not our own and is of the wanted kind is
    // taken.
    for (const auto* description : found)
    {
        if (PluginCatalogue::isOwnPlugin (*description) || description->isInstrument != wantsInstruments)
            continue;
        const auto chosen = *description;
        if (onPick != nullptr)
            onPick (chosen);
        return;
    }

    statusLabel.setText (entry.description.name + (wantsInstruments ? " isn't an instrument" : " isn't an effect"),
                         juce::dontSendNotification);
}

int PluginBrowser::selectedRow() const
{
    return list.getSelectedRow (0);
}

// For rows the caller has already checked with canPick, which is why Add is enabled without
// another test.
void PluginBrowser::selectPickable (int row)
{
    list.selectRow (row);
    addButton.setEnabled (true);
}

void PluginBrowser::retry()
{
    catalogue.retryFailedBundles();
    // Shows the new states at once instead of waiting for the catalogue's change message.
    reload();
}

int PluginBrowser::getNumRows()
{
    return (int) entries.size();
}

void PluginBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A ListBox may ask to paint rows past the last entry to fill its height.
    if (row < 0 || row >= (int) entries.size())
        return;

    const auto& entry = entries[(size_t) row];
    const auto& d = entry.description;
    const auto pickable = canPick (entry);
    // A row that cannot be picked gets no highlight even when selected.
    if (selected && pickable)
        g.fillAll (palette::accent.withAlpha ((juce::uint8) 0x33));

    // Width is handed out in order: detail, then name, then maker with what is left. At 300
    // pixels, 280 are usable; the detail takes 100 from x = 190, and name and maker share the
    // other 180. A long name can leave the maker nothing.
    auto usable = std::max (width - 2 * textInset, 0);

    juce::String detail = formatText (d);
    auto detailColour = palette::faint;
    // A failed row gives its problem in place of the format, and a pending one says that the check
    // is still running.
    if (entry.state == State::Failed)
    {
        detail = entry.problem;
        detailColour = palette::bad;
    }
    else if (entry.state == State::Pending)
    {
        detail = "Checking...";
    }
    const auto detailWidth = std::min (std::max (width / 3, 60), usable);
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.setColour (detailColour);
    g.drawText (detail, textInset + usable - detailWidth, 0, detailWidth, height, juce::Justification::centredRight, true);
    usable -= detailWidth;

    const juce::Font nameFont (13.0f, juce::Font::plain);
    // The 12 extra pixels keep the maker's name clear of the plugin's.
    const auto nameWidth = std::min (nameFont.getStringWidth (d.name) + 12, usable);
    g.setFont (nameFont);
    g.setColour (pickable ? palette::text : palette::faint);
    g.drawText (d.name, textInset, 0, nameWidth, height, juce::Justification::centredLeft, true);

    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.setColour (palette::dim);
    g.drawText (d.manufacturerName, textInset + nameWidth, 0, usable - nameWidth, height, juce::Justification::centredLeft, true);
}

void PluginBrowser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    pick (row);
}

void PluginBrowser::returnKeyPressed (int row)
{
    pick (row);
}

// A click or the list's own keys can select any row; Add follows whether that row can be picked.
void PluginBrowser::selectedRowsChanged (int)
{
    const auto row = selectedRow();
    addButton.setEnabled (row >= 0 && row < (int) entries.size() && canPick (entries[(size_t) row]));
}

void PluginBrowser::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Goes through the full reload, so the selection survives rows that arrive or change while the
    // browser is open.
    reload();
}

bool PluginBrowser::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Only Up and Down are taken; other keys return false and reach the search field as usual.
    const auto up = key.isKeyCode (juce::KeyPress::upKey);
    if (! up && ! key.isKeyCode (juce::KeyPress::downKey))
        return false;

    // With nothing selected the row is -1, so Down leads to row 0 and Up to -2, which the check
    // below turns away.
    const auto row = selectedRow() + (up ? -1 : 1);
    if (row >= 0 && row < (int) entries.size() && canPick (entries[(size_t) row]))
        selectPickable (row);
    // Consumed even when the selection could not move, so that the caret stays still at either end
    // of the list.
    return true;
}

void PluginBrowser::paint (juce::Graphics& g)
{
    g.fillAll (palette::panel);
    g.setColour (palette::line2);
    g.drawRect (getLocalBounds(), 1);
}

void PluginBrowser::resized()
{
    // The top row gets its height first, then the bottom row, and the list takes the rest. At 500
    // by 400 the rows are 28 high, the bottom one starts at 358, and the list runs from 52 with a
    // height of 296.
    const auto innerWidth = std::max (getWidth() - 2 * margin, 0);
    const auto innerHeight = std::max (getHeight() - 2 * margin, 0);

    const auto topHeight = std::min (innerHeight, rowHeight);
    juce::Rectangle<int> top (margin, margin, innerWidth, topHeight);
    title.setBounds (top.removeFromLeft (titleWidth));
    search.setBounds (top);

    const auto bottomHeight = std::min (std::max (innerHeight - topHeight - rowGap, 0), rowHeight);
    const auto bottomY = margin + innerHeight - bottomHeight;
    // removeFromRight takes at most what is left, so each part shrinks on a narrow row.
    juce::Rectangle<int> bottom (margin, bottomY, innerWidth, bottomHeight);
    // Taken from the right, so the status text gets the remainder: 130 of 472 pixels at that size.
    // The retry button's room stays reserved while it is hidden.
    addButton.setBounds (bottom.removeFromRight (buttonWidth));
    bottom.removeFromRight (buttonGap);
    cancelButton.setBounds (bottom.removeFromRight (buttonWidth));
    bottom.removeFromRight (buttonGap);
    retryButton.setBounds (bottom.removeFromRight (retryWidth));
    statusLabel.setBounds (bottom);

    const auto listY = margin + topHeight + rowGap;
    list.setBounds (margin, listY, innerWidth, std::max (bottomY - rowGap - listY, 0));
}

} // namespace mxo
