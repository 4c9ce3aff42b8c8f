#pragma once

#include <mxo_hosting/PluginCatalogue.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace mxo
{

/** The panel in which the user chooses a plug-in for one slot. It lists the process-wide catalogue
    filtered by a search text and by the kind of plug-in the slot takes, follows every change of
    the catalogue while it lives, lets the user forget failed scans so they are tried again, and
    hands the chosen description to its owner, which deletes the browser after `onPick` or
    `onDismiss`. Message thread only.

    The child components and `entries` are public so that they can be read and driven as the user
    would; only the browser itself changes `entries`. */
class PluginBrowser : public juce::Component,
                      public juce::ListBoxModel,
                      public juce::ChangeListener,
                      public juce::KeyListener
{
public:
    /** The kind of plug-in the slot takes. */
    enum class Accepts
    {
        Effects = 0,
        Instruments = 1
    };

    /** Builds the children, registers with the catalogue and lists it. */
    PluginBrowser (PluginCatalogue&, Accepts);
    /** Unregisters from the catalogue before anything else goes. */
    ~PluginBrowser() override;

    /** Lists the catalogue again through the search text, pickable rows first, keeping the
        selected row selected when it is still listed and can be picked. */
    void reload();

    /** Removes the rows a browser for this kind does not show, and those in which some non-empty
        word is found neither in the name, nor in the maker, nor in the format text. */
    static void filter (std::vector<CatalogueEntry>& rows, const juce::StringArray& words, Accepts);

    /** Ready and Unscanned rows can be picked; Pending and Failed ones are only shown. */
    static bool canPick (const CatalogueEntry&);

    /** Hands the row's description to `onPick`; an Unscanned bundle is described here first.
        Nothing happens for a row out of range or one that cannot be picked. */
    void pick (int row);

    /** The list's first selected row, or -1. */
    int selectedRow() const;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;
    void selectedRowsChanged (int lastRowSelected) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    using juce::Component::keyPressed;
    /** Up and Down in the search field move the selection over the rows that can be picked. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    PluginCatalogue& catalogue;
    const Accepts accepts;

    std::function<void (const juce::PluginDescription&)> onPick;
    std::function<void()> onDismiss;

    /** The rows shown, in display order. */
    std::vector<CatalogueEntry> entries;

    juce::Label title;
    juce::TextEditor search;
    juce::ListBox list { "Plugins" };
    juce::Label statusLabel;
    juce::TextButton retryButton { "Try failed plugins again" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton addButton { "Add" };

private:
    void selectPickable (int row);
    void retry();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginBrowser)
};

} // namespace mxo
