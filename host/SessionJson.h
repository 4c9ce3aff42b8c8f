#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace mxo::host
{

/** Every key a session file may hold, with what it means: what the readers accept and what
    `mixora-host --help` prints, from one table. */
struct SessionKey
{
    const char* object;    // "session", "track", "source", "midi" or "change"
    const char* name;
    const char* appliesTo; // source and MIDI keys: the types that read it; nullptr: every one
    const char* text;
};

const std::vector<SessionKey>& sessionKeys();

/** The keys of one kind of object; of a source or a MIDI object, those its type reads (every key
    of the kind for an empty type). */
juce::StringArray keysOf (const juce::String& object, const juce::String& type = {});

/** Every key with its few words, for --help. */
juce::String describeSessionKeys();

/** Reads a session file's values, each error naming the field at fault by its path, such as
    "tracks[2].changes[0].atSeconds: ...". A key that is missing leaves out as it is. */
namespace sessionJson
{
    /** "path.key", or the key alone at the top. */
    juce::String pathOf (const juce::String& path, const juce::String& key);

    /** A value as the file writes it, for an error. */
    juce::String shown (const juce::var& value);

    /** The first key of the object that is not one of known, as an error; what names the kind of
        object ("a track"). */
    juce::String checkKeys (const juce::var& object, const juce::String& path, const juce::StringArray& known,
                            const juce::String& what);

    /** A number, within what inRange accepts (described by range, e.g. "8000 to 384000"). */
    juce::String readNumber (const juce::var& object, const juce::String& path, const char* key,
                             const std::function<bool (double)>& inRange, const juce::String& range, double& out);

    /** A whole number from min to max. */
    juce::String readInteger (const juce::var& object, const juce::String& path, const char* key, int min, int max, int& out);

    juce::String readBool (const juce::var& object, const juce::String& path, const char* key, bool& out);

    /** A non-empty text; a missing one is an error when required. */
    juce::String readText (const juce::var& object, const juce::String& path, const char* key, bool required, juce::String& out);

    /** One of a few texts, each standing for a value; a missing key leaves out as it is. What
        names the field in the error ("source \"afterEnd\""). */
    template <typename Value>
    juce::String readChoice (const juce::var& object, const juce::String& path, const char* key, const juce::String& what,
                             std::initializer_list<std::pair<const char*, Value>> choices, Value& out)
    {
        if (! object.hasProperty (key))
            return {};

        const auto& value = object[key];
        juce::StringArray names;
        for (const auto& [name, choice] : choices)
        {
            if (value.isString() && value.toString() == name)
            {
                out = choice;
                return {};
            }
            names.add ("\"" + juce::String (name) + "\"");
        }
        const auto listed = names.size() > 1 ? names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1]
                                             : names.joinIntoString ({});
        return pathOf (path, key) + ": " + what + " must be " + listed + ", not " + shown (value);
    }
} // namespace sessionJson

} // namespace mxo::host
