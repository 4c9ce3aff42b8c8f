/*
 * Pins down how a ChainSettings record is cleaned, compared, named and described by its field
 * table. A typical test starts from a default record, writes a member or two, calls sanitised,
 * soundsSame or soundsSameAs, and checks the result against a hand-written expectation. The
 * table-wide tests run through forEachChainValue, which hands over a field and a band index; f.of
 * then reaches that member in whichever record it is given. The table itself is checked against
 * hand-written entries, against the raw bytes of the record and against sets of keys and ids.
 */
#include <mxo_dsp/ChainFields.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace mxo
{
namespace
{
    // NaN compares unequal even to itself, so the tests use it as input and expect a finite value
    // back.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // Labels a failure inside a table-wide loop, for example "freqHz in band 6" for band index 5.
    // The band index counts from 0 and is ignored for a field outside the bands, where the
    // section's name is used.
    std::string fieldName (const ChainField& field, int band)
    {
        return (juce::String (field.key) + " in " + (field.isBandField() ? "band " + juce::String (band + 1) : chainSection::name (field.section)))
            .toStdString();
    }
} // namespace

TEST (ChainSettingsSanitise, EveryFloatFieldIsLimitedAndLosesNonFiniteValues)
{
    forEachChainValue ([] (const ChainField& f, int band) {
        SCOPED_TRACE (fieldName (f, band));
        // An infinity has to fall back to the default like NaN does; it is not clamped to the
        // nearer limit.
        const auto nonFinite = f.defaultValue();
        // The last two rows show that both limits belong to the range, so a value lying exactly on
        // one passes through unchanged.
        const struct { float in; float expected; } cases[] = {
            { nan, nonFinite }, { inf, nonFinite }, { -inf, nonFinite },
            { f.lowest - 1000.0f, f.lowest }, { f.highest + 1000.0f, f.highest },
            { f.lowest, f.lowest }, { f.highest, f.highest },
        };
        for (const auto& c : cases)
        {
            ChainSettings s;
            f.of (s, band) = c.in;
            // The copy is taken after the bad value went in and then gets the expected one, so it
            // differs from the input in this field alone. Comparing whole records then catches a
            // sanitiser that touches a neighbour. This works because a default record passes
            // sanitised unchanged, which MatchTheRecordTable checks.
            auto expected = s;
            f.of (expected, band) = c.expected;
            auto clean = s.sanitised();
            EXPECT_EQ (f.of (clean, band), c.expected) << "input " << c.in;
            EXPECT_EQ (clean, expected) << "only the one field changes, input " << c.in;
        }
    });
}

TEST (ChainSettingsSanitise, SnapsSlopesAndMonoBelow)
{
    // A slope goes to the nearest of 12, 18 and 24, and a tie goes down: 15 is 3 away from both 12
    // and 18 and becomes 12, while 16 becomes 18. Values outside the steps land on the nearer end.
    const struct { int in; int expected; } slopes[] = {
        { 15, 12 }, { 16, 18 }, { 21, 18 }, { 22, 24 }, { -5, 12 }, { 12, 12 }, { 18, 18 }, { 24, 24 }, { 1000, 24 },
    };
    for (const auto& c : slopes)
    {
        ChainSettings s;
        // The band is still Off here, so the slope has to be snapped whatever the band's type is.
        s.bands[3].slopeDbOct = c.in;
        EXPECT_EQ (s.sanitised().bands[3].slopeDbOct, c.expected) << "slope " << c.in;
    }

    // Besides the range of 0 to 500 there is a gap: anything below 20 becomes 0, so 19.9 is
    // dropped while 20 itself is kept. NaN gives 0 because that is the field's default.
    const struct { float in; float expected; } monoBelow[] = {
        { 19.9f, 0.0f }, { 20.0f, 20.0f }, { 600.0f, 500.0f }, { nan, 0.0f }, { -5.0f, 0.0f }, { 120.0f, 120.0f },
    };
    for (const auto& c : monoBelow)
    {
        ChainSettings s;
        s.width.monoBelowHz = c.in;
        EXPECT_EQ (s.sanitised().width.monoBelowHz, c.expected) << "monoBelowHz " << c.in;
    }
}

TEST (ChainSettingsSanitise, KeepsDynamicOnlyOnBellsAndLeavesEnumerationsAlone)
{
    // Every band starts with the dynamic flag set, so the flag can only be missing afterwards
    // because sanitised cleared it.
    ChainSettings s;
    for (auto& band : s.bands)
        band.dynamic = true;
    s.bands[0].type = BandType::Bell;
    s.bands[1].type = BandType::LowShelf;
    // Numbers forced into the enumerations have to come back as they were, not mapped to a known
    // value. Band 2 still loses its dynamic flag, since type 9 is not Bell.
    s.bands[2].type = static_cast<BandType> (9);
    s.bands[2].owner = static_cast<Owner> (7);
    s.saturation.character = static_cast<SaturationCharacter> (5);
    s.compressor.enabled = true;
    s.compressor.owner = Owner::User;
    s.trimOwner = Owner::User;
    s.bypassed = true;

    const auto clean = s.sanitised();
    EXPECT_TRUE (clean.bands[0].dynamic);
    // Covers the low shelf, the type 9 and the remaining bands, which are still Off.
    for (size_t i = 1; i < clean.bands.size(); ++i)
        EXPECT_FALSE (clean.bands[i].dynamic) << "band " << i;
    EXPECT_EQ (clean.bands[2].type, static_cast<BandType> (9));
    EXPECT_EQ (clean.bands[2].owner, static_cast<Owner> (7));
    EXPECT_EQ (clean.saturation.character, static_cast<SaturationCharacter> (5));
    EXPECT_TRUE (clean.compressor.enabled);
    EXPECT_EQ (clean.compressor.owner, Owner::User);
    EXPECT_EQ (clean.trimOwner, Owner::User);
    EXPECT_TRUE (clean.bypassed);
}

TEST (ChainSettingsCompare, SoundsSamePerSection)
{
    using Edit = std::function<void (ChainSettings&)>;
    // One comparison of two records in one section. Record a gets only edit a, while record b gets
    // edit a and then edit b, so edit b needs to state just the difference, and a field written by
    // both keeps the value from edit b.
    struct Case
    {
        const char* what;
        Edit a;
        Edit b;
        int section;
        bool same;
    };

    // Returns an edit that holds the type by value, so it stays valid after this call has
    // returned.
    const auto band = [] (BandType type) { return [type] (ChainSettings& s) { s.bands[2].type = type; }; };
    // Writes the flag as well as the type, so bell (false) applied after bell (true) really gives
    // a static bell.
    const auto bell = [] (bool dynamic) {
        return [dynamic] (ChainSettings& s) { s.bands[2].type = BandType::Bell; s.bands[2].dynamic = dynamic; };
    };
    const auto nothing = [] (ChainSettings&) {};

    // A difference counts only where the section uses the field. An Off band or a disabled module
    // matches whatever its other fields hold, a static bell ignores its threshold, a high-pass
    // ignores gain and q, and a shelf ignores q and slope. Switching a module on is itself a
    // difference. An unknown band type does not even match itself, so it is treated as changed.
    // Owners do not count, and a section outside 0 to 15 reports the same whatever differs.
    const Case cases[] = {
        { "two Off bands with other fields", nothing,
          [] (ChainSettings& s) { s.bands[2].freqHz = 50; s.bands[2].gainDb = 5; s.bands[2].owner = Owner::User; }, 2, true },
        { "bell against low shelf with equal fields", band (BandType::Bell), band (BandType::LowShelf), 2, false },
        { "static bells, thresholds differ", bell (false), [&] (ChainSettings& s) { bell (false) (s); s.bands[2].thresholdDb = -10; }, 2, true },
        { "dynamic bells, thresholds differ", bell (true), [&] (ChainSettings& s) { bell (true) (s); s.bands[2].thresholdDb = -10; }, 2, false },
        { "dynamic against static bell", bell (true), bell (false), 2, false },
        { "bell q differs", bell (false), [&] (ChainSettings& s) { bell (false) (s); s.bands[2].q = 2; }, 2, false },
        { "high-pass ignores gain and q", band (BandType::HighPass),
          [&] (ChainSettings& s) { band (BandType::HighPass) (s); s.bands[2].gainDb = 4; s.bands[2].q = 3; }, 2, true },
        { "high-pass slope counts", band (BandType::HighPass),
          [&] (ChainSettings& s) { band (BandType::HighPass) (s); s.bands[2].slopeDbOct = 24; }, 2, false },
        { "low-pass frequency counts", band (BandType::LowPass),
          [&] (ChainSettings& s) { band (BandType::LowPass) (s); s.bands[2].freqHz = 900; }, 2, false },
        { "shelf ignores q and slope", band (BandType::HighShelf),
          [&] (ChainSettings& s) { band (BandType::HighShelf) (s); s.bands[2].q = 3; s.bands[2].slopeDbOct = 24; }, 2, true },
        { "shelf gain counts", band (BandType::LowShelf),
          [&] (ChainSettings& s) { band (BandType::LowShelf) (s); s.bands[2].gainDb = 1; }, 2, false },
        { "unknown band type, itself", band (static_cast<BandType> (6)), band (static_cast<BandType> (6)), 2, false },
        { "other band untouched", nothing, [] (ChainSettings& s) { s.bands[5].type = BandType::Bell; }, 2, true },
        { "disabled compressors, thresholds differ", nothing, [] (ChainSettings& s) { s.compressor.thresholdDb = -40; }, 8, true },
        { "enabled compressors, thresholds differ", [] (ChainSettings& s) { s.compressor.enabled = true; },
          [] (ChainSettings& s) { s.compressor.enabled = true; s.compressor.thresholdDb = -40; }, 8, false },
        { "compressor enabled differs", nothing, [] (ChainSettings& s) { s.compressor.enabled = true; }, 8, false },
        { "disabled transient, amounts differ", nothing, [] (ChainSettings& s) { s.transient.attackPct = 40; }, 9, true },
        { "enabled transient, sustain differs", [] (ChainSettings& s) { s.transient.enabled = true; },
          [] (ChainSettings& s) { s.transient.enabled = true; s.transient.sustainPct = 40; }, 9, false },
        { "disabled saturation, character differs", nothing, [] (ChainSettings& s) { s.saturation.character = SaturationCharacter::Clip; }, 10, true },
        { "enabled saturation, character differs", [] (ChainSettings& s) { s.saturation.enabled = true; },
          [] (ChainSettings& s) { s.saturation.enabled = true; s.saturation.character = SaturationCharacter::Clip; }, 10, false },
        { "enabled width, monoBelow differs", [] (ChainSettings& s) { s.width.enabled = true; },
          [] (ChainSettings& s) { s.width.enabled = true; s.width.monoBelowHz = 100; }, 11, false },
        { "disabled reverb, decay differs", nothing, [] (ChainSettings& s) { s.reverb.decayS = 5; }, 12, true },
        { "enabled reverb, high cut differs", [] (ChainSettings& s) { s.reverb.enabled = true; },
          [] (ChainSettings& s) { s.reverb.enabled = true; s.reverb.highCutHz = 5000; }, 12, false },
        { "input trim", nothing, [] (ChainSettings& s) { s.inputTrimDb = 1; }, 13, false },
        { "input trim owner only", nothing, [] (ChainSettings& s) { s.inputTrimOwner = Owner::User; }, 13, true },
        { "output trim", nothing, [] (ChainSettings& s) { s.trimDb = 1; }, 14, false },
        { "bypass", nothing, [] (ChainSettings& s) { s.bypassed = true; }, 15, false },
        { "section 16 is always the same", nothing, [] (ChainSettings& s) { s.bypassed = true; s.trimDb = 3; }, 16, true },
        { "section -1 is always the same", nothing, [] (ChainSettings& s) { s.bands[0].type = BandType::Bell; }, -1, true },
    };

    for (const auto& c : cases)
    {
        ChainSettings a, b;
        c.a (a);
        c.a (b);
        c.b (b);
        EXPECT_EQ (chainSection::soundsSame (a, b, c.section), c.same) << c.what;
        // The comparison has to be symmetric, so a rule that looks at the type or flag of just one
        // side would show up here.
        EXPECT_EQ (chainSection::soundsSame (b, a, c.section), c.same) << c.what << " (swapped)";
    }
}

TEST (ChainSettingsCompare, WholeRecordEqualityAgainstSound)
{
    const ChainSettings base;

    // Owners take part in equality but not in the sound, so the two comparisons must disagree.
    auto owners = base;
    owners.bands[4].owner = Owner::User;
    owners.reverb.owner = Owner::User;
    owners.trimOwner = Owner::User;
    EXPECT_TRUE (owners.soundsSameAs (base));
    EXPECT_FALSE (owners == base);

    // The compressor is off in both records, so its threshold cannot be heard but still makes the
    // records unequal.
    auto disabled = base;
    disabled.compressor.thresholdDb = -50;
    EXPECT_TRUE (disabled.soundsSameAs (base));
    EXPECT_FALSE (disabled == base);

    auto bypassed = base;
    bypassed.bypassed = true;
    EXPECT_FALSE (bypassed.soundsSameAs (base));

    // A single NaN makes a record differ from its own copy in both comparisons. Code that compares
    // records to detect a change would see one every time unless the values are sanitised first.
    auto withNan = base;
    withNan.trimDb = std::numeric_limits<float>::quiet_NaN();
    const auto copy = withNan;
    EXPECT_FALSE (withNan == copy);
    EXPECT_FALSE (withNan.soundsSameAs (copy));

    EXPECT_TRUE (base == ChainSettings {});
    EXPECT_TRUE (base.soundsSameAs (ChainSettings {}));
}

TEST (ChainSettingsCompare, SectionNames)
{
    // Band sections count from 0 while their names count from 1, so section 7 is "band 8". An
    // index outside 0 to 15 gives an empty name.
    const struct { int section; const char* name; } cases[] = {
        { 0, "band 1" }, { 7, "band 8" }, { 8, "compressor" }, { 9, "transient shaper" }, { 10, "saturation" },
        { 11, "stereo width" }, { 12, "reverb" }, { 13, "input trim" }, { 14, "output trim" }, { 15, "bypass" },
        { 16, "" }, { -1, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chainSection::name (c.section), juce::String (c.name)) << c.section;
}

TEST (ChainSettingsDefaults, MatchTheRecordTable)
{
    const ChainSettings s;
    for (const auto& band : s.bands)
    {
        EXPECT_EQ (band.type, BandType::Off);
        EXPECT_EQ (band.freqHz, 1000.0f);
        EXPECT_EQ (band.q, 0.70710677f);
        EXPECT_EQ (band.slopeDbOct, 12);
        EXPECT_EQ (band.thresholdDb, -30.0f);
    }
    EXPECT_FALSE (s.compressor.enabled || s.transient.enabled || s.saturation.enabled || s.width.enabled || s.reverb.enabled);
    EXPECT_EQ (s.reverb.mixPct, 15.0f);
    EXPECT_EQ (s.reverb.highCutHz, 9000.0f);
    EXPECT_EQ (s.saturation.character, SaturationCharacter::Tape);
    EXPECT_FALSE (s.bypassed);
    // The defaults must already be clean; the sanitising tests depend on this when they compare
    // whole records.
    EXPECT_EQ (s.sanitised(), s);

    const MidiSettings m;
    EXPECT_EQ (m.velocityCentre, 90);
    EXPECT_EQ (m.velocityScale, 1.0f);
    EXPECT_EQ (m.quantiseDivision, 0);
}

TEST (ChainFields, KnownFieldsAsTheyHaveAlwaysBeen)
{
    // Written out by hand, apart from the table.
    const struct
    {
        const char* parameterId;
        // A second way to the member that does not go through the table. If a table entry pointed
        // at the wrong member, writing through one and reading through the other would disagree.
        std::function<float& (ChainSettings&)> member; // band fields in band 6
        float lowest, highest, defaultValue;
        const char* key;
        const char* name;
        const char* unit;
        float step;
        std::optional<float> centre;
    } cases[] = {
        { "freq", [] (ChainSettings& s) -> float& { return s.bands[5].freqHz; }, 20.0f, 20000.0f, 1000.0f, "freqHz", "frequency", "Hz", 0.1f, 1000.0f },
        { "thresh", [] (ChainSettings& s) -> float& { return s.bands[5].thresholdDb; }, -60.0f, 0.0f, -30.0f, "thresholdDb", "threshold", "dB", 0.1f, {} },
        { "comp_release", [] (ChainSettings& s) -> float& { return s.compressor.releaseMs; }, 5.0f, 2000.0f, 120.0f, "releaseMs", "Compressor release", "ms", 0.1f, 150.0f },
        { "trans_sustain", [] (ChainSettings& s) -> float& { return s.transient.sustainPct; }, -100.0f, 100.0f, 0.0f, "sustainPct", "Transient sustain", "%", 0.1f, {} },
        { "sat_drive", [] (ChainSettings& s) -> float& { return s.saturation.driveDb; }, 0.0f, 36.0f, 6.0f, "driveDb", "Saturation drive", "dB", 0.01f, {} },
        { "width_mono", [] (ChainSettings& s) -> float& { return s.width.monoBelowHz; }, 0.0f, 500.0f, 0.0f, "monoBelowHz", "Mono below", "Hz", 1.0f, 120.0f },
        { "verb_highcut", [] (ChainSettings& s) -> float& { return s.reverb.highCutHz; }, 500.0f, 20000.0f, 9000.0f, "highCutHz", "Reverb high cut", "Hz", 1.0f, 5000.0f },
        { "verb_mix", [] (ChainSettings& s) -> float& { return s.reverb.mixPct; }, 0.0f, 100.0f, 15.0f, "mixPct", "Reverb mix", "%", 0.1f, {} },
        { "trim_in", [] (ChainSettings& s) -> float& { return s.inputTrimDb; }, -24.0f, 12.0f, 0.0f, "inputTrimDb", "Input trim", "dB", 0.01f, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameterId);
        // Ids are compared as text, not as pointers. The assertion after the search leaves the
        // test before the end iterator could be dereferenced.
        const auto* found = std::find_if (std::begin (chainFields), std::end (chainFields),
                                          [&] (const ChainField& f) { return juce::String (f.parameterId) == c.parameterId; });
        ASSERT_NE (found, std::end (chainFields));
        const auto& f = *found;
        EXPECT_EQ (f.lowest, c.lowest);
        EXPECT_EQ (f.highest, c.highest);
        EXPECT_EQ (f.defaultValue(), c.defaultValue);
        EXPECT_STREQ (f.key, c.key);
        EXPECT_STREQ (f.name, c.name);
        EXPECT_STREQ (f.unit, c.unit);
        EXPECT_EQ (f.step, c.step);
        EXPECT_EQ (f.centre, c.centre);

        ChainSettings s;
        // 12345 lies outside several of these ranges, so this also shows that f.of gives the bare
        // member and that limiting happens in sanitised alone.
        f.of (s, 5) = 12345.0f;
        EXPECT_EQ (c.member (s), 12345.0f) << "the table's place is the member";

        c.member (s) = nan;
        auto clean = s.sanitised();
        EXPECT_EQ (c.member (clean), c.defaultValue);
        // One past the upper limit, for example 501 for width_mono, which must come back as 500.
        c.member (s) = c.highest + 1.0f;
        clean = s.sanitised();
        EXPECT_EQ (c.member (clean), c.highest);
    }
}

TEST (ChainFields, CoverEveryFloatMemberOnce)
{
    // Two records whose bytes start apart; the table writes the same distinct value into each of their
    // floats and the other members are set alike by hand.
    ChainSettings a, b;
    // Overwrites the defaults so that the records differ in every byte, padding included. From
    // here on, two bytes can only agree because something below wrote them.
    std::memset (static_cast<void*> (&a), 0x00, sizeof (a));
    std::memset (static_cast<void*> (&b), 0xff, sizeof (b));

    // Counts up by one per value, so the numbers are distinct and small enough for a float to hold
    // exactly. If two entries shared a member, the later write would replace the earlier and the
    // read-back below, which relies on the same visiting order, would fail.
    float next = 1.0f;
    forEachChainValue ([&] (const ChainField& f, int band) {
        f.of (a, band) = next;
        f.of (b, band) = next;
        next += 1.0f;
    });

    for (auto* s : { &a, &b })
    {
        for (auto& band : s->bands)
        {
            band.type = BandType::Bell;
            band.slopeDbOct = 18;
            band.dynamic = true;
            band.owner = Owner::User;
        }
        for (const auto& module : chainModules)
            module.enabled (*s) = true;
        // Reaches the owners of the modules and the trims. The bypass section has no owner and
        // gives null, hence the check.
        for (int section = 0; section < chainSection::count; ++section)
            if (auto* owner = ownerOf (*s, section))
                *owner = Owner::User;
        s->saturation.character = SaturationCharacter::Clip;
        s->bypassed = true;
    }

    // No two entries share a member: each value reads back as written.
    next = 1.0f;
    forEachChainValue ([&] (const ChainField& f, int band) {
        EXPECT_EQ (f.of (a, band), next) << fieldName (f, band);
        next += 1.0f;
    });
    // Four floats in each of the 8 bands plus 23 outside them, 55 in all.
    EXPECT_EQ (chainValueCount, 8 * 4 + 23);

    // What still differs is padding after a flag, never a whole four-byte word as a missed float would be.
    static_assert (sizeof (ChainSettings) % 4 == 0);
    const auto* x = reinterpret_cast<const unsigned char*> (&a);
    const auto* y = reinterpret_cast<const unsigned char*> (&b);
    // A float missing from the table would still be 00 00 00 00 in one record and ff ff ff ff in
    // the other, so all four bytes differ. A bool followed by three padding bytes differs in only
    // three, because the flag itself was set alike. That is why the conditions are joined with
    // "and". The size check above keeps i + 3 inside the record.
    for (size_t i = 0; i < sizeof (ChainSettings); i += 4)
        EXPECT_FALSE (x[i] != y[i] && x[i + 1] != y[i + 1] && x[i + 2] != y[i + 2] && x[i + 3] != y[i + 3])
            << "the four bytes at " << i << " are not in the table";
}

TEST (ChainFields, KeysAndParameterIdsAreUnique)
{
    // Keys per JSON object (every band's, each module's, the chain's own), the fixed keys included.
    std::map<int, std::set<std::string>> keys;
    // Stands for the chain's own JSON object in the map and must not equal any section index or
    // eachBand. Both trims are stored in that object, so their keys share one set with the module
    // keys.
    const auto chainObject = -2;
    const auto objectOf = [&] (const ChainField& f) {
        return f.section == chainSection::inputTrim || f.section == chainSection::outputTrim ? chainObject : f.section;
    };
    keys[ChainField::eachBand] = { "type", "slopeDbOct", "dynamic", "owner" };
    keys[chainObject] = { "bands", "inputTrimOwner", "trimOwner", "bypassed" };

    // Ids of parameters that are not floats, entered first so that a table entry reusing one is
    // caught.
    std::set<juce::String> ids { "bypass", "state_rev", "sat_char" };
    std::set<juce::String> names { "Bypass", "Saturation character" };
    for (int band = 1; band <= ChainSettings::numBands; ++band)
        for (auto* suffix : { "type", "slope", "dyn" })
            ids.insert ("b" + juce::String (band) + "_" + suffix);

    for (const auto& module : chainModules)
    {
        // This assignment replaces the whole set, so it has to run before the loop over
        // chainFields adds the float keys. "character" is reserved in every module.
        keys[module.section] = { "enabled", "character", "owner" };
        EXPECT_TRUE (keys[chainObject].insert (module.key).second) << module.key;
        EXPECT_TRUE (ids.insert (module.switchId).second) << module.switchId;
        EXPECT_TRUE (names.insert (module.switchName).second) << module.switchName;
    }

    for (const auto& f : chainFields)
    {
        // insert reports false in second when the key was already there, which is how duplicates
        // are found throughout this test.
        EXPECT_TRUE (keys[objectOf (f)].insert (f.key).second) << f.key;
        EXPECT_EQ (f.isBandField(), f.section == ChainField::eachBand) << f.key;
        EXPECT_TRUE (f.isBandField() || (f.section >= chainSection::compressor && f.section < chainSection::bypass)) << f.key;
        // The default must lie inside the range because sanitised falls back to it for non-finite
        // input.
        EXPECT_TRUE (f.lowest < f.highest && f.defaultValue() >= f.lowest && f.defaultValue() <= f.highest) << f.key;
    }

    // Builds the full id and name per band, such as "b6_freq" and "Band 6 frequency"; fields
    // outside the bands carry no prefix.
    forEachChainValue ([&] (const ChainField& f, int band) {
        const auto id = (f.isBandField() ? "b" + juce::String (band + 1) + "_" : juce::String()) + f.parameterId;
        const auto name = (f.isBandField() ? "Band " + juce::String (band + 1) + " " : juce::String()) + f.name;
        EXPECT_TRUE (ids.insert (id).second) << id;
        EXPECT_TRUE (names.insert (name).second) << name;
    });
    // 3 fixed ids, 8 x 3 for the bands' type, slope and dyn, 5 module switches and the 55 table
    // values: 3 + 24 + 5 + 55 = 87.
    EXPECT_EQ (ids.size(), 87u); // the host's parameters of a chain, state_rev included
}

TEST (ChainFields, OwnerOfEverySection)
{
    ChainSettings s;
    // The expected values are addresses, because the owners of a default record could hold equal
    // values and would not reveal a mix-up. The bypass and indices outside the sections have no
    // owner and give null.
    const struct { int section; Owner* owner; } cases[] = {
        { 0, &s.bands[0].owner }, { 7, &s.bands[7].owner }, { chainSection::compressor, &s.compressor.owner },
        { chainSection::transient, &s.transient.owner }, { chainSection::saturation, &s.saturation.owner },
        { chainSection::width, &s.width.owner }, { chainSection::reverb, &s.reverb.owner },
        { chainSection::inputTrim, &s.inputTrimOwner }, { chainSection::outputTrim, &s.trimOwner },
        { chainSection::bypass, nullptr }, { chainSection::count, nullptr }, { -1, nullptr },
    };
    // Selects the overload for a const record, which must point at the same members.
    const auto& constant = s;
    for (const auto& c : cases)
    {
        EXPECT_EQ (ownerOf (s, c.section), c.owner) << c.section;
        EXPECT_EQ (ownerOf (constant, c.section), c.owner) << c.section;
    }
}

} // namespace mxo
