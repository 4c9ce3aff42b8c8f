#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace mxo::host
{

/** What plays into one track's MIDI input: nothing, a pattern of notes that repeats for the whole
    session, or a Standard MIDI File played once from the session's start. */
struct MidiSpec
{
    enum class Kind
    {
        None,
        Pattern,
        File
    };

    Kind kind = Kind::None;
    std::vector<int> notes { 60 }; // played one after the other and round again
    double stepBeats = 0.5;        // quarter-note beats from one note's start to the next
    double gateBeats = 0.25;       // how long each note is held, at most stepBeats
    double startBeats = 0.0;       // where the first note starts
    int velocity = 100;            // 1 to 127
    int channel = 1;               // 1 to 16
    juce::File file;               // a Standard MIDI File

    /** Reads {"type": "pattern"|"file", "notes": [0..127, ...], "stepBeats", "gateBeats",
        "startBeats", "velocity", "channel", "path"}, each key only for the type it applies to;
        a relative path is taken from baseFolder. Returns an error text naming the key at fault
        after path (e.g. "tracks[1].midi.notes[2]: ..."), empty on success. */
    static juce::String fromVar (const juce::var& json, const juce::File& baseFolder, MidiSpec& out,
                                 const juce::String& path = "midi");
};

/** One track's MIDI, rendered before the run into the session's events in the order they are
    played; nextBlock hands them out block by block on the audio thread without allocating. */
class MidiSource
{
public:
    /** The play head's tempo: 120 quarter notes a minute. */
    static constexpr double beatsPerSecond = 2.0;

    /** A pattern may play this many notes over a session at most: its events are kept in memory. */
    static constexpr juce::int64 maxPatternNotes = 1000000;

    /** Message thread. Renders every event within the session's first totalSamples: a pattern's
        notes, each ended unless the session ends first, or the file's events (every track merged,
        timed by its tempo map, meta events left out). At one sample a note's end comes before
        the next note's start. Fails (an error text naming the key after path) for a file that
        does not read or holds no note, and a pattern of more than maxPatternNotes. */
    juce::String prepare (const MidiSpec& spec, double sampleRate, juce::int64 totalSamples, const juce::String& path = "midi");

    /** The bytes a juce::MidiBuffer needs to hold the events of the densest block of blockSize
        samples, the blocks counted from the session's start. */
    size_t bytesOfDensestBlock (int blockSize) const noexcept;

    /** Audio thread: adds the events of the session's samples start to start + numSamples to midi,
        at their offsets within the block, and returns how many note-ons it added. Blocks come in
        order; allocates nothing when midi has room for them. */
    int nextBlock (juce::MidiBuffer& midi, juce::int64 start, int numSamples) noexcept;

private:
    struct Event
    {
        juce::int64 sample = 0;
        juce::uint32 offset = 0; // into bytes
        juce::uint16 size = 0;
        juce::uint8 order = 1;   // within a sample: 0 a note's end, 1 a start or another event, 2 the end of a note begun there
        bool noteOn = false;
    };

    void add (juce::int64 sample, const juce::MidiMessage& message);
    void finish();

    std::vector<Event> events;
    std::vector<juce::uint8> bytes;
    size_t next = 0;
};

} // namespace mxo::host
