/*
 * Pins down the JSON form of ChainSettings: the order of its keys, its enumeration texts, and how
 * the reader treats bad input. The reader has two levels of strictness. A wrong outer structure or
 * an unknown band type fails the read and leaves the target alone, while a missing or odd value
 * elsewhere becomes a default or is brought within its limits. Since reading limits the values,
 * the round trip compares against a sanitised record. The helpers build chain texts from band
 * objects, or whole records from a seeded generator.
 */
#include <mxo_dsp/ChainSettingsJson.h>

#include <mxo_dsp/ChainFields.h>

#include <gtest/gtest.h>

#include <random>

namespace mxo
{
namespace
{
    juce::var parsed (const juce::String& text)
    {
        juce::var v;
        const auto result = juce::JSON::parse (text, v);
        EXPECT_TRUE (result.wasOk()) << text;
        return v;
    }

    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        // Anything that is not an object gives an empty list, which then fails the comparison with
        // the expected keys.
        if (auto* o = object.getDynamicObject())
            for (const auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }

    // A chain text with the given band objects in place of eight default ones.
    juce::String chainWithBands (const juce::StringArray& bands)
    {
        return "{\"bands\":[" + bands.joinIntoString (",") + "]}";
    }

    // A type alone makes a valid band, so these serve as filler around the band under test.
    juce::StringArray offBands (int count)
    {
        juce::StringArray bands;
        for (int i = 0; i < count; ++i)
            bands.add ("{\"type\":\"off\"}");
        return bands;
    }

    // The reader wants exactly 8 bands, so the text goes in at index 0 and seven off bands fill
    // the rest. If the read fails, the expectation records it and the band returned is that of a
    // default record.
    EqBand readBand (const juce::String& bandText)
    {
        auto bands = offBands (8);
        bands.set (0, bandText);
        ChainSettings s;
        const auto result = fromVar (parsed (chainWithBands (bands)), s);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return s.bands[0];
    }

    // The numbers reach from -30000 to 30000 and the slopes from -10 to 40, far past the usual
    // limits, so a record is not fit for comparison until it has been sanitised. The enumerations
    // stay within the numbers cast here. Draws come from one shared generator, so adding or moving
    // one changes every record after it.
    ChainSettings randomSettings (std::mt19937& rng)
    {
        std::uniform_real_distribution<float> wide (-30000.0f, 30000.0f);
        std::uniform_int_distribution<int> type (0, 5), character (0, 2), bit (0, 1), slope (-10, 40);
        auto f = [&] { return wide (rng); };
        auto owner = [&] { return static_cast<Owner> (bit (rng)); };

        ChainSettings s;
        for (auto& b : s.bands)
        {
            b.type = static_cast<BandType> (type (rng));
            b.slopeDbOct = slope (rng);
            b.dynamic = bit (rng) == 1;
        }
        for (const auto& module : chainModules)
            module.enabled (s) = bit (rng) == 1;
        for (int section = 0; section < chainSection::count; ++section)
            if (auto* o = ownerOf (s, section))
                *o = owner();
        s.saturation.character = static_cast<SaturationCharacter> (character (rng));
        s.bypassed = bit (rng) == 1;
        // The float values are reached through the shared field list, with the band index passed
        // along, so no field has to be named here.
        forEachChainValue ([&] (const ChainField& field, int band) { field.of (s, band) = f(); });
        return s;
    }
} // namespace

TEST (ChainSettingsJson, WritesEveryKeyInOrder)
{
    // The order is part of what is tested: moving a field in the writer fails these comparisons
    // even though the reader looks keys up by name.
    const auto json = toVar (ChainSettings {});
    EXPECT_EQ (keysOf (json).joinIntoString (","),
               "bands,compressor,transient,saturation,width,reverb,inputTrimDb,inputTrimOwner,trimDb,trimOwner,bypassed");
    ASSERT_EQ (json["bands"].size(), 8);
    EXPECT_EQ (keysOf (json["bands"][0]).joinIntoString (","), "type,freqHz,gainDb,q,slopeDbOct,dynamic,thresholdDb,owner");
    EXPECT_EQ (keysOf (json["compressor"]).joinIntoString (","),
               "enabled,thresholdDb,ratio,attackMs,releaseMs,kneeDb,makeupDb,mixPct,owner");
    EXPECT_EQ (keysOf (json["transient"]).joinIntoString (","), "enabled,attackPct,sustainPct,owner");
    EXPECT_EQ (keysOf (json["saturation"]).joinIntoString (","), "enabled,character,driveDb,tonePct,mixPct,owner");
    EXPECT_EQ (keysOf (json["width"]).joinIntoString (","), "enabled,widthPct,monoBelowHz,owner");
    EXPECT_EQ (keysOf (json["reverb"]).joinIntoString (","),
               "enabled,decayS,predelayMs,sizePct,dampingPct,lowCutHz,highCutHz,mixPct,owner");

    // Unrounded: the float widened to double.
    EXPECT_EQ (static_cast<double> (json["bands"][0]["q"]), static_cast<double> (0.70710677f));
    // The slope is written as an integer, unlike the float fields.
    EXPECT_TRUE (json["bands"][0]["slopeDbOct"].isInt());
}

TEST (ChainSettingsJson, WritesUnknownEnumerationValuesAsTheirFallbacks)
{
    // Values outside the enumerations must still give text. The fallbacks differ: a band becomes
    // off, a character becomes tape, and an owner becomes user. The owner of band 1 is never set
    // here and shows the default, ai. Reading goes the other way for owners, where an unrecognised
    // text becomes Ai.
    ChainSettings s;
    s.bands[0].type = static_cast<BandType> (7);
    s.bands[1].type = static_cast<BandType> (-1);
    s.bands[2].type = BandType::HighShelf;
    s.saturation.character = static_cast<SaturationCharacter> (5);
    s.bands[0].owner = static_cast<Owner> (3);
    const auto json = toVar (s);
    EXPECT_EQ (json["bands"][0]["type"].toString(), "off");
    EXPECT_EQ (json["bands"][1]["type"].toString(), "off");
    EXPECT_EQ (json["bands"][2]["type"].toString(), "high_shelf");
    EXPECT_EQ (json["saturation"]["character"].toString(), "tape");
    EXPECT_EQ (json["bands"][0]["owner"].toString(), "user");
    EXPECT_EQ (json["bands"][1]["owner"].toString(), "ai");
}

TEST (ChainSettingsJson, RoundTripsDefaultsAndRandomRecordsThroughText)
{
    std::mt19937 rng (20261221);
    // The default record goes first, followed by 200 random ones; the fixed seed makes a failure
    // repeatable with the same library.
    std::vector<ChainSettings> records { ChainSettings {} };
    for (int i = 0; i < 200; ++i)
        records.push_back (randomSettings (rng));

    for (const auto& record : records)
    {
        // Reading limits the values, so a raw record with, say, a slope of 40 would not come back
        // as it was.
        const auto expected = record.sanitised();
        const auto text = juce::JSON::toString (toVar (expected), true);
        ChainSettings read;
        // The target starts with a value of its own, which the read must overwrite.
        read.trimDb = 7.0f;
        // A failed read ends the test here, as comparing the record after it would say nothing.
        ASSERT_TRUE (fromVar (parsed (text), read).wasOk()) << text;
        EXPECT_EQ (read, expected) << text;
    }
}

TEST (ChainSettingsJson, StructureErrorsLeaveTheTargetUntouched)
{
    // Band numbers in the messages count from 0. A type that is missing, a number or in the wrong
    // case, and a band that is not an object at all, give the same message. A bad type in band 7
    // comes after seven good bands, so the target must not be filled while the bands are still
    // being read.
    const struct { juce::String text; juce::String error; } cases[] = {
        { "[1,2]", "Fenlo settings must be an object" },
        { "{}", "Fenlo settings must have exactly 8 EQ bands" },
        { "{\"bands\":{}}", "Fenlo settings must have exactly 8 EQ bands" },
        { chainWithBands (offBands (7)), "Fenlo settings must have exactly 8 EQ bands" },
        { chainWithBands (offBands (9)), "Fenlo settings must have exactly 8 EQ bands" },
        { [] { auto b = offBands (8); b.set (0, "{\"type\":\"Bell\"}"); return chainWithBands (b); }(), "Band 0 has an unknown type" },
        { [] { auto b = offBands (8); b.set (7, "{\"type\":\"Bell\"}"); return chainWithBands (b); }(), "Band 7 has an unknown type" },
        { [] { auto b = offBands (8); b.set (3, "{\"freqHz\":100}"); return chainWithBands (b); }(), "Band 3 has an unknown type" },
        { [] { auto b = offBands (8); b.set (4, "7"); return chainWithBands (b); }(), "Band 4 has an unknown type" },
        { [] { auto b = offBands (8); b.set (5, "{\"type\":3}"); return chainWithBands (b); }(), "Band 5 has an unknown type" },
    };

    // Settings away from the defaults, such as the enabled compressor, show up a reader that
    // resets the target before it fails.
    ChainSettings original;
    original.trimDb = -3.5f;
    original.bands[2].type = BandType::Bell;
    original.compressor.enabled = true;

    for (const auto& c : cases)
    {
        auto target = original;
        const auto result = fromVar (parsed (c.text), target);
        EXPECT_TRUE (result.failed()) << c.text;
        EXPECT_EQ (result.getErrorMessage(), c.error) << c.text;
        EXPECT_EQ (target, original) << c.text;
    }

    // A plain number and an empty var are refused like an array; both calls share one target,
    // which must still be unchanged at the end.
    auto target = original;
    EXPECT_EQ (fromVar (juce::var (5), target).getErrorMessage(), "Fenlo settings must be an object");
    EXPECT_EQ (fromVar (juce::var(), target).getErrorMessage(), "Fenlo settings must be an object");
    EXPECT_EQ (target, original);
}

// A missing key and a bad value are treated differently. Without freqHz the band gets 1000, but
// null counts as 0 and is raised to the limit of 20. Text is read as a number, and true counts as
// 1. An array counts as 0, so q becomes 0.3. A number too large for a float, such as 1e300, gives
// the default and not the nearest limit.
TEST (ChainSettingsJson, BandFieldsTakeFallbacksAndLimits)
{
    // The slope loses its fraction and settles on a permitted step: 18.9 gives 18, 14 gives 12,
    // and 30 gives 24. Large values must be limited before they are narrowed to an integer:
    // 4294967314 is 2^32 + 18 and would wrap to 18 in 32 bits, but 24 is expected.
    const struct { const char* band; std::function<void (const EqBand&)> check; } cases[] = {
        { "{\"type\":\"bell\"}", [] (const EqBand& b) {
              EXPECT_EQ (b.type, BandType::Bell);
              EXPECT_EQ (b.freqHz, 1000.0f);
              EXPECT_EQ (b.gainDb, 0.0f);
              EXPECT_EQ (b.q, 0.70710677f);
              EXPECT_EQ (b.slopeDbOct, 12);
              EXPECT_FALSE (b.dynamic);
              EXPECT_EQ (b.thresholdDb, -30.0f);
              EXPECT_EQ (b.owner, Owner::Ai); } },
        { "{\"type\":\"bell\",\"freqHz\":5}", [] (const EqBand& b) { EXPECT_EQ (b.freqHz, 20.0f); } },
        { "{\"type\":\"bell\",\"freqHz\":null}", [] (const EqBand& b) { EXPECT_EQ (b.freqHz, 20.0f); } },
        { "{\"type\":\"bell\",\"freqHz\":\"250\"}", [] (const EqBand& b) { EXPECT_EQ (b.freqHz, 250.0f); } },
        { "{\"type\":\"bell\",\"freqHz\":1e300}", [] (const EqBand& b) { EXPECT_EQ (b.freqHz, 1000.0f); } },
        { "{\"type\":\"bell\",\"gainDb\":-1e300}", [] (const EqBand& b) { EXPECT_EQ (b.gainDb, 0.0f); } },
        { "{\"type\":\"bell\",\"gainDb\":true}", [] (const EqBand& b) { EXPECT_EQ (b.gainDb, 1.0f); } },
        { "{\"type\":\"bell\",\"q\":[1]}", [] (const EqBand& b) { EXPECT_EQ (b.q, 0.3f); } },
        { "{\"type\":\"highpass\",\"slopeDbOct\":18.9}", [] (const EqBand& b) { EXPECT_EQ (b.slopeDbOct, 18); } },
        { "{\"type\":\"highpass\",\"slopeDbOct\":30}", [] (const EqBand& b) { EXPECT_EQ (b.slopeDbOct, 24); } },
        { "{\"type\":\"highpass\",\"slopeDbOct\":14}", [] (const EqBand& b) { EXPECT_EQ (b.slopeDbOct, 12); } },
        { "{\"type\":\"highpass\",\"slopeDbOct\":1e300}", [] (const EqBand& b) { EXPECT_EQ (b.slopeDbOct, 24); } },
        { "{\"type\":\"lowpass\",\"slopeDbOct\":4294967314}", [] (const EqBand& b) { EXPECT_EQ (b.slopeDbOct, 24); } },
        { "{\"type\":\"low_shelf\",\"dynamic\":true}", [] (const EqBand& b) { EXPECT_FALSE (b.dynamic); } },
        { "{\"type\":\"bell\",\"dynamic\":true,\"thresholdDb\":3}", [] (const EqBand& b) {
              // The dynamic flag holds for a bell, whereas the low shelf in the case before loses
              // it. The threshold has an upper limit of 0, so 3 becomes 0.
              EXPECT_TRUE (b.dynamic);
              EXPECT_EQ (b.thresholdDb, 0.0f); } },
        { "{\"type\":\"high_shelf\",\"owner\":\"User\"}", [] (const EqBand& b) { EXPECT_EQ (b.owner, Owner::Ai); } },
        { "{\"type\":\"high_shelf\",\"owner\":\"user\"}", [] (const EqBand& b) { EXPECT_EQ (b.owner, Owner::User); } },
        { "{\"type\":\"high_shelf\",\"owner\":1}", [] (const EqBand& b) { EXPECT_EQ (b.owner, Owner::Ai); } },
    };

    for (const auto& c : cases)
    {
        // The checks run inside the lambdas, so the trace is what ties a failure to its band text.
        SCOPED_TRACE (c.band);
        c.check (readBand (c.band));
    }
}

TEST (ChainSettingsJson, SectionsTakeDefaultsWhenMissingOrMalformed)
{
    auto text = chainWithBands (offBands (8));
    // Dropping the last character removes the closing brace, so that more members can follow the
    // bands; the added text closes the object again.
    text = text.dropLastCharacters (1)
           + ",\"width\":{\"enabled\":true,\"monoBelowHz\":12,\"owner\":\"user\"},\"saturation\":{\"enabled\":1,"
             "\"character\":\"Clip\"},\"reverb\":[1],\"trimDb\":-30,\"trimOwner\":\"user\",\"bypassed\":true}";

    ChainSettings s;
    ASSERT_TRUE (fromVar (parsed (text), s).wasOk());

    const CompressorSettings defaultCompressor;
    // The compressor is missing from the text, so it must equal a default one. The figures below
    // it are spelt out because this comparison alone would still pass if a default changed.
    EXPECT_EQ (s.compressor, defaultCompressor);
    EXPECT_FALSE (s.compressor.enabled);
    EXPECT_EQ (s.compressor.thresholdDb, -18.0f);
    EXPECT_EQ (s.compressor.releaseMs, 120.0f);

    EXPECT_TRUE (s.width.enabled);
    // A monoBelowHz of 12 is read as 0.
    EXPECT_EQ (s.width.monoBelowHz, 0.0f);
    EXPECT_EQ (s.width.widthPct, 100.0f);
    EXPECT_EQ (s.width.owner, Owner::User);

    // The number 1 counts as true, and the unknown text "Clip" gives Tape without failing the
    // read, unlike an unknown band type.
    EXPECT_TRUE (s.saturation.enabled);
    EXPECT_EQ (s.saturation.character, SaturationCharacter::Tape);

    // An array where an object belongs counts as a missing section.
    EXPECT_EQ (s.reverb, ReverbSettings {});
    // -30 is raised to the lower limit of -24. The two trims have separate owners, so the one not
    // named stays Ai.
    EXPECT_EQ (s.trimDb, -24.0f);
    EXPECT_EQ (s.trimOwner, Owner::User);
    EXPECT_EQ (s.inputTrimOwner, Owner::Ai);
    EXPECT_TRUE (s.bypassed);
}

TEST (ChainSettingsJson, EnumerationTextsAreExact)
{
    // The result is optional, so "off", which is a real type, can be told apart from text that is
    // not recognised. A capital letter or a leading space is enough for no match.
    EXPECT_EQ (bandTypeFromString ("low_shelf"), BandType::LowShelf);
    EXPECT_EQ (bandTypeFromString ("off"), BandType::Off);
    EXPECT_FALSE (bandTypeFromString ("Bell").has_value());
    EXPECT_FALSE (bandTypeFromString (" bell").has_value());
    EXPECT_FALSE (bandTypeFromString ("").has_value());
    EXPECT_EQ (saturationCharacterFromString ("clip"), SaturationCharacter::Clip);
    EXPECT_FALSE (saturationCharacterFromString ("Tube").has_value());
    EXPECT_EQ (toString (BandType::HighPass), "highpass");
    EXPECT_EQ (toString (SaturationCharacter::Tube), "tube");
}

} // namespace mxo
