#include <mxo_dsp/ChainSettings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace mxo
{
namespace
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // One float field of the record, with what sanitised() must do with it.
    struct FloatField
    {
        const char* name;
        std::function<float& (ChainSettings&)> field;
        float lowest;
        float highest;
        float nonFinite;
    };

    std::vector<FloatField> floatFields()
    {
        std::vector<FloatField> fields;
        for (size_t b = 0; b < ChainSettings::numBands; ++b)
        {
            fields.push_back ({ "band freqHz", [b] (ChainSettings& s) -> float& { return s.bands[b].freqHz; }, 20.0f, 20000.0f, 1000.0f });
            fields.push_back ({ "band gainDb", [b] (ChainSettings& s) -> float& { return s.bands[b].gainDb; }, -18.0f, 18.0f, 0.0f });
            fields.push_back ({ "band q", [b] (ChainSettings& s) -> float& { return s.bands[b].q; }, 0.3f, 12.0f, 0.70710677f });
            fields.push_back ({ "band thresholdDb", [b] (ChainSettings& s) -> float& { return s.bands[b].thresholdDb; }, -60.0f, 0.0f, -30.0f });
        }

        const std::vector<FloatField> modules {
            { "compressor thresholdDb", [] (ChainSettings& s) -> float& { return s.compressor.thresholdDb; }, -60.0f, 0.0f, -18.0f },
            { "compressor ratio", [] (ChainSettings& s) -> float& { return s.compressor.ratio; }, 1.0f, 20.0f, 3.0f },
            { "compressor attackMs", [] (ChainSettings& s) -> float& { return s.compressor.attackMs; }, 0.1f, 200.0f, 10.0f },
            { "compressor releaseMs", [] (ChainSettings& s) -> float& { return s.compressor.releaseMs; }, 5.0f, 2000.0f, 120.0f },
            { "compressor kneeDb", [] (ChainSettings& s) -> float& { return s.compressor.kneeDb; }, 0.0f, 24.0f, 6.0f },
            { "compressor makeupDb", [] (ChainSettings& s) -> float& { return s.compressor.makeupDb; }, 0.0f, 24.0f, 0.0f },
            { "compressor mixPct", [] (ChainSettings& s) -> float& { return s.compressor.mixPct; }, 0.0f, 100.0f, 100.0f },
            { "transient attackPct", [] (ChainSettings& s) -> float& { return s.transient.attackPct; }, -100.0f, 100.0f, 0.0f },
            { "transient sustainPct", [] (ChainSettings& s) -> float& { return s.transient.sustainPct; }, -100.0f, 100.0f, 0.0f },
            { "saturation driveDb", [] (ChainSettings& s) -> float& { return s.saturation.driveDb; }, 0.0f, 36.0f, 6.0f },
            { "saturation tonePct", [] (ChainSettings& s) -> float& { return s.saturation.tonePct; }, -100.0f, 100.0f, 0.0f },
            { "saturation mixPct", [] (ChainSettings& s) -> float& { return s.saturation.mixPct; }, 0.0f, 100.0f, 100.0f },
            { "width widthPct", [] (ChainSettings& s) -> float& { return s.width.widthPct; }, 0.0f, 200.0f, 100.0f },
            { "width monoBelowHz", [] (ChainSettings& s) -> float& { return s.width.monoBelowHz; }, 0.0f, 500.0f, 0.0f },
            { "reverb decayS", [] (ChainSettings& s) -> float& { return s.reverb.decayS; }, 0.1f, 12.0f, 1.6f },
            { "reverb predelayMs", [] (ChainSettings& s) -> float& { return s.reverb.predelayMs; }, 0.0f, 250.0f, 20.0f },
            { "reverb sizePct", [] (ChainSettings& s) -> float& { return s.reverb.sizePct; }, 0.0f, 100.0f, 50.0f },
            { "reverb dampingPct", [] (ChainSettings& s) -> float& { return s.reverb.dampingPct; }, 0.0f, 100.0f, 50.0f },
            { "reverb lowCutHz", [] (ChainSettings& s) -> float& { return s.reverb.lowCutHz; }, 20.0f, 2000.0f, 150.0f },
            { "reverb highCutHz", [] (ChainSettings& s) -> float& { return s.reverb.highCutHz; }, 500.0f, 20000.0f, 9000.0f },
            { "reverb mixPct", [] (ChainSettings& s) -> float& { return s.reverb.mixPct; }, 0.0f, 100.0f, 15.0f },
            { "inputTrimDb", [] (ChainSettings& s) -> float& { return s.inputTrimDb; }, -24.0f, 12.0f, 0.0f },
            { "trimDb", [] (ChainSettings& s) -> float& { return s.trimDb; }, -24.0f, 12.0f, 0.0f },
        };
        fields.insert (fields.end(), modules.begin(), modules.end());
        return fields;
    }
} // namespace

TEST (ChainSettingsSanitise, EveryFloatFieldIsLimitedAndLosesNonFiniteValues)
{
    for (auto& f : floatFields())
    {
        SCOPED_TRACE (f.name);
        const struct { float in; float expected; } cases[] = {
            { nan, f.nonFinite }, { inf, f.nonFinite }, { -inf, f.nonFinite },
            { f.lowest - 1000.0f, f.lowest }, { f.highest + 1000.0f, f.highest },
            { f.lowest, f.lowest }, { f.highest, f.highest },
        };
        for (const auto& c : cases)
        {
            ChainSettings s;
            f.field (s) = c.in;
            auto expected = s;
            f.field (expected) = c.expected;
            auto clean = s.sanitised();
            EXPECT_EQ (f.field (clean), c.expected) << "input " << c.in;
            EXPECT_EQ (clean, expected) << "only the one field changes, input " << c.in;
        }
    }
}

TEST (ChainSettingsSanitise, SnapsSlopesAndMonoBelow)
{
    const struct { int in; int expected; } slopes[] = {
        { 15, 12 }, { 16, 18 }, { 21, 18 }, { 22, 24 }, { -5, 12 }, { 12, 12 }, { 18, 18 }, { 24, 24 }, { 1000, 24 },
    };
    for (const auto& c : slopes)
    {
        ChainSettings s;
        s.bands[3].slopeDbOct = c.in;
        EXPECT_EQ (s.sanitised().bands[3].slopeDbOct, c.expected) << "slope " << c.in;
    }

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
    ChainSettings s;
    for (auto& band : s.bands)
        band.dynamic = true;
    s.bands[0].type = BandType::Bell;
    s.bands[1].type = BandType::LowShelf;
    s.bands[2].type = static_cast<BandType> (9);
    s.bands[2].owner = static_cast<Owner> (7);
    s.saturation.character = static_cast<SaturationCharacter> (5);
    s.compressor.enabled = true;
    s.compressor.owner = Owner::User;
    s.trimOwner = Owner::User;
    s.bypassed = true;

    const auto clean = s.sanitised();
    EXPECT_TRUE (clean.bands[0].dynamic);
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
    struct Case
    {
        const char* what;
        Edit a;
        Edit b;
        int section;
        bool same;
    };

    const auto band = [] (BandType type) { return [type] (ChainSettings& s) { s.bands[2].type = type; }; };
    const auto bell = [] (bool dynamic) {
        return [dynamic] (ChainSettings& s) { s.bands[2].type = BandType::Bell; s.bands[2].dynamic = dynamic; };
    };
    const auto nothing = [] (ChainSettings&) {};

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
        EXPECT_EQ (chainSection::soundsSame (b, a, c.section), c.same) << c.what << " (swapped)";
    }
}

TEST (ChainSettingsCompare, WholeRecordEqualityAgainstSound)
{
    const ChainSettings base;

    auto owners = base;
    owners.bands[4].owner = Owner::User;
    owners.reverb.owner = Owner::User;
    owners.trimOwner = Owner::User;
    EXPECT_TRUE (owners.soundsSameAs (base));
    EXPECT_FALSE (owners == base);

    auto disabled = base;
    disabled.compressor.thresholdDb = -50;
    EXPECT_TRUE (disabled.soundsSameAs (base));
    EXPECT_FALSE (disabled == base);

    auto bypassed = base;
    bypassed.bypassed = true;
    EXPECT_FALSE (bypassed.soundsSameAs (base));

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
    EXPECT_EQ (s.sanitised(), s);

    const MidiSettings m;
    EXPECT_EQ (m.velocityCentre, 90);
    EXPECT_EQ (m.velocityScale, 1.0f);
    EXPECT_EQ (m.quantiseDivision, 0);
}

} // namespace mxo
