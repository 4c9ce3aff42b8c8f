/*
 * Reads a session of tracks from JSON, runs their plug-ins together and reports what was measured
 * as JSON again. Session::load and fromVar first check all that can be checked without a plug-in;
 * runSession then loads and sets up each instance, restores saved states, runs, saves states and
 * builds the report. Instances, setups, results and restore outcomes share the index of the
 * session's tracks. Errors travel back as texts, empty on success, with the path of the key at
 * fault put in front where there is one.
 */
#include "Session.h"

#include "FenloSlots.h"

#include "SessionJson.h"
#include "ThreadAllocationCounter.h"

#include <mxo_core/support/Json.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>

namespace mxo::host
{
namespace
{
    using namespace sessionJson;

    // A change's or an initial parameter's value: a text the parameter reads, or 0 to 1.
    juce::String readValue (const juce::var& value, const juce::String& path, ParameterChange& change)
    {
        // The JSON type decides which member is filled: "0.5" in quotes is a text for the
        // parameter to read, a bare 0.5 is the normalised value. An empty text matches neither
        // branch and is refused.
        if (value.isString() && value.toString().isNotEmpty())
            change.text = value.toString();
        else if ((value.isInt() || value.isInt64() || value.isDouble()) && (double) value >= 0.0 && (double) value <= 1.0)
            change.normalised = (float) (double) value;
        else
            return path + ": must be a text the parameter reads or a normalised number 0 to 1, not " + shown (value);
        return {};
    }

    juce::String readChange (const juce::var& json, const juce::String& path, const RunOptions& options, ParameterChange& out)
    {
        if (json.getDynamicObject() == nullptr)
            return path + ": must be an object, not " + shown (json);
        if (const auto error = checkKeys (json, path, keysOf ("change"), "a change"); error.isNotEmpty())
            return error;

        ParameterChange change;
        // The end itself is left out, as a change there would come after the last sample: in a 10
        // s session 9.999 is taken and 10 is not. The session's length must therefore be known
        // before its tracks are read.
        const auto withinRun = [&options] (double v) { return v >= 0.0 && v < options.seconds; };
        if (const auto error = readNumber (json, path, "atSeconds", withinRun,
                                           "from 0 to before the session's end at " + juce::String (options.seconds) + " s",
                                           change.atSeconds);
            error.isNotEmpty())
            return error;
        if (const auto error = readText (json, path, "parameter", true, change.parameter); error.isNotEmpty())
            return error;
        // Told apart from a wrong value, so that the error can say the key is missing.
        if (! json.hasProperty ("value"))
            return pathOf (path, "value") + ": missing";
        if (const auto error = readValue (json["value"], pathOf (path, "value"), change); error.isNotEmpty())
            return error;

        out = change;
        return {};
    }

    // What the track's source reads, checked against the session: a sine or pulse below the
    // Nyquist frequency, a WAV file that is usable at the session's rate.
    juce::String readSource (const juce::var& json, const juce::File& base, const RunOptions& options, const juce::String& path,
                             SignalSpec& out)
    {
        SignalSpec spec;
        if (const auto error = SignalSpec::fromVar (json, base, spec, path); error.isNotEmpty())
            return error;
        // The limit itself is allowed: at 48000 Hz a frequency of 24000 passes. Other kinds of
        // source do not have this test applied.
        if ((spec.kind == SignalSpec::Kind::Sine || spec.kind == SignalSpec::Kind::Pulse) && spec.frequencyHz > options.sampleRate / 2.0)
            return pathOf (path, "frequency") + ": must be at most half the sample rate (" + juce::String (options.sampleRate / 2.0)
                   + " Hz), not " + juce::String (spec.frequencyHz);
        if (spec.kind == SignalSpec::Kind::WavFile)
            if (const auto error = SignalSource::check (spec, options.sampleRate); error.isNotEmpty())
                return pathOf (path, "path") + ": " + error;
        out = spec;
        return {};
    }

    // What the track's MIDI reads, rendered once to find a file that does not read or holds no
    // note, or a pattern too long to keep, before anything is loaded.
    juce::String readMidi (const juce::var& json, const juce::File& base, const RunOptions& options, const juce::String& path,
                           MidiSpec& out)
    {
        MidiSpec spec;
        if (const auto error = MidiSpec::fromVar (json, base, spec, path); error.isNotEmpty())
            return error;
        // The rendered events go away with the probe; only the spec is kept.
        MidiSource probe;
        if (const auto error = probe.prepare (spec, options.sampleRate, (juce::int64) std::llround (options.seconds * options.sampleRate), path);
            error.isNotEmpty())
            return error;
        out = spec;
        return {};
    }

    // Reads one track against options that are already complete, since its times and frequencies
    // are judged by the session's length and sample rate. The first error ends the reading, and
    // out is written only when the whole track is good.
    juce::String readTrack (const juce::var& json, const juce::File& base, const RunOptions& options, const juce::String& path,
                            SessionTrack& out)
    {
        if (json.getDynamicObject() == nullptr)
            return path + ": must be an object, not " + shown (json);
        if (const auto error = checkKeys (json, path, keysOf ("track"), "a track"); error.isNotEmpty())
            return error;

        SessionTrack track;
        juce::String plugin, output;
        if (const auto error = readText (json, path, "name", true, track.name); error.isNotEmpty())
            return error;
        if (const auto error = readText (json, path, "plugin", true, plugin); error.isNotEmpty())
            return error;
        // Resolved against the base folder but not looked for here; loadPlugin reports a bundle
        // that does not exist.
        track.plugin = base.getChildFile (plugin);

        if (json.hasProperty ("source"))
            if (const auto error = readSource (json["source"], base, options, pathOf (path, "source"), track.source); error.isNotEmpty())
                return error;

        if (json.hasProperty ("midi"))
            if (const auto error = readMidi (json["midi"], base, options, pathOf (path, "midi"), track.midi); error.isNotEmpty())
                return error;

        if (const auto error = readText (json, path, "output", false, output); error.isNotEmpty())
            return error;
        // Without this test an empty text would resolve to the base folder itself instead of
        // leaving the track without an output file.
        if (output.isNotEmpty())
            track.output = base.getChildFile (output);

        // Measuring has to start before the session ends, or no sample would be left to measure.
        const auto withinRun = [&options] (double v) { return v >= 0.0 && v < options.seconds; };
        if (const auto error = readNumber (json, path, "measureFromSeconds", withinRun,
                                           "from 0 to before the session's end at " + juce::String (options.seconds) + " s",
                                           track.measureFromSeconds);
            error.isNotEmpty())
            return error;
        if (const auto error = readBool (json, path, "saveRestore", track.saveRestore); error.isNotEmpty())
            return error;

        if (json.hasProperty ("hostedPlugins"))
        {
            const auto* bundles = json["hostedPlugins"].getArray();
            // The same number as the slots fenloStateWithSlots fills, so a list that is too long
            // fails here before any plug-in is loaded. An empty list is fine and later counts as
            // no hosted plug-ins.
            if (bundles == nullptr || bundles->size() > 5)
                return pathOf (path, "hostedPlugins") + ": must be a list of up to 5 VST3 bundles, not " + shown (json["hostedPlugins"]);
            for (int i = 0; i < bundles->size(); ++i)
            {
                const auto& bundle = bundles->getReference (i);
                const auto where = pathOf (path, "hostedPlugins[" + juce::String (i) + "]");
                if (! bundle.isString() || bundle.toString().isEmpty())
                    return where + ": must be the path of a VST3 bundle, not " + shown (bundle);
                // Like "plugin", found when the track is loaded: a session names bundles of a build.
                track.hostedPlugins.add (base.getChildFile (bundle.toString()));
            }
        }

        if (json.hasProperty ("parameters"))
        {
            auto* parameters = json["parameters"].getDynamicObject();
            if (parameters == nullptr)
                return pathOf (path, "parameters") + ": must be an object of parameter to value, not " + shown (json["parameters"]);
            // Each key names the parameter and its value is read as a change's is; atSeconds keeps
            // its default. runSession applies the entries in the order of this list.
            for (const auto& p : parameters->getProperties())
            {
                ParameterChange change;
                change.parameter = p.name.toString();
                if (const auto error = readValue (p.value, pathOf (path, "parameters." + change.parameter), change); error.isNotEmpty())
                    return error;
                track.initialParameters.push_back (change);
            }
        }

        if (json.hasProperty ("changes"))
        {
            const auto* changes = json["changes"].getArray();
            if (changes == nullptr)
                return pathOf (path, "changes") + ": must be a list of changes, not " + shown (json["changes"]);
            for (int i = 0; i < changes->size(); ++i)
            {
                ParameterChange change;
                if (const auto error = readChange (changes->getReference (i), pathOf (path, "changes[" + juce::String (i) + "]"), options, change);
                    error.isNotEmpty())
                    return error;
                track.changes.push_back (change);
            }
        }

        out = track;
        return {};
    }

    juce::var number (double value)
    {
        // Rounds to three decimals, so -12.34567 becomes -12.346. JSON has no number for infinity,
        // so the minus infinity decibels of silence are written as -200.
        return std::isfinite (value) ? juce::var (std::round (value * 1000.0) / 1000.0) : juce::var (-200.0);
    }


    // Times to the microsecond: a short run's CPU time is a few milliseconds.
    juce::var roundedSeconds (double value)
    {
        // 0.00123456 s becomes 0.001235; three decimals would leave only 0.001 of it.
        return std::isfinite (value) ? juce::var (std::round (value * 1.0e6) / 1.0e6) : juce::var (0.0);
    }

    juce::var timingOf (const RunTiming& timing)
    {
        // Both objects are counted by reference and belong to the juce::var that wraps them, so
        // each must end up in one: threads as a property of o, and o as the result.
        auto* threads = new juce::DynamicObject();
        for (const auto& [name, cpu] : timing.threadCpuSeconds)
            threads->setProperty (name, roundedSeconds (cpu));
        auto* o = new juce::DynamicObject();
        o->setProperty ("audioSeconds", roundedSeconds (timing.audioSeconds));
        o->setProperty ("wallSeconds", roundedSeconds (timing.wallSeconds));
        o->setProperty ("cpuSeconds", roundedSeconds (timing.cpuSeconds));
        o->setProperty ("audioThreadCpuSeconds", roundedSeconds (timing.audioThreadCpuSeconds));
        o->setProperty ("messageThreadCpuSeconds", roundedSeconds (timing.messageThreadCpuSeconds));
        o->setProperty ("threadCpuSeconds", juce::var (threads));
        return juce::var (o);
    }

    // Keeps only the length of what a plug-in writes, so that writing to it allocates nothing.
    class DiscardingStream final : public Steinberg::IBStream
    {
    public:
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID askedFor, void** object) override
        {
            // Answers to the stream interface and its base, both with this same object; any other
            // id gets a null pointer along with the error.
            if (Steinberg::FUnknownPrivate::iidEqual (askedFor, Steinberg::FUnknown::iid)
                || Steinberg::FUnknownPrivate::iidEqual (askedFor, Steinberg::IBStream::iid))
            {
                *object = this;
                return Steinberg::kResultOk;
            }
            *object = nullptr;
            return Steinberg::kNoInterface;
        }

        // Lives on the caller's stack: counting references would change nothing.
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::tresult PLUGIN_API read (void*, Steinberg::int32, Steinberg::int32* numBytesRead) override
        {
            // Nothing written is kept, so there is nothing to give back: the count is zero and the
            // result says so.
            if (numBytesRead != nullptr)
                *numBytesRead = 0;
            return Steinberg::kResultFalse;
        }

        Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return Steinberg::kInvalidArgument;
            // Moves on as a real stream would, while length holds the furthest point written. With
            // 100 bytes written, a seek to 20 and a write of 30 leave the position at 50 and the
            // length at 100.
            position += numBytes;
            length = juce::jmax (length, position);
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset, Steinberg::int32 mode, Steinberg::int64* result) override
        {
            // A mode that is neither set nor current counts from the end: at a length of 100, an
            // offset of -10 leads to 90. Going past the end is allowed and changes length only
            // with the next write.
            const auto from = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : length;
            if (from + offset < 0)
                return Steinberg::kInvalidArgument;
            position = from + offset;
            if (result != nullptr)
                *result = position;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API tell (Steinberg::int64* result) override
        {
            if (result == nullptr)
                return Steinberg::kInvalidArgument;
            *result = position;
            return Steinberg::kResultOk;
        }

    private:
        Steinberg::int64 position = 0, length = 0;
    };

    // A count of zero from the audio thread means something only if the counter sees what the
    // bundle allocates: saving its state through its VST3 component allocates inside the bundle
    // and nowhere else (the stream allocates nothing).
    juce::String checkCounterSeesBundle (juce::AudioPluginInstance& instance, const juce::File& bundle)
    {
        // The visitor's VST3 method is called for VST3 instances alone, so for other formats the
        // pointer stays null and the check below can tell.
        struct ComponentFinder final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } finder;
        instance.getExtensions (finder);
        if (finder.component == nullptr)
            return "cannot count the allocations of " + bundle.getFullPathName() + ": not a VST3 plug-in";

        DiscardingStream stream;
        // Only getState stands between start and stop, so that no allocation by the host itself
        // can be taken for one of the bundle's.
        ThreadAllocationCounter::start();
        const auto saved = finder.component->getState (&stream);
        const auto seen = ThreadAllocationCounter::stop();
        // A failed save is refused as well: it may have stopped before allocating, and a count
        // taken from it would prove nothing either way.
        if (saved != Steinberg::kResultOk || seen == 0)
            return "the allocation counter does not see the allocations made inside " + bundle.getFullPathName();
        return {};
    }

    // Saves the instance's state, restores it into a fresh one and compares every parameter.
    juce::var saveAndRestore (juce::AudioPluginFormatManager& formats, const SessionTrack& track,
                              const RunOptions& options, juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);

        std::unique_ptr<juce::AudioPluginInstance> fresh;
        // Loaded with the same options as the first instance. A failure to load counts as a state
        // that was not restored, not as an error of the session.
        if (loadPlugin (formats, track.plugin, options, fresh).isNotEmpty())
            return false;

        fresh->setStateInformation (state.getData(), (int) state.getSize());
        const auto& before = instance.getParameters();
        const auto& after = fresh->getParameters();
        // An empty state is a failure even if both instances agree, since nothing was carried
        // over. Equal counts are needed before the loop reads both lists by one index.
        if (state.isEmpty() || before.size() != after.size())
            return false;

        // Compares normalised values with room for rounding: 0.5 against 0.5000005 passes, 0.5
        // against 0.50001 does not.
        for (int i = 0; i < before.size(); ++i)
            if (std::abs (before[i]->getValue() - after[i]->getValue()) > 1.0e-6f)
                return false;

        return true;
    }
    // The saved states of a session: {"tracks": [{"name": ..., "state": base64}, ...]}.
    juce::String saveStates (const juce::File& file, const Session& session,
                             const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances)
    {
        juce::Array<juce::var> saved;
        // Instance i belongs to track i, and the track's name is what restoreStates later looks
        // the state up by.
        for (size_t i = 0; i < instances.size(); ++i)
        {
            juce::MemoryBlock state;
            instances[i]->getStateInformation (state);
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", session.tracks[i].name);
            o->setProperty ("state", state.toBase64Encoding());
            saved.add (juce::var (o));
        }
        auto* top = new juce::DynamicObject();
        top->setProperty ("tracks", saved);
        if (! file.replaceWithText (juce::JSON::toString (juce::var (top))))
            return "cannot write the saved states to " + file.getFullPathName();
        return {};
    }

    // A state as MemoryBlock::toBase64Encoding writes it, "<bytes>.<characters>": JUCE's reader
    // skips what it does not know and takes the byte count as given (allocating it), so the text
    // is checked to be exactly that first.
    bool readBase64 (const juce::String& text, juce::MemoryBlock& out)
    {
        // The dot after the byte count is also a character of the alphabet, so the text is split
        // at the first one and later dots count as data.
        const auto bytes = text.upToFirstOccurrenceOf (".", false, false);
        const auto characters = text.fromFirstOccurrenceOf (".", false, false);
        // Ten digits at most keep the count, and its product with 8 below, well within 64 bits.
        if (! text.containsChar ('.') || bytes.isEmpty() || bytes.length() > 10 || ! bytes.containsOnly ("0123456789"))
            return false;
        const auto size = bytes.getLargeIntValue();
        // Each character holds six bits, rounded up and without padding: 3 bytes are 24 bits, (24
        // + 5) / 6 = 4 characters; 1 byte gives 13 / 6 = 2. This ties the stated count to the real
        // length of the text before the decoder allocates by it.
        return (juce::int64) characters.length() == (size * 8 + 5) / 6
               && characters.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+")
               && out.fromBase64Encoding (text);
    }

    // The saved states of a states file, by track name, in the file's order.
    juce::String readStates (const juce::File& file, std::vector<std::pair<juce::String, juce::MemoryBlock>>& out)
    {
        if (! file.existsAsFile())
            return "no states file at " + file.getFullPathName();
        const auto where = "the states file " + file.getFullPathName();
        juce::String parseError;
        const auto parsed = json::parse (file.loadFileAsString(), parseError);
        if (! parsed.has_value())
            return where + " is not JSON: " + parseError;
        if (parsed->getDynamicObject() == nullptr)
            return where + " is not an object with \"tracks\"";
        if (const auto error = checkKeys (*parsed, {}, { "tracks" }, "a states file"); error.isNotEmpty())
            return where + ": " + error;
        const auto* entries = (*parsed)["tracks"].getArray();
        if (entries == nullptr)
            return where + ": tracks: must be a list of {\"name\", \"state\"}, not " + shown ((*parsed)["tracks"]);

        // Collected here and moved to out at the end, so an error in a later entry does not leave
        // the caller with half the file.
        std::vector<std::pair<juce::String, juce::MemoryBlock>> states;
        for (int i = 0; i < entries->size(); ++i)
        {
            const auto& entry = entries->getReference (i);
            const auto path = "tracks[" + juce::String (i) + "]";
            juce::String name, text;
            if (entry.getDynamicObject() == nullptr)
                return where + ": " + path + ": must be an object, not " + shown (entry);
            if (const auto error = checkKeys (entry, path, { "name", "state" }, "a saved state"); error.isNotEmpty())
                return where + ": " + error;
            if (const auto error = readText (entry, path, "name", true, name); error.isNotEmpty())
                return where + ": " + error;
            // A missing "state" reads as an empty juce::var, which is no string either, so this
            // one test covers both cases.
            if (! entry["state"].isString())
                return where + ": " + path + ".state: must be a text, not " + shown (entry["state"]);
            juce::MemoryBlock state;
            if (! readBase64 (entry["state"].toString(), state))
                return where + ": " + path + ".state: not base64 as --save-states writes it";
            // Names have to be unique, because restoreStates applies each entry that matches a
            // track and a second one would replace the first.
            for (const auto& [other, _] : states)
                if (other == name)
                    return where + ": " + path + ".name: a second state for track \"" + name + "\"";
            states.emplace_back (name, state);
        }
        out = std::move (states);
        return {};
    }

    // What became of one track's saved state; each track starts at noEntry and leaves it only when
    // an entry of its name is found.
    enum class Restored
    {
        yes,
        noEntry,
        refused
    };

    // A plug-in cannot say through the hosting API that it refused a state, so what it saves
    // tells: a state it took shows in what it saves next, unless the state was what it had.
    Restored restoreState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
    {
        // Must be taken before the new state is set, as it is the only thing the result can be
        // compared with.
        juce::MemoryBlock before, after;
        instance.getStateInformation (before);
        instance.setStateInformation (state.getData(), (int) state.getSize());
        instance.getStateInformation (after);
        // Three cases: what it saves has changed, so the state was taken; nothing changed but the
        // state equals what it had, which counts as taken; nothing changed although the state was
        // different, so it was refused.
        return after != before || state == before ? Restored::yes : Restored::refused;
    }

    // Gives each track its saved state; notes name the tracks that got none, and the entries that
    // matched no track. Fails when the file is not a states file, or no track got its state.
    juce::String restoreStates (const juce::File& file, const Session& session,
                                const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances,
                                std::vector<Restored>& outcomes, juce::StringArray& notes)
    {
        std::vector<std::pair<juce::String, juce::MemoryBlock>> states;
        if (const auto error = readStates (file, states); error.isNotEmpty())
            return error;

        // One outcome a track from the start, in the order of the tracks, so runSession can read
        // it by the same index.
        outcomes.assign (instances.size(), Restored::noEntry);
        juce::StringArray missed;
        for (size_t i = 0; i < instances.size(); ++i)
        {
            const auto& name = session.tracks[i].name;
            // Names are unique in the session and in the states file, so at most one entry fits a
            // track.
            for (const auto& [entry, state] : states)
                if (entry == name)
                    outcomes[i] = restoreState (*instances[i], state);
            if (outcomes[i] == Restored::noEntry)
                missed.add ("track \"" + name + "\" got no state: the states file has none for it");
            else if (outcomes[i] == Restored::refused)
                missed.add ("track \"" + name + "\" got no state: " + instances[i]->getName() + " did not take its saved state");
        }

        // One restored track is enough to go on. With one track restored and another refused the
        // run continues and the refusal becomes a note; with none restored, the same texts explain
        // the error.
        if (std::find (outcomes.begin(), outcomes.end(), Restored::yes) == outcomes.end())
            return "nothing was restored from " + file.getFullPathName() + ": " + missed.joinIntoString ("; ");
        notes.addArray (missed);
        // The other direction: entries whose track is not in the session. The name is captured
        // under a new name because a C++17 lambda cannot capture a structured binding directly.
        for (const auto& [entry, _] : states)
            if (std::none_of (session.tracks.begin(), session.tracks.end(), [&name = entry] (const auto& t) { return t.name == name; }))
                notes.add ("the states file's state for \"" + entry + "\" matches no track");
        return {};
    }
} // namespace

juce::String loadPlugin (juce::AudioPluginFormatManager& formats, const juce::File& bundle, const RunOptions& options,
                         std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    if (! bundle.exists())
        return "no plug-in bundle at " + bundle.getFullPathName();

    // The first format that finds a plug-in in the bundle decides. One that does not know the
    // file, or finds nothing in it, passes it on to the next, but a plug-in that is found and
    // cannot be created ends the search with its error.
    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (bundle.getFullPathName()))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            continue;

        juce::String error;
        // A bundle may describe several plug-ins; the first one is taken. The caller's pointer is
        // first written here, so the earlier errors leave it alone.
        instance = formats.createPluginInstance (*found[0], options.sampleRate, options.blockSize, error);
        if (instance == nullptr)
            return "cannot load " + bundle.getFullPathName() + ": " + error;
        return {};
    }

    return "no plug-in found in " + bundle.getFullPathName();
}

juce::String Session::load (const juce::File& file, Session& out)
{
    if (! file.existsAsFile())
        return "no session file at " + file.getFullPathName();

    juce::String parseError;
    const auto parsed = json::parse (file.loadFileAsString(), parseError);
    if (! parsed.has_value())
        return "the session file " + file.getFullPathName() + " is not a JSON object: " + parseError;

    // Relative paths in the session are taken from the folder the file lies in, not from the
    // working folder.
    return fromVar (*parsed, file.getParentDirectory(), out);
}

// Reads the session's own settings before its tracks, because each track is checked against the
// sample rate and the length. Nothing here loads a plug-in, so a mistake in the last track is
// found before any of them starts.
juce::String Session::fromVar (const juce::var& json, const juce::File& base, Session& out)
{
    if (json.getDynamicObject() == nullptr)
        return "the session must be a JSON object";
    if (const auto error = checkKeys (json, {}, keysOf ("session"), "a session"); error.isNotEmpty())
        return error;

    Session session;
    auto& options = session.options;
    const auto rate = [] (double v) { return v >= 8000.0 && v <= 384000.0; };
    if (const auto error = readNumber (json, {}, "sampleRate", rate, "8000 to 384000 Hz", options.sampleRate); error.isNotEmpty())
        return error;
    if (const auto error = readInteger (json, {}, "blockSize", 1, 65536, options.blockSize); error.isNotEmpty())
        return error;
    const auto length = [] (double v) { return v > 0.0 && v <= 3600.0; };
    if (const auto error = readNumber (json, {}, "seconds", length, "above 0 and at most 3600 s", options.seconds); error.isNotEmpty())
        return error;
    if (const auto error = readBool (json, {}, "realTime", options.realTime); error.isNotEmpty())
        return error;

    const auto* tracks = json["tracks"].getArray();
    // A missing key, a value that is not a list and an empty list all end here, so later code can
    // count on at least one track.
    if (tracks == nullptr || tracks->isEmpty())
        return "tracks: the session needs a non-empty \"tracks\" list";

    for (int i = 0; i < tracks->size(); ++i)
    {
        const auto path = "tracks[" + juce::String (i) + "]";
        SessionTrack track;
        if (const auto error = readTrack (tracks->getReference (i), base, options, path, track); error.isNotEmpty())
            return error;
        // The report and the saved states know a track by its name.
        for (size_t j = 0; j < session.tracks.size(); ++j)
            if (session.tracks[j].name == track.name)
                return path + ".name: \"" + track.name + "\" is the name of tracks[" + juce::String ((int) j) + "] too";
        session.tracks.push_back (track);
    }

    // Replaces out as a whole. Options that are not read from the JSON here, such as
    // countAllocations, go back to their defaults, so a caller sets them after this call.
    out = session;
    return {};
}

namespace
{
    // Each of a track's parameters and changes names a parameter of its plug-in and a value it
    // takes: checked before anything runs.
    juce::String checkChanges (juce::AudioPluginInstance& instance, const SessionTrack& track, const juce::String& path)
    {
        // Takes two paths because the two callers differ: in "parameters" the key is the name and
        // holds the value, so one path serves for both, while a change has separate "parameter"
        // and "value" keys.
        const auto check = [&] (const ParameterChange& change, const juce::String& parameterPath, const juce::String& valuePath) {
            auto* parameter = SessionRunner::findParameter (instance, change.parameter);
            if (parameter == nullptr)
                return parameterPath + ": " + instance.getName() + " has no parameter with the id or name \"" + change.parameter
                       + "\" (mixora-host --list-parameters lists them)";
            // Only the error matters here; the converted value is dropped, and it is worked out
            // again when the change is applied.
            float value = 0.0f;
            if (const auto error = SessionRunner::valueFor (*parameter, change, value); error.isNotEmpty())
                return valuePath + ": " + error;
            return juce::String();
        };

        for (const auto& p : track.initialParameters)
        {
            const auto at = pathOf (path, "parameters." + p.parameter);
            if (const auto error = check (p, at, at); error.isNotEmpty())
                return error;
        }
        for (size_t i = 0; i < track.changes.size(); ++i)
        {
            const auto at = pathOf (path, "changes[" + juce::String ((int) i) + "]");
            if (const auto error = check (track.changes[i], pathOf (at, "parameter"), pathOf (at, "value")); error.isNotEmpty())
                return error;
        }
        return {};
    }
} // namespace

// Takes a session through its stages in a fixed order, and any error ends it before the report is
// written. Everything loaded belongs to local variables, so an early return unloads it too.
juce::String runSession (const Session& session, juce::var& report)
{
    if (session.options.countAllocations && ! ThreadAllocationCounter::prepare())
        return "this build cannot count allocations";

    // Declared before the instances, so on an early return it is destroyed after them.
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<TrackSetup> setups;
    for (size_t i = 0; i < session.tracks.size(); ++i)
    {
        const auto& track = session.tracks[i];
        const auto path = "tracks[" + juce::String ((int) i) + "]";
        std::unique_ptr<juce::AudioPluginInstance> instance;
        if (const auto error = loadPlugin (formats, track.plugin, session.options, instance); error.isNotEmpty())
            return path + ".plugin: " + error;
        // Done for each track, since every bundle may bring its own allocator; one the counter
        // cannot see would make a count of zero meaningless.
        if (session.options.countAllocations)
            if (const auto error = checkCounterSeesBundle (*instance, track.plugin); error.isNotEmpty())
                return path + ".plugin: " + error;

        instance->enableAllBuses();
        instance->updateTrackProperties ({ track.name, {} });
        // The hosted plug-ins go in before the parameters are checked and set, so that what the
        // session asks for is applied on top of this state and not replaced by it.
        if (! track.hostedPlugins.isEmpty())
        {
            juce::MemoryBlock state;
            if (const auto error = fenloStateWithSlots (instance->getName(), track.plugin, track.hostedPlugins, state); error.isNotEmpty())
                return pathOf (path, "hostedPlugins") + ": " + error;
            instance->setStateInformation (state.getData(), (int) state.getSize());
        }
        // Checks the timed changes along with the initial values, so a wrong name in a late change
        // stops the session now and not in the middle of the run.
        if (const auto error = checkChanges (*instance, track, path); error.isNotEmpty())
            return error;
        for (const auto& p : track.initialParameters)
            if (const auto error = SessionRunner::applyChange (*instance, p); error.isNotEmpty())
                return pathOf (path, "parameters." + p.parameter) + ": " + error;

        // The setup only points at the processor. Moving the owning pointer into the vector does
        // not move the instance, so the address stays valid until the instances are cleared.
        TrackSetup setup;
        setup.name = track.name;
        setup.processor = instance.get();
        setup.source = track.source;
        setup.midi = track.midi;
        setup.output = track.output;
        setup.measureFromSeconds = track.measureFromSeconds;
        setup.changes = track.changes;
        setups.push_back (setup);
        instances.push_back (std::move (instance));
    }

    // Stays empty when no states file was asked for, which the report uses to leave the entry out.
    // Restoring comes after the initial parameters, so where both set a parameter the saved state
    // has the last word.
    std::vector<Restored> restored;
    juce::StringArray notes;
    if (session.restoreStatesFrom != juce::File())
        if (const auto error = restoreStates (session.restoreStatesFrom, session, instances, restored, notes); error.isNotEmpty())
            return error;

    // Filled by the run in the order of the setups, which is the order of the tracks.
    std::vector<TrackResult> results;
    RunTiming timing;
    if (const auto error = SessionRunner::run (setups, session.options, results, &timing); error.isNotEmpty())
        return error;

    // Saved after the run, so the states include what the timed changes did. A failed run returns
    // above and leaves the file untouched.
    if (session.saveStatesTo != juce::File())
        if (const auto error = saveStates (session.saveStatesTo, session, instances); error.isNotEmpty())
            return error;

    juce::Array<juce::var> tracks;
    for (size_t i = 0; i < session.tracks.size(); ++i)
    {
        const auto& track = session.tracks[i];
        const auto& r = results[i];
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", track.name);
        o->setProperty ("plugin", instances[i]->getName());
        o->setProperty ("latencySamples", r.latencySamples);
        o->setProperty ("tailSeconds", number (r.tailSeconds));
        o->setProperty ("parameterCount", r.parameterCount);
        o->setProperty ("inputRmsDb", number (r.inputRmsDb));
        o->setProperty ("inputPeakDb", number (r.inputPeakDb));
        o->setProperty ("outputRmsDb", number (r.outputRmsDb));
        o->setProperty ("outputPeakDb", number (r.outputPeakDb));
        o->setProperty ("outputNonFiniteSamples", r.outputNonFiniteSamples);
        // Written only when there is such a sample, as the position would mean nothing otherwise;
        // the note range and first note of the MIDI output below follow the same rule.
        if (r.outputNonFiniteSamples > 0)
            o->setProperty ("firstNonFiniteOutputSample", r.firstNonFiniteOutputSample);
        o->setProperty ("midiInNotes", r.midiInNotes);
        o->setProperty ("midiOutNotes", r.midiOutNotes);
        if (r.midiOutNotes > 0)
        {
            o->setProperty ("midiOutLowestNote", r.midiOutLowestNote);
            o->setProperty ("midiOutHighestNote", r.midiOutHighestNote);
            o->setProperty ("midiOutFirstNoteSample", r.midiOutFirstNoteSample);
        }
        // An absent count means that allocations were not counted, which is not the same as a
        // count of zero.
        if (r.audioThreadAllocations.has_value())
            o->setProperty ("audioThreadAllocations", (juce::int64) *r.audioThreadAllocations);
        // Loads a second instance of the plug-in, so it waits until the run is over and its cost
        // stays out of the timing.
        if (track.saveRestore)
            o->setProperty ("stateRestored", saveAndRestore (formats, track, session.options, *instances[i]));
        // Once a states file was used every track gets an answer, also one that the file had no
        // entry for.
        if (! restored.empty())
            o->setProperty ("restoredState", restored[i] == Restored::yes       ? "restored"
                                             : restored[i] == Restored::noEntry ? "none saved"
                                                                                : "refused");
        tracks.add (juce::var (o));
    }

    auto* top = new juce::DynamicObject();
    top->setProperty ("sampleRate", session.options.sampleRate);
    top->setProperty ("blockSize", session.options.blockSize);
    top->setProperty ("seconds", session.options.seconds);
    top->setProperty ("tracks", tracks);
    top->setProperty ("timing", timingOf (timing));
    if (! notes.isEmpty())
    {
        juce::Array<juce::var> list;
        for (const auto& note : notes)
            list.add (note);
        top->setProperty ("notes", list);
    }
    // Assigned only now, so a session that fails leaves the caller's report as it was.
    report = juce::var (top);

    // The setups still point at these processors, so nothing may use them past this line.
    instances.clear(); // unloads every plug-in on the message thread
    return {};
}

// Lists one parameter a line, its id and its name with a tab between them, in the plug-in's own
// order. The plug-in is loaded with default run options, and out is written only on success.
juce::String listParameters (const juce::File& bundle, juce::String& out)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    std::unique_ptr<juce::AudioPluginInstance> instance;
    if (const auto error = loadPlugin (formats, bundle, {}, instance); error.isNotEmpty())
        return error;

    juce::String lines;
    const auto& parameters = instance->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        // A parameter without an id of its own is listed by its index: the third one would appear
        // as 2.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        lines << (hosted != nullptr ? hosted->getParameterID() : juce::String (i)) << "\t" << parameters[i]->getName (1024) << "\n";
    }
    out = lines;
    instance.reset(); // unloads the plug-in on the message thread
    return {};
}

} // namespace mxo::host
