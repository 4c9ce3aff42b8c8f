#pragma once

#include <mxo_dsp/AnalysisSnapshot.h>
#include <mxo_dsp/LoudnessMeter.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <functional>
#include <vector>

namespace mxo
{

/** Measures one audio stream of a Fenlo: display spectrum, long-term 1/6- and 1/3-octave band
    levels with their peaks, K-weighted loudness, sample peak, RMS, crest, correlation and width.

    The audio thread only copies samples into a lock-free FIFO (pushAudio). Everything else runs
    on the process-wide SharedThread, which calls useTimeSlice about every 10 ms: frames of a
    4096-point FFT every 2048 samples, 100 ms loudness blocks, and at most every 250 ms a new
    AnalysisSnapshot. The message thread copies the snapshot and the 128 display levels out under
    the analyser's spin lock.

    Threads: pushAudio and setTempoBpm on the audio thread (no locks, no allocation);
    useTimeSlice on the analysis thread; getSnapshot, getDisplayLevels and getDisplayRevision on
    any thread; prepare, unregister and destruction never concurrently with pushAudio (the host's
    prepare/process contract), and safely against a running time slice. */
class SpectrumAnalyser : public juce::TimeSliceClient
{
public:
    /** The analysis thread ("Brevant analysis", low priority) that every analyser of the bundle
        in this process shares through juce::SharedResourcePointer: started by the first
        holder, stopped (2 s timeout) and destroyed with the last. */
    class SharedThread : public juce::TimeSliceThread
    {
    public:
        SharedThread();
        ~SharedThread() override;

    private:
        void run() override;
    };

    /** Seam for tests and benchmarks: an analyser built with a ManualDrive never goes on the
        shared thread; its owner calls useTimeSlice itself, and the given millisecond counter
        paces the snapshot in place of juce::Time::getMillisecondCounter. */
    struct ManualDrive
    {
        std::function<juce::uint32()> millisecondCounter;
    };

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int hopSize = 2048;
    static constexpr int fifoSize = 65536; // 65535 usable
    static constexpr int numDisplayLevels = 128;
    static constexpr juce::uint32 snapshotIntervalMs = 250;
    static constexpr int slicePeriodMs = 10;

    /** Takes the shared thread (creating it when none exists) and allocates all buffers;
        not registered until prepare. */
    SpectrumAnalyser();
    explicit SpectrumAnalyser (ManualDrive drive);
    ~SpectrumAnalyser() override;

    /** Takes the analyser off the thread (waiting for a running slice of it), clears every
        measurement, designs for the rate and registers again, due at once. Stereo means two
        or more channels. The third argument is not used. */
    void prepare (double sampleRate, int numChannels, bool);

    /** Takes the analyser off the thread; the measurements stay, audio is ignored. */
    void unregister();

    bool isRegistered() const noexcept { return registered.load(); }

    /** Host tempo, which sets the long-term averaging time clamp (1920 / bpm, 4, 60) s.
        Audio thread; the caller passes only plausible tempi. */
    void setTempoBpm (double bpm) noexcept { tempoBpm.store (bpm); }

    /** Audio thread: copies channels 0 and 1 (0 twice for a mono buffer) into the FIFO. What
        does not fit is dropped. Never blocks, never allocates. */
    void pushAudio (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Analysis thread: drains the FIFO (NaN or infinite samples taken as silence), analyses
        the frames that fall due and rebuilds the snapshot when 250 ms have passed, unless no
        audio came and the tempo stayed since the last one (it would come out the same).
        Returns 10 ms (on the shared thread: the time to the next multiple of 10 ms of
        juce::Time::currentTimeMillis, so that the analysers share their wake-ups), or 100 ms
        when not registered. */
    int useTimeSlice() override;

    AnalysisSnapshot getSnapshot() const;

    /** Raised by one each time the snapshot is replaced: by a rebuild and by the reset of
        prepare. The same revision is the same snapshot. */
    int getSnapshotRevision() const noexcept { return snapshotRevision.load(); }

    /** 128 levels in dB, one per frequencyAxis::displayFrequencies() value; empty before the
        first prepare. */
    std::vector<float> getDisplayLevels() const;

    /** Raised by one each time the display levels are replaced: once per frame, and by the
        reset of prepare. */
    int getDisplayRevision() const noexcept { return displayRevision.load(); }

private:
    SpectrumAnalyser (bool manuallyDriven, std::function<juce::uint32()> clock);

    void resetState();
    void analyseFrame();
    void rebuildSnapshot();
    double bandPower (const std::vector<double>& power, double freqHz, double ratio) const noexcept;
    std::vector<float> bandLevels (const std::vector<float>& centresHz, int divisions) const;
    double averagingSeconds() const noexcept;

    juce::SharedResourcePointer<SharedThread> thread;
    juce::AbstractFifo fifo { fifoSize };
    juce::AudioBuffer<float> fifoBuffer { 2, fifoSize };
    std::atomic<bool> stereo { true };
    std::atomic<double> tempoBpm { 120.0 };
    std::atomic<bool> registered { false };
    double sampleRate = 44100.0;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false };
    double windowPower = 0.0;

    std::vector<float> windowLeft, windowRight; // latest fftSize samples, oldest first
    int hopCounter = 0;
    int filled = 0;
    std::vector<float> fftBuffer;
    std::vector<double> averagePower;
    std::vector<double> displayPower;
    double activeFrames = 0.0;
    double secondsAnalysed = 0.0;

    LoudnessMeter loudness; // K-weighting, the 100 ms block ring and the block being summed

    std::vector<float> scratchLeft, scratchRight;
    juce::uint32 lastSnapshotMs = 0;
    bool snapshotStale = true;     // audio or a reset since the snapshot was built
    double snapshotTempoBpm = 0.0; // the tempo it was built with
    std::vector<float> sixthOctaveCentresHz, thirdOctaveCentresHz;

    mutable juce::SpinLock lock; // guards snapshot and displayLevelsDb
    AnalysisSnapshot snapshot;
    std::vector<float> displayLevelsDb;
    std::atomic<int> displayRevision { 0 };
    std::atomic<int> snapshotRevision { 0 }; // raised under the lock, with the swap

    const bool manual;
    const std::function<juce::uint32()> millisecondCounter;

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyser)
};

/** The most prominent local maxima of a band-level list: levels within 60 dB of the loudest,
    at least minProminenceDb above the mean of up to halfWidth neighbours on each side, each
    refined between centres by a parabola, most prominent first, at most maxPeaks. */
std::vector<SpectralPeak> findPeaks (const std::vector<float>& levels, const std::vector<float>& centresHz,
                                     float minProminenceDb, int halfWidth, int maxPeaks);

} // namespace mxo
