/*
 * Tests how build lists a plug-in's presets, how apply uses one, and how stateFromVstPreset turns
 * ".vstpreset" bytes into the state JUCE's VST3 hosting loads. The listing tests write files into
 * a temporary folder and compare a fake plug-in's list with a one-line summary. The conversion
 * tests start from a valid file made byte by byte and patch chosen fields through the offset
 * helpers, so that a refusal can be traced to the patched place. The last two tests host a real
 * plug-in, carry its saved gain through preset files and read the gain back, one of them from the
 * seeds kept for the fuzzer.
 */
#include <mxo_hosting/PluginPresets.h>

#include "TempAppSupport.h"
#include "TestPluginDescription.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

namespace mxo::pluginPresets
{
namespace
{
    // A plug-in with the programs, maker, name and format a test gives it, which notes the
    // program and state it is given.
    class ProgramsPlugin final : public juce::AudioPluginInstance
    {
    public:
        explicit ProgramsPlugin (juce::StringArray programNames, juce::String makerName = "Maker",
                                 juce::String pluginName = "Plug", juce::String formatName = "VST3")
            : names (std::move (programNames)), maker (std::move (makerName)), name (std::move (pluginName)),
              format (std::move (formatName))
        {
        }

        // Sets just the three fields the tests vary; the others keep whatever the caller's
        // description held.
        void fillInPluginDescription (juce::PluginDescription& description) const override
        {
            description.name = name;
            description.manufacturerName = maker;
            description.pluginFormatName = format;
        }

        const juce::String getName() const override { return name; }
        // This and the other empty overrides are here because the base class declares them pure
        // virtual; the tests process no audio.
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return names.size(); }
        int getCurrentProgram() override { return currentProgram; }
        void setCurrentProgram (int index) override { currentProgram = index; }
        // StringArray returns an empty string for an index outside the list, so a stray index
        // reads as a program without a name instead of failing.
        const juce::String getProgramName (int index) override { return names[index]; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void* data, int size) override
        {
            // Copies the bytes, because the caller's buffer need not outlive the call.
            loadedState = juce::MemoryBlock (data, (size_t) size);
            ++stateLoads;
        }

        // Starts at -1, which is no valid index, so finding 2 here later proves that
        // setCurrentProgram was called.
        int currentProgram = -1;
        juce::MemoryBlock loadedState;
        // Counted apart from loadedState, which would look equally empty after no load and after a
        // load of zero bytes.
        int stateLoads = 0;

    private:
        juce::StringArray names;
        juce::String maker, name, format;
    };

    // Puts the index into the name, so numberedPrograms (3) gives P0, P1 and P2 and a program
    // listed under the wrong index shows in the summary.
    juce::StringArray numberedPrograms (int count)
    {
        juce::StringArray names;
        for (auto i = 0; i < count; ++i)
            names.add ("P" + juce::String (i));
        return names;
    }

    // HOME pointed elsewhere while it lives.
    class ScopedHome
    {
    public:
        // Remembers the old value before replacing it. The environment belongs to the whole
        // process, so code running on other threads sees the change too.
        explicit ScopedHome (const juce::File& folder)
        {
            if (const auto* value = std::getenv ("HOME"))
                previous = value;
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedHome()
        {
            // A HOME that was not set is removed again rather than left as an empty string, which
            // is a different thing to code that looks it up.
            if (previous)
                ::setenv ("HOME", previous->c_str(), 1);
            else
                ::unsetenv ("HOME");
        }

        // A copy would put the old HOME back when it is destroyed, possibly while the first object
        // is still meant to be in force.
        ScopedHome (const ScopedHome&) = delete;
        ScopedHome& operator= (const ScopedHome&) = delete;

    private:
        // Empty when HOME was not set at construction; a HOME set to "" is held as an empty
        // string.
        std::optional<std::string> previous;
    };

    // "name#program" for programs, "name" for files, comma separated.
    juce::String summary (const std::vector<Preset>& presets)
    {
        // Program 0 counts as a program, hence the test for >= 0: { "Soft", 0 } gives "Soft#0",
        // while a file preset with program -1 gives its bare name.
        juce::StringArray items;
        for (const auto& preset : presets)
            items.add (preset.program >= 0 ? preset.name + "#" + juce::String (preset.program) : preset.name);
        return items.joinIntoString (",");
    }

    // A failed ASSERT leaves only this function, not the test that called it; the test is marked
    // as failed but runs on. ASSERT also needs a function returning void, which is why no result
    // is handed back.
    void writeFile (const juce::File& file, const juce::String& text = "preset")
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    //==============================================================================
    // A writer of ".vstpreset" files as the VST 3 SDK lays them out: the header, the chunks one
    // after the other, then the chunk list.
    struct Chunk
    {
        // Needs at least four characters, since vstPreset copies exactly four bytes from it. The
        // pointer is not owned, so it must point to text that outlives the chunk, such as a
        // literal.
        const char* id;
        juce::MemoryBlock bytes;
    };

    // Test Gain's processor class, as JUCE's wrapper makes it of the maker and plug-in codes.
    const char* const testGainClassId = "ABCDEF019182FAEB546263685467616E";

    // The header takes 4 + 4 + 32 + 8 = 48 bytes, so the first chunk starts at 48. The list is a
    // 4-byte tag, a 4-byte count and 20 bytes for each entry: id at 0, offset at 4, size at 12.
    // For chunks of 9, 10 and 4 bytes the offsets are 48, 57 and 67, the list starts at 71 and the
    // file ends at 71 + 8 + 60 = 139.
    juce::MemoryBlock vstPreset (const std::vector<Chunk>& chunks)
    {
        juce::MemoryOutputStream out;
        out.write ("VST3", 4);
        out.writeInt (1);
        out.write (testGainClassId, 32);
        out.writeInt64 (0); // the list offset, written below

        std::vector<juce::int64> offsets;
        for (const auto& chunk : chunks)
        {
            // Taken before the chunk is written, so that it is the chunk's start. An empty chunk
            // adds no bytes but still gets its offset and, below, an entry of size 0.
            offsets.push_back ((juce::int64) out.getPosition());
            if (! chunk.bytes.isEmpty())
                out.write (chunk.bytes.getData(), chunk.bytes.getSize());
        }

        const auto listOffset = (juce::int64) out.getPosition();
        out.write ("List", 4);
        out.writeInt ((int) chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            out.write (chunks[i].id, 4);
            out.writeInt64 (offsets[i]);
            out.writeInt64 ((juce::int64) chunks[i].bytes.getSize());
        }

        // Where the list starts is known only after the chunks are out, so the 8 zero bytes at 40
        // are overwritten in this copy of the output. The stream writes its integers little-endian
        // by itself; a raw copy has to be brought into that order first.
        auto block = out.getMemoryBlock();
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listOffset);
        block.copyFrom (&littleEndian, 40, 8);
        return block;
    }

    juce::MemoryBlock bytesOf (const char* text)
    {
        // Leaves out the terminating zero, so "component" gives 9 bytes.
        return { text, std::strlen (text) };
    }

    // Where a file holds its numbers.
    constexpr size_t listOffsetAt = 40;

    juce::uint64 listOffsetOf (const juce::MemoryBlock& file)
    {
        // Swapped on big-endian machines only, since the file is little-endian everywhere.
        juce::uint64 offset = 0;
        file.copyTo (&offset, listOffsetAt, 8);
        return juce::ByteOrder::swapIfBigEndian (offset);
    }

    // Overwrites four bytes in place and leaves the size of the file as it is, so offsets worked
    // out before the call still hold.
    void put32 (juce::MemoryBlock& file, size_t at, juce::uint32 value)
    {
        value = juce::ByteOrder::swapIfBigEndian (value);
        file.copyFrom (&value, (int) at, 4);
    }

    void put64 (juce::MemoryBlock& file, size_t at, juce::uint64 value)
    {
        value = juce::ByteOrder::swapIfBigEndian (value);
        file.copyFrom (&value, (int) at, 8);
    }

    // Skips the 8 bytes of tag and count. With the list at 71, entry 1 is at 71 + 8 + 20 = 99, its
    // offset field at 103 and its size field at 111. The list offset is read from the file on each
    // call, so entries must be looked up before that field is overwritten with something false.
    size_t entryAt (const juce::MemoryBlock& file, size_t index) { return (size_t) listOffsetOf (file) + 8 + index * 20; }

    // "IComponent=<chunk text>;IEditController=<chunk text>" of a converted state, or "" for none.
    juce::String chunksOf (const std::optional<juce::MemoryBlock>& state)
    {
        if (! state)
            return "";
        // Gives null for bytes that are not XML in JUCE's binary wrapping. Each way of failing
        // returns its own text, so a failed comparison tells how far the state could be read.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state->getData(), (int) state->getSize());
        if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
            return "not a VST3 state";
        juce::StringArray items;
        for (const auto* child : xml->getChildIterator())
        {
            // The text is in MemoryBlock's own base64 form, which starts with the size, so it has
            // to be read by the same class and not by a general base64 decoder.
            juce::MemoryBlock chunk;
            if (! chunk.fromBase64Encoding (child->getAllSubText()))
                return "not base64";
            items.add (child->getTagName() + "=" + chunk.toString());
        }
        return items.joinIntoString (";");
    }

    //==============================================================================
    // Test Gain, hosted through JUCE's VST3 hosting.
    std::unique_ptr<juce::AudioPluginInstance> createTestGain()
    {
        juce::String error;
        auto instance = juce::VST3PluginFormat().createInstanceFromDescription (test::describeTestPlugin (MXO_TEST_PLUGIN_GAIN),
                                                                                 48000.0, 256, error);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. Null therefore reaches the callers, and they have to check for it.
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The gain's range is -24..24 dB.
    float normalisedGain (float decibels) { return (decibels + 24.0f) / 48.0f; }

    // Takes decibels and passes on the 0..1 value that parameters work with: 6 dB becomes 30 / 48
    // = 0.625 and -12 dB becomes 12 / 48 = 0.25.
    void setGain (juce::AudioPluginInstance& instance, float decibels)
    {
        auto* gain = test::parameterNamed (instance, "Gain");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost (normalisedGain (decibels));
    }

    // The gain's normalised value, -1 without a gain.
    float gainOf (juce::AudioPluginInstance& instance)
    {
        // -1 lies outside the 0..1 range of a parameter, so a missing gain makes the caller's
        // comparison fail instead of crashing the test.
        const auto* gain = test::parameterNamed (instance, "Gain");
        return gain != nullptr ? gain->getValue() : -1.0f;
    }

    // The chunks of a state of JUCE's VST3 hosting, by their ".vstpreset" ids.
    std::vector<Chunk> chunksOfHostState (const juce::MemoryBlock& state)
    {
        // Stays empty when the state is not readable, and an element that is absent or does not
        // decode is left out; testGainPreset reports an empty result.
        std::vector<Chunk> chunks;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        if (xml == nullptr)
            return chunks;
        for (const auto& [element, id] : { std::pair { "IComponent", "Comp" }, std::pair { "IEditController", "Cont" } })
        {
            if (const auto* child = xml->getChildByName (element))
            {
                juce::MemoryBlock bytes;
                if (bytes.fromBase64Encoding (child->getAllSubText()))
                    chunks.push_back ({ id, bytes });
            }
        }
        return chunks;
    }

    // A ".vstpreset" of Test Gain with its gain at the given level (JUCE's wrapper saves no
    // controller state), the given chunks after the instance's own.
    juce::MemoryBlock testGainPreset (float decibels, std::vector<Chunk> extraChunks = {})
    {
        // Goes through a real instance, so the component chunk is what the plug-in itself saves:
        // set the gain, take the host's state, unpack its chunks and lay them out again as a
        // preset file.
        auto instance = createTestGain();
        if (instance == nullptr)
            return {};
        setGain (*instance, decibels);
        juce::MemoryBlock state;
        instance->getStateInformation (state);

        auto chunks = chunksOfHostState (state);
        EXPECT_FALSE (chunks.empty());
        chunks.insert (chunks.end(), extraChunks.begin(), extraChunks.end());
        return vstPreset (chunks);
    }
} // namespace

//==============================================================================
class PluginPresets : public ::testing::Test
{
protected:
    // Removes the folders the test made beside root as well, such as "second" and "home", as they
    // all lie in base.
    void TearDown() override { base.deleteRecursively(); }

    // Must stay declared before root: members are initialised in the order of declaration, and
    // root is derived from base.
    const juce::File base = test::uniqueTempFolder ("presets");
    const juce::File root = base.getChildFile ("root");
};

struct ProgramsCase
{
    // Printed when a case fails, as the cases share a single EXPECT.
    const char* what;
    juce::StringArray names;
    juce::String expected;
};

// One file is always there, so the expected text shows whether programs were listed in front of
// it. A single missing or blank name drops the whole program list, not just that entry.
TEST_F (PluginPresets, ProgramsCountOnlyWhenThereAreSeveralAndAllHaveNames)
{
    writeFile (root.getChildFile ("Maker/Plug/file.vstpreset"));

    // Written out independently of build: P0#0 to P199#199. With 300 programs the limit is used up
    // before the file's turn comes, so "file" is missing from the expected text.
    juce::StringArray first200;
    for (auto i = 0; i < 200; ++i)
        first200.add ("P" + juce::String (i) + "#" + juce::String (i));

    const ProgramsCase cases[] = {
        { "none", {}, "file" },
        { "only one", { "Only" }, "file" },
        { "one without a name", { "", "A", "B" }, "file" },
        { "one named with spaces only", { "A", "  ", "B" }, "file" },
        { "names are trimmed", { " Soft ", "Hard\t" }, "Soft#0,Hard#1,file" },
        { "equal names all stay", { "Warm", "Warm" }, "Warm#0,Warm#1,file" },
        { "more than fit", numberedPrograms (300), first200.joinIntoString (",") },
    };

    for (const auto& c : cases)
    {
        ProgramsPlugin plugin (c.names);
        EXPECT_EQ (summary (build (plugin, { root })), c.expected) << c.what;
    }
}

TEST_F (PluginPresets, ProgramsComeFirstAndTheLimitCoversProgramsAndFiles)
{
    // Padded to three digits so that sorting as text gives the numeric order; unpadded, F10 would
    // come before F2.
    for (auto i = 0; i < 100; ++i)
        writeFile (root.getChildFile ("Maker/Plug/F" + juce::String (i).paddedLeft ('0', 3) + ".vstpreset"));

    // 150 programs take the places 0 to 149, leaving 50 of the 200 for files, F000 to F049. The
    // other 50 files are cut off.
    ProgramsPlugin plugin (numberedPrograms (150));
    const auto presets = build (plugin, { root });
    ASSERT_EQ (presets.size(), maxPresets);
    EXPECT_EQ (presets[149].program, 149);
    EXPECT_EQ (presets[150].name, "F000");
    EXPECT_EQ (presets[150].file, root.getChildFile ("Maker/Plug/F000.vstpreset"));
    EXPECT_EQ (presets.back().name, "F049");
    EXPECT_EQ (presets.back().program, -1);
}

TEST_F (PluginPresets, FilesAreTheFormatsPresetsBelowThePluginsFolderSortedByPath)
{
    // A second root shows that sorting happens within each root: the Audio Unit case expects
    // "Unit,Second", although "Second" would come first if both were sorted together.
    const auto second = base.getChildFile ("second");
    for (const auto* path : { "b.vstpreset", "a/z.vstpreset", "a/c.vstpreset", "Zeta.vstpreset", "a/deep/er/d.vstpreset",
                              "Unit.aupreset", "notes.txt", "old.vstpreset.bak" })
        writeFile (root.getChildFile ("Maker/Plug").getChildFile (path));
    // Neither this file nor the next may be listed: one is in another plug-in's folder, the other
    // lies beside the "Plug" folder rather than below it.
    writeFile (root.getChildFile ("Maker/Other/other.vstpreset"));
    writeFile (root.getChildFile ("Maker/plug.vstpreset"));
    writeFile (second.getChildFile ("Maker/Plug/second.vstpreset"));
    writeFile (second.getChildFile ("Maker/Plug/Second.aupreset"));

    const struct
    {
        const char* format;
        const char* expected;
    } cases[] = {
        { "VST3", "Zeta,c,d,z,b,second" }, // "Z" sorts before "a"
        { "AudioUnit", "Unit,Second" },
    };

    for (const auto& c : cases)
    {
        ProgramsPlugin plugin ({}, "Maker", "Plug", c.format);
        // The root that does not exist adds nothing and does not keep the one after it from being
        // searched.
        const auto presets = build (plugin, { root, base.getChildFile ("missing"), second });
        EXPECT_EQ (summary (presets), c.expected) << c.format;
        for (const auto& preset : presets)
            EXPECT_TRUE (preset.file.existsAsFile()) << preset.name;
    }
}

// The maker and plug-in names come from the plug-in: they name folders only after being made
// legal, and never lead out of the plug-in's own folder.
TEST_F (PluginPresets, FilesAreLookedForOnlyInsideThePluginsOwnFolder)
{
    // With HOME inside the temporary folder, a "~" taken for the home folder would lead to the
    // file planted there and not to the user's real files.
    const auto home = base.getChildFile ("home");
    const ScopedHome scopedHome (home);

    // Where names that step elsewhere would lead.
    writeFile (base.getChildFile ("Plug/escaped.vstpreset"));          // root / ".." / "Plug"
    writeFile (root.getChildFile ("Plug/escaped.vstpreset"));          // root / "." or "" / "Plug"
    writeFile (root.getChildFile ("Maker/Other/escaped.vstpreset"));   // root / "Maker" / "." or ""
    writeFile (home.getChildFile ("Plug/escaped.vstpreset"));          // "~" / "Plug"
    // The plug-ins' own folders.
    writeFile (root.getChildFile ("Maker One/PlugIn/own.vstpreset"));
    writeFile (juce::File (root.getFullPathName() + "/~/Plug/own.vstpreset")); // getChildFile would go home
    writeFile (root.getChildFile ("...").getChildFile ("Plug/own.vstpreset"));

    // A case that strays would list "escaped". Characters not allowed in file names are dropped,
    // so "Maker: One" and "Plug/In?" find "Maker One/PlugIn". Names with nothing left, and "." and
    // "..", give no files at all, whereas "..." and "~" are plain folder names.
    const struct
    {
        const char* maker;
        const char* name;
        const char* expected;
    } cases[] = {
        { "Maker: One", "Plug/In?", "own" },
        { "~", "Plug", "own" },
        { "...", "Plug", "own" },
        { "..", "Plug", "" },
        { ".", "Plug", "" },
        { "", "Plug", "" },
        { "/:?", "Plug", "" },
        { "Maker", "..", "" },
        { "Maker", ".", "" },
        { "Maker", "", "" },
        { "Maker", "\\", "" },
    };

    for (const auto& c : cases)
    {
        ProgramsPlugin plugin ({}, c.maker, c.name);
        EXPECT_EQ (summary (build (plugin, { root })), c.expected) << "maker \"" << c.maker << "\", name \"" << c.name << "\"";
    }
}

//==============================================================================
struct ConversionCase
{
    const char* what;
    // Damages a copy of the valid file in place; the test hands each case a copy of its own.
    std::function<void (juce::MemoryBlock&)> change;
    juce::String expected;
};

TEST (PluginPresetsVstPreset, ConvertsOnlyWellFormedFilesIntoTheStateOfJucesVst3Hosting)
{
    // The file worked out at vstPreset: chunks at 48, 57 and 67, list at 71, 139 bytes in all. The
    // third chunk is one the conversion passes over.
    const auto good = vstPreset ({ { "Comp", bytesOf ("component") }, { "Cont", bytesOf ("controller") }, { "Info", bytesOf ("meta") } });
    // Near the top of the 64-bit range, so that sums wrap to small values: huge + 0x20 is 0x10,
    // and the first chunk's offset 48 + huge is 0x20. A check of offset + size against the file
    // size would let both through.
    constexpr auto huge = 0xFFFFFFFFFFFFFFF0ull;

    // Most cases sit right at a limit: 47 bytes is one short of the header, list offset + 7 is one
    // short of tag and count, and 4 entries need 80 bytes where 60 are left. The last case shows
    // that a bad entry refuses the whole file even when its chunk would not be used.
    const ConversionCase cases[] = {
        { "well formed", [] (auto&) {}, "IComponent=component;IEditController=controller" },
        { "other chunks skipped", [] (auto& f) { f.copyFrom ("Prog", (int) entryAt (f, 0), 4); }, "IEditController=controller" },
        { "only other chunks",
          [] (auto& f)
          {
              // Renaming the ids leaves offsets and sizes valid, so this file is refused only
              // because no chunk is left to take.
              f.copyFrom ("Prog", (int) entryAt (f, 0), 4);
              f.copyFrom ("Note", (int) entryAt (f, 1), 4);
          },
          "" },
        { "no entries", [] (auto& f) { put32 (f, (size_t) listOffsetOf (f) + 4, 0); }, "" },
        { "too short", [] (auto& f) { f.setSize (47); }, "" },
        { "no VST3 tag", [] (auto& f) { f[0] = 'X'; }, "" },
        { "no List tag", [] (auto& f) { f[(int) listOffsetOf (f)] = 'X'; }, "" },
        { "list offset at the end", [] (auto& f) { put64 (f, listOffsetAt, f.getSize()); }, "" },
        { "list offset beyond the end", [] (auto& f) { put64 (f, listOffsetAt, f.getSize() + 1); }, "" },
        { "list head cut short", [] (auto& f) { f.setSize ((size_t) listOffsetOf (f) + 7); }, "" },
        { "list offset that wraps", [] (auto& f) { put64 (f, listOffsetAt, huge); }, "" },
        { "last entry cut short", [] (auto& f) { f.setSize (f.getSize() - 1); }, "" },
        { "one entry more than the file holds", [] (auto& f) { put32 (f, (size_t) listOffsetOf (f) + 4, 4); }, "" },
        { "huge entry count", [] (auto& f) { put32 (f, (size_t) listOffsetOf (f) + 4, 0xFFFFFFFF); }, "" },
        { "chunk beyond the end", [] (auto& f) { put64 (f, entryAt (f, 1) + 4, f.getSize()); }, "" },
        { "chunk running past the end", [] (auto& f) { put64 (f, entryAt (f, 1) + 12, f.getSize()); }, "" },
        { "chunk offset that wraps", [] (auto& f) { put64 (f, entryAt (f, 0) + 4, huge); put64 (f, entryAt (f, 0) + 12, 0x20); }, "" },
        { "chunk size that wraps", [] (auto& f) { put64 (f, entryAt (f, 0) + 12, huge); }, "" },
        { "skipped chunk beyond the end", [] (auto& f) { put64 (f, entryAt (f, 2) + 12, f.getSize()); }, "" },
    };

    for (const auto& c : cases)
    {
        auto file = good;
        c.change (file);
        EXPECT_EQ (chunksOf (stateFromVstPreset (file.getData(), file.getSize())), c.expected) << c.what;
    }

    EXPECT_FALSE (stateFromVstPreset (nullptr, 0).has_value());
    // An empty component chunk is still a component chunk: the result is a state whose element
    // holds no bytes, not a refusal.
    const auto empty = vstPreset ({ { "Comp", {} } });
    EXPECT_EQ (chunksOf (stateFromVstPreset (empty.getData(), empty.getSize())), "IComponent=");
}

//==============================================================================
TEST_F (PluginPresets, AppliesProgramsAndTheFilesOfEachFormat)
{
    ProgramsPlugin plugin ({ "A", "B", "C" });
    // The file is left empty here, as a preset with a program index is applied through that index
    // alone.
    EXPECT_TRUE (apply (plugin, { "C", 2, {} }));
    EXPECT_EQ (plugin.currentProgram, 2);

    const auto unit = root.getChildFile ("Unit.aupreset");
    writeFile (unit, "<plist>state</plist>");
    // The plug-in calls itself "VST3", yet takes this file as well as the next one, so the file
    // decides how it is read, not the plug-in's format. The bytes arrive unchanged, while those of
    // the ".vstpreset" arrive converted.
    EXPECT_TRUE (apply (plugin, { "Unit", -1, unit }));
    EXPECT_EQ (plugin.loadedState.toString(), "<plist>state</plist>");

    const auto vst = root.getChildFile ("Vst.vstpreset");
    const auto bytes = vstPreset ({ { "Comp", bytesOf ("component") } });
    ASSERT_TRUE (vst.replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_TRUE (apply (plugin, { "Vst", -1, vst }));
    EXPECT_EQ (chunksOf (plugin.loadedState), "IComponent=component");
    // One load for each of the two files; choosing the program must not count as one.
    EXPECT_EQ (plugin.stateLoads, 2);
}

TEST_F (PluginPresets, FilesThatCannotBeReadOrConvertedApplyNothing)
{
    // Makes a file one byte over the limit, the smallest size that has to be refused.
    const auto tooLarge = [] (const juce::File& file)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.create());
        std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) maxPresetFileBytes + 1); // sparse
    };

    // Each case makes its own file, or none. The text in the last one is 50 bytes long, more than
    // the 48 of a header, so it is refused for its content and not for its length.
    const struct
    {
        const char* file;
        std::function<void (const juce::File&)> make;
    } cases[] = {
        { "missing.vstpreset", [] (const juce::File&) {} },
        { "missing.aupreset", [] (const juce::File&) {} },
        { "folder.aupreset", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); } },
        { "empty.aupreset", [] (const juce::File& f) { writeFile (f, ""); } },
        { "huge.aupreset", tooLarge },
        { "huge.vstpreset", tooLarge },
        { "text.vstpreset", [] (const juce::File& f) { writeFile (f, "no preset at all, but long enough to hold a header"); } },
    };

    for (const auto& c : cases)
    {
        const auto file = root.getChildFile (c.file);
        c.make (file);
        ProgramsPlugin plugin ({});
        EXPECT_FALSE (apply (plugin, { "x", -1, file })) << c.file;
        // A return value of false is not enough: the plug-in must not have been handed any state
        // either.
        EXPECT_EQ (plugin.stateLoads, 0) << c.file;
    }
}

// The whole way a preset file takes: a real instance's chunks in a ".vstpreset", converted and
// loaded into another instance through JUCE's VST3 hosting.
TEST_F (PluginPresets, AVstPresetOfTestGainGivesAFreshInstanceItsGain)
{
    const auto file = root.getChildFile ("Loud.vstpreset");
    const auto bytes = testGainPreset (6.0f);
    // replaceWithData needs the folder to be there, and nothing before this line has made it.
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto fresh = createTestGain();
    ASSERT_NE (fresh, nullptr);
    // Makes sure the new instance starts at 0 dB, which is 0.5, so that 0.625 further down can
    // only come from the preset.
    ASSERT_NEAR (gainOf (*fresh), normalisedGain (0.0f), 1.0e-4f);
    EXPECT_TRUE (apply (*fresh, { "Loud", -1, file }));
    EXPECT_NEAR (gainOf (*fresh), normalisedGain (6.0f), 1.0e-4f);
}

//==============================================================================
// The fuzzer's seeds are Test Gain's presets (and some that broke the reader once, which it must
// go on refusing). MXO_WRITE_VST_PRESET_SEEDS=<folder> writes them there afresh first.
TEST (PluginPresetsCorpus, EverySeedIsATestGainPresetOrRefused)
{
    // Takes the file by value and returns the changed copy, so that a seed can be made in one
    // expression.
    const auto withList = [] (juce::MemoryBlock file, const std::function<void (juce::MemoryBlock&)>& change)
    {
        change (file);
        return file;
    };

    // The files are made by functions, so the plug-in is hosted for this only when seeds are to be
    // written; a normal run just reads the stored files and uses gainDb to check them.
    const struct
    {
        const char* file;
        std::function<juce::MemoryBlock()> make;
        std::optional<float> gainDb; // none: refused
    } seeds[] = {
        { "gain-plus-6db.vstpreset", [] { return testGainPreset (6.0f); }, 6.0f },
        { "gain-minus-12db.vstpreset", [] { return testGainPreset (-12.0f); }, -12.0f },
        { "with-controller.vstpreset", [] { return testGainPreset (3.0f, { { "Cont", bytesOf ("controller") } }); }, 3.0f },
        { "with-info.vstpreset",
          [] { return testGainPreset (-3.0f, { { "Info", bytesOf ("<?xml version=\"1.0\"?><MetaInfo><Attr id=\"MediaType\" value=\"VstPreset\"/></MetaInfo>") } }); },
          -3.0f },
        { "rejected-list-offset-wraps.vstpreset",
          [&] { return withList (testGainPreset (1.0f), [] (auto& f) { put64 (f, listOffsetAt, 0xFFFFFFFFFFFFFFF0ull); }); }, std::nullopt },
        { "rejected-huge-entry-count.vstpreset",
          [&] { return withList (testGainPreset (1.0f), [] (auto& f) { put32 (f, (size_t) listOffsetOf (f) + 4, 0xFFFFFFFF); }); },
          std::nullopt },
        { "rejected-chunk-wraps.vstpreset",
          [&] { return withList (testGainPreset (1.0f), [] (auto& f) { put64 (f, entryAt (f, 0) + 4, 0xFFFFFFFFFFFFFFF0ull); }); },
          std::nullopt },
    };

    const auto folder = juce::File (MXO_FUZZ_CORPUS_DIR).getChildFile ("vst_preset");
    if (const auto* out = std::getenv ("MXO_WRITE_VST_PRESET_SEEDS"))
    {
        // The seeds go straight into the named folder. To renew the ones read below, the variable
        // has to name the "vst_preset" folder itself, not the one above it.
        const juce::File target (out);
        ASSERT_TRUE (target.createDirectory());
        for (const auto& seed : seeds)
        {
            const auto bytes = seed.make();
            ASSERT_TRUE (target.getChildFile (seed.file).replaceWithData (bytes.getData(), bytes.getSize()));
        }
    }

    // Catches a stored file without an entry in the table, which the loop below would not notice.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (seeds));
    for (const auto& seed : seeds)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.getChildFile (seed.file).loadFileAsData (bytes)) << seed.file;
        const auto state = stateFromVstPreset (bytes.getData(), bytes.getSize());
        // Compares both ways: a seed with a gain must convert, and one without must be refused.
        // Past this line an empty state is an expected refusal, with nothing to load.
        ASSERT_EQ (state.has_value(), seed.gainDb.has_value()) << seed.file;
        if (! state)
            continue;

        // A new instance for each seed, so that no gain is left over from the seed before.
        auto instance = createTestGain();
        ASSERT_NE (instance, nullptr);
        instance->setStateInformation (state->getData(), (int) state->getSize());
        EXPECT_NEAR (gainOf (*instance), normalisedGain (*seed.gainDb), 1.0e-4f) << seed.file;
    }
}

} // namespace mxo::pluginPresets
