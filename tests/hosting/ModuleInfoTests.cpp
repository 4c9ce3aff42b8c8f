// VST3 module information (moduleinfo.json) read without loading the bundle: the JSON5 reader,
// the descriptions made of the classes, and the identifiers against JUCE's own VST3 scan.
#include "../../mxo_hosting/src/Json5.h"

#include "TempAppSupport.h"

#include <mxo_hosting/ModuleInfo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace mxo::test
{
namespace
{
    juce::String nested (int depth)
    {
        // A depth of 3 gives "[[[]]]": the innermost array is empty, and the depth counts the
        // brackets open at once.
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    }

    // An array of objects of the given number of members each, {k0:0,k1:0,...}, the names of
    // each object new to the text when distinct.
    std::string members (int count, int objects = 1, bool distinct = false)
    {
        // The objects always sit in an outer array, even a single one. With count 2, objects 2 and
        // distinct names the text is [{k0:0,k1:0},{k2:0,k3:0}]; without distinct both objects hold
        // k0 and k1.
        juce::StringArray all;
        for (int o = 0; o < objects; ++o)
        {
            juce::StringArray list;
            for (int i = 0; i < count; ++i)
                list.add ("k" + juce::String (distinct ? o * count + i : i) + ":0");
            all.add ("{" + list.joinIntoString (",") + "}");
        }
        return ("[" + all.joinIntoString (",") + "]").toStdString();
    }

    // The text is a std::string rather than a char pointer, so that a case can hold a NUL byte and
    // still keep its full length.
    struct SyntaxCase
    {
        const char* what;
        std::string text;
        std::optional<std::string> json; // the value as JUCE's JSON writes it; nullopt when refused
    };

    // A description in short: name|maker|version|category|instrument|ARA.
    juce::String summary (const juce::PluginDescription& d)
    {
        // The category may itself hold the separator: "Fx|Delay" takes two places, so such a
        // summary has seven parts instead of six.
        return juce::StringArray { d.name, d.manufacturerName, d.version, d.category,
                                   d.isInstrument ? "1" : "0", d.hasARAExtension ? "1" : "0" }
            .joinIntoString ("|");
    }

    // Keeps the order of the list, so a comparison also checks the order of the classes. An empty
    // list gives an empty text.
    juce::String summaries (const std::vector<juce::PluginDescription>& list)
    {
        juce::StringArray parts;
        for (const auto& d : list)
            parts.add (summary (d));
        return parts.joinIntoString (";");
    }

    // A module information text with the given classes and factory vendor.
    std::string document (const juce::String& classes, const juce::String& vendor = "Factory Vendor")
    {
        // The classes are pasted in as they stand, each with its own trailing comma. The text is
        // therefore JSON5 and not plain JSON, and an empty argument gives an empty "Classes"
        // array.
        return ("{ \"Name\": \"m\", \"Version\": \"1.0\", \"Factory Info\": { \"Vendor\": \"" + vendor
                + "\", \"Flags\": { \"Unicode\": true, }, }, \"Classes\": [ " + classes + " ], }")
            .toStdString();
    }

    // The subcategories are pasted in raw, so the caller writes their quotes and commas: "\"Fx\",
    // \"Delay\"" makes two entries and "" an empty array. The closing comma lets several classes
    // be joined with a plain +.
    juce::String audioClass (const juce::String& cid, const juce::String& name, const juce::String& subCategories = "\"Fx\"",
                             const juce::String& vendor = "Class Vendor")
    {
        return "{ \"CID\": \"" + cid + "\", \"Category\": \"Audio Module Class\", \"Name\": \"" + name
               + "\", \"Vendor\": \"" + vendor + "\", \"Version\": \"2.0\", \"Sub Categories\": [ " + subCategories
               + " ], \"Class Flags\": 1, \"Cardinality\": 2147483647, },";
    }

    bool write (const juce::File& file, const std::string& bytes)
    {
        // Creating the file also creates its missing parent folders, which is how the bundle's
        // folders come about. The bytes are written unchanged, so the file's size is exactly that
        // of the string.
        return file.create().wasOk() && file.replaceWithData (bytes.data(), bytes.size());
    }

    // One id in upper case and one in lower case, so that the tests cover both spellings of the
    // hex digits.
    const juce::String cidA = "0123456789ABCDEF0123456789ABCDEF";
    const juce::String cidB = "89abcdef0123456789abcdef01234567";

    // The trailing commas would make a strict JSON reader refuse this text. It also holds entries
    // that leave no trace in the expected description, such as "Compatibility" and "Snapshots".
    const char* const steinbergExample = R"({
        "Name": "helloworld",
        "Version": "3.7.5.0",
        "Factory Info": {
            "Vendor": "Steinberg Media Technologies",
            "URL": "http://www.steinberg.net",
            "E-Mail": "mailto:info@steinberg.de",
            "Flags": { "Unicode": true, "Classes Discardable": false, "Component Non Discardable": false, },
        },
        "Compatibility": [
            { "New": "B9F9ADE1CD9C4B6DA57E61E3123535FD", "Old": [ "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ], },
        ],
        "Classes": [
            {
                "CID": "B9F9ADE1CD9C4B6DA57E61E3123535FD",
                "Category": "Audio Module Class",
                "Name": "AGainSimple VST3",
                "Vendor": "Steinberg Media Technologies",
                "Version": "3.7.5.0",
                "SDKVersion": "VST 3.7.5",
                "Sub Categories": [ "Fx", ],
                "Class Flags": 1,
                "Cardinality": 2147483647,
                "Snapshots": [ ],
            },
        ],
    })";
} // namespace

TEST (Json5, ReadsJson5AndRefusesWhatIsNot)
{
    const SyntaxCase cases[] = {
        { "plain JSON", R"({"a": [1, 2.5, "x", true, false, null]})", R"({"a": [1, 2.5, "x", true, false, null]})" },
        { "comments", "// line\n{ /* block */ \"a\" /* here */ : 1 // end\n}", R"({"a": 1})" },
        { "comment at the very end", "[1] // no newline", "[1]" },
        { "trailing commas", "{ a: [ 1, 2, ], b: {}, }", R"({"a": [1, 2], "b": {}})" },
        { "bare and single-quoted keys", "{ $_a1: 1, 'b c': 2, \"d\": 3 }", R"({"$_a1": 1, "b c": 2, "d": 3})" },
        { "single-quoted strings", R"(['it\'s', 'say "hi"'])", R"(["it's", "say \"hi\""])" },
        { "escapes", R"(["\n\t\"\'\\\/\b\f\r"])", R"(["\n\t\"'\\/\b\f\r"])" },
        { "hex, vertical tab and other escapes", R"(['\x41\v\q'])", R"(["A\u000bq"])" },
        { "unicode escapes and a surrogate pair", R"(["\u00e9\u20AC\uD83C\uDFB5"])", R"(["\u00e9\u20ac\ud83c\udfb5"])" },
        { "line continuation", "['a\\\nb', 'c\\\r\nd']", R"(["ab", "cd"])" },
        { "raw UTF-8 in strings and keys", "{ caf\xC3\xA9: '\xE2\x82\xAC' }", R"({"caf\u00e9": "\u20ac"})" },
        { "hex numbers", "[0x1F, -0XfF, 0x7fffffffffffffff]", "[31, -255, 9223372036854775807]" },
        { "dots, signs and exponents", "[.5, 5., +1, -2, 1e2, 2.5E-1]", "[0.5, 5.0, 1, -2, 100.0, 0.25]" },
        { "a BOM and other spaces", "\xEF\xBB\xBF [\xC2\xA0" "1\xE2\x80\xA8]", "[1]" },
        { "depth 64", nested (64).toStdString(), nested (64).toStdString() },
        { "depth 65", nested (65).toStdString(), std::nullopt },
        { "object depth 65", (juce::String::repeatedString ("{a:", 65) + "1" + juce::String::repeatedString ("}", 65)).toStdString(), std::nullopt },
        { "empty text", "", std::nullopt },
        { "only a comment", "/* nothing */", std::nullopt },
        { "unterminated string", "['abc]", std::nullopt },
        { "newline in a string", "['a\nb']", std::nullopt },
        { "unterminated block comment", "[1] /* open", std::nullopt },
        { "garbage after the value", "{} x", std::nullopt },
        { "two values", "[1] [2]", std::nullopt },
        { "missing comma", "[1 2]", std::nullopt },
        { "double comma", "[1,,2]", std::nullopt },
        { "lone comma", "[,]", std::nullopt },
        { "missing colon", "{ a 1 }", std::nullopt },
        { "key starting with a digit", "{ 1a: 1 }", std::nullopt },
        { "leading zero", "[01]", std::nullopt },
        { "bare dot", "[.]", std::nullopt },
        { "hex without digits", "[0x]", std::nullopt },
        { "exponent without digits", "[1e+]", std::nullopt },
        { "lone high surrogate", R"(["\uD800"])", std::nullopt },
        { "lone low surrogate", R"(["\uDC00x"])", std::nullopt },
        { "short unicode escape", R"(["\u12"])", std::nullopt },
        { "NUL escape", R"(["\u0000"])", std::nullopt },
        { "digit escape", R"(["\1"])", std::nullopt },
        { "invalid UTF-8", "[\"\xC3\"]", std::nullopt },
        { "invalid UTF-8 lead byte", "[\"\xFF\"]", std::nullopt },
        { "NUL byte", std::string ("[1]\0", 4), std::nullopt },
        { "misspelt literal", "[tru]", std::nullopt },
        { "unclosed array", "[1, 2", std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto value = json5::parse (c.text);
        // A case without an expected value must be refused as a whole; a partial result would
        // count as a failure. There is nothing more to compare then.
        if (! c.json)
        {
            EXPECT_FALSE (value.has_value()) << c.what;
            continue;
        }
        // An assertion rather than an expectation, because the next line dereferences the value.
        ASSERT_TRUE (value.has_value()) << c.what;
        EXPECT_EQ (juce::JSON::toString (*value, true), juce::String (*c.json)) << c.what;
    }
}

// Each member costs a look-up among its object's names so far, and each new name one in JUCE's
// pool of identifiers: the caps bound the work.
TEST (Json5, TakesMembersUpToItsCaps)
{
    // Appended in steps: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + text + "...".
    auto inArray = std::string ("[");
    // 16 objects of 256 members with distinct names: k0 to k4095, which is 4096 names.
    inArray += members (256, 16, true);
    // One more object with the new name "a" brings the text to 4097 names. It has only one member,
    // so it is the count of names and not the size of an object that makes the reader refuse it.
    inArray += ", { a: 0 }]";
    // Two limits, each tried on both sides. An object may have 256 members but not 257, and a text
    // 4096 different names but not 4097. The case of 64 objects has 16384 members in all and still
    // passes, because they share the same 256 names.
    const std::pair<std::string, bool> cases[] = {
        { members (256), true },
        { members (257), false },
        { members (256, 64), true },
        { members (256, 16, true), true },
        { inArray, false },
    };

    // Failures print the length, as the texts themselves are far too long to be useful in a log.
    for (const auto& [text, taken] : cases)
        EXPECT_EQ (json5::parse (text).has_value(), taken) << text.size();
}

TEST (Json5, ReadsInfinityAndNaN)
{
    // A double reaches to about 1.8e308, so 1e400 overflows to infinity with its sign kept, and
    // 1e-400 lies below the smallest subnormal and becomes 0. Neither makes the reader refuse the
    // text.
    const auto value = json5::parse ("[Infinity, -Infinity, +NaN, 1e400, -1e400, 1e-400]");
    ASSERT_TRUE (value.has_value());
    const auto& a = *value->getArray();
    // Must hold before the elements are indexed.
    ASSERT_EQ (a.size(), 6);
    EXPECT_EQ ((double) a[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) a[1], -std::numeric_limits<double>::infinity());
    // NaN is not equal even to itself, so EXPECT_EQ could not be used here.
    EXPECT_TRUE (std::isnan ((double) a[2]));
    EXPECT_EQ ((double) a[3], std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) a[4], -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) a[5], 0.0);
}

TEST (ModuleInfo, DescribesTheAudioClassesAsJuceDoes)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* expected;
    };

    // The expected texts show the rules of parse. The factory's vendor wins over the class's
    // unless it is blank, and names are trimmed, as " Synth " shows. The first class of a name
    // keeps it whatever the case of the letters, even if that class is itself left out because its
    // id hashes to 0. The ARA flag goes by name and not by id: the ARA class carries the id of
    // "Other", yet "Delay" gets the flag. A field of the wrong type counts as absent, so a class
    // named 5 is still listed, with an empty name.
    const Case cases[] = {
        { "the SDK's example", steinbergExample, "AGainSimple VST3|Steinberg Media Technologies|3.7.5.0|Fx|0|0" },
        { "an effect and an instrument in order, a controller class between",
          document (audioClass (cidA, "Delay", "\"Fx\", \"Delay\"")
                    + "{ \"CID\": \"" + cidB + "\", \"Category\": \"Component Controller Class\", \"Name\": \"Ctrl\", },"
                    + audioClass (cidB, " Synth ", "\"Instrument\", \"Synth\"")),
          "Delay|Factory Vendor|2.0|Fx|Delay|0|0;Synth|Factory Vendor|2.0|Instrument|Synth|1|0" },
        { "a name taken in another case", document (audioClass (cidA, "Delay") + audioClass (cidB, "DELAY")),
          "Delay|Factory Vendor|2.0|Fx|0|0" },
        { "a name taken by a class whose id hashes to 0",
          document (audioClass ("00000000000000000000000000000000", "Delay") + audioClass (cidB, "delay")), "" },
        { "class ids not of 32 hex digits",
          document (audioClass ("0123456789ABCDEF0123456789ABCDE", "Short") + audioClass (cidA + "0", "Long")
                    + audioClass ("G123456789ABCDEF0123456789ABCDEF", "NotHex")
                    + "{ \"CID\": 12, \"Category\": \"Audio Module Class\", \"Name\": \"Number\", },"
                    + audioClass (cidB, "Good")),
          "Good|Factory Vendor|2.0|Fx|0|0" },
        { "the class vendor when the factory has none", document (audioClass (cidA, "Delay"), " "),
          "Delay|Class Vendor|2.0|Fx|0|0" },
        { "the category when there are no subcategories", document (audioClass (cidA, "Delay", "")),
          "Delay|Factory Vendor|2.0|Audio Module Class|0|0" },
        { "an ARA factory class of the same name",
          document (audioClass (cidA, "Delay") + audioClass (cidB, "Other")
                    + "{ \"CID\": \"" + cidB + "\", \"Category\": \"ARA Main Factory Class\", \"Name\": \"Delay\", },"),
          "Delay|Factory Vendor|2.0|Fx|0|1;Other|Factory Vendor|2.0|Fx|0|0" },
        { "wrong types skip the class or the field",
          document ("12, \"text\", [], { \"CID\": \"" + cidA + "\", \"Category\": \"Audio Module Class\", \"Name\": 5, "
                    "\"Vendor\": true, \"Version\": 2, \"Sub Categories\": \"Fx\", },"
                    + audioClass (cidB, "Mixed", "\"Fx\", 3, \"EQ\""), ""),
          "|||Audio Module Class|0|0;Mixed|Class Vendor|2.0|Fx|EQ|0|0" },
        { "a factory info that is no object", "{ \"Factory Info\": 3, \"Classes\": [ " + audioClass (cidA, "Delay").toStdString() + " ] }",
          "Delay|Class Vendor|2.0|Fx|0|0" },
        { "no classes", document (""), "" },
    };

    // Never created on disk: parse works on the text it is given, and the path only has to turn up
    // in the descriptions.
    const auto bundle = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Some.vst3");
    for (const auto& c : cases)
    {
        const auto list = moduleInfo::parse (c.text, bundle);
        // An empty list is a valid result and differs from nullopt: the case without classes must
        // pass here and then give an empty summary.
        ASSERT_TRUE (list.has_value()) << c.what;
        EXPECT_EQ (summaries (*list), c.expected) << c.what;
        for (const auto& d : *list)
        {
            EXPECT_EQ (d.descriptiveName, d.name) << c.what;
            EXPECT_EQ (d.pluginFormatName, "VST3") << c.what;
            EXPECT_EQ (d.fileOrIdentifier, bundle.getFullPathName()) << c.what;
            // The text says nothing about buses, so the channel counts stay 0.
            EXPECT_EQ (d.numInputChannels, 0) << c.what;
            EXPECT_EQ (d.numOutputChannels, 0) << c.what;
            EXPECT_FALSE (d.hasSharedContainer) << c.what;
        }
    }
}

TEST (ModuleInfo, HashesTheClassIdAsJuceDoes)
{
    struct Case
    {
        juce::String cid;
        int deprecatedUid, uniqueId;
    };

    // The older hash takes the id's bytes as signed chars, the newer its four big-endian words.
    const Case cases[] = {
        { "B9F9ADE1CD9C4B6DA57E61E3123535FD", -1611684149, 447459110 },
        { cidA, -1712457200, -496324400 },
        { cidB, 699136528, -496339792 },
    };

    for (const auto& c : cases)
    {
        const auto list = moduleInfo::parse (document (audioClass (c.cid, "X")), {});
        // Checks the size as well, since front() on an empty list is undefined.
        ASSERT_TRUE (list.has_value() && list->size() == 1) << c.cid;
        EXPECT_EQ (list->front().deprecatedUid, c.deprecatedUid) << c.cid;
        EXPECT_EQ (list->front().uniqueId, c.uniqueId) << c.cid;
    }
}

TEST (ModuleInfo, RefusesTextsThatAreNoModuleInformation)
{
    // Some of these fail in the JSON5 reader, such as "not json" and "{ Classes: [ }". Others are
    // valid JSON5 of the wrong shape: the top must be an object, and "Classes" must be there and
    // be an array. An empty array, by contrast, is accepted and describes no classes.
    for (const auto* text : { "", "not json", "[]", "\"Classes\"", "{}", "{ Classes: {} }", "{ Classes: 3 }",
                              "{ Classes: [ }" })
        EXPECT_FALSE (moduleInfo::parse (text, {}).has_value()) << text;
}

// A seed the reader refuses would leave the fuzzer nothing but the first rejection to explore.
TEST (ModuleInfo, EveryFuzzSeedDescribesItsClasses)
{
    // Keyed by file name, because the order in which the folder lists its files is not fixed. The
    // last text goes through fromUTF8, as a juce::String made straight from a char pointer takes
    // it for ASCII.
    const std::map<juce::String, juce::String> expected {
        { "helloworld.json", "AGainSimple VST3|Steinberg Media Technologies|3.7.5.0|Fx|0|0" },
        { "two-classes.json", "Delay|Maker One|1.2.0|Fx|Delay|0|0;Synth|Maker One|1.2.0|Instrument|Synth|1|0" },
        { "comments.json", juce::String::fromUTF8 ("Caf\xC3\xA9 \xF0\x9F\x8E\xB5|Hand 'Made'|0.9|Fx|Analyzer|0|1") },
    };

    const auto seeds = juce::File (MXO_FUZZ_CORPUS_DIR).getChildFile ("module_info").findChildFiles (juce::File::findFiles, false);
    // Catches a seed that has gone missing, which the loop below could not notice. It is an
    // expectation only, so the seeds that are there still get checked.
    EXPECT_EQ (seeds.size(), (int) expected.size());
    for (const auto& seed : seeds)
    {
        const auto text = seed.loadFileAsString().toStdString();
        const auto list = moduleInfo::parse (text, {});
        ASSERT_TRUE (list.has_value()) << seed.getFileName();
        const auto want = expected.find (seed.getFileName());
        // A seed without an entry in the map fails here, before the iterator is dereferenced.
        // Adding a seed therefore means adding its summary above.
        ASSERT_NE (want, expected.end()) << seed.getFileName();
        EXPECT_EQ (summaries (*list), want->second) << seed.getFileName();
    }
}

// Sends XDG_STATE_HOME to the fixture's own folder. The bundle is loaded into this process and so
// sees the same environment; the variable has to be set before the test body loads it.
class ModuleInfoOfTheFenlo : public AppSupportTest
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_STATE_HOME", appSupport.folder().getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    }

    // The environment belongs to the whole process, so the setting would otherwise carry over into
    // the tests that run later.
    void TearDown() override { ::unsetenv ("XDG_STATE_HOME"); }
};

// The identifiers must be the ones JUCE finds when it loads the bundle, or JUCE would not find
// the class again when it makes an instance from the description.
TEST_F (ModuleInfoOfTheFenlo, GivesWhatJuceFindsInTheLoadedBundle)
{
    const juce::File bundle (MXO_FENLO_BUNDLE);
    juce::OwnedArray<juce::PluginDescription> found;
    // JUCE loads the bundle's binary for this, unlike moduleInfo::parse, which gets by with the
    // text.
    juce::VST3PluginFormat().findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    // A reference into the array, which owns the description: found must outlive its last use.
    const auto& juceDescription = *found[0];

    // JUCE's wrapper: FUID (0xABCDEF01, 0x9182FAEB, manufacturer code, plug-in code).
    const auto cid = juce::String ("ABCDEF019182FAEB") + juce::String::toHexString ("Mxor", 4, 0)
                     + juce::String::toHexString ("Fnlo", 4, 0);
    // The id above has 32 digits: 16 fixed ones and 8 for each four-letter code, "Mxor" becoming
    // 4D786F72. Replacing each "|" in the category splits it into quoted entries, so "Fx|Delay" is
    // written as "Fx", "Delay" and parse has to join them again. The class has no vendor of its
    // own, so the maker can only come from the factory info.
    const auto text = "{ \"Name\": \"Fenlo\", \"Factory Info\": { \"Vendor\": \"" + juceDescription.manufacturerName
                      + "\", }, \"Classes\": [ { \"CID\": \"" + cid + "\", \"Category\": \"Audio Module Class\", "
                      + "\"Name\": \"" + juceDescription.name + "\", \"Version\": \"" + juceDescription.version
                      + "\", \"Sub Categories\": [ \"" + juceDescription.category.replace ("|", "\", \"") + "\", ], }, ], }";

    const auto list = moduleInfo::parse (text.toStdString(), bundle);
    ASSERT_TRUE (list.has_value() && list->size() == 1) << text;
    const auto& d = list->front();
    // The two ids are the real comparison, as they are computed here from the class id and by JUCE
    // from the loaded class. The name, maker, version and category were copied from JUCE's
    // description into the text, so for them the checks show that they survive the way through
    // parse unchanged.
    EXPECT_EQ (d.uniqueId, juceDescription.uniqueId);
    EXPECT_EQ (d.deprecatedUid, juceDescription.deprecatedUid);
    EXPECT_EQ (d.name, juceDescription.name);
    EXPECT_EQ (d.manufacturerName, juceDescription.manufacturerName);
    EXPECT_EQ (d.version, juceDescription.version);
    EXPECT_EQ (d.category, juceDescription.category);
    EXPECT_EQ (d.isInstrument, juceDescription.isInstrument);
    EXPECT_EQ (d.fileOrIdentifier, juceDescription.fileOrIdentifier);
    // The identifier string is what a host can store to find a plug-in again, so a description
    // read from the text must match one made by loading.
    EXPECT_TRUE (d.matchesIdentifierString (juceDescription.createIdentifierString()));
}

TEST (ModuleInfo, ReadsTheFileInTheBundle)
{
    // The file contents are plain pointers so that nullptr can mean "no such file", which differs
    // from a file that is there but empty.
    struct Case
    {
        const char* what;
        const char* resources; // Contents/Resources/moduleinfo.json; nullptr for none
        const char* contents;  // Contents/moduleinfo.json
        const char* expected;  // the names found; nullptr when read() gives nullopt
    };

    const auto withClass = [] (const char* name) { return document (audioClass (cidA, name)); };
    // Kept in named variables because the cases below store only their c_str() pointers; a
    // temporary would be gone before the loop reads it.
    const auto inResources = withClass ("InResources");
    const auto inContents = withClass ("InContents");

    // When both files exist the one in Resources decides alone. The last case shows that this
    // holds even if its content is refused: read gives nullopt and does not fall back to the valid
    // file in Contents.
    const Case cases[] = {
        { "in Resources", inResources.c_str(), nullptr, "InResources" },
        { "in Contents", nullptr, inContents.c_str(), "InContents" },
        { "both: Resources first", inResources.c_str(), inContents.c_str(), "InResources" },
        { "none", nullptr, nullptr, nullptr },
        { "not module information", "[]", inContents.c_str(), nullptr },
    };

    for (const auto& c : cases)
    {
        // A folder of its own for each case, so that no file of an earlier case can be found in
        // its place.
        const auto bundle = uniqueTempFolder ("ModuleInfo").getChildFile ("Some.vst3");
        for (const auto& [path, bytes] : { std::pair { "Contents/Resources/moduleinfo.json", c.resources },
                                           std::pair { "Contents/moduleinfo.json", c.contents } })
        {
            // With neither file written, the bundle folder itself does not exist either, and read
            // must still answer with nullopt.
            if (bytes != nullptr)
            {
                ASSERT_TRUE (write (bundle.getChildFile (path), bytes)) << path;
            }
        }

        const auto list = moduleInfo::read (bundle);
        if (c.expected == nullptr)
        {
            EXPECT_FALSE (list.has_value()) << c.what;
        }
        else
        {
            ASSERT_TRUE (list.has_value()) << c.what;
            // Each file holds one class, so a size of 1 also shows that the two files are not
            // merged.
            ASSERT_EQ (list->size(), 1u) << c.what;
            EXPECT_EQ (list->front().name, c.expected) << c.what;
            EXPECT_EQ (list->front().fileOrIdentifier, bundle.getFullPathName()) << c.what;
        }
        // The parent is the unique folder made for this case; deleting only the bundle would leave
        // it behind.
        bundle.getParentDirectory().deleteRecursively();
    }
}

TEST (ModuleInfo, ReadsNoFileLargerThanTheLimit)
{
    const auto text = document (audioClass (cidA, "Padded"));
    // The limit itself and one byte more, to pin down that the limit is inclusive.
    for (const auto size : { moduleInfo::maxBytes, moduleInfo::maxBytes + 1 })
    {
        // A new folder each time, so the larger file is not compared with what the smaller one
        // left.
        const auto bundle = uniqueTempFolder ("ModuleInfo").getChildFile ("Some.vst3");
        const auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
        // Spaces after the document keep it valid: only its size decides.
        ASSERT_TRUE (write (file, text + std::string ((size_t) size - text.size(), ' ')));
        // Makes sure that the size on disk is exactly the one under test, or the result below
        // would prove nothing about the limit.
        ASSERT_EQ (file.getSize(), size);

        // Expected true for maxBytes and false for maxBytes + 1, with the same document in both
        // files.
        EXPECT_EQ (moduleInfo::read (bundle).has_value(), size <= moduleInfo::maxBytes) << size;
        bundle.getParentDirectory().deleteRecursively();
    }
}

} // namespace mxo::test
