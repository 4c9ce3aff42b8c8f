/*
 * Holds one table of the keys a session file may contain and builds both the lists of permitted
 * keys and the help text from it, so a key added to the table shows up in both. The sessionJson
 * helpers check and read single values out of parsed JSON. Each of them returns an error text that
 * starts with the field's path, or an empty string on success. The read helpers write to their
 * output only when the value passes, so a default put there beforehand survives a missing key.
 */
#include "SessionJson.h"

#include <cmath>

namespace mxo::host
{

// Row order matters: keysOf() and describeSessionKeys() both list keys in the order they stand
// here. The ranges and defaults in the texts are wording only; readNumber() and readInteger() take
// their limits from their caller, so a changed limit has to be changed in both places.
const std::vector<SessionKey>& sessionKeys()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The third field lists the types a key applies to, and nullptr means every type
    // of that object.
    static const std::vector<SessionKey> keys {
        { "session", "sampleRate", nullptr, "Hz, 8000 to 384000 (default 48000)" },
        { "session", "blockSize", nullptr, "samples per block, 1 to 65536 (default 512)" },
        { "session", "seconds", nullptr, "the session's length, above 0 up to 3600 (default 5)" },
        { "session", "realTime", nullptr, "true paces the run like an audio device (default), false runs it as fast as possible" },
        { "session", "tracks", nullptr, "the tracks: a non-empty list of objects with the track keys" },

        { "track", "name", nullptr, "the track's name, unique in the session: it names the track in the report and in saved states" },
        { "track", "plugin", nullptr, "the VST3 bundle whose first plug-in the track loads" },
        { "track", "source", nullptr, "what feeds the track: an object with the source keys (default: a sine)" },
        { "track", "midi", nullptr, "what plays into the track's MIDI input: an object with the MIDI keys (default: nothing)" },
        { "track", "output", nullptr, "a WAV file (32-bit float) the track's output is written to" },
        { "track", "measureFromSeconds", nullptr, "levels are measured from here on, 0 up to the session's length (default 0)" },
        { "track", "parameters", nullptr, "set before the run: an object of parameter (as in a change) to value (as in a change)" },
        { "track", "changes", nullptr, "made during the run: a list of objects with the change keys" },
        { "track", "hostedPlugins", nullptr,
          "Brevant Fenlo and Brevant Fenlo Instrument only: up to 5 VST3 bundles whose first plug-ins the Fenlo hosts in its "
          "slots, in order, as a project in which they were loaded would (restored before \"parameters\" are set)" },
        { "track", "saveRestore", nullptr,
          "true saves the state after the run, restores it into a fresh instance and compares every parameter (default false)" },

        { "source", "type", nullptr, "\"sine\" (default), \"noise\", \"pulse\", \"silence\" or \"wav\"" },
        { "source", "frequency", "sine, pulse",
          "Hz of the sine (default 1000), pulses per second (default 2); above 0 up to half the sample rate" },
        { "source", "levelDb", "sine, noise, pulse", "peak level in dBFS, -200 to 24 (default -12)" },
        { "source", "path", "wav", "the WAV file: PCM or float, 1 to 64 channels (a mono file feeds every input)" },
        { "source", "afterEnd", "wav", "what follows the file's end: \"loop\" (default), \"silence\", or \"stop\" (the track stops)" },
        { "source", "resample", "wav",
          "true plays a file at another sample rate than the session's resampled; false (default) refuses such a file" },

        { "midi", "type", nullptr, "\"pattern\" (default) or \"file\"" },
        { "midi", "notes", "pattern", "note numbers 0 to 127, played one after the other and round again (default [60])" },
        { "midi", "stepBeats", "pattern", "beats (quarter notes at 120 BPM) from one note's start to the next, above 0 up to 64 (default 0.5)" },
        { "midi", "gateBeats", "pattern", "beats each note is held, above 0 up to stepBeats (default half of stepBeats)" },
        { "midi", "startBeats", "pattern", "where the first note starts, 0 to 1024 beats (default 0)" },
        { "midi", "velocity", "pattern", "1 to 127 (default 100)" },
        { "midi", "channel", "pattern", "1 to 16 (default 1)" },
        { "midi", "path", "file", "a Standard MIDI File, every track merged and timed by its tempo map, played once from the start" },

        { "change", "atSeconds", nullptr, "when: from 0 (default) to before the session's end" },
        { "change", "parameter", nullptr, "the parameter's id (\"trim\"), the number its VST3 wrapper publishes, or its name (\"Trim\")" },
        { "change", "value", nullptr, "a text the parameter reads (\"6\" for +6 dB, \"Bell\") or a normalised number 0 to 1" },
    };
    return keys;
}

// An empty type returns the object's keys for all types. With "source" and "sine" the result is
// type, frequency and levelDb; with "wav" it is type, path, afterEnd and resample. A type that no
// row names still gets the rows without a type list, here just "type".
juce::StringArray keysOf (const juce::String& object, const juce::String& type)
{
    juce::StringArray names;
    // The type list is split at commas and spaces and compared as whole words, case included. The
    // split also yields empty entries between a comma and its space, but they can't match because
    // an empty type is accepted before the list is looked at.
    for (const auto& key : sessionKeys())
        if (object == key.object
            && (type.isEmpty() || key.appliesTo == nullptr || juce::StringArray::fromTokens (key.appliesTo, ", ", {}).contains (type)))
            names.add (key.name);
    return names;
}

juce::String describeSessionKeys()
{
    // Sets the order of the sections. The first text must equal the object name used in the table,
    // as rows whose object isn't listed here are left out of the help.
    const std::pair<const char*, const char*> objects[] = {
        { "session", "A session file is a JSON object with these keys (relative paths are taken from its folder):" },
        { "track", "Each track:" },
        { "source", "A track's source (each key only for the types named):" },
        { "midi", "A track's MIDI (each key only for the type named):" },
        { "change", "A change in \"changes\" (\"parameters\" take the same parameter and value):" },
    };

    juce::String text;
    for (const auto& [object, heading] : objects)
    {
        text << heading << "\n";
        // Walks the whole table once per section. Names are padded to 20 characters to line up the
        // texts; a longer name would not be cut but would push its text to the right.
        for (const auto& key : sessionKeys())
            if (juce::String (key.object) == object)
                text << "  " << juce::String (key.name).paddedRight (' ', 20)
                     << (key.appliesTo != nullptr ? juce::String ("(") + key.appliesTo + ") " : juce::String()) << key.text << "\n";
    }
    return text;
}

namespace sessionJson
{
    // An empty path stands for the top level, so "seconds" stays as it is, while
    // "tracks[0].source" and "frequency" give "tracks[0].source.frequency".
    juce::String pathOf (const juce::String& path, const juce::String& key)
    {
        return path.isEmpty() ? key : path + "." + key;
    }

    // Written on one line and cut to 80 characters, so a large list or object given by mistake
    // can't swamp the error text.
    juce::String shown (const juce::var& value)
    {
        return juce::JSON::toString (value, true).substring (0, 80);
    }

    // Reports the first unknown key only. A value that isn't an object passes with no error, so
    // the caller has to check for that itself.
    juce::String checkKeys (const juce::var& object, const juce::String& path, const juce::StringArray& known,
                            const juce::String& what)
    {
        if (auto* o = object.getDynamicObject())
            for (const auto& p : o->getProperties())
                if (! known.contains (p.name.toString()))
                    return pathOf (path, p.name.toString()) + ": unknown key (" + what + " has "
                           + (known.isEmpty() ? juce::String ("none") : known.joinIntoString (", ")) + ")";
        return {};
    }

    juce::String readNumber (const juce::var& object, const juce::String& path, const char* key,
                             const std::function<bool (double)>& inRange, const juce::String& range, double& out)
    {
        if (! object.hasProperty (key))
            return {};
        const auto& value = object[key];
        // Tested by type because a var would convert silently: true would become 1 and the text
        // "5" would become 5.
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return pathOf (path, key) + ": must be a number, not " + shown (value);
        const auto number = (double) value;
        // The finite test comes first since a range such as "above 0" would let infinity through.
        if (! std::isfinite (number) || ! inRange (number))
            return pathOf (path, key) + ": must be " + range + ", not " + shown (value);
        out = number;
        return {};
    }

    // Accepts 512.0 as 512 but refuses 512.5, even though it lies within 1 to 65536.
    juce::String readInteger (const juce::var& object, const juce::String& path, const char* key, int min, int max, int& out)
    {
        // Starts from the current value so that a missing key, which readNumber() leaves alone,
        // hands the same value back at the end.
        double number = out;
        const auto range = juce::String (min) + " to " + juce::String (max);
        if (const auto error = readNumber (object, path, key, [&] (double v) { return v >= min && v <= max; }, range, number);
            error.isNotEmpty())
            return error;
        if (number != std::floor (number))
            return pathOf (path, key) + ": must be a whole number, not " + shown (object[key]);
        // The range check above has already kept the number between two ints, so this cast can't
        // overflow.
        out = (int) number;
        return {};
    }

    juce::String readBool (const juce::var& object, const juce::String& path, const char* key, bool& out)
    {
        if (! object.hasProperty (key))
            return {};
        // Numbers and texts are refused, so neither 1 nor "true" counts as true.
        if (! object[key].isBool())
            return pathOf (path, key) + ": must be true or false, not " + shown (object[key]);
        out = (bool) object[key];
        return {};
    }

    // Only a missing key depends on "required". A key that is present with an empty text is an
    // error even when it is optional.
    juce::String readText (const juce::var& object, const juce::String& path, const char* key, bool required, juce::String& out)
    {
        if (! object.hasProperty (key))
            return required ? pathOf (path, key) + ": missing" : juce::String();
        const auto& value = object[key];
        if (! value.isString() || value.toString().isEmpty())
            return pathOf (path, key) + ": must be a non-empty text, not " + shown (value);
        out = value.toString();
        return {};
    }
} // namespace sessionJson

} // namespace mxo::host
