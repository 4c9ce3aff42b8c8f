/*
 * Turns a JSON description of a track's MIDI into a checked MidiSpec, then renders that into timed
 * events before the run and hands them out block by block during it. Rendering fills one list of
 * events and one shared byte buffer through add, and finish then puts the list in playing order.
 * The block functions rely on that order, so a successful prepare must come before them. Playing
 * moves one read position forward only; prepare sets it back to the start.
 */
#include "MidiSource.h"

#include "SessionJson.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

namespace mxo::host
{

// Fills a local spec and copies it to out only once everything has been checked, so a failed read
// leaves the caller's spec as it was.
juce::String MidiSpec::fromVar (const juce::var& json, const juce::File& baseFolder, MidiSpec& out, const juce::String& path)
{
    using namespace sessionJson;
    if (json.getDynamicObject() == nullptr)
        return path + ": must be an object, not " + shown (json);

    MidiSpec spec;
    // A new MidiSpec starts at None; Pattern matches the "pattern" that stands in below for a
    // missing "type".
    spec.kind = Kind::Pattern;
    const auto types = { std::pair { "pattern", Kind::Pattern }, std::pair { "file", Kind::File } };
    if (const auto error = readChoice (json, path, "type", "MIDI \"type\"", types, spec.kind); error.isNotEmpty())
        return error;
    const auto type = json.getProperty ("type", "pattern").toString();
    if (const auto error = checkKeys (json, path, keysOf ("midi", type), spec.kind == Kind::File ? "a MIDI file" : "a pattern");
        error.isNotEmpty())
        return error;

    if (spec.kind == Kind::File)
    {
        juce::String file;
        if (const auto error = readText (json, path, "path", true, file); error.isNotEmpty())
            return error;
        spec.file = baseFolder.getChildFile (file);
        out = spec;
        return {};
    }

    if (json.hasProperty ("notes"))
    {
        const auto* notes = json["notes"].getArray();
        if (notes == nullptr || notes->isEmpty())
            return pathOf (path, "notes") + ": must be a non-empty list of note numbers 0 to 127, not " + shown (json["notes"]);
        // Drops the default note 60, which stays only when the key is absent.
        spec.notes.clear();
        for (int i = 0; i < notes->size(); ++i)
        {
            const auto& note = notes->getReference (i);
            const auto isNumber = note.isInt() || note.isInt64() || note.isDouble();
            // Anything but a number becomes -1, so the range test below refuses it too. The test
            // is written as "not within" so that NaN fails it; 60.5 passes the range but differs
            // from its floor, 60.
            const auto number = isNumber ? (double) note : -1.0;
            if (! (number >= 0.0 && number <= 127.0) || number != std::floor (number))
                return pathOf (path, "notes[" + juce::String (i) + "]") + ": must be a note number, a whole number 0 to 127, not "
                       + shown (note);
            spec.notes.push_back ((int) number);
        }
    }

    if (const auto error = readNumber (json, path, "stepBeats", [] (double v) { return v > 0.0 && v <= 64.0; }, "above 0 and at most 64",
                                       spec.stepBeats);
        error.isNotEmpty())
        return error;
    // The default gate follows the step just read: with a stepBeats of 0.125 the struct's own 0.25
    // would outlast the step, while half the step gives 0.0625.
    spec.gateBeats = spec.stepBeats / 2.0;
    const auto step = spec.stepBeats;
    if (const auto error = readNumber (json, path, "gateBeats", [step] (double v) { return v > 0.0 && v <= step; },
                                       "above 0 and at most stepBeats (" + juce::String (step) + ")", spec.gateBeats);
        error.isNotEmpty())
        return error;
    if (const auto error = readNumber (json, path, "startBeats", [] (double v) { return v >= 0.0 && v <= 1024.0; }, "0 to 1024",
                                       spec.startBeats);
        error.isNotEmpty())
        return error;
    if (const auto error = readInteger (json, path, "velocity", 1, 127, spec.velocity); error.isNotEmpty())
        return error;
    if (const auto error = readInteger (json, path, "channel", 1, 16, spec.channel); error.isNotEmpty())
        return error;

    out = spec;
    return {};
}

juce::String MidiSource::prepare (const MidiSpec& spec, double sampleRate, juce::int64 totalSamples, const juce::String& path)
{
    using sessionJson::pathOf;
    // Clears what an earlier call rendered, so one source can be prepared again for another
    // session.
    events.clear();
    bytes.clear();
    next = 0;

    if (spec.kind == MidiSpec::Kind::Pattern)
    {
        const auto samplesPerBeat = sampleRate / beatsPerSecond;
        const auto beats = (double) totalSamples / samplesPerBeat;
        // The number of starts that fit, worked out before anything is stored so that the limit
        // holds before memory is taken. Ten seconds at 120 beats a minute are 20 beats; from beat
        // 0 in steps of 0.5 that makes 40 notes.
        const auto notes = beats > spec.startBeats ? std::ceil ((beats - spec.startBeats) / spec.stepBeats) : 0.0;
        if (notes > (double) maxPatternNotes)
            return pathOf (path, "stepBeats") + ": the pattern would play " + juce::String ((juce::int64) notes)
                   + " notes over the session, more than the " + juce::String (maxPatternNotes) + " a pattern may play";
        // The loop takes k modulo the size of this list, so an empty one must not reach it;
        // fromVar refuses it, but a spec can also be filled by hand.
        if (spec.notes.empty())
            return pathOf (path, "notes") + ": must be a non-empty list of note numbers 0 to 127";

        // Two events a note, its start and its end, at three bytes each.
        events.reserve ((size_t) notes * 2);
        bytes.reserve ((size_t) notes * 6);
        // Ends at the first start on or past the session's end, which needs stepBeats above 0. At
        // 48000 Hz a beat is 24000 samples, so with a step of 0.5 note k starts at sample 12000 *
        // k.
        for (juce::int64 k = 0;; ++k)
        {
            // Each start from its own beat, not by adding steps up: no rounding drifts over the session.
            const auto beat = spec.startBeats + (double) k * spec.stepBeats;
            const auto on = (juce::int64) std::llround (beat * samplesPerBeat);
            if (on >= totalSamples)
                break;
            const auto note = spec.notes[(size_t) (k % (juce::int64) spec.notes.size())];
            add (on, juce::MidiMessage::noteOn (spec.channel, note, (juce::uint8) spec.velocity));
            // Nothing runs after the end: a note still held then gets no end.
            if (const auto off = (juce::int64) std::llround ((beat + spec.gateBeats) * samplesPerBeat); off < totalSamples)
                add (off, juce::MidiMessage::noteOff (spec.channel, note));
        }
    }
    else if (spec.kind == MidiSpec::Kind::File)
    {
        const auto where = pathOf (path, "path") + ": the MIDI file " + spec.file.getFullPathName();
        if (! spec.file.existsAsFile())
            return pathOf (path, "path") + ": no MIDI file at " + spec.file.getFullPathName();

        juce::FileInputStream stream (spec.file);
        juce::MidiFile midiFile;
        // The file's own note ends only: JUCE would otherwise end a note the file leaves held at its track's end.
        if (! stream.openedOk() || ! midiFile.readFrom (stream, false))
            return where + " does not read as a Standard MIDI File";
        // From here time stamps are seconds by the file's tempo map, which is what the
        // multiplication by the sample rate below expects: 1.5 s at 48000 Hz is sample 72000.
        midiFile.convertTimestampTicksToSeconds();

        // addSequence sorts as it merges, so the tracks come out in the one time order that finish
        // needs.
        juce::MidiMessageSequence merged;
        for (int t = 0; t < midiFile.getNumTracks(); ++t)
            merged.addSequence (*midiFile.getTrack (t), 0.0);

        bool anyNote = false;
        for (const auto* held : merged)
        {
            const auto& message = held->message;
            anyNote = anyNote || message.isNoteOn();
            // A buffer keeps an event's size in 16 bits; meta events are the file's, not MIDI.
            if (message.isMetaEvent() || message.getRawDataSize() > 0xffff)
                continue;
            const auto sample = (juce::int64) std::llround (message.getTimeStamp() * sampleRate);
            if (sample >= 0 && sample < totalSamples)
                add (sample, message);
        }
        if (! anyNote)
            return where + " holds no note";
    }

    finish();
    return {};
}

// Stores an offset rather than a pointer, since the byte buffer may move as it grows. The size is
// cut to 16 bits, so callers pass no longer message.
void MidiSource::add (juce::int64 sample, const juce::MidiMessage& message)
{
    Event event;
    event.sample = sample;
    event.offset = (juce::uint32) bytes.size();
    event.size = (juce::uint16) message.getRawDataSize();
    event.noteOn = message.isNoteOn();
    bytes.insert (bytes.end(), message.getRawData(), message.getRawData() + message.getRawDataSize());
    events.push_back (event);
}

void MidiSource::finish()
{
    // Events arrive in time order. At one sample a note's end goes before any start, so that a
    // note repeated at once starts again instead of being cut, unless it ends a note begun at that
    // same sample. Each end ends the oldest note of its channel and number still held.
    std::map<int, std::deque<juce::int64>> held;
    for (auto& event : events)
    {
        const auto* data = bytes.data() + event.offset;
        // Only three-byte messages can be note starts or ends; others keep order 1. A note-on with
        // velocity 0 has status 0x90 but noteOn false, so it counts as an end below.
        const auto status = event.size == 3 ? data[0] & 0xf0 : 0;
        if (status != 0x80 && status != 0x90)
            continue;
        // One key for channel and number: channel nibble 2 and note 60 give 2 * 128 + 60 = 316.
        auto& started = held[((data[0] & 0x0f) << 7) | (data[1] & 0x7f)];
        if (event.noteOn)
        {
            started.push_back (event.sample);
        }
        else if (! started.empty())
        {
            // With a note held from sample 0, an end and a new start both at 12000 get orders 0
            // and 1. A note that starts and ends at 12000 gets 1 and 2, so its end stays behind
            // its start.
            event.order = started.front() == event.sample ? 2 : 0;
            started.pop_front();
        }
        else
        {
            event.order = 0;
        }
    }

    // Stable, so events equal in sample and order keep the sequence they arrived in.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) {
        return a.sample != b.sample ? a.sample < b.sample : a.order < b.order;
    });
}

size_t MidiSource::bytesOfDensestBlock (int blockSize) const noexcept
{
    // What juce::MidiBuffer keeps of each event: its sample position, its size and its bytes.
    constexpr size_t perEvent = sizeof (juce::int32) + sizeof (juce::uint16);
    size_t densest = 0, block = 0;
    juce::int64 blockIndex = -1;
    for (const auto& event : events)
    {
        // The events are sorted, so those of one block lie together and one pass is enough. With
        // 512 samples a block, sample 1000 falls in block 1.
        if (const auto index = event.sample / juce::jmax (1, blockSize); index != blockIndex)
        {
            blockIndex = index;
            block = 0;
        }
        block += perEvent + event.size;
        densest = juce::jmax (densest, block);
    }
    return densest;
}

int MidiSource::nextBlock (juce::MidiBuffer& midi, juce::int64 start, int numSamples) noexcept
{
    // Passes over events before this block. The position never goes back, so a block asked for
    // twice gets nothing the second time.
    while (next < events.size() && events[next].sample < start)
        ++next;

    int notesOn = 0;
    for (; next < events.size() && events[next].sample < start + numSamples; ++next)
    {
        const auto& event = events[next];
        midi.addEvent (bytes.data() + event.offset, (int) event.size, (int) (event.sample - start));
        notesOn += event.noteOn ? 1 : 0;
    }
    return notesOn;
}

} // namespace mxo::host
