/*
 * Renders a set of audio processors side by side, block by block, and reports what went in, what
 * came out and what the run cost. Setups are validated first, then the processors are prepared, a
 * separate thread feeds them, and the calling thread makes the parameter changes and turns the
 * message loop until that thread reports its end. The two threads share a few atomics during the
 * run; plain values such as the meters, the rendered length and the CPU readings are read only
 * after the join. Results are collected and captured audio is written last, as the processors are
 * released.
 */
#include "SessionRunner.h"

#include "CpuTimes.h"
#include "ThreadAllocationCounter.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace mxo::host
{
namespace
{
    // The floor meets the curve without a jump, as 20 * log10 (1e-10) is exactly -200, and it
    // keeps silence from becoming minus infinity. A gain of 0.5 gives about -6.02.
    double toDb (double gain) noexcept
    {
        return gain > 1.0e-10 ? 20.0 * std::log10 (gain) : -200.0;
    }

    // Running sums of one signal's finite samples from the measuring start on, and its
    // non-finite samples over the whole run: one NaN would make the sums NaN.
    struct Meter
    {
        double sumSquares = 0.0;
        // Counts samples of all metered channels together, so a stereo block of 512 finite samples
        // adds 1024 and the RMS is the mean over both channels.
        juce::int64 count = 0;
        float peak = 0.0f;
        // The position is -1 until a bad sample has been met, so sample 0 remains a valid answer.
        juce::int64 nonFinite = 0, firstNonFinite = -1;

        // One block starting at the session's sample `start`.
        void add (const juce::AudioBuffer<float>& buffer, int channels, int numSamples, juce::int64 start, bool measuring) noexcept
        {
            // Only the first channels are read: the buffer may be wider than the side being
            // metered, since input and output share it.
            for (int c = 0; c < channels; ++c)
            {
                const auto* data = buffer.getReadPointer (c);
                for (int i = 0; i < numSamples; ++i)
                {
                    if (! std::isfinite (data[i]))
                    {
                        ++nonFinite;
                        // Channels are scanned one after another, so a later channel can hold an
                        // earlier fault: with channel 0 bad at 100 and channel 1 bad at 40, the
                        // comparison brings the answer back to 40.
                        if (firstNonFinite < 0 || start + i < firstNonFinite)
                            firstNonFinite = start + i;
                    }
                    else if (measuring)
                    {
                        // Summed in double, because float would lose small squares once the sum
                        // has grown over a long run.
                        sumSquares += (double) data[i] * data[i];
                        peak = juce::jmax (peak, std::abs (data[i]));
                        ++count;
                    }
                }
            }
        }

        // With nothing measured, as when the measuring start lies beyond the last block, the
        // result is the floor rather than a division by zero.
        double rmsDb() const noexcept { return count > 0 ? toDb (std::sqrt (sumSquares / (double) count)) : -200.0; }
        double peakDb() const noexcept { return toDb (peak); }
    };

    // A steady transport at 120 BPM in 4/4, playing from the session start.
    class SessionPlayHead : public juce::AudioPlayHead
    {
    public:
        explicit SessionPlayHead (double rate) : sampleRate (rate) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            const auto samples = position.load (std::memory_order_relaxed);
            info.setTimeInSamples (samples);
            info.setTimeInSeconds ((double) samples / sampleRate);
            info.setBpm (120.0);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            // 120 BPM is two quarter notes a second, hence the factor 2: sample 96000 at 48000 Hz
            // is 2 seconds and quarter note 4. It must change together with the tempo above.
            info.setPpqPosition ((double) samples / sampleRate * 2.0);
            info.setIsPlaying (true);
            return info;
        }

        // The start of the block being rendered, stored by the audio thread before the tracks are
        // processed, so they all see the same time. Atomic because a processor may ask from
        // another thread; relaxed is enough as no other data is published through it.
        std::atomic<juce::int64> position { 0 };

    private:
        double sampleRate;
    };

    // The state of one track during a run. The audio thread alone works on the buffers, meters and
    // counters once it has started, and the calling thread reads them after joining it.
    struct RunningTrack
    {
        const TrackSetup* setup = nullptr;
        SignalSource source;
        MidiSource midiSource;
        juce::AudioBuffer<float> buffer;
        // The whole output kept in memory, so that no file is written while audio runs; it has no
        // samples when the track has no output file.
        juce::AudioBuffer<float> capture;
        juce::MidiBuffer midi;
        bool readsMidiOut = false; // the processor's producesMidi(), asked before the run
        Meter input, output;
        int inputChannels = 0, outputChannels = 0;
        juce::int64 processed = 0; // samples: the session's length unless the source stopped
        juce::int64 blocks = 0;
        long long allocations = 0;
        juce::int64 midiIn = 0, midiOut = 0, firstMidiOut = -1;
        int lowestMidiOut = -1, highestMidiOut = -1;

        // The note-ons in the buffer after processBlock, a block starting at the session's sample start.
        void countMidiOut (juce::int64 start) noexcept
        {
            // Status 0x9n is a note-on on channel n, so the mask accepts all 16 channels, and a
            // note-on of velocity 0 is skipped because MIDI defines it as a note-off. The bytes
            // 0x93, 60, 100 count as note 60.
            for (const auto metadata : midi)
            {
                // The raw bytes: a MidiMessage of a long system exclusive would allocate.
                if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0x90 || metadata.data[2] == 0)
                    continue;
                const int note = metadata.data[1];
                // The first note seeds both limits; otherwise the initial -1 would win every
                // minimum.
                lowestMidiOut = midiOut == 0 ? note : juce::jmin (lowestMidiOut, note);
                highestMidiOut = midiOut == 0 ? note : juce::jmax (highestMidiOut, note);
                if (firstMidiOut < 0 || start + metadata.samplePosition < firstMidiOut)
                    firstMidiOut = start + metadata.samplePosition;
                ++midiOut;
            }
        }
    };

    juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int numSamples, double sampleRate)
    {
        file.getParentDirectory().createDirectory();
        // A JUCE file stream opens an existing file at its end, so without the deletion a second
        // run would append to the first one's WAV.
        file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return "cannot write " + file.getFullPathName();

        juce::WavAudioFormat wav;
        // The stream stays with its unique_ptr during this call, because a failed creation leaves
        // it to the caller to delete. Only a writer that exists takes it over, which is why the
        // release comes after the null check. At 32 bits JUCE's WAV writer stores floats.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return "cannot write " + file.getFullPathName();

        stream.release(); // the writer owns the stream now
        writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
        return {};
    }

    // JUCE's VST3 wrapper publishes a parameter with a string id under the id's String::hashCode
    // with the top bit cleared (its default JUCE_USE_STUDIO_ONE_COMPATIBLE_PARAMETERS: Studio One
    // refuses negative ids); the hosted parameter gives that number as its id text.
    juce::String vst3IdOf (const juce::String& juceId)
    {
        // "trim" hashes to 3568674, which has no top bit to clear, so the text searched for is
        // "3568674".
        return juce::String ((juce::uint32) juceId.hashCode() & 0x7fffffffu);
    }
} // namespace

// Searches all ids before any name, so a parameter whose name happens to equal another's id cannot
// hide that other one. Names must match exactly, including case. The pointer returned belongs to
// the processor, and null means no match.
juce::AudioProcessorParameter* SessionRunner::findParameter (juce::AudioProcessor& processor, const juce::String& key)
{
    const auto vst3Id = vst3IdOf (key);
    for (auto* p : processor.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == key)
            return p;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (const auto id = hosted->getParameterID(); id == key || id == vst3Id)
                return p;
    }

    for (auto* p : processor.getParameters())
        if (p->getName (256) == key)
            return p;

    return nullptr;
}

juce::String SessionRunner::valueFor (juce::AudioProcessorParameter& parameter, const ParameterChange& change, float& value)
{
    const auto name = "parameter \"" + parameter.getName (256) + "\"";
    if (change.normalised.has_value())
    {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too.
        if (! (*change.normalised >= 0.0f && *change.normalised <= 1.0f))
            return "the normalised value " + juce::String (*change.normalised) + " of " + name + " is not 0 to 1";
        value = *change.normalised;
        return {};
    }

    // A parameter reads any text as some value, a number beyond its range as its end and an
    // unknown choice as its first: what it then shows tells whether it took the text as meant.
    const auto text = change.text.trim();
    const auto read = parameter.getValueForText (text);
    // The round trip back to text is the real check. A choice typed as "hall" is taken when the
    // parameter shows "Hall", while an unknown one shows some other choice and falls through to
    // the tests below.
    const auto shown = parameter.getText (read, 256).trim();
    if (shown.equalsIgnoreCase (text))
    {
        value = read;
        return {};
    }

    const auto isNumber = [] (const juce::String& t) { return t.containsAnyOf ("0123456789") && t.containsOnly ("0123456789+-.eE"); };
    // Cuts a unit off the shown text: "6.0 dB" becomes "6.0", which can be compared with a typed
    // "6".
    const auto shownNumber = shown.initialSectionContainingOnly ("0123456789+-.eE");
    if (isNumber (text) && isNumber (shownNumber))
    {
        // Within the range the parameter rounds to its step; at an end the text must be that end
        // as far as the shown decimals tell.
        const auto decimals = shownNumber.containsChar ('.') ? shownNumber.fromFirstOccurrenceOf (".", false, false).length() : 0;
        // Half a unit of the last shown decimal, widened a hair against floating-point error. If
        // the range ends at "24.0 dB" the tolerance is 0.05: "24" passes, while "30" also reads as
        // the end value 1.0 but differs by 6 and is refused.
        const auto tolerance = 0.5 * std::pow (10.0, -decimals) * (1.0 + 1.0e-9);
        if ((read > 0.0f && read < 1.0f) || std::abs (text.getDoubleValue() - shownNumber.getDoubleValue()) <= tolerance)
        {
            value = read;
            return {};
        }
        return "\"" + change.text + "\" is beyond the range of " + name + " (it would be " + shown + ")";
    }

    // A switch may show "On" for a typed "true", so the texts need not agree here. The parameter's
    // own reading is used, and the fixed word list keeps other text from passing as a switch
    // position.
    const auto twoStates = parameter.isBoolean() || (parameter.isDiscrete() && parameter.getNumSteps() == 2);
    if (twoStates && juce::StringArray { "on", "off", "yes", "no", "true", "false", "1", "0" }.contains (text, true))
    {
        value = read;
        return {};
    }
    return "\"" + change.text + "\" is not a value of " + name + " (it would be " + shown + ")";
}

juce::String SessionRunner::applyChange (juce::AudioProcessor& processor, const ParameterChange& change)
{
    auto* parameter = findParameter (processor, change.parameter);
    if (parameter == nullptr)
        return "no parameter \"" + change.parameter + "\"";

    float value = 0.0f;
    // Checked before the gesture opens, so a refused value leaves the parameter untouched and no
    // gesture is left open.
    if (const auto error = valueFor (*parameter, change, value); error.isNotEmpty())
        return error;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
    return {};
}

juce::String SessionRunner::run (const std::vector<TrackSetup>& setups, const RunOptions& options,
                                 std::vector<TrackResult>& results, RunTiming* timing)
{
    // The length is tested as not greater than 0, which refuses NaN as well. The upper limits
    // bound a run to 384000 * 3600 = 1382400000 samples.
    if (options.sampleRate < 8000.0 || options.sampleRate > 384000.0 || options.blockSize < 1
        || options.blockSize > 65536 || ! (options.seconds > 0.0) || options.seconds > 3600.0)
        return "the sample rate must be 8000 to 384000 Hz, the block size 1 to 65536 and the length up to an hour";
    if (options.countAllocations && ! ThreadAllocationCounter::prepare())
        return "this build cannot count allocations";

    const auto totalSamples = (juce::int64) std::llround (options.seconds * options.sampleRate);
    SessionPlayHead playHead (options.sampleRate);

    // A change the run would fail to make, or never reach, is found before the run, not after it.
    for (const auto& setup : setups)
        for (size_t i = 0; i < setup.changes.size() && setup.processor != nullptr; ++i)
        {
            const auto& change = setup.changes[i];
            const auto where = "track \"" + setup.name + "\", change " + juce::String ((int) i) + ": ";
            float value = 0.0f;
            // A change must round to a sample before the end, since a block only picks up changes
            // below its own end. For 5 s at 48000 Hz the last sample that can take one is 239999;
            // a change at exactly 5 s is refused.
            if (! (change.atSeconds >= 0.0) || std::llround (change.atSeconds * options.sampleRate) >= totalSamples)
                return where + "at " + juce::String (change.atSeconds) + " s, not within the length of " + juce::String (options.seconds) + " s";
            auto* parameter = findParameter (*setup.processor, change.parameter);
            if (parameter == nullptr)
                return where + "no parameter \"" + change.parameter + "\"";
            // The value itself is thrown away, as only the error matters here; applyChange works
            // it out again when the change is due.
            if (const auto error = valueFor (*parameter, change, value); error.isNotEmpty())
                return where + error;
        }

    // Held by pointer so that a RunningTrack keeps its address when the vector grows; the pending
    // changes below refer to the tracks by address.
    std::vector<std::unique_ptr<RunningTrack>> tracks;
    for (const auto& setup : setups)
    {
        if (setup.processor == nullptr)
            return "track \"" + setup.name + "\" has no processor";

        auto track = std::make_unique<RunningTrack>();
        track->setup = &setup;
        auto& processor = *setup.processor;
        track->inputChannels = processor.getTotalNumInputChannels();
        track->outputChannels = processor.getTotalNumOutputChannels();

        if (const auto error = track->source.prepare (setup.source, options.sampleRate, track->inputChannels); error.isNotEmpty())
            return "track \"" + setup.name + "\": " + error;

        if (const auto error = track->midiSource.prepare (setup.midi, options.sampleRate, totalSamples); error.isNotEmpty())
            return "track \"" + setup.name + "\": " + error;

        // processBlock works in place, so the buffer needs the larger of both channel counts: a
        // mono-in, stereo-out processor gets two. The full block size is allocated now so that
        // shorter blocks can reuse the memory.
        track->buffer.setSize (juce::jmax (1, track->inputChannels, track->outputChannels), options.blockSize);
        // Room for the densest block of the track's MIDI, and for a plug-in's own MIDI coming back.
        track->midi.ensureSize (juce::jmax<size_t> (4096, track->midiSource.bytesOfDensestBlock (options.blockSize)));
        track->readsMidiOut = processor.producesMidi();
        // The cap keeps the length within an int and is reachable: an hour at 384 kHz is
        // 1382400000 samples, more than the 1073741824 kept.
        if (setup.output != juce::File())
            track->capture.setSize (juce::jmax (1, track->outputChannels), (int) juce::jmin<juce::int64> (totalSamples, 1 << 30));

        // The play head, rate and block size are in place before prepareToPlay, so a processor can
        // already query them while it prepares.
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
        processor.prepareToPlay (options.sampleRate, options.blockSize);
        tracks.push_back (std::move (track));
    }

    // Parameter changes in time order; the audio thread stops before the block that reaches one
    // until the message thread has made it, so changes land at the same place in both paces.
    struct PendingChange
    {
        juce::int64 atSample;
        RunningTrack* track;
        const ParameterChange* change;
    };
    std::vector<PendingChange> changes;
    for (auto& t : tracks)
        for (const auto& c : t->setup->changes)
            changes.push_back ({ (juce::int64) std::llround (c.atSeconds * options.sampleRate), t.get(), &c });
    // Stable, so changes on the same sample keep the order of the tracks and of each track's list;
    // of two for the same parameter, the later in the list is made last and stands.
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.atSample < b.atSample; });

    std::atomic<size_t> changesDone { 0 };
    std::atomic<bool> waitingForChange { false };
    std::atomic<bool> finished { false };
    std::atomic<bool> endEarly { false };
    std::atomic<bool> counterBlind { false };
    // Plain variables, written by the audio thread before it ends and read here only after the
    // join, which makes the writes visible.
    juce::int64 rendered = 0;
    double processCpuAtStart = 0.0, processCpuAtEnd = 0.0, audioThreadCpu = 0.0;
    std::chrono::steady_clock::duration wall {};
    // Snapshots from before the audio thread starts, to be subtracted at the end. Listing the
    // threads is skipped when no timing was asked for.
    const auto threadCpuAtStart = timing != nullptr ? cpuTimes::byThreadName() : std::map<juce::String, double>();
    const auto messageCpuAtStart = cpuTimes::thisThread();

    std::thread audio ([&] {
        // A count of zero means something only from a counter that sees this thread allocate.
        if (options.countAllocations && ! ThreadAllocationCounter::seesThisThread())
        {
            counterBlind.store (true);
            finished.store (true);
            return;
        }

        const auto wallAtStart = std::chrono::steady_clock::now();
        processCpuAtStart = cpuTimes::process();
        const auto audioCpuAtStart = cpuTimes::thisThread();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::int64 done = 0;
        while (done < totalSamples && ! endEarly.load())
        {
            // The last block is cut to the rest: 240000 samples in blocks of 512 leave 384 after
            // 468 full ones.
            const auto n = (int) juce::jmin<juce::int64> (options.blockSize, totalSamples - done);

            // A change is due when its sample lies before the end of the coming block, so it takes
            // effect from that block's start, up to a block minus one sample early. With blocks of
            // 512, a change at sample 1000 is made before the block 512 to 1023, as 1000 < 1024.
            while (changesDone.load() < changes.size() && changes[changesDone.load()].atSample < done + n)
            {
                waitingForChange.store (true);
                const auto before = changesDone.load();
                while (changesDone.load() == before)
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            waitingForChange.store (false);

            playHead.position.store (done, std::memory_order_relaxed);
            for (auto& t : tracks)
            {
                // A source that stopped ends its track: the last block is as long as what is left.
                const auto m = t->source.available (n);
                if (m == 0)
                    continue;

                auto& buffer = t->buffer;
                // Resizes within the memory already allocated, so a shorter block causes no heap
                // allocation on this thread.
                buffer.setSize (buffer.getNumChannels(), m, true, false, true);
                // The buffer still holds the previous block's output, which would otherwise leak
                // into channels the source does not fill.
                buffer.clear();
                t->source.nextBlock (buffer, m);
                // Decided once per block by its first sample, so measuring begins with the first
                // block that starts at or after the mark. A mark of 1 s at 48000 Hz with blocks of
                // 512 takes effect at sample 48128, not 48000.
                const auto measuring = (double) done >= t->setup->measureFromSeconds * options.sampleRate;
                // Metered before processBlock, which overwrites the input in place.
                t->input.add (buffer, t->inputChannels, m, done, measuring);

                // Also drops whatever the processor left in the buffer last time, so its own
                // output is not fed back as input.
                t->midi.clear();
                t->midiIn += t->midiSource.nextBlock (t->midi, done, m);
                const auto counting = options.countAllocations && t->blocks > 0;
                if (counting)
                    ThreadAllocationCounter::start();
                t->setup->processor->processBlock (buffer, t->midi);
                if (counting)
                    t->allocations += ThreadAllocationCounter::stop();
                ++t->blocks;
                if (t->readsMidiOut)
                    t->countMidiOut (done);

                t->output.add (buffer, t->outputChannels, m, done, measuring);
                if (t->capture.getNumSamples() > 0 && done + m <= t->capture.getNumSamples())
                    for (int c = 0; c < t->outputChannels; ++c)
                        t->capture.copyFrom (c, (int) done, buffer, c, 0, m);
                t->processed += m;
            }

            // Moves on by the full block even when a track got less or nothing, as the session's
            // clock is common to all tracks.
            done += n;
            if (options.realTime)
            {
                // The due time is counted from the start of the run, not from the previous block,
                // so sleep errors do not add up. At 48000 Hz, 94 blocks of 512 are due at about
                // 1002.67 ms; after a late block the waits shrink until the run has caught up.
                const auto due = start + 1000.0 * (double) done / options.sampleRate;
                const auto wait = due - juce::Time::getMillisecondCounterHiRes();
                if (wait > 0.5)
                    std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (wait * 1000.0)));
            }
        }
        audioThreadCpu = cpuTimes::thisThread() - audioCpuAtStart;
        processCpuAtEnd = cpuTimes::process();
        wall = std::chrono::steady_clock::now() - wallAtStart;
        rendered = done;
        finished.store (true);
    });

    juce::String changeError;
    while (! finished.load())
    {
        if (waitingForChange.load() && changesDone.load() < changes.size())
        {
            const auto& pending = changes[changesDone.load()];
            if (const auto error = applyChange (*pending.track->setup->processor, *pending.change); error.isNotEmpty())
                changeError = "track \"" + pending.track->setup->name + "\": " + error;
            // Counted even when the change failed, because the audio thread's wait ends only when
            // this number moves. The error is kept and returned after the run.
            changesDone.fetch_add (1);
        }
        // About a millisecond per turn, so pending changes, the until callback and the finished
        // flag are looked at often between messages.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        if (options.until && ! endEarly.load() && options.until())
            endEarly.store (true);
    }
    audio.join();
    const auto messageCpu = cpuTimes::thisThread() - messageCpuAtStart;

    if (timing != nullptr)
    {
        // Before the processors are released: a bundle's threads may go with its last instance.
        timing->audioSeconds = (double) rendered / options.sampleRate;
        timing->wallSeconds = std::chrono::duration<double> (wall).count();
        timing->cpuSeconds = processCpuAtEnd - processCpuAtStart;
        timing->audioThreadCpuSeconds = audioThreadCpu;
        timing->messageThreadCpuSeconds = messageCpu;
        timing->threadCpuSeconds.clear();
        for (const auto& [name, seconds] : cpuTimes::byThreadName())
        {
            const auto before = threadCpuAtStart.find (name);
            // A name not seen at the start counts from zero. The sum for a name can also shrink
            // when a thread with that name ends, hence the lower limit of 0.
            timing->threadCpuSeconds[name] = juce::jmax (0.0, seconds - (before != threadCpuAtStart.end() ? before->second : 0.0));
        }
    }

    // Cleared only now, so a run refused during validation or preparation leaves the caller's
    // earlier results as they were.
    results.clear();
    juce::String writeError;
    for (auto& t : tracks)
    {
        auto& processor = *t->setup->processor;
        TrackResult r;
        r.latencySamples = processor.getLatencySamples();
        r.tailSeconds = processor.getTailLengthSeconds();
        r.parameterCount = processor.getParameters().size();
        r.inputRmsDb = t->input.rmsDb();
        r.inputPeakDb = t->input.peakDb();
        r.outputRmsDb = t->output.rmsDb();
        r.outputPeakDb = t->output.peakDb();
        r.outputNonFiniteSamples = t->output.nonFinite;
        r.firstNonFiniteOutputSample = t->output.firstNonFinite;
        // Left empty when nothing was counted, so that a reader can tell "not counted" from a
        // count of zero.
        if (options.countAllocations)
            r.audioThreadAllocations = t->allocations;
        r.midiInNotes = t->midiIn;
        r.midiOutNotes = t->midiOut;
        r.midiOutLowestNote = t->lowestMidiOut;
        r.midiOutHighestNote = t->highestMidiOut;
        r.midiOutFirstNoteSample = t->firstMidiOut;
        results.push_back (r);

        processor.releaseResources();
        // The play head is a local of this function while the processor lives on, so the pointer
        // is taken back before returning.
        processor.setPlayHead (nullptr);

        if (t->capture.getNumSamples() > 0)
            if (const auto error = writeWav (t->setup->output, t->capture,
                                             (int) juce::jmin<juce::int64> (t->processed, t->capture.getNumSamples()),
                                             options.sampleRate);
                error.isNotEmpty())
                writeError = error;
    }

    // Reported only after the loop above has released the processors. This error comes before a
    // failed change, and that before a failed write, since only one text is returned.
    if (counterBlind.load())
        return "the allocation counter does not see the audio thread's allocations";
    return changeError.isNotEmpty() ? changeError : writeError;
}

} // namespace mxo::host
