#include "Session.h"

#include "ThreadAllocationCounter.h"

#include <mxo_core/Json.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace mxo::host
{
namespace
{
    juce::String readChange (const juce::var& json, ParameterChange& out)
    {
        if (json.getDynamicObject() == nullptr)
            return "a parameter change must be an object";

        ParameterChange change;
        change.atSeconds = (double) json.getProperty ("atSeconds", 0.0);
        change.parameter = json["parameter"].toString();
        if (change.parameter.isEmpty() || ! std::isfinite (change.atSeconds) || change.atSeconds < 0.0)
            return "a parameter change needs \"parameter\" and a non-negative \"atSeconds\"";

        const auto& value = json["value"];
        if (value.isString())
            change.text = value.toString();
        else if (value.isInt() || value.isInt64() || value.isDouble())
            change.normalised = (float) (double) value;
        else
            return "parameter \"" + change.parameter + "\" needs a \"value\": a text or a normalised number";

        out = change;
        return {};
    }

    juce::String readTrack (const juce::var& json, const juce::File& base, SessionTrack& out)
    {
        if (json.getDynamicObject() == nullptr)
            return "each track must be an object";

        SessionTrack track;
        track.name = json["name"].toString();
        const auto plugin = json["plugin"].toString();
        if (plugin.isEmpty())
            return "track \"" + track.name + "\" needs a \"plugin\"";
        track.plugin = base.getChildFile (plugin);

        if (json.hasProperty ("source"))
            if (const auto error = SignalSpec::fromVar (json["source"], base, track.source); error.isNotEmpty())
                return "track \"" + track.name + "\": " + error;

        if (const auto output = json["output"].toString(); output.isNotEmpty())
            track.output = base.getChildFile (output);

        track.measureFromSeconds = (double) json.getProperty ("measureFromSeconds", 0.0);
        track.saveRestore = (bool) json.getProperty ("saveRestore", false);

        if (auto* parameters = json["parameters"].getDynamicObject())
            for (const auto& p : parameters->getProperties())
            {
                auto* change = new juce::DynamicObject();
                change->setProperty ("parameter", p.name.toString());
                change->setProperty ("value", p.value);
                ParameterChange read;
                if (const auto error = readChange (juce::var (change), read); error.isNotEmpty())
                    return "track \"" + track.name + "\": " + error;
                track.initialParameters.push_back (read);
            }

        if (const auto* changes = json["changes"].getArray())
            for (const auto& c : *changes)
            {
                ParameterChange read;
                if (const auto error = readChange (c, read); error.isNotEmpty())
                    return "track \"" + track.name + "\": " + error;
                track.changes.push_back (read);
            }

        out = track;
        return {};
    }

    juce::var number (double value)
    {
        return std::isfinite (value) ? juce::var (std::round (value * 1000.0) / 1000.0) : juce::var (-200.0);
    }


    // Keeps only the length of what a plug-in writes, so that writing to it allocates nothing.
    class DiscardingStream final : public Steinberg::IBStream
    {
    public:
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid)
                || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid))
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
            if (numBytesRead != nullptr)
                *numBytesRead = 0;
            return Steinberg::kResultFalse;
        }

        Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return Steinberg::kInvalidArgument;
            position += numBytes;
            length = juce::jmax (length, position);
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset, Steinberg::int32 mode, Steinberg::int64* result) override
        {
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
        struct ComponentFinder final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } finder;
        instance.getExtensions (finder);
        if (finder.component == nullptr)
            return "cannot count the allocations of " + bundle.getFullPathName() + ": not a VST3 plug-in";

        DiscardingStream stream;
        ThreadAllocationCounter::start();
        const auto saved = finder.component->getState (&stream);
        const auto seen = ThreadAllocationCounter::stop();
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
        if (loadPlugin (formats, track.plugin, options, fresh).isNotEmpty())
            return false;

        fresh->setStateInformation (state.getData(), (int) state.getSize());
        const auto& before = instance.getParameters();
        const auto& after = fresh->getParameters();
        if (state.isEmpty() || before.size() != after.size())
            return false;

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

    juce::String restoreStates (const juce::File& file, const Session& session,
                                const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances)
    {
        const auto parsed = json::parse (file.loadFileAsString());
        const auto* saved = parsed.has_value() ? (*parsed)["tracks"].getArray() : nullptr;
        if (saved == nullptr)
            return "no saved states in " + file.getFullPathName();

        for (size_t i = 0; i < instances.size(); ++i)
            for (const auto& entry : *saved)
                if (entry["name"].toString() == session.tracks[i].name)
                {
                    juce::MemoryBlock state;
                    if (! state.fromBase64Encoding (entry["state"].toString()))
                        return "the saved state of track \"" + session.tracks[i].name + "\" is not base64";
                    instances[i]->setStateInformation (state.getData(), (int) state.getSize());
                }
        return {};
    }
} // namespace

juce::String loadPlugin (juce::AudioPluginFormatManager& formats, const juce::File& bundle, const RunOptions& options,
                         std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    if (! bundle.exists())
        return "no plug-in bundle at " + bundle.getFullPathName();

    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (bundle.getFullPathName()))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            continue;

        juce::String error;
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

    const auto parsed = json::parse (file.loadFileAsString());
    if (! parsed.has_value())
        return "the session file " + file.getFullPathName() + " is not a JSON object";

    return fromVar (*parsed, file.getParentDirectory(), out);
}

juce::String Session::fromVar (const juce::var& json, const juce::File& base, Session& out)
{
    if (json.getDynamicObject() == nullptr)
        return "the session must be a JSON object";

    Session session;
    session.options.sampleRate = (double) json.getProperty ("sampleRate", 48000.0);
    session.options.blockSize = (int) juce::jlimit (0.0, 1.0e6, (double) json.getProperty ("blockSize", 512));
    session.options.seconds = (double) json.getProperty ("seconds", 5.0);
    session.options.realTime = (bool) json.getProperty ("realTime", true);

    const auto* tracks = json["tracks"].getArray();
    if (tracks == nullptr || tracks->isEmpty())
        return "the session needs a non-empty \"tracks\" list";

    for (const auto& t : *tracks)
    {
        SessionTrack track;
        if (const auto error = readTrack (t, base, track); error.isNotEmpty())
            return error;
        session.tracks.push_back (track);
    }

    out = session;
    return {};
}

juce::String runSession (const Session& session, juce::var& report)
{
    if (session.options.countAllocations && ! ThreadAllocationCounter::prepare())
        return "this build cannot count allocations";

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<TrackSetup> setups;
    for (const auto& track : session.tracks)
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        if (const auto error = loadPlugin (formats, track.plugin, session.options, instance); error.isNotEmpty())
            return "track \"" + track.name + "\": " + error;
        if (session.options.countAllocations)
            if (const auto error = checkCounterSeesBundle (*instance, track.plugin); error.isNotEmpty())
                return "track \"" + track.name + "\": " + error;

        instance->enableAllBuses();
        instance->updateTrackProperties ({ track.name, {} });
        for (const auto& p : track.initialParameters)
            if (const auto error = SessionRunner::applyChange (*instance, p); error.isNotEmpty())
                return "track \"" + track.name + "\": " + error;

        TrackSetup setup;
        setup.name = track.name;
        setup.processor = instance.get();
        setup.source = track.source;
        setup.output = track.output;
        setup.measureFromSeconds = track.measureFromSeconds;
        setup.changes = track.changes;
        setups.push_back (setup);
        instances.push_back (std::move (instance));
    }

    if (session.restoreStatesFrom != juce::File())
        if (const auto error = restoreStates (session.restoreStatesFrom, session, instances); error.isNotEmpty())
            return error;

    std::vector<TrackResult> results;
    if (const auto error = SessionRunner::run (setups, session.options, results); error.isNotEmpty())
        return error;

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
        if (r.audioThreadAllocations.has_value())
            o->setProperty ("audioThreadAllocations", (juce::int64) *r.audioThreadAllocations);
        if (track.saveRestore)
            o->setProperty ("stateRestored", saveAndRestore (formats, track, session.options, *instances[i]));
        tracks.add (juce::var (o));
    }

    auto* top = new juce::DynamicObject();
    top->setProperty ("sampleRate", session.options.sampleRate);
    top->setProperty ("blockSize", session.options.blockSize);
    top->setProperty ("seconds", session.options.seconds);
    top->setProperty ("tracks", tracks);
    report = juce::var (top);

    instances.clear(); // unloads every plug-in on the message thread
    return {};
}

} // namespace mxo::host
