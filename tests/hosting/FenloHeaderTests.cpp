// The Fenlo header: its status line and Vorta chooser against a real host and stand-in Vortas in
// this process, the role box, the label editor, the layout's arithmetic and the brand mark.
#include <mxo_hosting/ui/FenloHeader.h>
#include <mxo_hosting/ui/Palette.h>

#include <mxo_core/discovery/VortaDirectory.h>

#include "FakeVorta.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"
#include "XErrors.h"

#include <cmath>
#include <functional>
#include <memory>

namespace mxo::test
{
namespace
{
    using State = FenloConnector::State;
    using Roles = std::vector<std::pair<juce::String, juce::String>>;

    // Shown both before the host has a connector and while the connector searches, so several
    // tests compare with it.
    const juce::String searchingText ("No Vorta found: insert Brevant Vorta on the master bus");

    /** Milliseconds since 1970 of a local clock time on a fixed day. */
    std::int64_t localTime (int hours, int minutes, int seconds)
    {
        // JUCE counts months from zero, so 2 is March. The final argument selects local time,
        // which matches the clock time in the chooser rows and keeps the expected texts the same
        // in any time zone.
        return juce::Time (2026, 2, 14, hours, minutes, seconds, 0, true).toMilliseconds();
    }

    /** Stand-in Vortas first and the host after them, so that the host says goodbye to live
        servers; the test's header goes before both. */
    class FenloHeaderTest : public AppSupportTest
    {
    protected:
        // The vector holds pointers, so a returned reference stays valid when more Vortas are
        // added; it ends when its own entry is removed.
        FakeVorta& addVorta()
        {
            vortas.push_back (std::make_unique<FakeVorta>());
            return *vortas.back();
        }

        // The width of 900 is the basis of the label widths checked later, such as 862 for the
        // status line without a chooser. The header works on the fixture's host, so it must be
        // gone before the fixture is.
        std::unique_ptr<FenloHeader> makeHeader (const Roles& roles = {}, juce::String title = "FENLO")
        {
            auto header = std::make_unique<FenloHeader> (host, std::move (title), roles);
            header->setSize (900, FenloHeader::naturalHeight);
            return header;
        }

        // Runs the message loop until the connector is in the given state. The host has no
        // connector before it starts, hence the null check.
        bool reach (State state)
        {
            return runMessageLoopUntil ([&] { return host.getConnector() != nullptr && host.getConnector()->getState() == state; });
        }

        // Needs exactly one Vorta added beforehand: with none the connector keeps searching, and
        // with two it waits for a choice.
        bool startConnected()
        {
            host.start();
            return runMessageLoopUntil ([&] { return host.isConnected(); });
        }

        // Members are destroyed in reverse order, so the host, declared last, goes first.
        std::vector<std::unique_ptr<FakeVorta>> vortas;
        FenloHost host { protocol::PluginKind::audio };
    };

    // ---------------------------------------------------------------------------------------------

    TEST (FenloHeaderStatus, FollowsTheConnectorState)
    {
        // A void answer to the hello withholds the welcome, which keeps the connector at
        // Connecting for as long as the test looks.
        const auto silent = [] (const juce::var&) { return juce::var(); };
        const struct
        {
            const char* name;
            int vortas;
            bool start;
            std::function<juce::var (const juce::var&)> answerHello; // empty: a welcome
            State reached;
            juce::String status;
            juce::String tooltip;
            juce::Colour dot;
            int chooserRows; // 0: the chooser is hidden
        } cases[] = {
            { "no connector", 0, false, {}, State::Searching, searchingText, "", palette::faint, 0 },
            { "searching", 0, true, {}, State::Searching, searchingText, "", palette::faint, 0 },
            { "no welcome yet", 1, true, silent, State::Connecting, "Connecting to the Vorta...", "", palette::faint, 0 },
            // Two Vortas of this very process: the connector cannot pick one.
            { "two Vortas", 2, true, {}, State::Choosing, "Several Vortas are running: choose one", "", palette::faint, 2 },
            { "one Vorta", 1, true, {}, State::Connected, "Connected to the Vorta", "Connection: in-process", palette::good, 0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // A fresh folder for each case keeps the Vortas announced in one from being found in
            // the next. It is declared first so that it outlives the Vortas and the host that use
            // it.
            ScopedAppSupportDir appSupport;
            std::vector<std::unique_ptr<FakeVorta>> vortas;
            for (int i = 0; i < c.vortas; ++i)
            {
                // The answer is replaced before the host starts, so the first hello already meets
                // it.
                vortas.push_back (std::make_unique<FakeVorta>());
                if (c.answerHello)
                    vortas.back()->answerHello = c.answerHello;
            }
            FenloHost host (protocol::PluginKind::audio);
            if (c.start)
            {
                host.start();
                ASSERT_TRUE (runMessageLoopUntil ([&] { return host.getConnector()->getState() == c.reached; }));
            }

            // The header is built after the state has been reached and the message loop does not
            // run again, so these values must come from its construction and not from a later
            // timer tick.
            FenloHeader header (host, "FENLO", {});
            header.setSize (900, FenloHeader::naturalHeight);
            EXPECT_EQ (header.statusLabel.getText(), c.status);
            EXPECT_EQ (header.statusLabel.getTooltip(), c.tooltip);
            EXPECT_EQ (header.getDotColour(), c.dot);
            EXPECT_EQ (header.vortaChooser.isVisible(), c.chooserRows > 0);
            if (c.chooserRows > 0)
            {
                EXPECT_EQ (header.vortaChooser.getNumItems(), c.chooserRows);
            }
        }
    }

    TEST (FenloHeaderStatus, TheTooltipNamesTheTransportInUse)
    {
        // A preference list with a single entry leaves one transport to use, so the tooltip can be
        // compared with that name.
        for (const auto* transport : { "in-process", "shared-memory", "socket" })
        {
            SCOPED_TRACE (transport);
            ScopedAppSupportDir appSupport;
            // The configuration is written before the Vorta and the host exist, so it is in place
            // whenever either of them reads it.
            ASSERT_TRUE (appSupport.folder().createDirectory());
            ASSERT_TRUE (appSupport.folder().getChildFile ("config.json")
                             .replaceWithText (juce::String ("{\"ipcPreference\": [\"") + transport + "\"]}"));
            FakeVorta vorta;
            FenloHost host (protocol::PluginKind::audio);
            host.start();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));

            FenloHeader header (host, "FENLO", {});
            EXPECT_EQ (header.statusLabel.getTooltip(), juce::String ("Connection: ") + transport);
        }
    }

    // Nothing here calls refresh: the header has to notice the new connection through its 250 ms
    // timer while the message loop runs.
    TEST_F (FenloHeaderTest, ItsOwnTimerFollowsAConnectionThatComesLater)
    {
        host.start();
        auto header = makeHeader();
        EXPECT_EQ (header->statusLabel.getText(), searchingText);
        EXPECT_EQ (header->getTimerInterval(), 250);

        auto& vorta = addVorta();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return header->statusLabel.getText() == "Connected to the Vorta"; }));
        EXPECT_EQ (header->statusLabel.getTooltip(), "Connection: in-process");
        EXPECT_EQ (header->getDotColour(), palette::good);
        EXPECT_EQ (vorta.ofType ("hello").size(), 1);
    }

    TEST_F (FenloHeaderTest, ShowsTheHostsIdentityWithItsAccessibleNames)
    {
        host.setLabel ("Lead vox");
        auto header = makeHeader();
        EXPECT_EQ (header->trackNameLabel.getText(), "Track name not reported by host");
        EXPECT_EQ (header->labelEditor.getText(), "Lead vox");

        // The setters change the host alone. The header takes the new values over when it
        // refreshes, which the test asks for directly instead of waiting for the timer.
        host.setTrackName ("Vocals 1");
        host.setLabel ("Backing vox");
        header->refresh();
        EXPECT_EQ (header->trackNameLabel.getText(), "Vocals 1");
        EXPECT_EQ (header->labelEditor.getText(), "Backing vox"); // not being typed in: the host's value

        // These titles are what a screen reader announces for controls that have no visible
        // caption of their own.
        const std::pair<juce::Component*, const char*> titles[] = {
            { &header->trackNameLabel, "Track name" },
            { &header->labelEditor, "Track label" },
            { &header->roleBox, "Instrument" },
            { &header->statusLabel, "Vorta connection" },
            { &header->vortaChooser, "Choose Vorta" },
        };
        for (const auto& [component, title] : titles)
            EXPECT_EQ (component->getTitle(), title);
        EXPECT_EQ (header->labelEditor.getDescription(),
                   "Your own name for this track. Brevant trusts it above the host's track name.");
        EXPECT_EQ (header->labelEditor.getTextToShowWhenEmpty(), "Label this track, e.g. \"Lead vox\"");
        EXPECT_EQ (header->roleBox.getTextWhenNothingSelected(), "Instrument: from track name");
        EXPECT_EQ (header->vortaChooser.getTextWhenNothingSelected(), "Choose this project's Vorta");
        EXPECT_EQ (header->trackNameLabel.getFont(), juce::Font (16.0f, juce::Font::bold));
        EXPECT_EQ (header->statusLabel.getFont(), juce::Font (12.0f, juce::Font::plain));
        EXPECT_EQ (header->statusLabel.findColour (juce::Label::textColourId), palette::dim);
        EXPECT_EQ (FenloHeader::titleFont(), juce::Font (12.0f, juce::Font::bold));
    }

    // ---------------------------------------------------------------------------------------------

    TEST_F (FenloHeaderTest, ChooserOffersTwoLiveVortasAndBindsTheChosenOne)
    {
        // The newer Vorta comes first; the older one sits on a track.
        auto& older = addVorta();
        auto& newer = addVorta();
        // The announcement is copied, edited and published again. It replaces the entry of the
        // same Vorta, since the chooser lists two rows and not four. The fixed start times settle
        // both the order and the row texts, which the nearly equal real ones would not.
        auto a = older.server.getAnnouncement();
        a.trackName = "Drums";
        a.startedAtMs = localTime (9, 7, 3);
        ASSERT_TRUE (vortaDirectory::publish (a).isEmpty());
        auto b = newer.server.getAnnouncement();
        b.startedAtMs = localTime (21, 30, 59);
        ASSERT_TRUE (vortaDirectory::publish (b).isEmpty());

        host.start();
        ASSERT_TRUE (reach (State::Choosing));
        auto header = makeHeader();
        auto& chooser = header->vortaChooser;
        ASSERT_TRUE (chooser.isVisible());
        ASSERT_EQ (chooser.getNumItems(), 2);
        EXPECT_EQ (chooser.getItemText (0), "TestHost Vorta, started 21:30:59");
        EXPECT_EQ (chooser.getItemText (1), "TestHost Vorta on Drums, started 09:07:03");
        // The ids run parallel to the rows, and a row's item id is its index plus one, because
        // JUCE keeps item id 0 for "nothing selected". Row 1, the older Vorta, therefore has item
        // id 2.
        EXPECT_EQ (header->getChooserIds(), (std::vector<juce::String> { newer.server.vortaId, older.server.vortaId }));
        EXPECT_EQ (chooser.getSelectedId(), 0);
        EXPECT_EQ (header->statusLabel.getWidth(), 602); // laid out again around the chooser

        // No selection changes nothing.
        chooser.setSelectedId (0, juce::sendNotificationSync);
        EXPECT_TRUE (host.getBoundVortaId().isEmpty());

        // This takes a zero-based index, unlike setSelectedId, so 1 means the second row, the
        // older Vorta.
        chooser.setSelectedItemIndex (1, juce::sendNotificationSync);
        EXPECT_EQ (host.getBoundVortaId(), older.server.vortaId);
        // Until the connector moves on it still waits for a choice: nothing shows as chosen, even
        // the Vorta now bound.
        ASSERT_EQ (host.getConnector()->getState(), State::Choosing);
        header->refresh();
        EXPECT_EQ (chooser.getSelectedId(), 0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        // The hello went to the chosen Vorta alone; the other one must not have received anything.
        EXPECT_EQ (older.ofType ("hello").size(), 1);
        EXPECT_TRUE (newer.received.isEmpty());

        // Connected with two live: the bound row is selected.
        header->refresh();
        EXPECT_TRUE (chooser.isVisible());
        EXPECT_EQ (chooser.getSelectedId(), 2);
        EXPECT_EQ (header->statusLabel.getText(), "Connected to the Vorta");
        EXPECT_EQ (header->statusLabel.getTooltip(), "Connection: in-process");
        EXPECT_EQ (header->getDotColour(), palette::good);

        // The bound row again: nothing at all.
        chooser.onChange();
        drainMessageQueue();
        EXPECT_TRUE (host.isConnected());
        EXPECT_EQ (older.ofType ("hello").size(), 1);

        // The other row moves the connection.
        chooser.setSelectedItemIndex (0, juce::sendNotificationSync);
        EXPECT_EQ (host.getBoundVortaId(), newer.server.vortaId);
        // The old connection may still count as connected right after the choice, so the wait also
        // requires that the older Vorta has lost its endpoint.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected() && older.endpoints.empty(); }));
        EXPECT_EQ (host.getConnector()->getBoundVortaId(), newer.server.vortaId);
        EXPECT_EQ (newer.ofType ("hello").size(), 1);
        header->refresh();
        EXPECT_EQ (chooser.getSelectedId(), 1);
    }

    // While two Vortas are live the chooser stays, even when connected, so that the user can
    // switch; with one left there is nothing to choose and the status line gets its space back.
    TEST_F (FenloHeaderTest, ChooserHidesAgainWhenOnlyOneVortaIsLeft)
    {
        auto& first = addVorta();
        addVorta();
        host.start();
        ASSERT_TRUE (reach (State::Choosing));
        auto header = makeHeader();
        ASSERT_TRUE (header->vortaChooser.isVisible());

        host.setBoundVortaId (first.server.vortaId);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        // This removes the second Vorta, so the reference to the first stays valid and the
        // connection is not touched.
        vortas.pop_back(); // its announcement goes with it
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.getConnector()->getCandidates().size() == 1; }));
        header->refresh();
        EXPECT_FALSE (header->vortaChooser.isVisible());
        EXPECT_EQ (header->statusLabel.getWidth(), 862);
    }

    // The track part appears only when there is a name, and hours, minutes and seconds are padded
    // to two digits: 0, 5 and 9 become 00:05:09.
    TEST (FenloHeaderRows, LeaveOutAnEmptyTrackName)
    {
        VortaAnnouncement a;
        a.hostName = "Logic Pro";
        a.startedAtMs = localTime (0, 5, 9);
        EXPECT_EQ (FenloHeader::chooserRowText (a), "Logic Pro Vorta, started 00:05:09");
        a.trackName = "Mix Bus";
        EXPECT_EQ (FenloHeader::chooserRowText (a), "Logic Pro Vorta on Mix Bus, started 00:05:09");
    }

    // ---------------------------------------------------------------------------------------------

    TEST_F (FenloHeaderTest, RoleBoxListsNamedRolesAndFollowsTheHostsRole)
    {
        // Item id 1 stands for no role, and a role's id is its position in this list plus two. The
        // unnamed one would be 4, so the ids jump from 3 to 5 and the later roles keep theirs.
        // "bass" appears twice, as 3 and 6.
        const Roles roles { { "vocal", "Vocal" }, { "bass", "Bass" }, { "fx", "" }, { "drums", "Drums" }, { "bass", "Bass (synth)" } };
        auto header = makeHeader (roles);
        auto& box = header->roleBox;

        const std::pair<int, const char*> items[] = {
            { 1, "Instrument: from track name" }, { 2, "Vocal" }, { 3, "Bass" }, { 5, "Drums" }, { 6, "Bass (synth)" },
        };
        ASSERT_EQ (box.getNumItems(), 5); // the role without a display name has no item
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            EXPECT_EQ (box.getItemId (i), items[i].first);
            EXPECT_EQ (box.getItemText (i), items[i].second);
        }

        // An empty role and one that is not in the list both select the first item, so the box
        // never stays on the previous role.
        const std::pair<const char*, int> selections[] = {
            { "", 1 }, { "vocal", 2 }, { "bass", 6 } /* the last match */, { "drums", 5 }, { "keys", 1 },
        };
        for (const auto& [role, id] : selections)
        {
            host.setRole (role);
            header->refresh();
            EXPECT_EQ (box.getSelectedId(), id) << role;
        }
    }

    TEST_F (FenloHeaderTest, ChoosingARoleSetsItAndTellsTheVorta)
    {
        auto& vorta = addVorta();
        ASSERT_TRUE (startConnected());
        auto header = makeHeader ({ { "vocal", "Vocal" }, { "drums", "Drums" } });

        // Id 3 is the second role, "drums", and id 1 clears the role. Clearing is a change too: it
        // reaches the Vorta as a track message with an empty role and is not left out.
        header->roleBox.setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (host.getRole(), "drums");
        header->roleBox.setSelectedId (1, juce::sendNotificationSync);
        EXPECT_TRUE (host.getRole().isEmpty());
        header->refresh();
        EXPECT_EQ (header->roleBox.getSelectedId(), 1);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.ofType ("track").size() == 2; }));
        EXPECT_EQ (vorta.ofType ("track")[0]["role"].toString(), "drums");
        EXPECT_EQ (vorta.ofType ("track")[1]["role"].toString(), "");
    }

    // ---------------------------------------------------------------------------------------------

    TEST_F (FenloHeaderTest, ReturnInTheLabelEditorSendsOneTrackMessage)
    {
        auto& vorta = addVorta();
        ASSERT_TRUE (startConnected());
        auto header = makeHeader();

        // The surrounding spaces are typed on purpose: the label must arrive trimmed, both in the
        // host and in the message.
        header->labelEditor.insertTextAtCaret ("  Lead vox ");
        header->labelEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.getLabel() == "Lead vox"; }));
        header->labelEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // unchanged: nothing sent
        drainMessageQueue();

        ASSERT_TRUE (host.send (protocol::withType ("probe"))); // after anything the label sent
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.typesReceived().contains ("probe"); }));
        // Messages arrive in the order they were sent, so once the probe is there, anything the
        // label caused has arrived too. A second track message from the second Return would stand
        // before the probe.
        EXPECT_EQ (vorta.typesReceived().joinIntoString (","), "hello,track,probe");
        EXPECT_EQ (vorta.ofType ("track")[0]["label"].toString(), "Lead vox");
    }

    TEST_F (FenloHeaderTest, LabelEditorTakesAtMostSixtyFourCharacters)
    {
        // 70 characters go in and the first 64 stay, which is the pair repeated 32 times.
        auto header = makeHeader();
        header->labelEditor.insertTextAtCaret (juce::String::repeatedString ("ab", 35));
        EXPECT_EQ (header->labelEditor.getText(), juce::String::repeatedString ("ab", 32));
    }

    // ---------------------------------------------------------------------------------------------

    struct Box
    {
        int x, y, w, h;
    };

    void expectBounds (const juce::Component& c, Box b, const char* what)
    {
        EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (b.x, b.y, b.w, b.h)) << what;
    }

    // The upper row runs from x 12 to width - 12. After the title block, slots are cut off its
    // right end: the accessory, 170 px for the role box and 190 px for the label, both inset by 2
    // px on each side; the track name takes the rest. At 900 px the role slot is 718 to 888, so
    // the box is at 720 with a width of 166, and the track name gets 528 - 130 = 398.
    TEST_F (FenloHeaderTest, LayoutSlicesTheRowsFromTheRight)
    {
        // A title narrower than 72 px: the title block is 72 + 46 = 118 px, ending at x = 130.
        const struct
        {
            const char* name;
            int width;
            int accessoryWidth; // -1: no accessory
            bool chooser;
            Box track, label, role, accessory, status, chooserBox;
        } cases[] = {
            { "bare", 900, -1, false, { 130, 8, 398, 24 }, { 530, 8, 186, 24 }, { 720, 8, 166, 24 }, {}, { 26, 36, 862, 20 }, {} },
            { "accessory and chooser", 900, 90, true, { 130, 8, 308, 24 }, { 440, 8, 186, 24 }, { 630, 8, 166, 24 },
              { 798, 8, 90, 24 }, { 26, 36, 602, 20 }, { 630, 36, 256, 20 } },
            // 158 px after the title block: the accessory, then what is left for the role box.
            { "narrow", 300, 90, false, { 130, 8, 0, 24 }, { 132, 8, 0, 24 }, { 132, 8, 64, 24 }, { 198, 8, 90, 24 },
              { 26, 36, 262, 20 }, {} },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto header = makeHeader ({}, "X");
            juce::Component bypass;
            if (c.accessoryWidth >= 0)
            {
                header->accessory = &bypass;
                header->accessoryWidth = c.accessoryWidth;
                header->addAndMakeVisible (bypass);
            }
            header->vortaChooser.setVisible (c.chooser);
            header->setSize (c.width, FenloHeader::naturalHeight);
            // JUCE does not call resized when the size stays the same, and for the cases of 900 px
            // it does. Without this call the accessory and the visible chooser would not be laid
            // out.
            header->resized();

            expectBounds (header->trackNameLabel, c.track, "track name");
            expectBounds (header->labelEditor, c.label, "label editor");
            expectBounds (header->roleBox, c.role, "role box");
            expectBounds (header->statusLabel, c.status, "status");
            if (c.accessoryWidth >= 0)
                expectBounds (bypass, c.accessory, "accessory");
            if (c.chooser)
                expectBounds (header->vortaChooser, c.chooserBox, "chooser");
        }
    }

    TEST_F (FenloHeaderTest, AWideTitleWidensTheTitleBlockUpToTheRow)
    {
        const juce::String title ("FENLO INSTRUMENT WITH A LONG NAME");
        const auto textWidth = (int) std::ceil (FenloHeader::titleFont().getStringWidthFloat (title));
        // Below this width the minimum of 72 px would apply and the test would prove nothing about
        // long titles.
        ASSERT_GT (textWidth, 72);

        auto header = makeHeader ({}, title);
        EXPECT_EQ (header->trackNameLabel.getX(), 12 + textWidth + 46);

        // The row now runs from 12 to 88. The title block would need more than that and is cut to
        // the 76 px there are, so the other parts start at x 88 with no width instead of a
        // negative one.
        header->setSize (100, FenloHeader::naturalHeight); // row 76 px: all of it
        EXPECT_EQ (header->trackNameLabel.getBounds(), juce::Rectangle<int> (88, 8, 0, 24));
        EXPECT_EQ (header->roleBox.getWidth(), 0);
    }

    // ---------------------------------------------------------------------------------------------

    TEST_F (FenloHeaderTest, PaintsThePanelLineMarkAndDot)
    {
        auto header = makeHeader();
        // At a scale of 1 the snapshot's pixels are component coordinates, so the points below can
        // be read off the layout: the dot at (16, 47), for example, lies to the left of the status
        // text, which starts at x 26.
        const auto image = header->createComponentSnapshot (header->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getPixelAt (5, 30), palette::panel);
        EXPECT_EQ (image.getPixelAt (450, 63), palette::line);
        EXPECT_EQ (image.getPixelAt (16, 47), palette::faint); // the dot's centre: not connected
        EXPECT_EQ (image.getPixelAt (24, 12), palette::accent); // the tape above the letters

        // Sizes too small for the layout still paint.
        for (const auto& size : { juce::Point<int> (1, 1), juce::Point<int> (60, 20) })
        {
            // The layout runs for these sizes as well, since setting the size triggers it;
            // painting then has to cope with areas that have shrunk to nothing.
            header->setSize (size.x, size.y);
            juce::Image small (juce::Image::ARGB, size.x, size.y, true);
            juce::Graphics g (small);
            header->paint (g);
        }
    }

    // The paths themselves are upright, in design units; the turn is applied when the mark is
    // drawn. The bounds are therefore checked on the paths and the slant on rendered pixels.
    TEST (FenloHeaderMark, TapeAndThreeLettersTurnedCounterClockwise)
    {
        EXPECT_EQ (markTape().getBounds(), juce::Rectangle<float> (2.0f, 5.0f, 28.0f, 22.0f));
        EXPECT_TRUE (juce::Rectangle<float> (3.8f, 9.0f, 24.1f, 13.8f).contains (markLetters().getBounds()));

        int outlines = 0, closed = 0, quadratics = 0, cubics = 0;
        // Each comparison adds 1 when it holds. Equal numbers of started and closed outlines,
        // three of each, mean one closed shape per letter.
        for (juce::Path::Iterator i (markLetters()); i.next();)
        {
            outlines += i.elementType == juce::Path::Iterator::startNewSubPath;
            closed += i.elementType == juce::Path::Iterator::closePath;
            quadratics += i.elementType == juce::Path::Iterator::quadraticTo;
            cubics += i.elementType == juce::Path::Iterator::cubicTo;
        }
        EXPECT_EQ (outlines, 3);
        EXPECT_EQ (closed, 3);
        EXPECT_GT (quadratics, 0);
        EXPECT_EQ (cubics, 0);

        // Ten pixels per design unit. Turned counter-clockwise, the strip's top edge rises to the
        // right: at x = 26 it lies near y = 4.1, at x = 6 near y = 5.8.
        juce::Image image (juce::Image::ARGB, 340, 320, true);
        {
            // The inner scope ends the Graphics object before the pixels are read, so the drawing
            // is complete by then.
            juce::Graphics g (image);
            drawMark (g, { 0.0f, 0.0f, 340.0f, 320.0f });
        }
        // Both points are at y 4.6 in design units. On the right the edge is at 4.1, so the point
        // is inside the strip; on the left it is at 5.8, so the point is above it and transparent.
        // Without the turn the edge would be at 5 and both would be empty; turned the other way,
        // the results would swap.
        EXPECT_EQ (image.getPixelAt (260, 46), palette::accent);
        EXPECT_EQ (image.getPixelAt (60, 46).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (152, 70), palette::accent); // between the top edge and the letters
        EXPECT_EQ (image.getPixelAt (62, 188), palette::ink);   // the first letter's stem
    }

    // ---------------------------------------------------------------------------------------------

    /** The header alone in a window of its own, for keyboard focus. */
    class FenloHeaderOnADisplay : public FenloHeaderTest
    {
    protected:
        // Keyboard focus needs a real window. Skipping in SetUp also skips the test body, so the
        // tests derived from this do not fail on a machine without a display.
        void SetUp() override
        {
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                GTEST_SKIP() << "needs a display";
            ignoreXErrors();
        }

        // Adding the header to the desktop gives it a native window, without which no child could
        // take the keyboard focus.
        std::unique_ptr<FenloHeader> showHeader()
        {
            auto header = makeHeader();
            header->addToDesktop (0);
            header->setVisible (true);
            return header;
        }

        // The focus is requested again on every pass, because a window that has just opened may
        // not be ready to take it at the first attempt. The false asks about the component itself,
        // not its children.
        static bool focus (juce::Component& c)
        {
            return runMessageLoopUntil ([&] { c.grabKeyboardFocus(); return c.hasKeyboardFocus (false); });
        }
    };

    TEST_F (FenloHeaderOnADisplay, ReturnSetsTheLabelOnceAndGivesAwayFocus)
    {
        auto& vorta = addVorta();
        ASSERT_TRUE (startConnected());
        auto header = showHeader();
        auto& editor = header->labelEditor;
        ASSERT_TRUE (focus (editor));

        editor.insertTextAtCaret ("Lead vox");
        // This sends a track message of its own, which is why two of them are expected below and
        // why the typed label is in the second.
        host.setLabel ("From the project"); // while typing, the host's value waits
        header->refresh();
        EXPECT_EQ (editor.getText(), "Lead vox");

        editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.getLabel() == "Lead vox"; }));
        EXPECT_FALSE (editor.hasKeyboardFocus (true));
        drainMessageQueue(); // the focus-lost notice

        ASSERT_TRUE (host.send (protocol::withType ("probe")));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.typesReceived().contains ("probe"); }));
        // Return and the loss of focus that follows both lead to the label being set. A third
        // track message here would mean that one edit had been sent twice.
        EXPECT_EQ (vorta.typesReceived().joinIntoString (","), "hello,track,track,probe");
        EXPECT_EQ (vorta.ofType ("track")[1]["label"].toString(), "Lead vox");
    }

    TEST_F (FenloHeaderOnADisplay, LeavingTheLabelEditorSetsTheLabel)
    {
        auto& vorta = addVorta();
        ASSERT_TRUE (startConnected());
        auto header = showHeader();
        ASSERT_TRUE (focus (header->labelEditor));

        header->labelEditor.insertTextAtCaret ("Kick in");
        // No Return is pressed: moving the focus to another control of the header is enough to
        // take over the text.
        ASSERT_TRUE (focus (header->roleBox));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.ofType ("track").size() == 1; }));
        EXPECT_EQ (host.getLabel(), "Kick in");
        EXPECT_EQ (vorta.ofType ("track")[0]["label"].toString(), "Kick in");
    }

    // The host is not started here, as the label has to be kept without any Vorta to send it to.
    TEST_F (FenloHeaderOnADisplay, ClosingWhileTypingKeepsTheLabel)
    {
        auto header = showHeader();
        ASSERT_TRUE (focus (header->labelEditor));
        header->labelEditor.insertTextAtCaret ("Room mics");
        // The label is checked before the message loop runs again, so destroying the header must
        // itself hand the typed text to the host. Relying on the focus-lost notice would be too
        // late, as that arrives after the header is gone.
        header.reset();
        EXPECT_EQ (host.getLabel(), "Room mics");
        drainMessageQueue(); // the editor's focus-lost notice finds no header
    }

} // namespace
} // namespace mxo::test
