/*
 * Feeds synthetic audio to a spectrum analyser and checks the display levels, snapshots and
 * loudness figures it derives, mostly from one thread. Feeding pushes each host block and then
 * runs a time slice, while the clock advances only when a snapshot is asked for, so the count of
 * analysed frames depends on the samples alone. Preparation has to come before feeding, since
 * audio pushed earlier is ignored. The peak finder is also tested directly on hand-made band
 * levels.
 */
#include <mxo_dsp/FrequencyAxis.h>
#include <mxo_dsp/SpectrumAnalyser.h>

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace mxo
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** An analyser on the test thread: the test pushes audio, runs the time slices and moves
        the millisecond clock that paces the snapshot. */
    struct DrivenAnalyser
    {
        // The clock lambda captures this object, so it has to stay at the address where it was
        // built. Declared ahead of the analyser so that it has its value before the lambda can
        // read it.
        juce::uint32 nowMs = 1;
        SpectrumAnalyser analyser { SpectrumAnalyser::ManualDrive { [this] { return nowMs; } } };
        // Sample index carried over from one feed to the next, which keeps a sine's phase
        // continuous when a test feeds it in several pieces.
        juce::int64 fed = 0;

        // Pushes `samples` samples of signal (channel, sample index) in host blocks of 512 and
        // gives the analyser a time slice after each block, as the shared thread would.
        void feed (int channels, int samples, const std::function<float (int, juce::int64)>& signal, int hostBlock = 512)
        {
            juce::AudioBuffer<float> block (channels, hostBlock);
            for (int done = 0; done < samples; done += hostBlock)
            {
                const auto n = juce::jmin (hostBlock, samples - done);
                // Shrinks the block for the remainder without reallocating: 4095 samples go out as
                // seven blocks of 512 and one of 511.
                block.setSize (channels, n, false, false, true);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        block.setSample (c, i, signal (c, fed + i));
                fed += n;
                analyser.pushAudio (block);
                analyser.useTimeSlice();
            }
        }

        AnalysisSnapshot snapshot()
        {
            // A full interval has to pass before the slice, or the analyser would not yet be due
            // to publish. Calling this without feeding therefore adds a beat but no audio.
            nowMs += SpectrumAnalyser::snapshotIntervalMs;
            analyser.useTimeSlice();
            return analyser.getSnapshot();
        }
    };

    std::function<float (int, juce::int64)> sines (double rate, std::vector<double> freqs, double amplitude)
    {
        // Captured by value, as the function outlives the arguments. The channel is ignored, so
        // all channels carry the same samples, which is why the loudness test can expect a
        // correlation of 1 and a width of 0.
        return [=] (int, juce::int64 i)
        {
            double v = 0.0;
            for (const auto f : freqs)
                v += amplitude * std::sin (twoPi * f * (double) i / rate);
            return (float) v;
        };
    }

    float silence (int, juce::int64) { return 0.0f; }

    // The first frame needs a whole window and each further one a hop: 11 frames take 4096 + 10 x
    // 2048 = 24,576 samples. Expects at least one frame.
    int samplesForFrames (int frames) { return SpectrumAnalyser::fftSize + (frames - 1) * SpectrumAnalyser::hopSize; }
} // namespace

// Once prepared, 8192 samples would make three frames, so an unchanged revision shows that they
// were dropped. The slice's return value is the wait in milliseconds until the next one: 100 when
// idle, 10 once prepared.
TEST (SpectrumAnalyserLifecycle, BeforePrepareAudioIsIgnoredAndNothingIsPublished)
{
    DrivenAnalyser d;
    EXPECT_FALSE (d.analyser.isRegistered());
    d.feed (2, 8192, sines (44100.0, { 1000.0 }, 0.5));
    EXPECT_EQ (d.analyser.useTimeSlice(), 100);
    EXPECT_EQ (d.snapshot(), AnalysisSnapshot {});
    EXPECT_TRUE (d.analyser.getDisplayLevels().empty());
    EXPECT_EQ (d.analyser.getDisplayRevision(), 0);
}

TEST (SpectrumAnalyserLifecycle, PrepareLeavesFloorDisplayLevelsAndZeroBands)
{
    DrivenAnalyser d;
    d.analyser.prepare (48000.0, 2, false);
    EXPECT_EQ (d.analyser.useTimeSlice(), 10);

    const auto levels = d.analyser.getDisplayLevels();
    EXPECT_EQ (levels, std::vector<float> (128, -120.0f));

    const auto s = d.analyser.getSnapshot();
    EXPECT_FALSE (s.hasAudio);
    // The centres are 1000 x 2^(k/6) Hz for k = -33 to 25, which makes 59, and 1000 x 2^(k/3) Hz
    // for k = -16 to 12, which makes 29.
    ASSERT_EQ (s.sixthOctaveCentresHz.size(), 59u);
    ASSERT_EQ (s.thirdOctaveCentresHz.size(), 29u);
    EXPECT_NEAR (s.sixthOctaveCentresHz.front(), 22.097f, 0.001f);
    EXPECT_NEAR (s.sixthOctaveCentresHz.back(), 17959.4f, 0.1f);
    EXPECT_NEAR (s.thirdOctaveCentresHz.front(), 24.803f, 0.001f);
    EXPECT_FLOAT_EQ (s.thirdOctaveCentresHz.back(), 16000.0f);
    EXPECT_EQ (s.sixthOctaveLevelsDb, std::vector<float> (59, 0.0f));
    EXPECT_EQ (s.thirdOctaveLevelsDb, std::vector<float> (29, 0.0f));
    EXPECT_TRUE (s.peaks.empty());
    EXPECT_EQ (s.loudness, AnalysisSnapshot::Loudness {});
}

TEST (SpectrumAnalyserLifecycle, UnregisterKeepsTheMeasurementsAndPrepareClearsThem)
{
    DrivenAnalyser d;
    d.analyser.prepare (48000.0, 2, false);
    d.feed (2, 48000, sines (48000.0, { 1000.0 }, 0.5));
    const auto measured = d.snapshot();
    ASSERT_TRUE (measured.hasAudio);
    const auto revision = d.analyser.getDisplayRevision();

    // From here on neither audio nor slices may change anything. The tone fed next differs in both
    // pitch and level, so any of it that got through would show in the comparison with the
    // measured snapshot.
    d.analyser.unregister();
    EXPECT_EQ (d.analyser.useTimeSlice(), 100);
    d.feed (2, 48000, sines (48000.0, { 3000.0 }, 0.9));
    EXPECT_EQ (d.snapshot(), measured);
    EXPECT_EQ (d.analyser.getDisplayRevision(), revision);

    d.analyser.prepare (44100.0, 2, false);
    const auto fresh = d.snapshot();
    EXPECT_FALSE (fresh.hasAudio);
    EXPECT_EQ (fresh.secondsAnalysed, 0.0);
    EXPECT_EQ (fresh.loudness, AnalysisSnapshot::Loudness {});
    EXPECT_EQ (d.analyser.getDisplayLevels(), std::vector<float> (128, -120.0f));
}

TEST (SpectrumAnalyserThread, PrepareRegistersOnTheSharedThreadAndUnregisterTakesItOff)
{
    // Holding the shared thread for the whole test keeps it alive while analysers come and go, so
    // the client counts below refer to one and the same thread.
    const juce::SharedResourcePointer<SpectrumAnalyser::SharedThread> shared;
    EXPECT_EQ (shared->getThreadName(), juce::String ("Brevant analysis"));
    EXPECT_TRUE (shared->isThreadRunning());
    // Counts are compared with this baseline rather than with 0, so clients already on the thread
    // do not matter.
    const auto before = shared->getNumClients();

    auto analyser = std::make_unique<SpectrumAnalyser>();
    EXPECT_FALSE (shared->contains (analyser.get()));
    analyser->prepare (48000.0, 2, false);
    EXPECT_TRUE (shared->contains (analyser.get()));
    // A second prepare must not add a second entry: the count below stays at one above the
    // baseline.
    analyser->prepare (96000.0, 1, false); // again, while the thread may be inside its slice
    EXPECT_EQ (shared->getNumClients(), before + 1);

    analyser->unregister();
    EXPECT_FALSE (shared->contains (analyser.get()));
    analyser->prepare (48000.0, 2, false);

    // Taken before the reset so that membership can still be asked for once the object is gone.
    const auto* address = analyser.get();
    analyser.reset(); // a registered analyser takes itself off before it goes
    EXPECT_FALSE (shared->contains (address));
    EXPECT_EQ (shared->getNumClients(), before);
}

TEST (SpectrumAnalyserFrames, FirstFrameAfter4096SamplesThenEvery2048)
{
    DrivenAnalyser d;
    d.analyser.prepare (48000.0, 2, false);
    // The display revision rises by one per analysed frame, so differences from this value count
    // frames. Preparing may already have moved it, hence no comparison with 0.
    const auto start = d.analyser.getDisplayRevision();
    const auto signal = sines (48000.0, { 440.0 }, 0.5);

    d.feed (2, 4095, signal);
    EXPECT_EQ (d.analyser.getDisplayRevision(), start);
    d.feed (2, 1, signal);
    EXPECT_EQ (d.analyser.getDisplayRevision(), start + 1);
    d.feed (2, 2047, signal);
    EXPECT_EQ (d.analyser.getDisplayRevision(), start + 1);
    d.feed (2, 1, signal);
    EXPECT_EQ (d.analyser.getDisplayRevision(), start + 2);
    // Blocks of 700 do not divide the hop, so frames complete in the middle of blocks: 20,480
    // samples are 29 blocks and 180 samples more, yet still give ten frames.
    d.feed (2, 10 * 2048, signal, 700);
    EXPECT_EQ (d.analyser.getDisplayRevision(), start + 12);
}

TEST (SpectrumAnalyserFrames, HasAudioOnceHalfASecondOfActiveFramesIsMeasured)
{
    struct Case
    {
        double rate;
        // At 44.1 kHz a hop lasts 46.4 ms, and 0.5 s / 46.4 ms = 10.8, so the eleventh frame is
        // the one that crosses the half second.
        int framesNeeded; // ceil (0.5 / (2048 / rate))
    };
    for (const auto c : { Case { 44100.0, 11 }, Case { 48000.0, 12 }, Case { 69313.0, 17 }, Case { 96000.0, 24 } })
    {
        DrivenAnalyser d;
        d.analyser.prepare (c.rate, 2, false);
        const auto signal = sines (c.rate, { 1000.0 }, 0.1);
        // Analysed time is the number of active frames times the hop. The first frame also counts
        // as one hop, although its window is two hops long.
        const auto hopSeconds = 2048.0 / c.rate;

        d.feed (2, samplesForFrames (c.framesNeeded - 1), signal);
        const auto before = d.snapshot();
        EXPECT_FALSE (before.hasAudio) << c.rate;
        EXPECT_NEAR (before.secondsAnalysed, (c.framesNeeded - 1) * hopSeconds, 1e-9) << c.rate;

        d.feed (2, 2048, signal);
        const auto after = d.snapshot();
        EXPECT_TRUE (after.hasAudio) << c.rate;
        EXPECT_NEAR (after.secondsAnalysed, c.framesNeeded * hopSeconds, 1e-9) << c.rate;
    }
}

TEST (SpectrumAnalyserFrames, FramesBelowMinus70DbfsNeverCountButTheDisplayFollowsThem)
{
    struct Case
    {
        double rmsDb;
        bool active;
    };
    // A tone exactly on a display frequency lets its level be read from a single entry, with no
    // interpolation.
    const auto freq = (double) frequencyAxis::displayFrequencies()[90];
    for (const auto c : { Case { -75.0, false }, Case { -65.0, true } })
    {
        DrivenAnalyser d;
        d.analyser.prepare (48000.0, 2, false);
        // A sine's peak is sqrt (2) times its RMS, so -65 dB RMS needs an amplitude of 0.000795.
        // Two seconds give 45 frames, far more than half a second, so only the level gate can keep
        // hasAudio false.
        d.feed (2, 96000, sines (48000.0, { freq }, std::sqrt (2.0) * std::pow (10.0, c.rmsDb / 20.0)));
        const auto s = d.snapshot();
        EXPECT_EQ (s.hasAudio, c.active) << c.rmsDb;
        EXPECT_EQ (s.secondsAnalysed > 0.0, c.active) << c.rmsDb;
        // The display band holds the sine's whole main lobe: it reads the sine's RMS.
        EXPECT_NEAR (d.analyser.getDisplayLevels()[90], c.rmsDb, 0.1) << c.rmsDb;
    }
}

TEST (SpectrumAnalyserDisplay, ASteadySineReadsItsRmsAtItsDisplayFrequency)
{
    const auto index = (size_t) 100; // about 4.6 kHz: the 1/12-octave band spans at least 11 bins
    const auto freq = (double) frequencyAxis::displayFrequencies()[index];
    for (const auto rate : { 44100.0, 48000.0, 69313.0, 96000.0 })
    {
        DrivenAnalyser d;
        d.analyser.prepare (rate, 2, false);
        // The length scales with the rate, so the smoothing gets the same two seconds to settle at
        // each of them. An amplitude of 0.5 is -6.02 dB peak and 3.01 dB less in RMS, hence the
        // -9.03 expected below.
        d.feed (2, (int) (2.0 * rate), sines (rate, { freq }, 0.5));
        const auto levels = d.analyser.getDisplayLevels();
        // After 2 s the smoothing has settled to 1e-3 dB and the Hann main lobe lies inside the
        // band, so only the far side lobes (under 1e-3 of the power) are missing.
        EXPECT_NEAR (levels[index], -9.0309f, 0.02f) << rate;
        EXPECT_LT (levels[index - 40], -80.0f) << rate; // two octaves away
    }
}

TEST (SpectrumAnalyserDisplay, SilenceLowersTheLevelsWithAQuarterSecondTimeConstant)
{
    const auto index = (size_t) 100;
    const auto freq = (double) frequencyAxis::displayFrequencies()[index];
    for (const auto rate : { 44100.0, 69313.0 })
    {
        DrivenAnalyser d;
        d.analyser.prepare (rate, 2, false);
        d.feed (2, (int) rate, sines (rate, { freq }, 0.5));
        d.feed (2, 8192, silence); // the last frames' windows, and all later ones, hold silence only
        // Only the fall from this level is compared, so the number of silent frames that came
        // before does not matter.
        const auto start = d.analyser.getDisplayLevels()[index];

        constexpr int frames = 10;
        // Ten hops complete exactly ten frames, however many samples were already waiting for the
        // next one. At 44.1 kHz they last 0.464 s, so the power falls by 8.07 dB; at 69,313 Hz
        // they last 0.295 s and it falls by 5.13 dB.
        d.feed (2, frames * 2048, silence);
        // Each silent frame keeps exp (-4 hopSeconds) of the power.
        const auto expected = (float) (10.0 * std::log10 (std::exp (-4.0 * frames * 2048.0 / rate)));
        EXPECT_NEAR (d.analyser.getDisplayLevels()[index] - start, expected, 0.01f) << rate;
    }
}

TEST (SpectrumAnalyserBands, ThreeSinesGiveThreePeaksAtTheirBands)
{
    // Sines on the centres 2^(-14/6), 1 and 2^(14/6) kHz.
    const std::vector<double> freqs = { 1000.0 * std::pow (2.0, -14.0 / 6.0), 1000.0, 1000.0 * std::pow (2.0, 14.0 / 6.0) };
    for (const auto rate : { 48000.0, 69313.0 })
    {
        DrivenAnalyser d;
        d.analyser.prepare (rate, 2, false);
        d.feed (2, (int) (3.0 * rate), sines (rate, freqs, 0.2));
        const auto s = d.snapshot();
        ASSERT_TRUE (s.hasAudio);
        ASSERT_GE (s.peaks.size(), 3u) << rate;
        EXPECT_LE (s.peaks.size(), 8u) << rate;

        std::vector<double> found;
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_GE (s.peaks[i].prominenceDb, 3.0f);
            found.push_back (s.peaks[i].freqHz);
        }
        // Peaks do not arrive in order of frequency, so they are sorted to line up with the
        // ascending list of sines.
        std::sort (found.begin(), found.end());
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (std::log2 (found[i] / freqs[i]), 0.0, 1.0 / 12.0) << rate; // within half a band

        // Each sine's own band is the loudest of its neighbourhood, equal within the band sums' spread.
        const auto& centres = s.sixthOctaveCentresHz;
        for (const auto f : freqs)
        {
            const auto k = (size_t) (std::min_element (centres.begin(), centres.end(), [&] (float a, float b)
                                                       { return std::abs (a - f) < std::abs (b - f); })
                                     - centres.begin());
            // The comparison skips the direct neighbours. At 198 Hz and 48 kHz a band is about 23
            // Hz wide, while the window's main lobe spans four bins of 11.7 Hz, so some of the
            // sine spills into them. The sines sit at bands 19, 33 and 47, so both indices stay in
            // range.
            EXPECT_GT (s.sixthOctaveLevelsDb[k], s.sixthOctaveLevelsDb[k - 2] + 3.0f) << f;
            EXPECT_GT (s.sixthOctaveLevelsDb[k], s.sixthOctaveLevelsDb[k + 2] + 3.0f) << f;
        }

        // Once the windows hold only silence no frame is active: the long-term bands and
        // peaks stay as they were.
        d.feed (2, 8192, silence);
        // The reference is taken here and not before the silence: frames whose windows still
        // overlap the end of the sines can be active and move the averages.
        const auto ended = d.snapshot();
        d.feed (2, (int) rate, silence);
        const auto later = d.snapshot();
        EXPECT_EQ (later.sixthOctaveLevelsDb, ended.sixthOctaveLevelsDb);
        EXPECT_EQ (later.peaks, ended.peaks);
        EXPECT_EQ (later.secondsAnalysed, ended.secondsAnalysed);
    }
}

TEST (SpectrumAnalyserBands, AveragingTimeIs32BeatsBetween4And60Seconds)
{
    struct Case
    {
        // The seconds are 32 x 60 / bpm, then limited: 120 gives 16 and 400 gives 4.8, while 30
        // would give 64 and is held at 60, and 600 would give 3.2 and is raised to 4.
        double bpm, seconds;
    };
    for (const auto c : { Case { 120.0, 16.0 }, Case { 30.0, 60.0 }, Case { 400.0, 4.8 }, Case { 600.0, 4.0 } })
    {
        DrivenAnalyser d;
        d.analyser.prepare (48000.0, 2, false);
        d.analyser.setTempoBpm (c.bpm);
        EXPECT_DOUBLE_EQ (d.snapshot().averagingSeconds, c.seconds) << c.bpm;
    }
}

TEST (SpectrumAnalyserIdle, BeatsWithoutAudioKeepTheSnapshotAndWhatComesNextShowsOnTheNextBeat)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        const char* what;
        // What happens after the idle beats. Only the snapshot of the very next beat is passed to
        // check, so an analyser that skips work while idle has to notice the change at once.
        std::function<void (DrivenAnalyser&)> between;
        std::function<void (const AnalysisSnapshot& settled, const AnalysisSnapshot& next)> check;
    };
    const Case cases[] = {
        { "nothing", [] (DrivenAnalyser&) {},
          [] (const AnalysisSnapshot& settled, const AnalysisSnapshot& next) { EXPECT_EQ (next, settled); } },
        { "one block, then a hop",
          [] (DrivenAnalyser& d)
          {
              // This block completes no frame: the second fed before leaves 896 samples over, and
              // 1408 is still short of a hop. The next feed makes the two add up to one hop, so
              // exactly one more frame counts.
              d.feed (2, 512, sines (rate, { 1000.0 }, 0.5));
              d.feed (2, SpectrumAnalyser::hopSize - 512, sines (rate, { 1000.0 }, 0.5));
          },
          [] (const AnalysisSnapshot& settled, const AnalysisSnapshot& next)
          { EXPECT_DOUBLE_EQ (next.secondsAnalysed, settled.secondsAnalysed + SpectrumAnalyser::hopSize / rate); } },
        { "silence", [] (DrivenAnalyser& d) { d.feed (2, (int) rate / 2, silence); },
          [] (const AnalysisSnapshot& settled, const AnalysisSnapshot& next)
          { EXPECT_LT (next.loudness.momentaryLufs, settled.loudness.momentaryLufs - 50.0f); } },
        { "a tempo", [] (DrivenAnalyser& d) { d.analyser.setTempoBpm (60.0); },
          [] (const AnalysisSnapshot& settled, const AnalysisSnapshot& next)
          {
              // 32 beats at 60 bpm last 32 s. A new tempo alone has to reach the snapshot, while
              // the analysed time stays put because no frame was added.
              EXPECT_DOUBLE_EQ (next.averagingSeconds, 32.0);
              EXPECT_EQ (next.secondsAnalysed, settled.secondsAnalysed);
          } },
        { "a prepare", [] (DrivenAnalyser& d) { d.analyser.prepare (rate, 2, false); },
          [] (const AnalysisSnapshot&, const AnalysisSnapshot& next)
          {
              // Preparing again with the same rate and channel count still clears the
              // measurements, so equal settings are no reason to keep the old snapshot.
              EXPECT_FALSE (next.hasAudio);
              EXPECT_EQ (next.secondsAnalysed, 0.0);
              EXPECT_EQ (next.loudness, AnalysisSnapshot::Loudness {});
          } },
    };

    for (const auto& c : cases)
    {
        // The checks run inside lambdas shared by the loop, so the trace is what names the failing
        // case.
        SCOPED_TRACE (c.what);
        DrivenAnalyser d;
        d.analyser.prepare (rate, 2, false);
        d.feed (2, (int) rate, sines (rate, { 1000.0 }, 0.5));
        const auto settled = d.snapshot();
        const auto settledRevision = d.analyser.getSnapshotRevision();
        ASSERT_TRUE (settled.hasAudio);
        // Each round moves the clock by one interval and runs a slice with no new samples. Neither
        // the contents nor the revision may change, however often that happens.
        for (int beat = 0; beat < 8; ++beat)
        {
            ASSERT_EQ (d.snapshot(), settled);
            ASSERT_EQ (d.analyser.getSnapshotRevision(), settledRevision); // a sender may keep its message
        }

        c.between (d);
        c.check (settled, d.snapshot());
        // The revision has to move in all the cases but the first, since a reader that compares
        // only revisions would otherwise miss the change.
        EXPECT_EQ (d.analyser.getSnapshotRevision() != settledRevision, juce::String (c.what) != "nothing");
    }
}

TEST (SpectrumAnalyserLoudness, SnapshotCarriesTheLoudnessOfTheLast3Seconds)
{
    struct Case
    {
        int channels;
        float lufs; // EBU Tech 3341 test 1 in stereo; a mono input counts one channel: 3.01 dB less
    };
    // This is the peak, so each channel's RMS is -26.01 dB. Two channels add up to -23 again, one
    // stays at -26.01, and the sample peak is -23 dBFS in both cases.
    const auto amplitude = std::pow (10.0, -23.0 / 20.0);
    for (const auto c : { Case { 2, -23.0f }, Case { 1, -26.01f } })
        for (const auto rate : { 44100.0, 69313.0 })
        {
            DrivenAnalyser d;
            d.analyser.prepare (rate, c.channels, false);
            // Four seconds exceed the 3 s short-term window, so no silence from before the start
            // is averaged in.
            d.feed (c.channels, (int) (4.0 * rate), sines (rate, { 1000.0 }, amplitude));
            const auto l = d.snapshot().loudness;
            EXPECT_NEAR (l.shortTermLufs, c.lufs, 0.1f) << rate; // the test's tolerance
            EXPECT_NEAR (l.momentaryLufs, c.lufs, 0.1f) << rate;
            EXPECT_NEAR (l.samplePeakDbfs, -23.0f, 0.01f) << rate;
            EXPECT_NEAR (l.correlation, 1.0f, 1e-6f) << rate;
            EXPECT_NEAR (l.width, 0.0f, 1e-6f) << rate;
        }
}

TEST (SpectrumAnalyserFeed, PushingAudioAllocatesNothing)
{
    for (const auto channels : { 1, 2, 6 })
    {
        DrivenAnalyser d;
        d.analyser.prepare (48000.0, channels, false);
        juce::AudioBuffer<float> block (channels, 512);
        block.clear();
        // One push and one slice before counting, so that anything set up on first use is not
        // counted.
        d.analyser.pushAudio (block);
        d.analyser.useTimeSlice();

        const mxo::test::ScopedAllocationCounter allocations;
        // 100 blocks are 51,200 samples, less than the FIFO holds, so these pushes are stored in
        // full rather than dropped.
        for (int i = 0; i < 100; ++i)
            d.analyser.pushAudio (block);
        EXPECT_EQ (allocations.count(), 0) << channels;
    }
}

TEST (SpectrumAnalyserFeed, AFullFifoDropsTheRestAndReturns)
{
    DrivenAnalyser d;
    d.analyser.prepare (48000.0, 2, false);
    const auto start = d.analyser.getDisplayRevision();
    juce::AudioBuffer<float> block (2, 1000);
    for (int i = 0; i < 1000; ++i)
    {
        block.setSample (0, i, 0.25f);
        block.setSample (1, i, -0.25f);
    }

    {
        // 70 blocks with no time slice between them: 65,535 samples fit, the rest is dropped.
        const mxo::test::ScopedAllocationCounter allocations;
        for (int i = 0; i < 70; ++i)
            d.analyser.pushAudio (block);
        EXPECT_EQ (allocations.count(), 0);
    }

    // A single slice has to work through the whole backlog; taking one frame per call would raise
    // the revision by just 1.
    d.analyser.useTimeSlice();
    // One sample more, 65,536, would complete a 31st frame, so the count also shows that the last
    // sample did not fit.
    const auto framesIn65535 = 1 + (65535 - 4096) / 2048; // 30; all 70,000 samples would give 33
    EXPECT_EQ (d.analyser.getDisplayRevision() - start, framesIn65535);
}

TEST (SpectralPeaks, KeepsTheEightMostProminentOfMoreQualifyingPeaks)
{
    std::vector<float> levels (100, 0.0f), centres (100);
    for (size_t i = 0; i < centres.size(); ++i)
        centres[i] = 100.0f * std::pow (2.0f, (float) i / 6.0f);
    // Twelve isolated spikes of 4 to 15 dB, seven bands apart: each spike's neighbourhood
    // (six bands either side) holds only the flat floor.
    for (int s = 0; s < 12; ++s)
        levels[(size_t) (5 + 7 * s)] = 4.0f + (float) ((s * 5) % 12);

    // The arguments after the centres are the least prominence in dB, the neighbourhood in bands
    // on either side and the largest number of peaks returned.
    const auto peaks = findPeaks (levels, centres, 3.0f, 6, 8);
    ASSERT_EQ (peaks.size(), 8u);
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        // As 5 and 12 share no factor, the spikes take each level from 4 to 15 once, in the order
        // 4, 9, 14, 7 and so on. The eight kept are 15 down to 8, so the result is sorted by
        // prominence and not by band.
        EXPECT_FLOAT_EQ (peaks[i].prominenceDb, 15.0f - (float) i);
        EXPECT_FLOAT_EQ (peaks[i].levelDb, peaks[i].prominenceDb);
        // The levels of the spikes are all different, so an exact search for the level finds the
        // one band it came from.
        const auto k = std::find (levels.begin(), levels.end(), peaks[i].levelDb) - levels.begin();
        EXPECT_FLOAT_EQ (peaks[i].freqHz, centres[(size_t) k]); // symmetric neighbours: no offset
    }
}

TEST (SpectralPeaks, ProminenceThresholdRefinementAndLimits)
{
    std::vector<float> centres (30);
    for (size_t i = 0; i < centres.size(); ++i)
        centres[i] = 1000.0f * std::pow (2.0f, ((float) i - 15.0f) / 6.0f);

    struct Case
    {
        const char* name;
        // The last two cases use -100 so that spikes near -60 dB still stand about 40 dB above
        // their surroundings. Their prominence then passes easily and only the distance to the
        // loudest band decides.
        float floorDb;
        std::vector<std::pair<int, float>> spikes;
        size_t peaks;
        // In the uneven case a sixth of a band is 1/36 of an octave, a ratio of 1.0194. Not read
        // when no peak is expected.
        float freqRatio; // expected freqHz / centres[15] of the most prominent peak
    };
    const Case cases[] = {
        { "2.9 dB of prominence is too little", 0.0f, { { 15, 2.9f } }, 0, 0.0f },
        { "3 dB is enough", 0.0f, { { 15, 3.0f } }, 1, 1.0f },
        // d = 6 - 20 + 8 = -6, offset = (6 - 8) x 0.5 / d: a sixth of a band upward.
        { "an uneven top leans toward the higher neighbour", 0.0f, { { 14, 6.0f }, { 15, 10.0f }, { 16, 8.0f } }, 1, std::pow (2.0f, 1.0f / 36.0f) },
        { "a spike 61 dB below the loudest is ignored", -100.0f, { { 15, 0.0f }, { 3, -61.0f } }, 1, 1.0f },
        { "a spike 59 dB below the loudest counts", -100.0f, { { 15, 0.0f }, { 3, -59.0f } }, 2, 1.0f },
    };

    for (const auto& c : cases)
    {
        std::vector<float> levels (30, c.floorDb);
        for (const auto& [k, level] : c.spikes)
            levels[(size_t) k] = level;

        const auto peaks = findPeaks (levels, centres, 3.0f, 6, 8);
        ASSERT_EQ (peaks.size(), c.peaks) << c.name;
        if (! peaks.empty())
        {
            EXPECT_NEAR (peaks[0].freqHz / centres[15], c.freqRatio, 1e-5f) << c.name;
        }
    }

    EXPECT_TRUE (findPeaks ({ 0.0f, 9.0f }, { 100.0f, 200.0f }, 3.0f, 6, 8).empty()); // fewer than three bands
}

} // namespace mxo

namespace mxo
{
namespace
{
    // Numbers in a message body that JSON cannot carry (they would be written as null).
    int nonFiniteNumbersIn (const juce::var& v)
    {
        // Only doubles can be non-finite. Arrays and objects are searched recursively below, and
        // other values such as strings, integers and booleans add 0.
        if (v.isDouble())
            return std::isfinite ((double) v) ? 0 : 1;

        auto count = 0;
        if (const auto* array = v.getArray())
            for (const auto& element : *array)
                count += nonFiniteNumbersIn (element);
        if (auto* object = v.getDynamicObject())
            for (const auto& property : object->getProperties())
                count += nonFiniteNumbersIn (property.value);
        return count;
    }
} // namespace

TEST (SpectrumAnalyserNonFinite, ABurstLeavesEveryFigureFiniteAndTheMeasurementsRecover)
{
    const auto rate = 48000.0;
    const auto& display = frequencyAxis::displayFrequencies();
    const auto index = (size_t) std::distance (display.begin(), std::min_element (display.begin(), display.end(), [] (float a, float b) {
                                                   return std::abs (a - 1000.0f) < std::abs (b - 1000.0f);
                                               }));
    const auto clean = sines (rate, { 1000.0 }, 0.5);
    // The burst starts after one second, when the averages already hold clean audio, so the test
    // covers recovery as well as rejection.
    const auto burst = (juce::int64) rate;
    const auto length = (int) (4.5 * rate); // the last 3 s hold no burst

    // A clean run of the same length gives the expected figures, so the comparison leaves out
    // whatever error the analyser has on any sine.
    DrivenAnalyser reference;
    reference.analyser.prepare (rate, 2, false);
    reference.feed (2, length, clean);
    const auto expected = reference.snapshot();
    const auto expectedLevel = reference.analyser.getDisplayLevels()[index];
    ASSERT_FALSE (expected.peaks.empty());

    // The largest finite sample too: it overflows the transform, and the averages must not keep that.
    for (const auto poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max() })
    {
        DrivenAnalyser d;
        d.analyser.prepare (rate, 2, false);
        d.feed (2, length, [&] (int channel, juce::int64 i) {
            // Nine samples in a row are hit on the first channel but only the middle one on the
            // second, so the channels are bad both separately and together.
            return (i >= burst && i < burst + 9 && (channel == 0 || i == burst + 4)) ? poison : clean (channel, i);
        });
        const auto s = d.snapshot();
        const auto levels = d.analyser.getDisplayLevels();

        // Converting the whole snapshot checks every number that goes into the message, including
        // those not compared one by one below.
        EXPECT_EQ (nonFiniteNumbersIn (toVar (s)), 0) << poison;
        EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (float v) { return std::isfinite (v); })) << poison;
        EXPECT_TRUE (s.hasAudio) << poison;
        // About 3.5 s follow the burst, some 14 time constants of the display smoothing, so the
        // level should be back at that of the clean run.
        EXPECT_NEAR (levels[index], expectedLevel, 0.05f) << poison;
        EXPECT_NEAR (s.loudness.shortTermLufs, expected.loudness.shortTermLufs, 0.01f) << poison;
        EXPECT_NEAR (s.loudness.momentaryLufs, expected.loudness.momentaryLufs, 0.01f) << poison;
        ASSERT_FALSE (s.peaks.empty()) << poison;
        EXPECT_NEAR (s.peaks[0].freqHz, expected.peaks[0].freqHz, 5.0f) << poison;
    }
}

} // namespace mxo
