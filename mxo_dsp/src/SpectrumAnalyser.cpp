/*
 * Turns pushed stereo audio into a live spectrum and a slower record of band levels, peaks and
 * loudness. pushAudio copies samples into a FIFO; useTimeSlice, run by a shared thread or by the
 * owner in manual mode, drains it hop by hop into sliding windows and a loudness meter. Each full
 * hop of a filled window goes through analyseFrame, which updates a fast display average and a
 * slow, gated one; rebuildSnapshot condenses the slow one at intervals. Results are swapped in
 * under a spin lock, from which the getters copy. prepare must come first: until it sets the
 * registered flag, pushes and slices do nothing.
 */
#include <mxo_dsp/SpectrumAnalyser.h>

#include <mxo_dsp/FrequencyAxis.h>

#include "FiniteSamples.h"

#include <algorithm>
#include <cmath>

namespace mxo
{
namespace
{
    // An absolute level for the display curve, whereas bandFloorDb below is relative to the mean
    // of the bands.
    constexpr float displayFloorDb = -120.0f;
    constexpr float bandFloorDb = -60.0f;
    // Compared with the RMS of a whole window before windowing: an RMS of 0.001 (-60 dB) counts as
    // active, 0.0001 (-80 dB) does not.
    constexpr double activityGateDb = -70.0;
    constexpr double hasAudioSeconds = 0.5;
    constexpr float displayBandRatio = 1.0293022f; // 2^(1/24): a display band is 1/12 octave wide

    // 32 beats, between 4 and 60 s.
    double averagingSecondsAt (double bpm) noexcept
    {
        // 32 beats last 32 x 60 / bpm seconds: 16 s at 120 bpm. The limits take over above 480 bpm
        // and below 32 bpm.
        return juce::jlimit (4.0, 60.0, 1920.0 / bpm);
    }

    // An average that overflowed starts again from silence instead of staying NaN for good.
    double finiteOrNothing (double power) noexcept
    {
        return std::isfinite (power) ? power : 0.0;
    }

    // 1000 x 2^(k / divisions) from firstK upward, stopping before the first centre above 20 kHz.
    std::vector<float> bandCentres (int firstK, int divisions)
    {
        std::vector<float> centres;
        for (int k = firstK;; ++k)
        {
            // Computed from k each time, so no rounding error builds up along the list. With 6
            // divisions from k = -33 the centres run from 22.1 Hz to 17959 Hz at k = 25, 59 in
            // all; with 3 from k = -16 they run from 24.8 Hz to 16 kHz, 29 in all.
            const auto f = 1000.0 * std::pow (2.0, (double) k / divisions);
            if (f > 20000.0)
                return centres;
            centres.push_back ((float) f);
        }
    }
} // namespace

SpectrumAnalyser::SharedThread::SharedThread()
    : juce::TimeSliceThread ("Brevant analysis")
{
    startThread (juce::Thread::Priority::low);
}

SpectrumAnalyser::SharedThread::~SharedThread()
{
    // Waits up to 2 seconds for the loop to finish.
    stopThread (2000);
}

void SpectrumAnalyser::SharedThread::run()
{
    // Linux keeps 15 characters of a thread's name and refuses a longer one: without this the
    // system shows the host's name for the thread.
    setCurrentThreadName (getThreadName().substring (0, 15));
    // The base class's loop is what serves the clients; without this call no analyser would get a
    // slice.
    juce::TimeSliceThread::run();
}

// The empty clock makes the main constructor fall back on Juce's millisecond counter.
SpectrumAnalyser::SpectrumAnalyser()
    : SpectrumAnalyser (false, {})
{
}

// No thread serves an analyser built this way: its owner calls useTimeSlice, and the given
// counter, if there is one, decides when snapshots are due.
SpectrumAnalyser::SpectrumAnalyser (ManualDrive drive)
    : SpectrumAnalyser (true, std::move (drive.millisecondCounter))
{
}

// Working buffers get their full size here and keep it. fftBuffer holds twice the window because
// Juce's frequency-only transform needs 2 x fftSize floats to work in.
SpectrumAnalyser::SpectrumAnalyser (bool manuallyDriven, std::function<juce::uint32()> clock)
    : windowLeft ((size_t) fftSize),
      windowRight ((size_t) fftSize),
      fftBuffer ((size_t) fftSize * 2),
      averagePower ((size_t) numBins),
      displayPower ((size_t) numBins),
      scratchLeft ((size_t) hopSize),
      scratchRight ((size_t) hopSize),
      sixthOctaveCentresHz (bandCentres (-33, 6)),
      thirdOctaveCentresHz (bandCentres (-16, 3)),
      manual (manuallyDriven),
      millisecondCounter (clock != nullptr ? std::move (clock) : [] { return juce::Time::getMillisecondCounter(); })
{
    fifoBuffer.clear();

    // The window's own float table, squared and summed in double.
    std::vector<float> ones ((size_t) fftSize, 1.0f);
    // Ones times the window leave the window itself. The sum of its squares later lets
    // analyseFrame cancel the window's effect on measured power.
    window.multiplyWithWindowingTable (ones.data(), ones.size());
    for (const auto w : ones)
        windowPower += (double) w * (double) w;
}

SpectrumAnalyser::~SpectrumAnalyser()
{
    // The client must leave the shared thread before the members go, since a slice still running
    // would use them.
    registered.store (false);
    if (! manual)
        thread->removeTimeSliceClient (this);
}

// Call with no pushAudio in progress: the flag turns away later pushes but does not wait for one
// already past its check, and the FIFO's indices are reset here.
void SpectrumAnalyser::prepare (double newSampleRate, int numChannels, bool)
{
    // Off the thread first: removal waits for a running slice of this analyser, so nothing
    // below races the analysis.
    if (registered.exchange (false) && ! manual)
        thread->removeTimeSliceClient (this);

    sampleRate = newSampleRate;
    stereo.store (numChannels >= 2);
    fifo.reset();
    loudness.prepare (sampleRate);
    resetState();

    // Set only after everything is reset, and before the thread gets the client, so that the first
    // slice finds the flag up instead of returning to wait 100 ms.
    registered.store (true);
    if (! manual)
        thread->addTimeSliceClient (this, 0);
}

void SpectrumAnalyser::unregister()
{
    // The exchange lets only the first of repeated calls remove the client. The last snapshot and
    // display levels stay readable.
    if (registered.exchange (false) && ! manual)
        thread->removeTimeSliceClient (this);
}

void SpectrumAnalyser::resetState()
{
    std::fill (windowLeft.begin(), windowLeft.end(), 0.0f);
    std::fill (windowRight.begin(), windowRight.end(), 0.0f);
    std::fill (scratchLeft.begin(), scratchLeft.end(), 0.0f);
    std::fill (scratchRight.begin(), scratchRight.end(), 0.0f);
    hopCounter = 0;
    // Counts real samples in the windows up to fftSize, so that no frame is analysed while the
    // zeros written above are still inside.
    filled = 0;
    std::fill (averagePower.begin(), averagePower.end(), 0.0);
    std::fill (displayPower.begin(), displayPower.end(), 0.0);
    activeFrames = 0.0;
    secondsAnalysed = 0.0;
    lastSnapshotMs = 0;
    snapshotStale = true;
    loudness.reset();

    AnalysisSnapshot fresh;
    fresh.sixthOctaveCentresHz = sixthOctaveCentresHz;
    // Band levels are relative to their mean, so 0 dB everywhere is the neutral curve; the
    // display's absolute levels start at their floor instead.
    fresh.sixthOctaveLevelsDb.assign (sixthOctaveCentresHz.size(), 0.0f);
    fresh.thirdOctaveCentresHz = thirdOctaveCentresHz;
    fresh.thirdOctaveLevelsDb.assign (thirdOctaveCentresHz.size(), 0.0f);
    std::vector<float> levels ((size_t) numDisplayLevels, displayFloorDb);

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // The old vectors leave in fresh and levels, which outlive this block, so their memory is
        // freed after the lock is released.
        std::swap (snapshot, fresh);
        snapshotRevision.fetch_add (1);
        std::swap (displayLevelsDb, levels);
    }
    displayRevision.fetch_add (1);
}

// The FIFO's single writer. It takes no lock and allocates nothing, so a slow analysis cannot hold
// up the caller.
void SpectrumAnalyser::pushAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! registered.load() || buffer.getNumChannels() < 1)
        return;

    // What does not fit is dropped from the end of the block: with 200 free places and 512
    // samples, the first 200 go in and 312 are lost.
    const auto n = juce::jmin (buffer.getNumSamples(), fifo.getFreeSpace());
    if (n <= 0)
        return;

    const auto* left = buffer.getReadPointer (0);
    // A mono buffer fills both sides with the same samples, so that the halved sum in analyseFrame
    // gives the signal back at its own level.
    const auto* right = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);

    int start1, size1, start2, size2;
    // The free space may wrap round the end of the ring, hence two stretches; the second is empty
    // when it does not.
    fifo.prepareToWrite (n, start1, size1, start2, size2);
    juce::FloatVectorOperations::copy (fifoBuffer.getWritePointer (0, start1), left, size1);
    juce::FloatVectorOperations::copy (fifoBuffer.getWritePointer (1, start1), right, size1);
    if (size2 > 0)
    {
        juce::FloatVectorOperations::copy (fifoBuffer.getWritePointer (0, start2), left + size1, size2);
        juce::FloatVectorOperations::copy (fifoBuffer.getWritePointer (1, start2), right + size1, size2);
    }
    // Only now can the reader see the samples, so this must follow the copies.
    fifo.finishedWrite (size1 + size2);
}

// The FIFO's single reader, and the only place frames are analysed. Returns the milliseconds until
// the next call: on the shared thread, a slice begun 3 ms past a 10 ms beat asks for 7.
int SpectrumAnalyser::useTimeSlice()
{
    if (! registered.load())
        return 100;

    // Juce's time-slice thread dates the next call from the clock it read just before this one.
    const auto startedMs = manual ? 0 : juce::Time::currentTimeMillis();

    // Long silences would otherwise leave the filters and averages in denormals.
    const juce::ScopedNoDenormals noDenormals;
    const auto isStereo = stereo.load();

    while (fifo.getNumReady() > 0)
    {
        // A chunk never crosses a hop's end, so frames fall exactly hopSize samples apart however
        // the audio was pushed. With 100 samples missing from the hop and 300 ready, 100 are taken
        // now and the rest in the next round. It also keeps the chunk within the scratch buffers.
        const auto chunk = juce::jmin (fifo.getNumReady(), hopSize - hopCounter);
        int start1, size1, start2, size2;
        fifo.prepareToRead (chunk, start1, size1, start2, size2);
        juce::FloatVectorOperations::copy (scratchLeft.data(), fifoBuffer.getReadPointer (0, start1), size1);
        juce::FloatVectorOperations::copy (scratchRight.data(), fifoBuffer.getReadPointer (1, start1), size1);
        if (size2 > 0)
        {
            juce::FloatVectorOperations::copy (scratchLeft.data() + size1, fifoBuffer.getReadPointer (0, start2), size2);
            juce::FloatVectorOperations::copy (scratchRight.data() + size1, fifoBuffer.getReadPointer (1, start2), size2);
        }

        // A NaN or infinity in the windows would reach every bin and stay in the averages.
        float* const scratch[] = { scratchLeft.data(), scratchRight.data() };
        detail::silenceNonFinite (scratch, 2, chunk);

        // Loudness gets every sample, ahead of the activity gate, which affects only the spectrum.
        // The flag tells it whether the right side is a real channel or a copy of the left.
        loudness.process (scratchLeft.data(), scratchRight.data(), chunk, isStereo);

        const auto keep = (size_t) (fftSize - chunk);
        // The windows slide left by one chunk, oldest samples first out. Copying forwards is right
        // for this overlap, as the destination begins before the source.
        std::copy (windowLeft.begin() + chunk, windowLeft.end(), windowLeft.begin());
        std::copy (windowRight.begin() + chunk, windowRight.end(), windowRight.begin());
        std::copy_n (scratchLeft.begin(), chunk, windowLeft.begin() + (std::ptrdiff_t) keep);
        std::copy_n (scratchRight.begin(), chunk, windowRight.begin() + (std::ptrdiff_t) keep);
        hopCounter += chunk;
        filled = juce::jmin (filled + chunk, fftSize);

        if (hopCounter >= hopSize)
        {
            hopCounter = 0;
            if (filled == fftSize)
                analyseFrame();
        }

        // Released after the copies, so that the writer cannot overwrite samples still being read.
        fifo.finishedRead (size1 + size2);
        snapshotStale = true;
    }

    const auto now = millisecondCounter();
    if (now - lastSnapshotMs >= snapshotIntervalMs) // unsigned: survives the counter's wrap
    {
        // Kept on the same beat without a rebuild when no audio came and the tempo stayed:
        // the rebuild would give the very snapshot that is there.
        lastSnapshotMs = now;
        // Tempo counts as a change because the snapshot reports the averaging time derived from
        // it.
        if (snapshotStale || tempoBpm.load() != snapshotTempoBpm)
        {
            snapshotStale = false;
            rebuildSnapshot();
        }
    }
    // On the shared thread every analyser is due on the same 10 ms beat of the clock, so that
    // one wake-up serves them all instead of each waking the thread at its own moment.
    return manual ? slicePeriodMs : slicePeriodMs - (int) (startedMs % slicePeriodMs);
}

double SpectrumAnalyser::averagingSeconds() const noexcept
{
    return averagingSecondsAt (tempoBpm.load());
}

// Analyses the mono sum of the current windows. Runs once a hop, so both averages advance by one
// hop's time at each call.
void SpectrumAnalyser::analyseFrame()
{
    double sumSquares = 0.0;
    for (size_t i = 0; i < (size_t) fftSize; ++i)
    {
        // Equal channels keep their level; channels in opposite phase cancel and leave the frame
        // silent.
        const auto x = (windowLeft[i] + windowRight[i]) * 0.5f;
        fftBuffer[i] = x;
        sumSquares += (double) x * (double) x;
    }
    const auto meanSquare = sumSquares / fftSize;

    // The upper half may still hold leftovers of the previous transform.
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), true);

    // One-sided power spectrum in which a sine of amplitude A sums to A^2 / 2 over its bins.
    const auto scale = 2.0 / (windowPower * fftSize);
    const auto hopSeconds = hopSize / sampleRate;
    // A one-pole average with a time constant of 0.25 s, whatever the sample rate: a hop of 0.05 s
    // would give 1 - e^(-0.2) = 0.18.
    const auto displayCoefficient = 1.0 - std::exp (-4.0 * hopSeconds);
    const auto active = meanSquare > 0.0 && 20.0 * std::log10 (std::sqrt (meanSquare)) > activityGateDb;

    if (active)
    {
        // Only active frames count, here and in secondsAnalysed, so a pause neither dilutes the
        // slow average nor brings hasAudio closer.
        activeFrames += 1.0;
        secondsAnalysed += hopSeconds;
        // The 1 / activeFrames floor makes the first frames a plain running mean.
        const auto averageCoefficient = juce::jmax (1.0 - std::exp (-hopSeconds / averagingSeconds()), 1.0 / activeFrames);
        // The coefficient is 1 for the first frame, 1/2 for the second and so on, until the
        // exponential one is larger. With 0.05 s hops and a 16 s average that one is 0.0031, so it
        // takes over after about 320 frames.
        for (size_t j = 0; j < (size_t) numBins; ++j)
        {
            const auto magnitude = (double) fftBuffer[j];
            const auto power = magnitude * magnitude * scale;
            displayPower[j] = finiteOrNothing (displayPower[j] + (power - displayPower[j]) * displayCoefficient);
            averagePower[j] = finiteOrNothing (averagePower[j] + (power - averagePower[j]) * averageCoefficient);
        }
    }
    else
    {
        // In silence the display keeps falling towards the frame's own level while averagePower
        // holds what the last active frame left.
        for (size_t j = 0; j < (size_t) numBins; ++j)
        {
            const auto magnitude = (double) fftBuffer[j];
            displayPower[j] = finiteOrNothing (displayPower[j] + (magnitude * magnitude * scale - displayPower[j]) * displayCoefficient);
        }
    }

    const auto& frequencies = frequencyAxis::displayFrequencies();
    std::vector<float> levels (frequencies.size());
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto v = (float) bandPower (displayPower, frequencies[i], displayBandRatio);
        // Zero has no logarithm and a large double can overflow the float, so both go to the
        // floor; a power of 1e-13 (-130 dB) is raised to it as well.
        levels[i] = v > 0.0f && detail::isFinite (v) ? juce::jmax (10.0f * std::log10 (v), displayFloorDb) : displayFloorDb;
    }

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (displayLevelsDb, levels);
    }
    // Raised after the swap, so whoever sees the new number also finds these levels or later ones.
    displayRevision.fetch_add (1);
}

// Power between freqHz / ratio and freqHz x ratio. With bins 10 Hz apart, 100 Hz and a ratio of
// 1.25 span 80 to 125 Hz and sum bins 8 to 12. Low narrow bands can fall between two bins; they
// take the interpolated path, which avoids holes in the curve.
double SpectrumAnalyser::bandPower (const std::vector<double>& power, double freqHz, double ratio) const noexcept
{
    constexpr int last = numBins - 1;
    const auto binHz = sampleRate / fftSize;
    const auto lo = freqHz / ratio, hi = freqHz * ratio;
    const auto first = (int) std::ceil (lo / binHz);
    // Limited while still a double, so that the conversion to int stays in range, and to the last
    // bin for bands reaching past the spectrum.
    const auto end = (int) juce::jmin (std::floor (hi / binHz), (double) last);

    if (end >= first)
    {
        double sum = 0.0;
        for (int j = first; j <= end; ++j)
            sum += power[(size_t) j];
        return sum;
    }

    // No whole bin inside the band: the interpolated density times the band's width in bins.
    const auto c = std::sqrt (lo * hi) / binHz;
    // Both indices are held to the table; at the last bin they coincide and the slope between them
    // is 0.
    const auto i = juce::jlimit (0, last, (int) std::floor (c));
    const auto i2 = juce::jmin (i + 1, last);
    // For a band from 41 to 43 Hz with 10 Hz bins, c is about 4.2: 0.8 of bin 4 plus 0.2 of bin 5,
    // times a width of 0.2 bins.
    return (power[(size_t) i] + (power[(size_t) i2] - power[(size_t) i]) * (c - i)) * (hi - lo) / binHz;
}

std::vector<float> SpectrumAnalyser::bandLevels (const std::vector<float>& centresHz, int divisions) const
{
    // Half a band either way, so neighbouring bands meet at their edges: 2^(1/12) = 1.059 for
    // sixths of an octave, 2^(1/6) = 1.122 for thirds.
    const auto ratio = (double) (float) std::pow (2.0, 0.5 / divisions);

    std::vector<float> raw (centresHz.size());
    // The 1e-20 floor turns an empty band into -200 dB, keeping the logarithm finite.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = 10.0f * std::log10 (juce::jmax (detail::finiteOrSilence ((float) bandPower (averagePower, centresHz[i], ratio)), 1e-20f));

    // Relative to the mean of the bands within 60 dB of the loudest one.
    const auto top = raw.empty() ? 0.0f : *std::max_element (raw.begin(), raw.end());
    // Levels of -20, -30 and -90 dB have a limit of -80, so the mean is -25 and the results are 5,
    // -5 and -60 (from -65). Counting the empty band would have lifted all the others.
    double sum = 0.0;
    int count = 0;
    for (const auto r : raw)
        if (r > top - 60.0f)
        {
            sum += r;
            ++count;
        }
    const auto mean = count > 0 ? (float) (sum / count) : 0.0f;

    for (auto& r : raw)
        r = juce::jmax (r - mean, bandFloorDb);
    return raw;
}

// Builds the whole record before taking the lock, so readers wait only for a swap.
void SpectrumAnalyser::rebuildSnapshot()
{
    // Read once, so that the averaging time reported below and the comparison in useTimeSlice
    // refer to the same tempo.
    snapshotTempoBpm = tempoBpm.load();
    AnalysisSnapshot s;
    s.secondsAnalysed = secondsAnalysed;
    s.hasAudio = secondsAnalysed >= hasAudioSeconds;
    s.averagingSeconds = averagingSecondsAt (snapshotTempoBpm);
    s.loudness = loudness.measure();
    s.sixthOctaveCentresHz = sixthOctaveCentresHz;
    s.thirdOctaveCentresHz = thirdOctaveCentresHz;

    if (s.hasAudio)
    {
        s.sixthOctaveLevelsDb = bandLevels (sixthOctaveCentresHz, 6);
        s.thirdOctaveLevelsDb = bandLevels (thirdOctaveCentresHz, 3);
        // Peaks must stand 3 dB above the mean of up to 6 bands on each side, an octave either
        // way; the 8 most prominent are kept.
        s.peaks = findPeaks (s.sixthOctaveLevelsDb, sixthOctaveCentresHz, 3.0f, 6, 8);
    }
    else
    {
        s.sixthOctaveLevelsDb.assign (sixthOctaveCentresHz.size(), 0.0f);
        s.thirdOctaveLevelsDb.assign (thirdOctaveCentresHz.size(), 0.0f);
    }

    // Swapped under the lock, so the old record is freed after it.
    const juce::SpinLock::ScopedLockType sl (lock);
    // s is declared before sl and so destroyed after it; the other order would free the old
    // vectors with the lock held.
    std::swap (snapshot, s);
    snapshotRevision.fetch_add (1);
}

AnalysisSnapshot SpectrumAnalyser::getSnapshot() const
{
    // Held while the caller's copy is made, so the copy is never half old and half new.
    const juce::SpinLock::ScopedLockType sl (lock);
    return snapshot;
}

std::vector<float> SpectrumAnalyser::getDisplayLevels() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return displayLevelsDb;
}

// Finds local maxima that stand out from their surroundings, most prominent first rather than in
// order of frequency. The two end bands are never peaks, having one neighbour only; with fewer
// than three bands the result is empty.
std::vector<SpectralPeak> findPeaks (const std::vector<float>& levels, const std::vector<float>& centresHz,
                                     float minProminenceDb, int halfWidth, int maxPeaks)
{
    std::vector<SpectralPeak> peaks;
    const auto n = (int) juce::jmin (levels.size(), centresHz.size());
    if (n < 3)
        return peaks;

    const auto threshold = *std::max_element (levels.begin(), levels.begin() + n) - 60.0f;

    for (int k = 1; k <= n - 2; ++k)
    {
        const auto here = levels[(size_t) k], before = levels[(size_t) k - 1], after = levels[(size_t) k + 1];
        // Equal neighbours do not disqualify a band, so both bands of a level pair can pass this
        // test.
        if (here < threshold || here < before || here < after)
            continue;

        double sum = 0.0;
        int count = 0;
        // Near the ends the mean simply has fewer members: for k = 1 and a half width of 6 it
        // covers bands 0 and 2 to 7.
        for (int j = juce::jmax (k - halfWidth, 0); j <= juce::jmin (k + halfWidth, n - 1); ++j)
            if (j != k)
            {
                sum += levels[(size_t) j];
                ++count;
            }
        // With a half width of 0 there are no neighbours; the divisor of 1 then leaves the level
        // itself as the prominence.
        const auto prominence = here - (float) (sum / juce::jmax (count, 1));
        if (prominence < minProminenceDb)
            continue;

        // Vertex of the parabola through the three levels, at most half a band either way.
        const auto d = before - 2.0f * here + after;
        // Levels 2, 6, 4 give d = -6 and an offset of 1/6 towards the higher neighbour. Three
        // equal levels give d = 0, and the offset stays 0 rather than dividing by it.
        const auto offset = juce::jlimit (-0.5f, 0.5f, std::abs (d) > 1e-6f ? (before - after) * 0.5f / d : 0.0f);
        const auto c = centresHz[(size_t) k];
        // The offset is applied on a logarithmic axis, as the bands are spaced by ratio: 1/6 of a
        // sixth-octave step above 1000 Hz is 1019 Hz.
        const auto freqHz = c * std::exp (offset * std::log (centresHz[(size_t) k + 1] / c));

        peaks.push_back ({ freqHz, prominence, here });
    }

    // Sorted before the cut, so the weakest peaks are the ones dropped.
    std::sort (peaks.begin(), peaks.end(), [] (const SpectralPeak& a, const SpectralPeak& b) { return a.prominenceDb > b.prominenceDb; });
    if ((int) peaks.size() > maxPeaks)
        peaks.resize ((size_t) juce::jmax (maxPeaks, 0));
    return peaks;
}

} // namespace mxo
