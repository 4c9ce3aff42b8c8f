// The plug-in browser over a real catalogue: a VST3 folder and a cache file of its own, with either
// no scanner program (new bundles are Unscanned) or a stand-in scanner that never finishes (new
// bundles stay Pending while a test looks at them).
#include <mxo_hosting/ui/Palette.h>
#include <mxo_hosting/ui/PluginBrowser.h>

#include "MessageLoop.h"
#include "TempAppSupport.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace mxo::test
{
namespace
{
    using Accepts = PluginBrowser::Accepts;
    using State = CatalogueEntry::State;

    juce::PluginDescription plugin (const juce::String& maker, const juce::String& name, bool instrument,
                                    const juce::String& format = "VST3", const juce::String& file = "/x/y.vst3")
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = name;
        d.manufacturerName = maker;
        d.pluginFormatName = format;
        d.category = instrument ? "Instrument" : "Fx";
        d.isInstrument = instrument;
        d.fileOrIdentifier = file;
        d.uniqueId = d.deprecatedUid = name.hashCode();
        return d;
    }

    CatalogueEntry row (const juce::PluginDescription& d, State state = State::Ready)
    {
        return { d, state, state == State::Failed ? juce::String ("It crashed while loading") : juce::String() };
    }

    juce::StringArray namesOf (const std::vector<CatalogueEntry>& rows)
    {
        juce::StringArray names;
        for (const auto& r : rows)
            names.add (r.description.name);
        return names;
    }

    juce::StringArray words (std::initializer_list<const char*> list)
    {
        juce::StringArray all;
        for (const auto* w : list)
            all.add (w);
        return all;
    }

    TEST (PluginBrowserFilter, KeepsRowsOfTheKindThatHoldEveryWord)
    {
        const std::vector<CatalogueEntry> rows {
            row (plugin ("Acme", "Compressor", false)),
            row (plugin ("Acme", "Big Synth", true)),
            row (plugin ("Zeta", "Vintage EQ", false, "AudioUnit")),
            row (plugin ("Zeta", "Pad Machine", true, "AudioUnit")),
            row (plugin ("", "Waiting", false), State::Pending),
            row (plugin ("", "Broken", false), State::Failed),
            row (plugin ("", "Loose", false), State::Unscanned),
        };
        struct Case
        {
            juce::StringArray words;
            Accepts accepts;
            juce::StringArray kept;
        };
        const Case cases[] = {
            // Only described rows have a kind; the others are shown to both kinds of slot.
            { {}, Accepts::Effects, words ({ "Compressor", "Vintage EQ", "Waiting", "Broken", "Loose" }) },
            { {}, Accepts::Instruments, words ({ "Big Synth", "Pad Machine", "Waiting", "Broken", "Loose" }) },
            // The format text counts, case-insensitively: every VST3 row holds "vst3".
            { words ({ "vst3" }), Accepts::Effects, words ({ "Compressor", "Waiting", "Broken", "Loose" }) },
            { words ({ "VST3" }), Accepts::Instruments, words ({ "Big Synth", "Waiting", "Broken", "Loose" }) },
            // An Audio Unit's format text is "AU", not the format's name.
            { words ({ "au" }), Accepts::Instruments, words ({ "Pad Machine" }) },
            { words ({ "audiounit" }), Accepts::Effects, {} },
            // Every word must be found, each in any of the three texts.
            { words ({ "acme", "COMP" }), Accepts::Effects, words ({ "Compressor" }) },
            { words ({ "zeta", "au", "eq" }), Accepts::Effects, words ({ "Vintage EQ" }) },
            { words ({ "acme", "eq" }), Accepts::Effects, {} },
            { words ({ "nowhere" }), Accepts::Instruments, {} },
            // Split at every space, a search text has empty words; they match everything.
            { words ({ "", "comp", "" }), Accepts::Effects, words ({ "Compressor" }) },
        };
        for (const auto& c : cases)
        {
            auto filtered = rows;
            PluginBrowser::filter (filtered, c.words, c.accepts);
            EXPECT_EQ (namesOf (filtered), c.kept) << c.words.joinIntoString ("|") << " for " << (int) c.accepts;
        }
    }

    TEST (PluginBrowserFilter, OnlyReadyAndUnscannedRowsCanBePicked)
    {
        const std::pair<State, bool> cases[] = {
            { State::Ready, true }, { State::Pending, false }, { State::Failed, false }, { State::Unscanned, true }
        };
        for (const auto& [state, pickable] : cases)
            EXPECT_EQ (PluginBrowser::canPick (row (plugin ("A", "B", false), state)), pickable) << (int) state;
    }

    class PluginBrowserTest : public AppSupportTest
    {
    protected:
        enum class Scanner
        {
            None,
            NeverFinishes
        };

        struct Cached
        {
            juce::File bundle;
            bool failed = false;
            std::vector<juce::PluginDescription> plugins;
        };

        void SetUp() override
        {
            ASSERT_TRUE (vst3.createDirectory());
            ::setenv ("XDG_STATE_HOME", root.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            // A scan that never finishes is killed with the catalogue.
            browser.reset();
            catalogue.reset();
            ::unsetenv ("XDG_STATE_HOME");
            root.deleteRecursively();
        }

        // A bundle folder without code: the catalogue lists it from the cache or as a placeholder.
        juce::File bundle (const juce::String& name)
        {
            const auto folder = vst3.getChildFile (name + ".vst3");
            EXPECT_TRUE (folder.getChildFile ("Contents").createDirectory());
            return folder;
        }

        // A bundle of another name whose binary is a link to a built test plug-in's.
        juce::File linkedBundle (const char* target, const juce::String& name)
        {
            const juce::File real (target);
            const auto binary = real.getChildFile ("Contents").getChildFile (machineFolder)
                                    .getChildFile (real.getFileNameWithoutExtension() + ".so");
            const auto folder = vst3.getChildFile (name + ".vst3");
            const auto linkFolder = folder.getChildFile ("Contents").getChildFile (machineFolder);
            EXPECT_TRUE (linkFolder.createDirectory());
            EXPECT_TRUE (binary.createSymbolicLink (linkFolder.getChildFile (name + ".so"), true));
            return folder;
        }

        void writeCache (const std::vector<Cached>& bundles)
        {
            juce::XmlElement document ("SCANNED");
            for (const auto& b : bundles)
            {
                auto* element = document.createNewChildElement ("BUNDLE");
                element->setAttribute ("path", b.bundle.getFullPathName());
                element->setAttribute ("time", juce::String (PluginCatalogue::stampOf (b.bundle)));
                element->setAttribute ("failed", b.failed ? "1" : "0");
                element->setAttribute ("problem", b.failed ? "It crashed while loading" : "");
                for (auto d : b.plugins)
                {
                    d.fileOrIdentifier = b.bundle.getFullPathName();
                    element->addChildElement (d.createXml().release());
                }
            }
            ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
            // Not the form the catalogue writes, so that a rewrite shows.
            ASSERT_TRUE (document.writeTo (cacheFile, juce::XmlElement::TextFormat().withoutHeader().singleLine()));
        }

        PluginBrowser& open (Accepts accepts, Scanner scanner = Scanner::None)
        {
            // The browser goes first: it still listens to its catalogue.
            browser.reset();
            catalogue.reset();
            PluginCatalogue::Places places;
            places.cacheFile = cacheFile;
            places.scannerFile = scanner == Scanner::None ? root.getChildFile ("no scanner here") : neverFinishing();
            places.searchPath = juce::FileSearchPath (vst3.getFullPathName());
            places.scanTimeoutMs = 600000;
            catalogue = std::make_unique<PluginCatalogue> (std::move (places));
            browser = std::make_unique<PluginBrowser> (*catalogue, accepts);
            browser->onPick = [this] (const juce::PluginDescription& d) { picked.push_back (d); };
            browser->onDismiss = [this] { ++dismissals; };
            return *browser;
        }

        // Answers a start without arguments as the real scanner does, then hangs on every bundle.
        juce::File neverFinishing()
        {
            const auto script = root.getChildFile ("hanging-scanner");
            EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\n[ $# -eq 0 ] && exit 2\nexec sleep 600\n", false, false, "\n"));
            EXPECT_TRUE (script.setExecutePermission (true));
            return script;
        }

        juce::StringArray shown() const { return namesOf (browser->entries); }

        int rowNamed (const juce::String& name) const { return shown().indexOf (name); }

        bool press (int keyCode) { return browser->keyPressed (juce::KeyPress (keyCode), &browser->search); }

        // Where JUCE's VST3 hosting looks for a bundle's binary on this machine.
        static constexpr const char* machineFolder = "x86_64-linux";

        juce::File root = uniqueTempFolder ("mxo-browser");
        juce::File vst3 = root.getChildFile ("vst3");
        juce::File cacheFile = root.getChildFile ("Plugins").getChildFile ("scanned.xml");
        std::unique_ptr<PluginCatalogue> catalogue;
        std::unique_ptr<PluginBrowser> browser;
        std::vector<juce::PluginDescription> picked;
        int dismissals = 0;
    };

    // Described plug-ins of both kinds, a failed bundle and one still being scanned.
    class PluginBrowserMixedTest : public PluginBrowserTest
    {
    protected:
        void SetUp() override
        {
            PluginBrowserTest::SetUp();
            writeCache ({ { bundle ("Cached"), false,
                            { plugin ("Acme", "Compressor", false), plugin ("Acme", "Big Synth", true),
                              plugin ("Zeta", "Pad Machine", true), plugin ("Zeta", "Delay", false) } },
                          { bundle ("Broken"), true, {} } });
            bundle ("Waiting");
        }
    };
} // namespace

TEST_F (PluginBrowserMixedTest, ListsPickableRowsFirstAndFollowsTheSearchText)
{
    struct Case
    {
        Accepts accepts;
        const char* title;
        juce::StringArray rows;
    };
    const Case cases[] = {
        // The catalogue lists the placeholders first; the browser moves them after the pickable rows.
        { Accepts::Instruments, "Add one of your instruments", words ({ "Big Synth", "Pad Machine", "Broken", "Waiting" }) },
        { Accepts::Effects, "Add one of your plugins", words ({ "Compressor", "Delay", "Broken", "Waiting" }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        auto& b = open (c.accepts, Scanner::NeverFinishes);
        EXPECT_EQ (b.title.getText(), c.title);
        EXPECT_EQ (shown(), c.rows);
        EXPECT_EQ (b.entries[2].state, State::Failed);
        EXPECT_EQ (b.entries[3].state, State::Pending);
        EXPECT_EQ (b.getNumRows(), 4);
        EXPECT_EQ (b.selectedRow(), 0);
        EXPECT_TRUE (b.addButton.isEnabled());
        EXPECT_TRUE (b.retryButton.isVisible());
    }

    // The search field lists again as the text changes (the editor reports it asynchronously).
    auto& field = browser->search;
    struct Search
    {
        const char* text;
        juce::StringArray rows;
        int selected;
        bool retryShown;
    };
    const Search searches[] = {
        { "vst3", words ({ "Compressor", "Delay", "Broken", "Waiting" }), 0, true },
        { "zeta  del", words ({ "Delay" }), 0, false },
        { "wait", words ({ "Waiting" }), -1, false },
        { "nowhere", {}, -1, false },
    };
    for (const auto& s : searches)
    {
        field.setText (s.text, true);
        ASSERT_TRUE (drainMessageQueue());
        EXPECT_EQ (shown(), s.rows) << s.text;
        EXPECT_EQ (browser->selectedRow(), s.selected) << s.text;
        EXPECT_EQ (browser->addButton.isEnabled(), s.selected >= 0) << s.text;
        EXPECT_EQ (browser->retryButton.isVisible(), s.retryShown) << s.text;
    }
}

TEST_F (PluginBrowserTest, TheSelectedRowStaysSelectedAcrossCatalogueChanges)
{
    const auto cached = bundle ("Cached");
    writeCache ({ { cached, false, { plugin ("Acme", "Compressor", false), plugin ("Zeta", "Delay", false), plugin ("Zeta", "Reverb", false) } } });
    auto& b = open (Accepts::Effects);
    ASSERT_TRUE (press (juce::KeyPress::downKey));
    ASSERT_EQ (b.selectedRow(), rowNamed ("Delay"));

    // A scan described a plug-in that sorts first: the selection follows its row.
    writeCache ({ { cached, false,
                    { plugin ("Acme", "Amp", false), plugin ("Acme", "Compressor", false), plugin ("Zeta", "Delay", false),
                      plugin ("Zeta", "Reverb", false) } } });
    catalogue->sendSynchronousChangeMessage();
    EXPECT_EQ (shown(), words ({ "Amp", "Compressor", "Delay", "Reverb" }));
    EXPECT_EQ (b.selectedRow(), 2);

    // The selected row is gone: the first row is selected.
    writeCache ({ { cached, false, { plugin ("Acme", "Amp", false), plugin ("Zeta", "Reverb", false) } } });
    catalogue->sendSynchronousChangeMessage();
    EXPECT_EQ (shown(), words ({ "Amp", "Reverb" }));
    EXPECT_EQ (b.selectedRow(), 0);
    EXPECT_TRUE (b.addButton.isEnabled());
}

TEST_F (PluginBrowserTest, WithOnlyFailedRowsNothingIsSelectedAndRetryForgetsTheFailures)
{
    const auto first = bundle ("Broken One");
    const auto second = bundle ("Broken Two");
    const auto synths = bundle ("Synths");
    writeCache ({ { first, true, {} }, { second, true, {} }, { synths, false, { plugin ("Acme", "Big Synth", true) } } });
    auto& b = open (Accepts::Effects);
    EXPECT_EQ (shown(), words ({ "Broken One", "Broken Two" }));
    EXPECT_EQ (b.selectedRow(), -1);
    EXPECT_FALSE (b.addButton.isEnabled());
    EXPECT_TRUE (b.retryButton.isVisible());

    b.addButton.triggerClick();
    b.returnKeyPressed (0);
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_TRUE (picked.empty());

    b.retryButton.triggerClick();
    ASSERT_TRUE (drainMessageQueue());
    const auto cache = catalogue->loadCache();
    ASSERT_EQ (cache.size(), 1u);
    EXPECT_EQ (cache.count (synths.getFullPathName()), 1u);
    const auto text = cacheFile.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // Without a scanner the forgotten bundles can be picked, to be described when picked.
    EXPECT_EQ (shown(), words ({ "Broken One", "Broken Two" }));
    EXPECT_EQ (b.entries[0].state, State::Unscanned);
    EXPECT_EQ (b.selectedRow(), 0);
    EXPECT_TRUE (b.addButton.isEnabled());
    EXPECT_FALSE (b.retryButton.isVisible());

    // A cache file that does not parse stays as it is; the list is read again all the same.
    ASSERT_TRUE (cacheFile.replaceWithText ("not xml"));
    bundle ("Newcomer");
    b.retryButton.triggerClick();
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (cacheFile.loadFileAsString(), "not xml");
    EXPECT_TRUE (shown().contains ("Newcomer"));
}

TEST_F (PluginBrowserMixedTest, UpAndDownMoveOnlyOverRowsThatCanBePicked)
{
    auto& b = open (Accepts::Effects, Scanner::NeverFinishes);
    ASSERT_EQ (shown(), words ({ "Compressor", "Delay", "Broken", "Waiting" }));
    struct Step
    {
        int key;
        bool consumed;
        int selected;
    };
    const Step steps[] = {
        { juce::KeyPress::upKey, true, 0 },   // Up at the first row
        { juce::KeyPress::downKey, true, 1 },
        { juce::KeyPress::downKey, true, 1 }, // the next row is Failed
        { 'a', false, 1 },
        { juce::KeyPress::pageDownKey, false, 1 },
        { juce::KeyPress::upKey, true, 0 },
    };
    for (const auto& s : steps)
    {
        EXPECT_EQ (press (s.key), s.consumed) << s.key;
        EXPECT_EQ (b.selectedRow(), s.selected) << s.key;
        EXPECT_TRUE (b.addButton.isEnabled());
    }

    // With nothing selected, Down starts at the first row.
    b.list.deselectAllRows();
    EXPECT_FALSE (b.addButton.isEnabled());
    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (b.selectedRow(), 0);
    EXPECT_TRUE (b.addButton.isEnabled());

    // Down at the last row, when every row can be picked.
    b.search.setText ("acme", true);
    ASSERT_TRUE (drainMessageQueue());
    ASSERT_EQ (shown(), words ({ "Compressor" }));
    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (b.selectedRow(), 0);

    // A Failed row chosen by a click disables Add.
    b.search.setText ("", true);
    ASSERT_TRUE (drainMessageQueue());
    b.list.selectRow (rowNamed ("Broken"));
    EXPECT_FALSE (b.addButton.isEnabled());
}

TEST_F (PluginBrowserMixedTest, TheSearchFieldsEscapeDismissesAndItsReturnPicksTheSelectedRow)
{
    auto& b = open (Accepts::Effects, Scanner::NeverFinishes);
    // The field's own handling, as a key typed into it reaches it; its callbacks come on a later turn.
    EXPECT_TRUE (b.search.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (dismissals, 1);
    EXPECT_TRUE (picked.empty());

    ASSERT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_TRUE (b.search.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (drainMessageQueue());
    ASSERT_EQ (picked.size(), 1u);
    EXPECT_EQ (picked[0].name, "Delay");

    b.addButton.triggerClick();
    b.cancelButton.triggerClick();
    ASSERT_TRUE (drainMessageQueue());
    ASSERT_EQ (picked.size(), 2u);
    EXPECT_EQ (picked[1].name, "Delay");
    EXPECT_EQ (dismissals, 2);
}

TEST_F (PluginBrowserMixedTest, PendingFailedAndMissingRowsPickNothing)
{
    auto& b = open (Accepts::Instruments, Scanner::NeverFinishes);
    for (const auto r : { rowNamed ("Broken"), rowNamed ("Waiting"), -1, b.getNumRows() })
    {
        b.pick (r);
        b.returnKeyPressed (r);
    }
    EXPECT_TRUE (picked.empty());
    EXPECT_EQ (b.statusLabel.getText(), "");

    const auto synth = rowNamed ("Pad Machine");
    b.pick (synth);
    ASSERT_EQ (picked.size(), 1u);
    EXPECT_TRUE (picked[0].isDuplicateOf (b.entries[(size_t) synth].description));
    EXPECT_EQ (picked[0].fileOrIdentifier, b.entries[(size_t) synth].description.fileOrIdentifier);
}

// Without the scanner a bundle is described in this process when it is picked.
TEST_F (PluginBrowserTest, PickingAnUnscannedBundleDescribesItHere)
{
    linkedBundle (MXO_TEST_PLUGIN_SYNTH, "Loose Synth");
    linkedBundle (MXO_TEST_PLUGIN_GAIN, "Loose Gain");
    struct Case
    {
        Accepts accepts;
        const char* bundle;
        const char* picked;
        const char* status;
    };
    const Case cases[] = {
        { Accepts::Instruments, "Loose Synth", "Test Synth", "" },
        { Accepts::Instruments, "Loose Gain", nullptr, "Loose Gain isn't an instrument" },
        { Accepts::Effects, "Loose Gain", "Test Gain", "" },
        { Accepts::Effects, "Loose Synth", nullptr, "Loose Synth isn't an effect" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bundle) + " for " + juce::String ((int) c.accepts));
        picked.clear();
        auto& b = open (c.accepts);
        const auto r = rowNamed (c.bundle);
        ASSERT_GE (r, 0);
        ASSERT_EQ (b.entries[(size_t) r].state, State::Unscanned);
        b.pick (r);
        EXPECT_EQ (b.statusLabel.getText(), c.status);
        if (c.picked == nullptr)
        {
            EXPECT_TRUE (picked.empty());
        }
        else
        {
            ASSERT_EQ (picked.size(), 1u);
            EXPECT_EQ (picked[0].name, c.picked);
            EXPECT_EQ (picked[0].isInstrument, c.accepts == Accepts::Instruments);
            EXPECT_EQ (picked[0].fileOrIdentifier, vst3.getChildFile (juce::String (c.bundle) + ".vst3").getFullPathName());
        }
    }
}

TEST_F (PluginBrowserTest, LaysOutItsRowsInsideTheMargins)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        int width, height;
        R title, search, list, status, retry, cancel, add;
    };
    const Case cases[] = {
        // Inner area 572 x 372 from (14, 14); the bottom row ends at the bottom margin (386).
        { 600, 400, R (14, 14, 240, 28), R (254, 14, 332, 28), R (14, 52, 572, 296), R (14, 358, 230, 28),
          R (244, 358, 170, 28), R (420, 358, 80, 28), R (506, 358, 80, 28) },
        // Too small for both rows: the bottom row has no height left and its parts shrink from the left.
        { 200, 60, R (14, 14, 172, 28), R (186, 14, 0, 28), R (14, 52, 172, 0), R (14, 46, 0, 0),
          R (14, 46, 0, 0), R (20, 46, 80, 0), R (106, 46, 80, 0) },
    };
    auto& b = open (Accepts::Effects);
    for (const auto& c : cases)
    {
        b.setSize (c.width, c.height);
        const auto where = std::to_string (c.width) + " x " + std::to_string (c.height);
        EXPECT_EQ (b.title.getBounds(), c.title) << where;
        EXPECT_EQ (b.search.getBounds(), c.search) << where;
        EXPECT_EQ (b.list.getBounds(), c.list) << where;
        EXPECT_EQ (b.statusLabel.getBounds(), c.status) << where;
        EXPECT_EQ (b.retryButton.getBounds(), c.retry) << where;
        EXPECT_EQ (b.cancelButton.getBounds(), c.cancel) << where;
        EXPECT_EQ (b.addButton.getBounds(), c.add) << where;
    }
}

TEST_F (PluginBrowserMixedTest, PaintsEveryKindOfRowAndFillsOnlyAPickableSelection)
{
    auto& b = open (Accepts::Effects, Scanner::NeverFinishes);
    for (const auto* name : { "Delay", "Broken", "Waiting" })
    {
        for (const auto selected : { false, true })
        {
            juce::Image image (juce::Image::ARGB, 300, 30, true);
            {
                juce::Graphics g (image);
                b.paintListBoxItem (rowNamed (name), g, 300, 30, selected);
            }
            // Left of the text inset only the selection's fill can be.
            const auto filled = selected && juce::String (name) == "Delay";
            EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), filled ? 0x33 : 0) << name << " " << selected;
        }
    }

    juce::Image nothing (juce::Image::ARGB, 300, 30, true);
    {
        juce::Graphics g (nothing);
        b.paintListBoxItem (b.getNumRows(), g, 300, 30, true);
        b.paintListBoxItem (-1, g, 300, 30, true);
    }
    for (int x = 0; x < 300; x += 7)
        EXPECT_EQ (nothing.getPixelAt (x, 15).getAlpha(), 0) << x;

    juce::Image panel (juce::Image::ARGB, 120, 60, true);
    b.setSize (120, 60);
    {
        juce::Graphics g (panel);
        b.paint (g);
    }
    EXPECT_EQ (panel.getPixelAt (0, 0), palette::line2);
    EXPECT_EQ (panel.getPixelAt (119, 30), palette::line2);
    EXPECT_EQ (panel.getPixelAt (5, 30), palette::panel);
}

// Keys typed into the focused search field reach the browser as the field's key listener: Up and
// Down move the list before the field would move its caret.
class PluginBrowserOnADisplay : public PluginBrowserMixedTest
{
};

TEST_F (PluginBrowserOnADisplay, KeysTypedIntoTheSearchFieldReachTheBrowser)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display";
    ignoreXErrors();

    auto& b = open (Accepts::Effects, Scanner::NeverFinishes);
    b.setBounds (0, 0, 600, 400);
    b.addToDesktop (0);
    b.setVisible (true);
    // The window may not be mapped yet when focus is first asked for.
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        if (! b.search.hasKeyboardFocus (false))
            b.search.grabKeyboardFocus();
        return b.search.hasKeyboardFocus (false);
    }));
    auto* peer = b.getPeer();
    ASSERT_NE (peer, nullptr);

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (b.selectedRow(), 1);
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (b.selectedRow(), 0);
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey)));

    for (const auto c : { 'z', 'e', 't', 'a' })
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (c, {}, (juce::juce_wchar) c)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (b.search.getText(), "zeta");
    EXPECT_EQ (shown(), words ({ "Delay" }));
    EXPECT_EQ (b.selectedRow(), 0);

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (drainMessageQueue());
    ASSERT_EQ (picked.size(), 1u);
    EXPECT_EQ (picked[0].name, "Delay");
    EXPECT_EQ (dismissals, 0);

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (dismissals, 1);
    EXPECT_EQ (picked.size(), 1u);
}

} // namespace mxo::test
