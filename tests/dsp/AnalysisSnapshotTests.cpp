/*
 * Exercises the conversion of an AnalysisSnapshot to a juce::var and back, partly by way of JSON
 * text. toVar rounds the figures and replaces non-finite ones, so a snapshot read back equals the
 * rounded one and not the one first filled in. AnalysisSnapshot::fromVar fills a target passed by
 * the caller and returns a result; in the failures tried here the target keeps its earlier
 * contents. The helpers supply the input: body builds JSON text in which one part can be swapped,
 * and filledSnapshot gives figures that show the rounding.
 */
#include <mxo_dsp/AnalysisSnapshot.h>

#include <gtest/gtest.h>

#include <limits>

namespace mxo
{
namespace
{
    juce::var parsed (const juce::String& text)
    {
        juce::var v;
        // A failed parse is recorded but does not end the test; the text is printed so that the
        // faulty case can be found.
        EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
        return v;
    }

    juce::String numbers (int count, float value)
    {
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add (juce::String (value));
        return "[" + items.joinIntoString (",") + "]";
    }

    // The defaults give each pair of spectra matching lengths, 59 with 59 and 29 with 29, so a
    // caller that changes sixthLevels upsets one pair only. The text in extra goes in just before
    // the closing brace and must bring its own leading comma.
    juce::String body (const juce::String& sixthLevels = numbers (59, -3.0f), const juce::String& extra = {})
    {
        return "{\"hasAudio\":true,\"secondsAnalysed\":12.5,\"averagingSeconds\":3,"
               "\"sixthOctaveCentresHz\":" + numbers (59, 100.0f) + ",\"sixthOctaveLevelsDb\":" + sixthLevels
               + ",\"thirdOctaveCentresHz\":" + numbers (29, 200.0f) + ",\"thirdOctaveLevelsDb\":" + numbers (29, -6.0f)
               + extra + "}";
    }

    // Figures such as -12.25, 1234.5 and 0.625 are exact in binary, so they are true ties and show
    // which way the rounding goes.
    AnalysisSnapshot filledSnapshot()
    {
        AnalysisSnapshot s;
        s.hasAudio = true;
        s.secondsAnalysed = 12.34;
        s.averagingSeconds = 3.0;
        s.sixthOctaveCentresHz = { 20.0f, 22.4f };
        s.sixthOctaveLevelsDb = { -12.25f, 0.04f };
        s.thirdOctaveCentresHz = { 25.0f };
        s.thirdOctaveLevelsDb = { -0.25f };
        s.peaks = { { 1234.5f, 6.25f, -3.0f } };
        s.loudness = { -14.04f, -13.05f, -1.25f, -18.0f, 16.75f, 0.625f, 0.125f };
        return s;
    }
} // namespace

TEST (AnalysisSnapshotJson, RoundsAsSent)
{
    // Ties go away from zero on both sides: 12.25 gives 12.3 and -12.25 gives -12.3, where
    // rounding half up would give -12.2.
    const struct { double in; int decimals; double expected; } cases[] = {
        { -12.25, 1, -12.3 }, { 12.25, 1, 12.3 }, { 0.04, 1, 0.0 }, { -0.25, 1, -0.3 }, { 0.625, 2, 0.63 },
        { -0.625, 2, -0.63 }, { 0.05, 1, 0.1 }, { 2.5, 0, 3.0 }, { -2.5, 0, -3.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (roundedTo (c.in, c.decimals), c.expected) << c.in << " to " << c.decimals;

    // The precision depends on the field: a peak's frequency goes to whole hertz (1234.5 to 1235),
    // correlation and width keep two decimals (0.625 to 0.63), and the other figures checked here
    // keep one.
    const auto json = toVar (filledSnapshot());
    EXPECT_EQ ((double) json["secondsAnalysed"], 12.3);
    // 22.4f widened to double is not equal to 22.4, so this exact comparison needs the rounding to
    // be done in double.
    EXPECT_EQ ((double) json["sixthOctaveCentresHz"][1], 22.4);
    EXPECT_EQ ((double) json["sixthOctaveLevelsDb"][0], -12.3);
    EXPECT_EQ ((double) json["sixthOctaveLevelsDb"][1], 0.0);
    EXPECT_EQ ((double) json["thirdOctaveLevelsDb"][0], -0.3);
    EXPECT_EQ ((double) json["peaks"][0]["freqHz"], 1235.0);
    EXPECT_EQ ((double) json["peaks"][0]["prominenceDb"], 6.3);
    EXPECT_EQ ((double) json["loudness"]["shortTermLufs"], -14.0);
    EXPECT_EQ ((double) json["loudness"]["samplePeakDbfs"], -1.3);
    EXPECT_EQ ((double) json["loudness"]["crestDb"], 16.8);
    EXPECT_EQ ((double) json["loudness"]["correlation"], 0.63);
    EXPECT_EQ ((double) json["loudness"]["width"], 0.13);
}

TEST (AnalysisSnapshotJson, WritesEveryKeyInOrderEvenWithoutAudio)
{
    AnalysisSnapshot s;
    s.sixthOctaveCentresHz.assign (59, 100.0f);
    s.sixthOctaveLevelsDb.assign (59, 0.0f);
    s.thirdOctaveCentresHz.assign (29, 100.0f);
    s.thirdOctaveLevelsDb.assign (29, 0.0f);

    const auto json = toVar (s);
    juce::StringArray keys;
    // The properties are listed in the order in which they were added, so this pins the order of
    // the keys as well as their presence.
    for (const auto& p : json.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.joinIntoString (","),
               "hasAudio,secondsAnalysed,averagingSeconds,sixthOctaveCentresHz,sixthOctaveLevelsDb,"
               "thirdOctaveCentresHz,thirdOctaveLevelsDb,peaks,loudness");
    EXPECT_FALSE ((bool) json["hasAudio"]);
    EXPECT_EQ (json["sixthOctaveLevelsDb"].size(), 59);
    EXPECT_TRUE (json["peaks"].isArray());
    EXPECT_EQ (json["peaks"].size(), 0);
    // The default correlation is 1, not 0, even when there is no audio.
    EXPECT_EQ ((double) json["loudness"]["correlation"], 1.0);
}

TEST (AnalysisSnapshotJson, ReadsBackWhatWasWritten)
{
    const auto written = toVar (filledSnapshot());
    AnalysisSnapshot read;
    // The pass through text shows that the written form survives printing and parsing, not just a
    // var handed over in memory.
    ASSERT_TRUE (AnalysisSnapshot::fromVar (parsed (juce::JSON::toString (written, true)), read).wasOk());

    EXPECT_TRUE (read.hasAudio);
    EXPECT_EQ (read.secondsAnalysed, 12.3);
    EXPECT_EQ (read.sixthOctaveLevelsDb, (std::vector<float> { -12.3f, 0.0f }));
    ASSERT_EQ (read.peaks.size(), 1u);
    EXPECT_EQ (read.peaks[0], (SpectralPeak { 1235.0f, 6.3f, -3.0f }));
    EXPECT_EQ (read.loudness.correlation, 0.63f);

    // Rounding a second time must change nothing: -12.3f widens to slightly more than 12.3 below
    // zero and comes out as -12.3 again.
    AnalysisSnapshot again;
    ASSERT_TRUE (AnalysisSnapshot::fromVar (toVar (read), again).wasOk());
    EXPECT_EQ (again, read);
}

TEST (AnalysisSnapshotJson, ReaderFailuresLeaveTheTargetUntouched)
{
    // The bad lists hold two or three items against 59 centres, yet the error expected is the
    // malformed one, so a wrong element type is reported ahead of a wrong length. The text "2" is
    // refused inside a spectrum. The sixth case lacks one of the four arrays altogether. With 58
    // or 60 sound numbers only the length is wrong.
    const struct { juce::String text; juce::String error; } cases[] = {
        { "[]", "Analysis must be an object" },
        { body ("[1,\"2\",3]"), "Analysis spectra are malformed" },
        { body ("[1,true]"), "Analysis spectra are malformed" },
        { body ("[1,[2]]"), "Analysis spectra are malformed" },
        { body ("{}"), "Analysis spectra are malformed" },
        { "{\"sixthOctaveCentresHz\":[],\"sixthOctaveLevelsDb\":[],\"thirdOctaveCentresHz\":[]}", "Analysis spectra are malformed" },
        { body (numbers (58, -1.0f)), "Analysis spectra have mismatched lengths" },
        { body (numbers (60, -1.0f)), "Analysis spectra have mismatched lengths" },
    };

    const auto previous = filledSnapshot();
    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one failure from hiding the effect of another.
        auto target = previous;
        const auto result = AnalysisSnapshot::fromVar (parsed (c.text), target);
        EXPECT_EQ (result.getErrorMessage(), c.error) << c.text;
        EXPECT_EQ (target, previous) << c.text;
    }

    auto target = previous;
    EXPECT_EQ (AnalysisSnapshot::fromVar (juce::var ("text"), target).getErrorMessage(), "Analysis must be an object");
    EXPECT_EQ (target, previous);
}

TEST (AnalysisSnapshotJson, ReaderTakesDefaultsAndEveryPeak)
{
    // The same snapshot takes both reads below, so the second one also has to replace what the
    // first one left.
    AnalysisSnapshot s;
    const auto empty = "{\"sixthOctaveCentresHz\":[],\"sixthOctaveLevelsDb\":[],\"thirdOctaveCentresHz\":[],"
                       "\"thirdOctaveLevelsDb\":[]}";
    // Four empty arrays are enough: their lengths agree, and everything else may be missing.
    ASSERT_TRUE (AnalysisSnapshot::fromVar (parsed (empty), s).wasOk());
    EXPECT_FALSE (s.hasAudio);
    EXPECT_TRUE (s.sixthOctaveCentresHz.empty());
    EXPECT_EQ (s.loudness, AnalysisSnapshot::Loudness {});
    EXPECT_EQ (s.loudness.correlation, 1.0f);
    EXPECT_EQ (s.loudness.rmsDbfs, -100.0f);

    // Twenty peaks, the last at 100 * 20 = 2000 Hz, each with its prominence as text and no level.
    // Unlike in a spectrum, text is accepted as a number here.
    juce::StringArray peaks;
    for (int i = 0; i < 20; ++i)
        peaks.add ("{\"freqHz\":" + juce::String (100 * (i + 1)) + ",\"prominenceDb\":\"3.5\"}");
    // An entry that is not an object still takes a place in the list, as a default peak, which
    // makes 21.
    peaks.add ("7");
    ASSERT_TRUE (AnalysisSnapshot::fromVar (parsed (body (numbers (59, -3.0f),
                                                          ",\"peaks\":[" + peaks.joinIntoString (",") + "],"
                                                          "\"loudness\":{\"rmsDbfs\":-20}")),
                                            s)
                     .wasOk());
    ASSERT_EQ (s.peaks.size(), 21u);
    EXPECT_EQ (s.peaks[19].freqHz, 2000.0f);
    EXPECT_EQ (s.peaks[19].prominenceDb, 3.5f);
    EXPECT_EQ (s.peaks[19].levelDb, 0.0f);
    EXPECT_EQ (s.peaks[20], SpectralPeak {});
    EXPECT_EQ (s.loudness.rmsDbfs, -20.0f);
    // A loudness object with one key leaves the other figures at their defaults, here -100.
    EXPECT_EQ (s.loudness.shortTermLufs, -100.0f);
    EXPECT_EQ (s.secondsAnalysed, 12.5);
    EXPECT_EQ (s.sixthOctaveLevelsDb.size(), 59u);
}

} // namespace mxo

namespace mxo
{

TEST (AnalysisSnapshotJson, NonFiniteFiguresAreWrittenAsTheValuesOfNoMeasurement)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    auto s = filledSnapshot();
    s.secondsAnalysed = (double) nan;
    s.averagingSeconds = (double) inf;
    s.sixthOctaveLevelsDb[0] = inf;
    s.thirdOctaveLevelsDb[0] = nan;
    // One non-finite figure drops the whole peak, be it the frequency here or the prominence in
    // the next one.
    s.peaks.push_back ({ nan, 4.0f, -1.0f });
    s.peaks.push_back ({ 500.0f, -inf, -1.0f });
    // Each figure falls back to its own default, so correlation becomes 1 and not 0.
    s.loudness = { nan, -inf, inf, nan, nan, nan, inf };

    // The text is checked before it is read, because a null in it could otherwise be covered up by
    // the reader's own defaults.
    const auto text = juce::JSON::toString (toVar (s), true);
    EXPECT_FALSE (text.contains ("null")) << text;

    AnalysisSnapshot read;
    ASSERT_TRUE (AnalysisSnapshot::fromVar (parsed (text), read).wasOk()) << text;
    EXPECT_EQ (read.secondsAnalysed, 0.0);
    EXPECT_EQ (read.averagingSeconds, 0.0);
    EXPECT_EQ (read.sixthOctaveLevelsDb, (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_EQ (read.thirdOctaveLevelsDb, (std::vector<float> { 0.0f }));
    EXPECT_EQ (read.peaks, (std::vector<SpectralPeak> { { 1235.0f, 6.3f, -3.0f } })); // the broken ones are left out
    EXPECT_EQ (read.loudness, AnalysisSnapshot::Loudness {});
}

} // namespace mxo
