#include <mxo_dsp/MidiTransform.h>

#include <algorithm>
#include <cmath>

namespace mxo
{
namespace
{
    // The compression pulls toward this velocity; the settings record keeps it fixed.
    constexpr float velocityCentre = 90.0f;

    // Tempo and rate give a beat length only when both are usable: a tempo of 0, below 0 or
    // not finite leaves none, so no division by zero or infinity reaches the delay.
    double samplesPerBeatAt (double bpm, double sampleRate) noexcept
    {
        if (! std::isfinite (bpm) || bpm <= 0.0)
            return 0.0;

        const auto samples = 60.0 / bpm * sampleRate;
        return std::isfinite (samples) && samples > 0.0 ? samples : 0.0;
    }

    // Assigning a small message frees a heap copy; JUCE 7's move assignment would leak it.
    void release (juce::MidiMessage& message) noexcept
    {
        const juce::MidiMessage small;
        message = small;
    }
} // namespace

MidiTransform::HostPosition MidiTransform::HostPosition::fromPlayHead (juce::AudioPlayHead* playHead)
{
    HostPosition result;
    if (playHead == nullptr)
        return result;

    const auto info = playHead->getPosition();
    if (! info.hasValue())
        return result;

    // A tempo that is not finite or not above 0 is no tempo: the delay keeps its last length.
    if (const auto bpm = info->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 0.0)
        result.bpm = *bpm;

    if (info->getIsPlaying())
        if (const auto ppq = info->getPpqPosition())
            result.ppqPosition = *ppq;

    return result;
}

MidiTransform::MidiTransform()
{
    forgetNotes();
}

void MidiTransform::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    passThrough.ensureSize ((size_t) passThroughReserve);

    forgetNotes();

    for (auto& entry : queue)
        release (entry.message);
    head = 0;
    queued = 0;

    samplePosition = 0;
    delay.store (0, std::memory_order_relaxed);
    hasLast = false;
}

void MidiTransform::process (juce::MidiBuffer& midi, int numSamples, const MidiSettings& newSettings,
                             const HostPosition& position)
{
    settings = newSettings;

    // Quantise context. A division below 0 means nothing and counts as off, like 0.
    const auto division = juce::jmax (0, settings.quantiseDivision);
    const auto grid = division > 0 ? 4.0 / division : 0.0;
    const auto samplesPerBeat = position.bpm.has_value() ? samplesPerBeatAt (*position.bpm, sampleRate) : 0.0;
    const auto synced = division > 0 && settings.quantiseStrength > 0.0f && samplesPerBeat > 0.0
                        && position.ppqPosition.has_value();
    const auto ppq = position.ppqPosition.value_or (0.0);

    if (position.bpm.has_value())
        updateDelay (division, grid, samplesPerBeat);

    passThrough.clear();
    const auto blockStart = samplePosition;
    const auto d = (std::int64_t) delaySamples();

    for (const auto event : midi)
    {
        const auto* data = event.data;
        const auto size = event.numBytes;
        const auto t = event.samplePosition;

        if (data[0] == 0xF0)
        {
            passThrough.addEvent (data, size, t);
            continue;
        }

        const auto arrival = blockStart + t;
        const auto type = data[0] & 0xF0;
        const auto n = data[0] & 0x0F;
        const auto isNote = size >= 3 && (type == 0x90 || type == 0x80);
        // Data bytes above 127 are malformed; reading them as 127 keeps the note tables in bounds.
        const auto k = isNote ? juce::jmin ((int) data[1], 127) : 0;

        if (isNote && type == 0x90 && data[2] > 0)
        {
            const auto offset = synced ? quantiseOffset (t, grid, samplesPerBeat, ppq) : 0;
            noteOffset[(size_t) n][(size_t) k] = offset;
            const auto velocity = velocityFor (data[2]);
            const auto note = transposed (k);
            mappedNote[(size_t) n][(size_t) k] = note;

            const auto due = arrival + d + offset;
            noteOnDue[(size_t) n][(size_t) k] = due;
            auto message = juce::MidiMessage::noteOn (n + 1, note, (juce::uint8) velocity);
            schedule (due, message, blockStart, numSamples);
        }
        else if (isNote)
        {
            auto& mapped = mappedNote[(size_t) n][(size_t) k];
            const auto note = mapped != -1 ? mapped : transposed (k);
            auto due = arrival + d + noteOffset[(size_t) n][(size_t) k];
            if (mapped != -1) // after a shrinking delay, still not before its own note-on
                due = juce::jmax (due, noteOnDue[(size_t) n][(size_t) k]);
            mapped = -1;

            auto message = juce::MidiMessage::noteOff (n + 1, note, (juce::uint8) juce::jmin ((int) data[2], 127));
            schedule (due, message, blockStart, numSamples);
        }
        else
        {
            // Controllers keep their order across a shrinking delay (a pedal release never
            // overtakes its press).
            const auto due = juce::jmax (arrival + d, lastPlainDue);
            lastPlainDue = due;
            juce::MidiMessage message (data, size);
            schedule (due, message, blockStart, numSamples);
        }
    }

    midi.swapWith (passThrough);

    const auto blockEnd = blockStart + numSamples;
    while (queued > 0 && at (0).due < blockEnd)
    {
        auto& front = at (0);
        midi.addEvent (front.message, (int) juce::jmax ((std::int64_t) 0, front.due - blockStart));
        removeFront();
    }

    samplePosition = blockEnd;
}

void MidiTransform::forgetNotes() noexcept
{
    for (auto& channel : mappedNote)
        channel.fill (-1);
    for (auto& channel : noteOffset)
        channel.fill (0);
    for (auto& channel : noteOnDue)
        channel.fill (0);
    lastPlainDue = std::numeric_limits<std::int64_t>::min();
}

void MidiTransform::updateDelay (int division, double grid, double samplesPerBeat)
{
    const auto active = settings.quantiseStrength > 0.0f && division > 0;
    if (hasLast && active == lastActive && division == lastDivision)
        return;

    hasLast = true;
    lastActive = active;
    lastDivision = division;

    const auto samples = active ? std::ceil (grid * 0.5 * samplesPerBeat) : 0.0;
    delay.store ((std::int32_t) std::min (samples, (double) maxDelaySamples), std::memory_order_relaxed);
}

std::int64_t MidiTransform::quantiseOffset (int t, double grid, double samplesPerBeat, double ppq) const noexcept
{
    const auto beat = t / samplesPerBeat + ppq;
    const auto target = std::round (beat / grid) * grid; // halves away from zero
    const auto offset = (double) settings.quantiseStrength * (target - beat) * samplesPerBeat;
    if (! std::isfinite (offset)) // a host position too far out to place a grid line
        return 0;

    // Limited to the look-ahead, so no note leaves before it arrived.
    const auto d = (double) delaySamples();
    return std::llround (std::clamp (offset, -d, d));
}

int MidiTransform::velocityFor (int inputVelocity) noexcept
{
    auto x = (1.0f - settings.velocityCompression)
                 * ((float) inputVelocity * settings.velocityScale + (float) settings.velocityOffset - velocityCentre)
             + velocityCentre;

    if (settings.velocityHumanise > 0.0f)
        x += (2.0f * random.nextFloat() - 1.0f) * 20.0f * settings.velocityHumanise;

    const auto rounded = std::nearbyint (x); // halves to even in the default rounding mode
    return rounded >= 127.0f ? 127 : (rounded >= 1.0f ? (int) rounded : 1);
}

int MidiTransform::transposed (int note) const noexcept
{
    return (int) juce::jlimit<std::int64_t> (0, 127, (std::int64_t) note + settings.transposeSemitones);
}

void MidiTransform::schedule (std::int64_t due, juce::MidiMessage& message, std::int64_t blockStart, int numSamples)
{
    if (queued == queueCapacity)
    {
        // Full: the earliest event leaves now, in this block, so that nothing overtakes it.
        // Note-ons and their note-offs stay in order and no note is left hanging.
        const auto lastOffset = (std::int64_t) juce::jmax (0, numSamples - 1);
        const auto offsetOf = [&] (std::int64_t time) { return (int) juce::jlimit ((std::int64_t) 0, lastOffset, time - blockStart); };

        if (due < at (0).due)
        {
            passThrough.addEvent (message, offsetOf (due));
            return;
        }

        passThrough.addEvent (at (0).message, offsetOf (at (0).due));
        removeFront();
    }

    insert (due, message);
}

void MidiTransform::enqueue (std::int64_t due, const juce::MidiMessage& message)
{
    jassert (queued < queueCapacity);
    if (queued == queueCapacity)
        return;

    auto copy = message;
    insert (due, copy);
}

void MidiTransform::insert (std::int64_t due, juce::MidiMessage& message) noexcept
{
    // The message is swapped in, not copied; swaps never overwrite heap data, so nothing leaks.
    auto index = queued;
    at (index).due = due;
    std::swap (at (index).message, message);

    // Backward shift: events mostly arrive in time order, so this stops at once.
    while (index > 0 && at (index - 1).due > due)
    {
        std::swap (at (index - 1).due, at (index).due);
        std::swap (at (index - 1).message, at (index).message);
        --index;
    }

    ++queued;
}

void MidiTransform::removeFront() noexcept
{
    release (at (0).message);
    head = (head + 1) & (queueCapacity - 1);
    --queued;
}

} // namespace mxo
