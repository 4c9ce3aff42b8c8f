// The plug-in catalogue over a VST3 folder of its own, a cache file of its own, the real scanner
// program and a stand-in for the Audio Unit registry, which only macOS has.
#include <mxo_hosting/PluginCatalogue.h>

#include "CapturedLog.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <tuple>

namespace mxo::test
{
namespace
{
    using State = CatalogueEntry::State;

    // Answers from a fixed list, so the catalogue's Audio Unit rows can be tested where no such
    // registry exists. identifiers() gives the texts in the order they were registered, and find()
    // goes the other way, from three codes back to the component registered under them.
    class FakeAuRegistry : public AuRegistry
    {
    public:
        struct Registered
        {
            juce::String identifier;
            // Empty means the identifier is listed but looking it up finds nothing, as for the
            // entry with the subtype "Gone" below.
            std::optional<Component> component;
        };

        explicit FakeAuRegistry (std::vector<Registered> r) : registered (std::move (r)) {}

        juce::StringArray identifiers() override
        {
            juce::StringArray all;
            for (const auto& r : registered)
                all.add (r.identifier);
            return all;
        }

        std::optional<Component> find (juce::uint32 type, juce::uint32 subtype, juce::uint32 maker) override
        {
            for (const auto& r : registered)
            {
                // The codes are what follows the last slash, split at the commas:
                // "AudioUnit:Effects/aufx,Cmp1,Acme" gives aufx, Cmp1 and Acme. An identifier with
                // only two codes fails the size check and so can never be found, whatever the
                // caller asks for.
                const auto codes = juce::StringArray::fromTokens (r.identifier.fromLastOccurrenceOf ("/", false, false), ",", "");
                if (codes.size() == 3 && toOSType (codes[0]) == type && toOSType (codes[1]) == subtype
                    && toOSType (codes[2]) == maker)
                    return r.component;
            }
            // Codes nobody registered give the same answer as an entry registered without a
            // component, so a caller can't tell the two apart.
            return std::nullopt;
        }

    private:
        std::vector<Registered> registered;
    };

    // Name and version are optional separately, so a test can leave out either one and see what
    // the catalogue puts in its place.
    AuRegistry::Component component (const char* type, std::optional<juce::String> name, std::optional<juce::uint32> version)
    {
        return { toOSType (type), std::move (name), version };
    }

    // Each description made here has the same id, format and category, so tests tell them apart by
    // maker, name and file. It stays an effect because isInstrument is left at its default.
    juce::PluginDescription describedAs (const juce::String& maker, const juce::String& name, const juce::String& file)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = name;
        d.manufacturerName = maker;
        d.pluginFormatName = "VST3";
        d.category = "Fx";
        d.fileOrIdentifier = file;
        d.uniqueId = d.deprecatedUid = 7;
        return d;
    }

    // The result points into the caller's vector: keep that vector alive and unchanged while using
    // it, and don't pass a temporary. The first match wins, and a missing name gives null, which
    // tests check before they read the row.
    const CatalogueEntry* rowNamed (const std::vector<CatalogueEntry>& rows, const juce::String& name)
    {
        for (const auto& row : rows)
            if (row.description.name == name)
                return &row;
        return nullptr;
    }

    // Gives each test a temporary root of its own with a bundle folder and a cache path below it.
    // A test puts bundles in the folder, may write a cache, and then makes a catalogue over both.
    // The catalogues are local to the test bodies, unlike the browser fixture's.
    class PluginCatalogueTest : public AppSupportTest
    {
    protected:
        void SetUp() override
        {
            // Only the bundle folder is created here. The cache file and its folder don't exist
            // until something writes them, which is what lets tests check that nothing was
            // written.
            ASSERT_TRUE (vst3.createDirectory());
            ::setenv ("XDG_STATE_HOME", root.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            ::unsetenv ("XDG_STATE_HOME");
            // The test body has returned by now and its local catalogues are gone with it, so no
            // scan of theirs can still be using the folder when it is deleted.
            root.deleteRecursively();
        }

        // The defaults give a catalogue without Audio Units that uses the real scanner with a
        // limit of a minute per scan. Catalogues made in one test all share the fixture's cache
        // file, even when they search different folders.
        std::unique_ptr<PluginCatalogue> makeCatalogue (std::shared_ptr<AuRegistry> audioUnits = {},
                                                        const juce::File& scanner = juce::File (MXO_SCANNER),
                                                        int scanTimeoutMs = 60000, const juce::File& folder = {})
        {
            PluginCatalogue::Places places;
            places.cacheFile = cacheFile;
            places.scannerFile = scanner;
            places.scanTimeoutMs = scanTimeoutMs;
            // An empty File stands for the fixture's own folder, because a default argument can't
            // name a non-static member such as vst3.
            places.searchPath = juce::FileSearchPath ((folder == juce::File() ? vst3 : folder).getFullPathName());
            places.audioUnits = std::move (audioUnits);
            return std::make_unique<PluginCatalogue> (std::move (places));
        }

        // A bundle of another name whose binary is a link to a built test plug-in's: the catalogue
        // sees a bundle of that name, the scanner loads the real plug-in.
        juce::File linkBundle (const char* target, const juce::String& name)
        {
            const juce::File real (target);
            const auto folder = real.getChildFile ("Contents").getChildFile (machineFolder);
            const auto bundle = vst3.getChildFile (name + ".vst3");
            const auto linkFolder = bundle.getChildFile ("Contents").getChildFile (machineFolder);
            EXPECT_TRUE (linkFolder.createDirectory());
            // The link takes the new bundle's name, not the target's, since the binary is looked
            // up by the name of its bundle. Only the link is new, so several bundles can share one
            // built plug-in and all report that plug-in's name once scanned.
            EXPECT_TRUE (folder.getChildFile (real.getFileNameWithoutExtension() + ".so")
                             .createSymbolicLink (linkFolder.getChildFile (name + ".so"), true));
            return bundle;
        }

        // A bundle folder with module information and no code at all.
        juce::File moduleInfoBundle (const juce::String& name, const juce::String& className)
        {
            const auto bundle = vst3.getChildFile (name + ".vst3");
            const auto info = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
            EXPECT_TRUE (info.getParentDirectory().createDirectory());
            // The class name is pasted into the text unescaped, so it must hold no quotes or
            // backslashes. The commas before closing brackets are not strict JSON, so the bundle
            // is listed as Ready only if the catalogue's reader accepts them.
            EXPECT_TRUE (info.replaceWithText (R"({ "Name": "x", "Factory Info": { "Vendor": "Infoware", },
                "Classes": [ { "CID": "0123456789ABCDEF0123456789ABCDEF", "Category": "Audio Module Class",
                "Name": ")" + className + R"(", "Version": "2.0.1", "Sub Categories": [ "Fx", "Delay", ], }, ], })",
                                               false, false, "\n"));
            return bundle;
        }

        // Writes the whole file anew rather than merging, so entries already in it are lost. The
        // second field of each result is not written; the time, the failure flag, the problem text
        // and the descriptions are.
        void writeCache (const PluginCatalogue::Cache& cache)
        {
            juce::XmlElement document ("SCANNED");
            for (const auto& [path, result] : cache)
            {
                auto* bundle = document.createNewChildElement ("BUNDLE");
                bundle->setAttribute ("path", path);
                bundle->setAttribute ("time", juce::String (result.time));
                bundle->setAttribute ("failed", result.failed ? "1" : "0");
                bundle->setAttribute ("problem", result.problem);
                // release() hands the element to its new parent, which deletes it along with the
                // document.
                for (const auto& d : result.descriptions)
                    bundle->addChildElement (d.createXml().release());
            }
            // SetUp leaves this folder out, so it has to be made before the first write.
            ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
            ASSERT_TRUE (document.writeTo (cacheFile, {}));
        }

        // Runs the message loop until the catalogue has no scan left, or gives false after two
        // minutes. That is longer than the default limit for one scan, so a single scan that times
        // out still ends within the wait. Call list() first, because that is what starts the
        // scans.
        static bool scansEnd (PluginCatalogue& catalogue)
        {
            return runMessageLoopUntil ([&] { return ! catalogue.isScanning(); }, 120000);
        }

        // Where JUCE's VST3 hosting looks for a bundle's binary on this machine.
        static constexpr const char* machineFolder = "x86_64-linux";

        // The order matters: the two paths below are built from root, and members are initialised
        // in the order they are declared.
        juce::File root = uniqueTempFolder ("mxo-catalogue");
        juce::File vst3 = root.getChildFile ("vst3");
        juce::File cacheFile = root.getChildFile ("Plugins").getChildFile ("scanned.xml");
    };
} // namespace

TEST (PluginCatalogueCodes, FourCharacterCodesAndFormats)
{
    // Each character gives its low eight bits, the first one in the highest byte. "ab" becomes
    // 0x61, 0x62 and two spaces of 0x20; the euro sign U+20AC keeps only 0xac and is followed by
    // three spaces.
    const std::pair<juce::String, juce::uint32> codes[] = {
        { "", 0x20202020u },
        { "aufx", 0x61756678u },
        { "ab", 0x61622020u },      // missing characters are spaces
        { "abcdef", 0x61626364u },  // only the first four count
        { juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), 0xe974e920u }, // U+00E9 is 0xe9
        { juce::String::fromUTF8 ("\xe2\x82\xac"), 0xac202020u },      // U+20AC modulo 256
    };
    for (const auto& [text, code] : codes)
        EXPECT_EQ (toOSType (text), code) << text;

    juce::AudioPluginFormatManager formats;
    // The manager takes ownership of the format and deletes it.
    formats.addFormat (new juce::VST3PluginFormat());
    // The name has to match exactly: "vst3" finds nothing although it differs only in case, and
    // "AudioUnit" finds nothing because only one format was added.
    EXPECT_NE (findFormat (formats, "VST3"), nullptr);
    EXPECT_EQ (findFormat (formats, "vst3"), nullptr);
    EXPECT_EQ (findFormat (formats, "AudioUnit"), nullptr);
}

TEST (PluginCatalogueCodes, TheMakersOwnPluginsAreKnownByMakerOrAudioUnitCode)
{
    struct Case
    {
        const char* maker;
        const char* format;
        const char* file;
        bool own;
    };
    // Either sign is enough alone: the maker's name in any case, or the maker's code as the last
    // of an Audio Unit's three. The second row has the name with a foreign code and the third the
    // code with a foreign name. The code in the subtype's place doesn't count, nor does a longer
    // name that merely starts with the maker's.
    const Case cases[] = {
        { "Brevant", "VST3", "/x/Brevant Fenlo.vst3", true },
        { "bREVANT", "AudioUnit", "AudioUnit:Effects/aufx,Fnlo,Abcd", true },
        { "Acme", "AudioUnit", "AudioUnit:Effects/aufx,Fnlo,Mxor", true },
        { "Acme", "VST3", "/x/y,Mxor", false },           // the code only marks Audio Units
        { "Acme", "AudioUnit", "AudioUnit:Effects/aufx,Mxor,Acme", false },
        { "Brevant Labs", "VST3", "/x/z.vst3", false },
    };
    for (const auto& c : cases)
    {
        // Only the three fields the decision rests on are set; the rest keep their defaults.
        juce::PluginDescription d;
        d.manufacturerName = c.maker;
        d.pluginFormatName = c.format;
        d.fileOrIdentifier = c.file;
        EXPECT_EQ (PluginCatalogue::isOwnPlugin (d), c.own) << c.maker << " " << c.file;
    }
}

TEST_F (PluginCatalogueTest, AudioUnitsAreListedFromTheRegistryWithoutOpeningThem)
{
    // Four of these ten entries are listed. The generator and the panner are left out for their
    // types, two entries as the maker's own plug-ins, one for having only two codes, and one
    // because the registry finds no component for it. The names cover a maker before a colon, no
    // colon with spaces around the name, nothing after the colon, and no name at all.
    auto registry = std::make_shared<FakeAuRegistry> (std::vector<FakeAuRegistry::Registered> {
        { "AudioUnit:Effects/aufx,Cmp1,Acme", component ("aufx", "Acme: Compressor", 0x00010203u) },
        { "AudioUnit:Synths/aumu,Syn1,Acme", component ("aumu", "  Big Synth  ", std::nullopt) },
        { "AudioUnit:Effects/aumf,Mfx1,Zeta", component ("aumf", "Zeta:", 0x000a0b0cu) },
        { "AudioUnit:Effects/aufx,Cmp2,Quux", component ("aufx", std::nullopt, 0x00020000u) },
        { "AudioUnit:Generators/augn,Gen1,Acme", component ("augn", "Acme: Generator", 1u) },
        { "AudioUnit:Panners/aupn,Pan1,Acme", component ("aupn", "Acme: Panner", 1u) },
        { "AudioUnit:Effects/aufx,Own1,Mxor", component ("aufx", "Brevant: Fenlo", 1u) },
        { "AudioUnit:Effects/aufx,Brv1,Brvt", component ("aufx", "brevant: Other", 1u) },
        { "AudioUnit:Effects/aufx,Cmp3", component ("aufx", "Acme: Two Codes", 1u) },
        { "AudioUnit:Effects/aufx,Gone,Acme", std::nullopt },
    });
    // The bundle folder is empty here, so every row comes from the registry.
    auto catalogue = makeCatalogue (registry);
    const auto rows = catalogue->list();

    // Sorted by maker then name; a name that cannot be read becomes the three codes.
    juce::StringArray order;
    for (const auto& row : rows)
        order.add (row.description.manufacturerName + "|" + row.description.name);
    // The three rows without a maker come first, since an empty maker sorts before "Acme". That
    // "aufx" precedes "Big Synth" shows that case is ignored: by character code the capital B
    // would come first. "Zeta:" has nothing after its colon, so the text before it becomes the
    // name and the maker stays empty.
    EXPECT_EQ (order, juce::StringArray ({ "|aufx,Cmp2,Quux", "|Big Synth", "|Zeta", "Acme|Compressor" }));

    const auto* compressor = rowNamed (rows, "Compressor");
    ASSERT_NE (compressor, nullptr);
    const auto& d = compressor->description;
    EXPECT_EQ (compressor->state, State::Ready);
    EXPECT_EQ (d.descriptiveName, "Compressor");
    EXPECT_EQ (d.pluginFormatName, "AudioUnit");
    EXPECT_EQ (d.category, "Effect");
    // The version number packs the major part in the upper sixteen bits and the other two in a
    // byte each, so 0x00010203 reads 1.2.3. The parts are written in decimal: 0x000a0b0c below
    // becomes 10.11.12.
    EXPECT_EQ (d.version, "1.2.3");
    EXPECT_EQ (d.fileOrIdentifier, "AudioUnit:Effects/aufx,Cmp1,Acme");
    // The id is the exclusive or of the three codes. It is stored as a signed int, so it is cast
    // back before it is compared with the unsigned codes.
    EXPECT_EQ ((juce::uint32) d.uniqueId, toOSType ("aufx") ^ toOSType ("Cmp1") ^ toOSType ("Acme"));
    EXPECT_EQ (d.deprecatedUid, d.uniqueId);
    EXPECT_FALSE (d.isInstrument);

    const auto* synth = rowNamed (rows, "Big Synth");
    ASSERT_NE (synth, nullptr);
    EXPECT_EQ (synth->description.category, "Synth");
    EXPECT_TRUE (synth->description.isInstrument);
    // A version that can't be read gives an empty text rather than "0.0.0".
    EXPECT_EQ (synth->description.version, "");

    const auto* zeta = rowNamed (rows, "Zeta");
    ASSERT_NE (zeta, nullptr);
    EXPECT_EQ (zeta->description.category, "Effect");
    EXPECT_EQ (zeta->description.version, "10.11.12");
    EXPECT_EQ (rowNamed (rows, "aufx,Cmp2,Quux")->description.version, "2.0.0");
}

// Module information describes a bundle without its code; everything else goes through the cache
// or the scanner, whose results land in the cache.
TEST_F (PluginCatalogueTest, EachKindOfVst3BundleIsListedFromWhereItsDescriptionIs)
{
    // One bundle for each source of a description: module information, no cache entry, a current
    // entry, an outdated entry, a cached failure and unreadable module information. The last five
    // have a real binary behind them, so any of them could be scanned if the catalogue asked for
    // it.
    const auto described = moduleInfoBundle ("Described", "Info Delay");
    const auto fresh = linkBundle (MXO_TEST_PLUGIN_GAIN, "Fresh Gain");
    const auto cachedSame = linkBundle (MXO_TEST_PLUGIN_GAIN, "Cached Gain");
    const auto cachedStale = linkBundle (MXO_TEST_PLUGIN_GAIN, "Stale Gain");
    const auto failed = linkBundle (MXO_TEST_PLUGIN_CRASH, "Failed Once");
    // Module information that is none leaves the bundle to the scanner.
    const auto brokenInfo = linkBundle (MXO_TEST_PLUGIN_GAIN, "Broken Info");
    ASSERT_TRUE (brokenInfo.getChildFile ("Contents/moduleinfo.json").replaceWithText ("{ \"Classes\": [ oops"));

    PluginCatalogue::Cache cache;
    // An entry holds only while its time equals the bundle's present stamp, so this one is used as
    // it is. Its plug-in name differs from the one the binary would report, which shows later
    // whether the bundle was scanned after all.
    cache[cachedSame.getFullPathName()] = { PluginCatalogue::stampOf (cachedSame), false, false, {},
                                            { describedAs ("Acme", "From The Cache", cachedSame.getFullPathName()) } };
    // This time doesn't match the bundle's stamp, so the entry is outdated and the bundle is
    // treated like a new one.
    cache[cachedStale.getFullPathName()] = { 12345, false, false, {},
                                             { describedAs ("Acme", "Stale Entry", cachedStale.getFullPathName()) } };
    // A failure with a current stamp is kept as well: the bundle is listed as Failed and isn't
    // scanned again by itself.
    cache[failed.getFullPathName()] = { PluginCatalogue::stampOf (failed), false, true, "It crashed while loading", {} };
    writeCache (cache);

    // Created before the catalogue, so that it is already capturing when the first scan reports.
    const CapturedLog log;
    auto catalogue = makeCatalogue();
    const auto rows = catalogue->list();

    std::map<juce::String, std::tuple<State, juce::String>> seen;
    for (const auto& row : rows)
        seen[row.description.name] = { row.state, row.description.manufacturerName };
    // Comparing whole maps also catches rows that shouldn't be there. Placeholders carry the
    // bundle's file name and no maker, so the outdated bundle shows up as "Stale Gain" and not
    // under the name in its old entry.
    const std::map<juce::String, std::tuple<State, juce::String>> expected {
        { "Info Delay", { State::Ready, "Infoware" } },
        { "Fresh Gain", { State::Pending, "" } },
        { "From The Cache", { State::Ready, "Acme" } },
        { "Stale Gain", { State::Pending, "" } },
        { "Failed Once", { State::Failed, "" } },
        { "Broken Info", { State::Pending, "" } },
    };
    EXPECT_EQ (seen, expected);

    const auto* failedRow = rowNamed (rows, "Failed Once");
    ASSERT_NE (failedRow, nullptr);
    EXPECT_EQ (failedRow->problem, "It crashed while loading");
    EXPECT_EQ (failedRow->description.category, "Unknown");
    EXPECT_EQ (failedRow->description.pluginFormatName, "VST3");
    EXPECT_EQ (failedRow->description.fileOrIdentifier, failed.getFullPathName());
    // The sub categories "Fx" and "Delay" from the module information are joined with a bar.
    EXPECT_EQ (rowNamed (rows, "Info Delay")->description.category, "Fx|Delay");

    // Only the new and the changed bundle are scanned; the scanner's results replace the stale one.
    ASSERT_TRUE (scansEnd (*catalogue));
    const auto after = catalogue->loadCache();
    juce::StringArray paths;
    for (const auto& [path, result] : after)
        paths.add (path);
    // The cache is a map ordered by path, so the expected paths are in alphabetical order. The
    // bundle with good module information is missing because its description never goes through
    // the cache.
    const juce::StringArray expectedPaths { brokenInfo.getFullPathName(), cachedSame.getFullPathName(), failed.getFullPathName(),
                                            fresh.getFullPathName(), cachedStale.getFullPathName() };
    EXPECT_EQ (paths, expectedPaths);
    for (const auto& bundle : { fresh, cachedStale, brokenInfo })
    {
        const auto& result = after.at (bundle.getFullPathName());
        EXPECT_FALSE (result.failed);
        EXPECT_EQ (result.problem, "");
        EXPECT_EQ (result.time, PluginCatalogue::stampOf (bundle));
        ASSERT_EQ (result.descriptions.size(), 1u);
        EXPECT_EQ (result.descriptions[0].name, "Test Gain");
        // The log holds the lines of all three scans, and their order isn't something to rely on,
        // so each bundle's line is searched for anywhere in it.
        const auto lines = log.lines();
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const auto& line) {
            return line.startsWith ("INFO ") && line.endsWith ("Scanned " + bundle.getFullPathName() + ": 1 plugins");
        })) << lines.joinIntoString ("\n");
    }
    // Had this bundle been scanned, its name would now be "Test Gain".
    EXPECT_EQ (after.at (cachedSame.getFullPathName()).descriptions[0].name, "From The Cache");

    const auto relisted = catalogue->list();
    // Keyed by the bundle's file name this time: the scanned bundles are now listed under the
    // plug-in's name, which is the same for all three.
    std::map<juce::String, State> states;
    for (const auto& row : relisted)
        states[row.description.fileOrIdentifier.fromLastOccurrenceOf ("/", false, false)] = row.state;
    // The count is checked first because operator[] would add a default state for a missing
    // bundle.
    EXPECT_EQ (states.count ("Fresh Gain.vst3"), 1u);
    EXPECT_EQ (states["Fresh Gain.vst3"], State::Ready);
    EXPECT_FALSE (catalogue->isScanning());

    // The cache file as every Fenlo process writes it.
    const auto text = cacheFile.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto document = juce::parseXML (text);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), "SCANNED");
    const auto* bundle = document->getChildByAttribute ("path", fresh.getFullPathName());
    ASSERT_NE (bundle, nullptr);
    juce::StringArray attributes;
    for (int i = 0; i < bundle->getNumAttributes(); ++i)
        attributes.add (bundle->getAttributeName (i) + "=" + bundle->getAttributeValue (i));
    // Name, value and order of the attributes are all fixed: the flag is written as 0 or 1, and an
    // empty problem is still written.
    const juce::StringArray expectedAttributes { "path=" + fresh.getFullPathName(),
                                                 "time=" + juce::String (PluginCatalogue::stampOf (fresh)), "failed=0", "problem=" };
    EXPECT_EQ (attributes, expectedAttributes);
    ASSERT_EQ (bundle->getNumChildElements(), 1);
    EXPECT_EQ (bundle->getChildElement (0)->getStringAttribute ("name"), "Test Gain");
    EXPECT_FALSE (text.contains ("Described.vst3"));
}

TEST_F (PluginCatalogueTest, WithoutTheScannerNewBundlesAreUnscannedAndNothingStarts)
{
    linkBundle (MXO_TEST_PLUGIN_GAIN, "Fresh Gain");
    // The path names no file. That alone leaves new bundles Unscanned, with nothing queued and no
    // cache file written.
    auto catalogue = makeCatalogue ({}, root.getChildFile ("no scanner here"));
    const auto rows = catalogue->list();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].state, State::Unscanned);
    EXPECT_EQ (rows[0].description.name, "Fresh Gain");
    EXPECT_FALSE (catalogue->isScanning());
    EXPECT_TRUE (catalogue->queuedBundles().isEmpty());
    EXPECT_FALSE (cacheFile.exists());
}

TEST_F (PluginCatalogueTest, RowsAreSortedByMakerThenNameThenFormatWithPlaceholdersFirst)
{
    const auto cached = linkBundle (MXO_TEST_PLUGIN_GAIN, "Cached");
    linkBundle (MXO_TEST_PLUGIN_GAIN, "zz Placeholder");
    PluginCatalogue::Cache cache;
    // One bundle may hold several plug-ins. The third is by the maker itself, so it is in the
    // cache but must not appear in the list.
    cache[cached.getFullPathName()] = { PluginCatalogue::stampOf (cached), false, false, {},
                                        { describedAs ("acme", "Same", cached.getFullPathName()),
                                          describedAs ("b", "First Of B", cached.getFullPathName()),
                                          describedAs ("Brevant", "Hidden", cached.getFullPathName()) } };
    writeCache (cache);

    auto registry = std::make_shared<FakeAuRegistry> (std::vector<FakeAuRegistry::Registered> {
        { "AudioUnit:Effects/aufx,Smae,Acme", component ("aufx", "Acme: Same", 1u) },
        { "AudioUnit:Effects/aufx,Alph,Acme", component ("aufx", "ACME: alpha", 1u) },
    });
    auto catalogue = makeCatalogue (registry, root.getChildFile ("no scanner here"));
    juce::StringArray order;
    for (const auto& row : catalogue->list())
        order.add (row.description.manufacturerName + "|" + row.description.name + "|" + row.description.pluginFormatName);
    // Makers and names are compared without regard to case: "ACME" and "acme" count as one maker,
    // so "alpha" precedes "Same", and the two rows called "Same" are separated only by their
    // format. The placeholder leads despite its name because it has no maker.
    EXPECT_EQ (order, juce::StringArray ({ "|zz Placeholder|VST3", "ACME|alpha|AudioUnit", "Acme|Same|AudioUnit",
                                           "acme|Same|VST3", "b|First Of B|VST3" }));
}

TEST_F (PluginCatalogueTest, TheCacheFileIsReadLeniently)
{
    ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
    // What a reader has to put up with: any root tag, tags in either case, a number with letters
    // after it (42abc reads as 42), "yes" or "true" for the flag, a missing time (0), and foreign
    // child elements, which are skipped. Ids are hexadecimal, so 1f is 31. When a path appears
    // twice, the later entry wins.
    ASSERT_TRUE (cacheFile.replaceWithText (R"(<?xml version="1.0"?>
<ANYTHING>
  <bundle path="/a.vst3" time="42abc" failed="yes" problem="It took too long to load"/>
  <BUNDLE path="/b.vst3" failed="0">
    <PLUGIN name="One" format="VST3" uniqueId="1f"/>
    <OTHER name="Not A Plugin"/>
    <plugin name="Two" format="VST3"/>
  </BUNDLE>
  <BUNDLE path="/c.vst3" time="7"/>
  <BUNDLE path="/c.vst3" time="8" failed="true"/>
</ANYTHING>)", false, false, "\n"));

    // The test only calls loadCache(), never list(), so the real scanner isn't started.
    auto catalogue = makeCatalogue();
    const auto cache = catalogue->loadCache();
    ASSERT_EQ (cache.size(), 3u);
    const auto& a = cache.at ("/a.vst3");
    EXPECT_EQ (a.time, 42);
    EXPECT_TRUE (a.failed);
    EXPECT_EQ (a.problem, "It took too long to load");
    const auto& b = cache.at ("/b.vst3");
    EXPECT_EQ (b.time, 0);
    EXPECT_FALSE (b.failed);
    ASSERT_EQ (b.descriptions.size(), 2u);
    EXPECT_EQ (b.descriptions[0].name, "One");
    EXPECT_EQ (b.descriptions[0].uniqueId, 0x1f);
    EXPECT_EQ (b.descriptions[1].name, "Two");
    EXPECT_EQ (cache.at ("/c.vst3").time, 8);
    EXPECT_TRUE (cache.at ("/c.vst3").failed);

    // A file that doesn't parse and a file that doesn't exist both read as an empty cache.
    ASSERT_TRUE (cacheFile.replaceWithText ("not xml at all"));
    EXPECT_TRUE (catalogue->loadCache().empty());
    ASSERT_TRUE (cacheFile.deleteFile());
    EXPECT_TRUE (catalogue->loadCache().empty());
}

// Scanning through stand-in scanner programs: small shell scripts that answer a start without
// arguments as the real one does and then behave as a plug-in would make the real one behave.
class CatalogueScanTest : public PluginCatalogueTest
{
protected:
    // Writes a new script for each call, numbered so that earlier ones stay in place. A scanner
    // gets the bundle as its first argument and the file for its answer as its second; the script
    // notes both before it runs the given behaviour, so even a scan that hangs or crashes leaves a
    // record. With answersUsage the start without arguments ends before the notes, so trying the
    // scanner isn't counted as a scan.
    juce::File fakeScanner (const juce::String& behaviour, bool executable = true, bool answersUsage = true)
    {
        const auto script = root.getChildFile ("scanner-" + juce::String (++scripts));
        EXPECT_TRUE (script.replaceWithText (juce::String ("#!/bin/sh\n") + (answersUsage ? "[ $# -eq 0 ] && exit 2\n" : "") + "echo \"$1\" >> '" + calls.getFullPathName()
                                                 + "'\necho \"$2\" >> '" + outputs.getFullPathName() + "'\n" + behaviour + "\n",
                                             false, false, "\n"));
        if (executable)
        {
            EXPECT_TRUE (script.setExecutePermission (true));
        }
        return script;
    }

    // A bundle folder without code: only the stand-in scanners look at it.
    juce::File fakeBundle (const juce::String& name, const juce::File& folder = {})
    {
        // An empty folder means the fixture's own, as in makeCatalogue(). Creating "Contents" also
        // creates the folders above it, so a search folder needs no step of its own.
        const auto bundle = (folder == juce::File() ? vst3 : folder).getChildFile (name + ".vst3");
        EXPECT_TRUE (bundle.getChildFile ("Contents").createDirectory());
        return bundle;
    }

    juce::StringArray scannedBundles() const
    {
        // One line for each scan, in the order they started. Before the first scan the file
        // doesn't exist, which reads as an empty text and so gives an empty list.
        juce::StringArray lines;
        lines.addLines (calls.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // printf puts the bundle's path in place of %s and writes the answer to the second argument.
    static constexpr const char* answerOnePlugin =
        "printf '<SCAN><PLUGIN name=\"Fake\" format=\"VST3\" manufacturer=\"Fakes\" file=\"%s\" uniqueId=\"2a\"/></SCAN>' \"$1\" > \"$2\"";

    juce::File calls = root.getChildFile ("calls.txt");
    juce::File outputs = root.getChildFile ("outputs.txt");
    int scripts = 0;
};

TEST_F (CatalogueScanTest, EachWayAScanEndsIsCachedWithItsText)
{
    struct Case
    {
        const char* what;
        juce::String behaviour;
        bool failed;
        const char* problem;
        size_t plugins;
    };
    // A scan succeeds only with a normal exit and at least one described plug-in: the empty
    // document exits normally and still counts as a failure. A signal and any of the non-zero
    // exits tried here get the same text, and only running out of time has one of its own.
    const Case cases[] = {
        { "one plug-in", answerOnePlugin, false, "", 1 },
        // More than a pipe holds: the scanner's output must go where nobody has to read it.
        { "a talkative plug-in", juce::String ("head -c 1000000 /dev/zero\n") + answerOnePlugin, false, "", 1 },
        { "a hang", "exec sleep 30", true, "It took too long to load", 0 },
        { "a crash", "kill -SEGV $$", true, "It crashed while loading", 0 },
        { "a write failure", "exit 3", true, "It crashed while loading", 0 },
        { "an empty document", "echo '<SCAN/>' > \"$2\"", true, "No plugin could be loaded from it", 0 },
        // The scanner ran before, so 255 is the plug-in's exit(-1), not a host without child processes.
        { "exit 255", "exit 255", true, "It crashed while loading", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // All cases use the same bundle with the same stamp, so an entry left by the case before
        // would answer for it and nothing would be scanned.
        cacheFile.deleteFile();
        const auto bundle = fakeBundle ("Bundle");
        // A short time limit for the hang only, a generous one for a loaded machine otherwise.
        const auto limitMs = juce::String (c.problem) == "It took too long to load" ? 1000 : 30000;
        auto catalogue = makeCatalogue ({}, fakeScanner (c.behaviour), limitMs);
        catalogue->list();
        ASSERT_TRUE (scansEnd (*catalogue));

        const auto cache = catalogue->loadCache();
        ASSERT_EQ (cache.count (bundle.getFullPathName()), 1u);
        const auto& result = cache.at (bundle.getFullPathName());
        EXPECT_EQ (result.failed, c.failed);
        EXPECT_EQ (result.problem, c.problem);
        EXPECT_EQ (result.descriptions.size(), c.plugins);
        EXPECT_EQ (result.time, PluginCatalogue::stampOf (bundle));
        EXPECT_TRUE (catalogue->isScannerUsable());

        // The second listing answers from the cache: a failed bundle stays Failed with its text,
        // and no new scan begins.
        const auto rows = catalogue->list();
        ASSERT_EQ (rows.size(), 1u);
        EXPECT_EQ (rows[0].state, c.failed ? State::Failed : State::Ready);
        EXPECT_EQ (rows[0].problem, c.problem);
        EXPECT_FALSE (catalogue->isScanning());
    }
    // Every scan wrote into a private folder of its own, gone afterwards.
    juce::StringArray written;
    written.addLines (outputs.loadFileAsString());
    written.removeEmptyStrings();
    // The notes pile up over all cases, so this count also shows that each bundle was scanned
    // exactly once.
    EXPECT_EQ (written.size(), (int) std::size (cases));
    for (const auto& path : written)
    {
        const auto folder = juce::File (path).getParentDirectory();
        EXPECT_TRUE (folder.getFileName().startsWith ("brevant-scan-")) << path;
        EXPECT_FALSE (folder.exists()) << path;
    }
}

TEST_F (CatalogueScanTest, AScannerThatCannotRunHereSwitchesScanningOffWithOneWarning)
{
    fakeBundle ("First");
    fakeBundle ("Second");
    // Declared before the catalogue so that it outlives it.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } listener;

    const CapturedLog log;
    const auto scanner = fakeScanner (answerOnePlugin, false); // not executable: exec fails, the child ends with 255
    auto catalogue = makeCatalogue ({}, scanner);
    // Added before list() so that no change goes unheard. The change may arrive only after
    // scanning has ended, so the message loop runs once more below.
    catalogue->addChangeListener (&listener);
    catalogue->list();
    ASSERT_TRUE (scansEnd (*catalogue));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.changes > 0; }));

    EXPECT_FALSE (catalogue->isScannerUsable());
    // The fault lies with the scanner and not with the bundles, so no failure is cached for them.
    EXPECT_FALSE (cacheFile.exists());
    const auto lines = log.lines();
    // Two bundles were waiting, but one warning covers both.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("WARN "));
    EXPECT_TRUE (lines[0].endsWith ("The plugin scanner can't run in this host: " + scanner.getFullPathName()));

    const auto rows = catalogue->list();
    ASSERT_EQ (rows.size(), 2u);
    // The rows fall back to Unscanned, the same state as when there is no scanner at all, instead
    // of Failed.
    for (const auto& row : rows)
        EXPECT_EQ (row.state, State::Unscanned);
    EXPECT_FALSE (catalogue->isScanning());
    catalogue->removeChangeListener (&listener);
}

TEST_F (CatalogueScanTest, ABundleCachedMeanwhileByAnotherProcessIsNotScannedAgain)
{
    const auto first = fakeBundle ("One");
    const auto second = fakeBundle ("Two");
    // The script notes its call before it sleeps, so one line in the notes means a scan is under
    // way, and the second of sleep leaves time to write the cache meanwhile.
    auto catalogue = makeCatalogue ({}, fakeScanner ("sleep 1\n" + juce::String (answerOnePlugin)));
    catalogue->list();

    // While one bundle is being scanned, another process caches the other.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scannedBundles().size() == 1; }, 30000));
    const auto scanning = juce::File (scannedBundles()[0]);
    // Which bundle goes first isn't fixed, so the other one is worked out from the notes.
    const auto other = scanning == first ? second : first;
    PluginCatalogue::Cache elsewhere;
    elsewhere[other.getFullPathName()] = { PluginCatalogue::stampOf (other), false, false, {},
                                           { describedAs ("Acme", "Described Elsewhere", other.getFullPathName()) } };
    // This replaces the file with the other bundle's entry alone. For both entries to be there at
    // the end, the running scan has to add its result to what the file holds by then.
    writeCache (elsewhere);
    ASSERT_TRUE (scansEnd (*catalogue));

    // The other bundle was already queued, so the catalogue has to look at the cache again before
    // it starts that scan.
    EXPECT_EQ (scannedBundles(), juce::StringArray (scanning.getFullPathName()));
    const auto cache = catalogue->loadCache();
    ASSERT_EQ (cache.size(), 2u);
    EXPECT_EQ (cache.at (other.getFullPathName()).descriptions[0].name, "Described Elsewhere");
    EXPECT_EQ (cache.at (scanning.getFullPathName()).descriptions[0].name, "Fake");
}

// Two catalogues (two Fenlo bundles in one host, or two hosts) merging into one file lose nothing.
TEST_F (CatalogueScanTest, TwoCataloguesScanningAtOnceBothEndUpInTheCache)
{
    const auto left = root.getChildFile ("left");
    const auto right = root.getChildFile ("right");
    juce::StringArray bundles;
    for (int i = 0; i < 6; ++i)
    {
        bundles.add (fakeBundle ("Left " + juce::String (i), left).getFullPathName());
        bundles.add (fakeBundle ("Right " + juce::String (i), right).getFullPathName());
    }
    const auto scanner = fakeScanner (answerOnePlugin);
    auto first = makeCatalogue ({}, scanner, 60000, left);
    auto second = makeCatalogue ({}, scanner, 60000, right);
    // Both are started before either is waited for, so their scans overlap and both write to the
    // one cache file.
    first->list();
    second->list();
    ASSERT_TRUE (scansEnd (*first));
    ASSERT_TRUE (scansEnd (*second));

    juce::StringArray cached;
    for (const auto& [path, result] : first->loadCache())
        cached.add (path);
    // Sorted with regard to case, to match the order of the cache's map.
    bundles.sort (false);
    EXPECT_EQ (cached, bundles);
}

TEST_F (CatalogueScanTest, TryingFailedBundlesAgainForgetsOnlyTheFailures)
{
    const auto failedOne = fakeBundle ("Failed");
    const auto goodOne = fakeBundle ("Good");
    PluginCatalogue::Cache cache;
    cache[failedOne.getFullPathName()] = { PluginCatalogue::stampOf (failedOne), false, true, "It crashed while loading", {} };
    cache[goodOne.getFullPathName()] = { PluginCatalogue::stampOf (goodOne), false, false, {},
                                         { describedAs ("Acme", "Good Plugin", goodOne.getFullPathName()) } };
    writeCache (cache);

    auto catalogue = makeCatalogue ({}, fakeScanner (answerOnePlugin));
    catalogue->retryFailedBundles();
    // Read before list() is called, so this is the file as the retry left it: the failure is gone
    // and the good entry is untouched.
    const auto kept = catalogue->loadCache();
    ASSERT_EQ (kept.size(), 1u);
    EXPECT_EQ (kept.count (goodOne.getFullPathName()), 1u);

    std::map<juce::String, State> states;
    for (const auto& row : catalogue->list())
        states[row.description.name] = row.state;
    // The forgotten bundle is a placeholder under its file name again, while the good one keeps
    // its plug-in's name from the cache.
    EXPECT_EQ (states, (std::map<juce::String, State> { { "Failed", State::Pending }, { "Good Plugin", State::Ready } }));
    ASSERT_TRUE (scansEnd (*catalogue));
    EXPECT_EQ (scannedBundles(), juce::StringArray (failedOne.getFullPathName()));
    EXPECT_FALSE (catalogue->loadCache().at (failedOne.getFullPathName()).failed);
}

// The last Fenlo going while a plug-in hangs in the scanner, or while a scanner that never
// answers is being tried: the scanner is killed, nothing is written and the catalogue goes at
// once, not after the time limit.
TEST_F (CatalogueScanTest, DestroyingTheCatalogueDuringAHangKillsTheScannerAndWritesNothing)
{
    fakeBundle ("Hangs");
    for (const auto answersUsage : { true, false })
    {
        SCOPED_TRACE (answersUsage ? "hangs while scanning" : "hangs when started without arguments");
        const auto pidFile = root.getChildFile ("scanner.pid");
        // Otherwise the second round would find the first round's process number and go on before
        // its own scanner had started.
        pidFile.deleteFile();
        // exec replaces the shell with sleep under the same process number, so the number in the
        // file is that of the process that hangs. Without the usage answer the script already
        // hangs when it is started without arguments.
        auto catalogue = makeCatalogue ({}, fakeScanner ("echo $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 30", true, answersUsage));
        catalogue->list();
        // An empty or missing file reads as 0, so this also waits out the moment between creating
        // the file and writing the number.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 30000));
        const auto pid = pidFile.loadFileAsString().trim().getIntValue();

        const auto before = juce::Time::getMillisecondCounter();
        catalogue.reset();
        // Well under the 60 s limit, with room for a loaded machine.
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 10000u);
        // Signal 0 sends nothing and only asks whether the process exists. A killed child that
        // nobody has waited for would still exist, so the call fails only once it has been reaped
        // too.
        EXPECT_NE (::kill (pid, 0), 0); // killed and reaped
        EXPECT_FALSE (cacheFile.exists());
    }
}

} // namespace mxo::test
