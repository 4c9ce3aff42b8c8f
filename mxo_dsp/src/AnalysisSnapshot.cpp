#include <mxo_dsp/AnalysisSnapshot.h>

#include "VarNumbers.h"

#include <cmath>

namespace mxo
{
namespace
{
    // JSON has no NaN or infinity (JUCE writes null, which the reader rejects in a band list):
    // a figure that is not finite goes out as the value of no measurement.
    double finiteOr (double value, double nothing) noexcept
    {
        return std::isfinite (value) ? value : nothing;
    }

    juce::var rounded (double value, int decimals, double nothing)
    {
        // The finite check comes before the rounding because std::round passes NaN and infinity
        // straight through.
        return roundedTo (finiteOr (value, nothing), decimals);
    }

    juce::var toVarArray (const std::vector<float>& values)
    {
        juce::Array<juce::var> array;
        array.ensureStorageAllocated ((int) values.size());
        // A level that is not finite becomes 0.0 instead of being skipped, so each level keeps the
        // index of its centre frequency and the list lengths still match on reading.
        for (const auto v : values)
            array.add (rounded (v, 1, 0.0));
        return array;
    }

    bool isNumber (const juce::var& v) noexcept
    {
        return v.isInt() || v.isInt64() || v.isDouble();
    }

    bool fromVarArray (const juce::var& value, std::vector<float>& target)
    {
        const auto* array = value.getArray();
        if (array == nullptr)
            return false;

        // Elements collect in a local list, so target keeps its old content when a later element
        // is rejected. An empty array is accepted and empties target.
        std::vector<float> read;
        read.reserve ((size_t) array->size());
        for (const auto& element : *array)
        {
            // Without this test juce::var would convert null to 0 and parse texts, and a damaged
            // list would pass as real levels.
            if (! isNumber (element))
                return false;
            read.push_back (detail::toFloat (static_cast<double> (element)));
        }

        target = std::move (read);
        return true;
    }

    juce::var peakToVar (const SpectralPeak& peak)
    {
        // The juce::var built at the end holds the reference-counted object, so nothing here
        // deletes it.
        auto* o = new juce::DynamicObject();
        o->setProperty ("freqHz", static_cast<double> (std::round (peak.freqHz)));
        o->setProperty ("prominenceDb", roundedTo (peak.prominenceDb, 1));
        o->setProperty ("levelDb", roundedTo (peak.levelDb, 1));
        return juce::var (o);
    }

    juce::var loudnessToVar (const AnalysisSnapshot::Loudness& l)
    {
        auto* o = new juce::DynamicObject();
        const AnalysisSnapshot::Loudness nothing;
        o->setProperty ("shortTermLufs", rounded (l.shortTermLufs, 1, nothing.shortTermLufs));
        o->setProperty ("momentaryLufs", rounded (l.momentaryLufs, 1, nothing.momentaryLufs));
        o->setProperty ("samplePeakDbfs", rounded (l.samplePeakDbfs, 1, nothing.samplePeakDbfs));
        o->setProperty ("rmsDbfs", rounded (l.rmsDbfs, 1, nothing.rmsDbfs));
        o->setProperty ("crestDb", rounded (l.crestDb, 1, nothing.crestDb));
        o->setProperty ("correlation", rounded (l.correlation, 2, nothing.correlation));
        o->setProperty ("width", rounded (l.width, 2, nothing.width));
        return juce::var (o);
    }
} // namespace

// Scales, rounds halves away from zero and scales back: -14.26 with one decimal gives -142.6, then
// -143, then -14.3. Working in double also removes the tail of a widened float, so 14.3f, which is
// about 14.30000019, comes out as the double nearest 14.3.
double roundedTo (double value, int decimals) noexcept
{
    const auto scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

juce::var toVar (const AnalysisSnapshot& s)
{
    juce::Array<juce::var> peaks;
    // Peaks are filtered here because peakToVar does not check for finite values itself. A peak
    // with one bad figure is dropped whole.
    for (const auto& peak : s.peaks)
        if (std::isfinite (peak.freqHz) && std::isfinite (peak.prominenceDb) && std::isfinite (peak.levelDb))
            peaks.add (peakToVar (peak));

    auto* o = new juce::DynamicObject();
    o->setProperty ("hasAudio", s.hasAudio);
    o->setProperty ("secondsAnalysed", rounded (s.secondsAnalysed, 1, 0.0));
    o->setProperty ("averagingSeconds", rounded (s.averagingSeconds, 1, 0.0));
    o->setProperty ("sixthOctaveCentresHz", toVarArray (s.sixthOctaveCentresHz));
    o->setProperty ("sixthOctaveLevelsDb", toVarArray (s.sixthOctaveLevelsDb));
    o->setProperty ("thirdOctaveCentresHz", toVarArray (s.thirdOctaveCentresHz));
    o->setProperty ("thirdOctaveLevelsDb", toVarArray (s.thirdOctaveLevelsDb));
    o->setProperty ("peaks", peaks);
    o->setProperty ("loudness", loudnessToVar (s.loudness));
    return juce::var (o);
}

juce::Result AnalysisSnapshot::fromVar (const juce::var& body, AnalysisSnapshot& out)
{
    if (! detail::isJsonObject (body))
        return juce::Result::fail ("Analysis must be an object");

    // Everything is read into a local snapshot and moved to out only at the end, so a failed read
    // leaves out unchanged.
    AnalysisSnapshot s;
    s.hasAudio = detail::toBool (body["hasAudio"]);
    s.secondsAnalysed = detail::toDouble (body["secondsAnalysed"]);
    s.averagingSeconds = detail::toDouble (body["averagingSeconds"]);

    if (! fromVarArray (body["sixthOctaveCentresHz"], s.sixthOctaveCentresHz)
        || ! fromVarArray (body["sixthOctaveLevelsDb"], s.sixthOctaveLevelsDb)
        || ! fromVarArray (body["thirdOctaveCentresHz"], s.thirdOctaveCentresHz)
        || ! fromVarArray (body["thirdOctaveLevelsDb"], s.thirdOctaveLevelsDb))
        return juce::Result::fail ("Analysis spectra are malformed");

    if (s.sixthOctaveCentresHz.size() != s.sixthOctaveLevelsDb.size()
        || s.thirdOctaveCentresHz.size() != s.thirdOctaveLevelsDb.size())
        return juce::Result::fail ("Analysis spectra have mismatched lengths");

    // Peaks are optional: a missing or non-array value leaves the list empty, and an element that
    // is not an object becomes a peak of zeros.
    if (const auto* peaks = body["peaks"].getArray())
    {
        s.peaks.reserve ((size_t) peaks->size());
        for (const auto& p : *peaks)
            s.peaks.push_back ({ detail::floatOr (p, "freqHz", 0.0f),
                                 detail::floatOr (p, "prominenceDb", 0.0f),
                                 detail::floatOr (p, "levelDb", 0.0f) });
    }

    // When the loudness object is absent, every field below takes its fallback. The fallback
    // covers absent keys only: a key that is present with null converts to 0.
    const auto& l = body["loudness"];
    auto& loud = s.loudness;
    loud.shortTermLufs = detail::floatOr (l, "shortTermLufs", -100.0f);
    loud.momentaryLufs = detail::floatOr (l, "momentaryLufs", -100.0f);
    loud.samplePeakDbfs = detail::floatOr (l, "samplePeakDbfs", -100.0f);
    loud.rmsDbfs = detail::floatOr (l, "rmsDbfs", -100.0f);
    loud.crestDb = detail::floatOr (l, "crestDb", 0.0f);
    loud.correlation = detail::floatOr (l, "correlation", 1.0f);
    loud.width = detail::floatOr (l, "width", 0.0f);

    out = std::move (s);
    return juce::Result::ok();
}

} // namespace mxo
