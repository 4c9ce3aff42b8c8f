/*
 * Runs one hosted plug-in: creates it asynchronously, fits it to the track, fades it in and out,
 * saves it, and tells the user's parameter edits from those applied here. A load or restore passes
 * through startCreation, handleCreated and beginSwap to finishSwap, which makes the pending engine
 * current once process has faded the old one out. The mutex guards what prepare and the state
 * writer share with the message thread, the spin lock what process uses; where both are needed the
 * mutex comes first. process never waits: it lets the block through when the spin lock is held.
 */
#include <mxo_hosting/HostedSlot.h>

#include <mxo_core/support/Log.h>
#include <mxo_hosting/ui/Palette.h>

namespace mxo
{

namespace
{
constexpr int fallbackSampleRate = 44100;    // a creation before the host prepared the Fenlo
constexpr int fallbackBlockSize = 512;
constexpr int swapTimerMs = 5;
constexpr std::uint32_t swapLimitMs = 151;   // the swap ends even when no audio thread fades out
constexpr std::uint32_t quietMs = 1000;      // a new instance settles its parameters meanwhile

// JUCE's buffers refer to fewer than 32 channels from storage of their own; more would allocate.
constexpr int maxProcessedChannels = 31;

// The first eight hex digits of a random UUID, 32 bits in all. Nothing here checks the result
// against the ids of other slots.
juce::String newSlotId()
{
    return juce::Uuid().toString().substring (0, 8);
}
} // namespace

juce::String HostedSlot::statusText (Status status)
{
    switch (status)
    {
        case Status::Empty:   return "empty";
        case Status::Loading: return "loading";
        case Status::Ready:   return "ready";
        case Status::Missing: return "missing";
        case Status::Failed:  return "failed";
    }
    return "empty";
}

//==============================================================================
HostedSlot::Engine::~Engine()
{
    // The listener has to go before the watcher is deleted, or the instance could still call into
    // freed memory. The instance itself is destroyed last.
    if (watcher != nullptr && instance != nullptr)
        instance->removeListener (watcher.get());
    watcher.reset();
    wide = {};
    dryCopy = {};
    delayRing = {};
    instance.reset();
}

// The number of flags is fixed here, so parameters that the plug-in adds later are not tracked by
// this watcher. At least one flag is allocated, even for a plug-in without parameters.
HostedSlot::EngineWatcher::EngineWatcher (HostedSlot& owner, juce::AudioPluginInstance& watched)
    : slot (owner), numTouched (watched.getParameters().size()),
      touched (std::make_unique<std::atomic<std::uint8_t>[]> ((size_t) juce::jmax (numTouched, 1)))
{
    for (int i = 0; i < numTouched; ++i)
        touched[(size_t) i].store (0);
}

// Plug-ins may report changes from the audio thread, so this only sets a flag, without locking or
// allocating. Several changes of one parameter between two scans fold into one, and scanChanges
// reads the value that holds by then.
void HostedSlot::EngineWatcher::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float)
{
    // Indices arrive as int; as unsigned, a negative one is huge and can never pass.
    if ((unsigned) index < (unsigned) numTouched)
        touched[(size_t) index].store (1, std::memory_order_relaxed);
}

// State and program changes are only flagged for scanChanges. A latency change needs new buffers
// and locks, so it is posted to the message thread. The processor pointer may be stale when the
// call arrives; handlePluginChanged compares it and never dereferences it.
void HostedSlot::EngineWatcher::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    if (details.nonParameterStateChanged || details.programChanged)
        slot.pluginStateChanged.store (true);

    if (details.latencyChanged)
        juce::MessageManager::callAsync ([weak = std::weak_ptr<bool> (slot.alive), target = &slot, processor] {
            if (! weak.expired())
                target->handlePluginChanged (processor);
        });
}

// Reading and clearing are one atomic step, so a change that arrives just afterwards sets the flag
// again and is found by the next scan. An index out of range counts as untouched.
bool HostedSlot::EngineWatcher::takeTouched (int index) noexcept
{
    return (unsigned) index < (unsigned) numTouched && touched[(size_t) index].exchange (0) != 0;
}

//==============================================================================
HostedSlot::HostedSlot (juce::AudioPluginFormatManager& formats) : formatManager (formats) {}

HostedSlot::~HostedSlot()
{
    stopTimer();
    editorWindow.reset();
    alive.reset(); // creations and posted calls still on their way find it expired

    // Declared outside the locked block so that both engines are destroyed after the locks are
    // released. Tearing down a plug-in can take long, and neither prepare nor process should meet
    // a held lock meanwhile.
    std::unique_ptr<Engine> oldCurrent, oldPending;
    {
        const juce::ScopedLock guard (mutex);
        const juce::SpinLock::ScopedLockType audioGuard (audioLock);
        oldCurrent = std::move (current);
        oldPending = std::move (pending);
    }
}

void HostedSlot::notifyChange()
{
    if (onChange)
        onChange();
}

// These records refer to one particular instance by parameter index or by its state, so they mean
// nothing to the next one. handleCreated and unload call this for that reason.
void HostedSlot::clearEditRecords()
{
    const juce::ScopedLock guard (mutex); // the state writer reads userParams and the audition state
    appliedValues.clear();
    userParams.clear();
    changedParams.clear();
    auditionState.reset();
    auditionWholeState = false;
    auditionValues.clear();
    undoStates.clear();
}

// The state tells the two callers apart all the way to handleCreated: absent for a fresh load,
// present for a restore even when the saved block is empty. The generation lets handleCreated
// recognise a result that has been overtaken.
void HostedSlot::startCreation (const juce::PluginDescription& description, int generation,
                                std::optional<juce::MemoryBlock> state)
{
    double rate = fallbackSampleRate;
    int size = fallbackBlockSize;
    {
        const juce::ScopedLock guard (mutex); // prepare may run on the host's thread meanwhile
        if (sampleRate > 0.0)
            rate = sampleRate;
        if (blockSize >= 1)
            size = blockSize;
    }
    // The rate and block size may be out of date when the instance arrives. handleCreated prepares
    // it again with the values then in force, provided the host has prepared the slot by that
    // time.
    formatManager.createPluginInstanceAsync (
        description, rate, size,
        [weak = std::weak_ptr<bool> (alive), this, generation, state = std::move (state)] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                          const juce::String& error) mutable {
            if (weak.expired())
                return; // the instance goes with this call
            handleCreated (std::move (instance), error, generation, std::move (state));
        });
}

void HostedSlot::load (const juce::PluginDescription& description)
{
    // Raised before anything else, so that a creation still on its way is discarded when it
    // arrives. The current engine is not touched here; it plays on until handleCreated hands over
    // its successor.
    const auto generation = ++loadGeneration;
    {
        const juce::ScopedLock guard (mutex);
        pendingDescription = description;
        pendingState.reset();
        bypassed = false;
        // The running plug-in keeps its identity until the new one replaces it: a failed load
        // must never report the old plug-in under an id the Vorta has not seen it by.
        pendingId = newSlotId();
        status = Status::Loading;
        message = {};
    }
    stateDirty = true;
    notifyChange();
    startCreation (description, generation, std::nullopt);
}

void HostedSlot::restoreState (const juce::ValueTree& child)
{
    {
        const juce::ScopedLock guard (mutex);
        bypassed = (bool) child.getProperty ("bypassed", false);
    }

    juce::PluginDescription description;
    const auto plugin = child.getChildWithName ("PLUGIN");
    const auto xml = plugin.isValid() ? plugin.createXml() : nullptr;
    // Without a readable plug-in description the slot is emptied. unload marks the state as
    // changed, but restoring a project is not an edit, so the mark is taken back.
    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        unload();
        stateDirty = false;
        return;
    }

    juce::MemoryBlock state;
    state.fromBase64Encoding (child.getProperty ("state").toString());
    auto restoredId = child.getProperty ("id").toString();
    if (restoredId.isEmpty())
        restoredId = newSlotId();
    {
        // The id is set directly and not through pendingId, because the old plug-in leaves at once
        // here. beginSwap with no engine keeps it: finishSwap replaces the id only when the new
        // engine brings one. The user's parameters stay as text until there is an instance to look
        // them up in.
        const juce::ScopedLock guard (mutex);
        savedUserParams = child.getProperty ("userParams").toString();
        id = restoredId;
        pendingId = {};
    }

    beginSwap ({});
    const auto generation = ++loadGeneration;
    {
        // Until the instance arrives, writeState saves exactly this description and state, so a
        // save in the middle of a restore loses nothing of them.
        const juce::ScopedLock guard (mutex);
        pendingDescription = description;
        pendingState = state;
        status = Status::Loading;
        message = {};
    }
    notifyChange();
    startCreation (description, generation, state);
}

void HostedSlot::handleCreated (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                int generation, std::optional<juce::MemoryBlock> state)
{
    if (generation != loadGeneration)
        return; // superseded by a later load, restore or unload; the instance goes with it

    const auto fromRestore = state.has_value();
    const auto name = pendingDescription ? pendingDescription->name : juce::String ("The plugin");

    if (instance == nullptr)
    {
        // The reason shown depends on whether the matching format still finds the plug-in. Without
        // a matching format, or when that format no longer finds it, the plug-in counts as not
        // installed.
        auto reason = juce::String ("It isn't installed on this computer");
        if (pendingDescription)
            for (auto* format : formatManager.getFormats())
                if (format->getName() == pendingDescription->pluginFormatName)
                {
                    if (format->doesPluginStillExist (*pendingDescription))
                        reason = "It failed to load";
                    break;
                }
        failCreation (name, reason, error, fromRestore);
        return;
    }

    juce::Result fit = juce::Result::ok();
    {
        // The channel layout is settled before the state is set and before prepareToPlay. The
        // mutex is needed because prepare may change trackChannels on another thread.
        const juce::ScopedLock guard (mutex);
        fit = fitToChannels (*instance);
    }
    if (fit.failed())
    {
        failCreation (name, fit.getErrorMessage(), {}, fromRestore);
        return;
    }

    // An empty block still marks a restore but is not passed on, so the plug-in then keeps its
    // defaults. No watcher is attached yet, so what the plug-in reports while taking the state is
    // not recorded as an edit.
    if (state && state->getSize() > 0)
        instance->setStateInformation (state->getData(), (int) state->getSize());

    log::write ("INFO ", "Hosted " + instance->getPluginDescription().createIdentifierString() + ", latency " + juce::String (instance->getLatencySamples())
                             + " samples, " + juce::String (instance->getParameters().size()) + " parameters");

    juce::String engineId;
    {
        const juce::ScopedLock guard (mutex);
        pendingDescription.reset();
        pendingState.reset();
        // A loaded plug-in takes its new id along in the engine. The slot's own id changes in
        // finishSwap, together with the plug-in it belongs to.
        engineId = fromRestore ? id : std::exchange (pendingId, juce::String());
    }

    quietUntilMs = juce::Time::getMillisecondCounter() + quietMs;
    clearEditRecords();
    presets = pluginPresets::build (*instance, presetRoots);

    auto engine = std::make_unique<Engine>();
    engine->instance = std::move (instance);
    engine->ready = true;
    engine->id = engineId;
    {
        const juce::ScopedLock guard (mutex);
        // Before the host has prepared the slot there is no rate to use. prepare catches up later,
        // as it handles the pending engine as well as the current one.
        if (sampleRate > 0.0)
            engine->instance->prepareToPlay (sampleRate, blockSize);
        allocateDelay (*engine, engine->instance->getLatencySamples());
    }

    // Attached only after prepareToPlay, so that changes reported during preparation are not
    // recorded.
    engine->watcher = std::make_unique<EngineWatcher> (*this, *engine->instance);
    engine->instance->addListener (engine->watcher.get());
    {
        const juce::ScopedLock guard (mutex);
        allocateWide (*engine);
    }

    auto* handedOver = engine.get();
    beginSwap (std::move (engine));

    if (fromRestore)
    {
        // The engine handed over may have become current at once; either way it is still alive.
        const auto ids = juce::StringArray::fromTokens (savedUserParams, "\n", {});
        const auto& parameters = handedOver->instance->getParameters();
        const juce::ScopedLock guard (mutex);
        // Saved parameters are matched by their ID, not by position. With "gain" and "mix" saved,
        // an instance that has mix at index 0 and gain at index 3 gives the set 0 and 3; an ID the
        // instance does not know is dropped.
        for (int i = 0; i < parameters.size(); ++i)
            if (auto* withId = handedOver->instance->getHostedParameter (i))
                if (ids.contains (withId->getParameterID()))
                    userParams.insert (i);
    }

    {
        const juce::ScopedLock guard (mutex);
        savedUserParams = {};
        status = Status::Ready;
        message = {};
    }
    notifyChange();
}

// A failed restore leaves the slot Missing. A failed load goes back to Ready when an older plug-in
// is still there, else to Failed. The creation error goes to the log only; the slot's message
// carries the plainer reason.
void HostedSlot::failCreation (const juce::String& name, const juce::String& reason, const juce::String& error, bool fromRestore)
{
    log::write ("WARN ", "Hosted plugin " + name + " did not load: " + reason + (error.isNotEmpty() ? " (" + error + ")" : juce::String()));

    {
        const juce::ScopedLock guard (mutex);
        if (fromRestore)
        {
            // The description and state stay, so the project saves them again unchanged.
            status = Status::Missing;
            message = reason;
        }
        else
        {
            pendingDescription.reset();
            pendingId = {};
            status = current != nullptr && current->instance != nullptr ? Status::Ready : Status::Failed;
            message = name + ": " + reason;
        }
    }
    // The load cleared the bypass; the plug-in that keeps running plays as the light shows.
    enabled.store (shouldSound());
    notifyChange();
}

// Tries bus layouts in order of preference and leaves the instance in the first one it accepts.
// The main buses take the track's format; the other buses are first disabled and, if that is
// refused, left as they were. handleCreated and prepare both call it while holding the mutex,
// because it reads trackChannels.
juce::Result HostedSlot::fitToChannels (juce::AudioPluginInstance& instance) const
{
    const auto numInputs = instance.getBusCount (true);
    const auto numOutputs = instance.getBusCount (false);
    if (numOutputs == 0)
        return juce::Result::fail ("It has no audio output");

    // A plug-in without inputs is treated like an instrument, whatever it calls itself: it may run
    // with no main input at all.
    const auto instrumentLike = numInputs == 0 || instance.getPluginDescription().isInstrument;
    const auto failure = juce::Result::fail ("It doesn't run on a " + juce::String (trackChannels == juce::AudioChannelSet::mono() ? "mono" : "stereo")
                                             + " track");

    const auto layoutNow = instance.getBusesLayout();
    // Bus 0 is the main bus on each side. For a stereo track and an effect with a side-chain
    // input, withMain (true, false) gives stereo plus a disabled side-chain, and withMain (false,
    // false) gives stereo plus the side-chain as it is now.
    const auto withMain = [&] (bool othersDisabled, bool inputDisabled) {
        auto layout = layoutNow;
        for (int i = 0; i < layout.inputBuses.size(); ++i)
            if (i == 0)
                layout.inputBuses.getReference (i) = inputDisabled ? juce::AudioChannelSet::disabled() : trackChannels;
            else if (othersDisabled)
                layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
        for (int i = 0; i < layout.outputBuses.size(); ++i)
            if (i == 0)
                layout.outputBuses.getReference (i) = trackChannels;
            else if (othersDisabled)
                layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();
        return layout;
    };

    std::vector<juce::AudioProcessor::BusesLayout> candidates;
    if (instrumentLike)
    {
        auto layout = withMain (true, true);
        for (auto& input : layout.inputBuses)
            input = juce::AudioChannelSet::disabled();
        candidates.push_back (layout);
    }
    candidates.push_back (withMain (true, false));
    if (instrumentLike)
        candidates.push_back (withMain (false, true));
    candidates.push_back (withMain (false, false));

    // any_of stops at the first success, which matters because setBusesLayout changes the
    // instance: a later candidate would overwrite the accepted layout.
    const auto accepted = std::any_of (candidates.begin(), candidates.end(), [&] (const auto& layout) {
        return layout.inputBuses.size() == numInputs && layout.outputBuses.size() == numOutputs
            && instance.checkBusesLayoutSupported (layout) && instance.setBusesLayout (layout);
    });
    if (! accepted)
        return failure;

    // The channel counts are read back from the instance after the change. The main output must be
    // as wide as the track, and so must the main input, except that an instrument-like plug-in may
    // have none.
    const auto channels = trackChannels.size();
    const auto inputChannels = numInputs > 0 ? instance.getChannelCountOfBus (true, 0) : 0;
    if (instance.getChannelCountOfBus (false, 0) != channels || ! (inputChannels == channels || (instrumentLike && inputChannels == 0)))
        return failure;

    return juce::Result::ok();
}

//==============================================================================
void HostedSlot::beginSwap (std::unique_ptr<Engine> engine)
{
    editorWindow.reset(); // it never outlives the instance it shows

    // An engine still waiting from an earlier swap is replaced here and destroyed outside the
    // lock, so only the newest one ever takes over.
    std::unique_ptr<Engine> replaced;
    {
        const juce::ScopedLock guard (mutex);
        replaced = std::exchange (pending, std::move (engine));
        swapPending = true;
    }
    replaced.reset(); // the audio thread never sees a pending engine
    // Makes process fade the current engine out. While swapPending is set, shouldSound stays
    // false, so lifting the bypass during the fade cannot bring the old plug-in back.
    enabled.store (false);

    bool prepared = false;
    {
        const juce::ScopedLock guard (mutex);
        prepared = sampleRate > 0.0;
    }
    // With no instance, no preparation by the host or a gain already at zero, there is nothing to
    // fade, so the swap completes within this call. Callers must therefore expect the new engine
    // to be current on return.
    if (current == nullptr || current->instance == nullptr || ! prepared || publishedGain.load (std::memory_order_relaxed) <= 0.0f)
    {
        finishSwap();
        return;
    }

    swapStartMs = juce::Time::getMillisecondCounter();
    startTimer (swapTimerMs);
}

void HostedSlot::timerCallback()
{
    if (! swapPending)
    {
        stopTimer();
        return;
    }

    // Unsigned subtraction stays right across the counter's wrap.
    const auto elapsed = juce::Time::getMillisecondCounter() - swapStartMs;
    // Waits for silence or for the time limit, whichever comes first. At 44100 Hz the fade takes
    // 441 samples, so a single block of 512 normally ends it and the next tick swaps.
    if (publishedGain.load (std::memory_order_relaxed) > 0.0f && elapsed < swapLimitMs)
        return;

    finishSwap();
}

void HostedSlot::finishSwap()
{
    stopTimer();

    // The old engine is moved out under the locks but destroyed after them, which keeps the time
    // the audio thread is locked out down to a pointer exchange.
    std::unique_ptr<Engine> old;
    {
        const juce::ScopedLock guard (mutex);
        {
            const juce::SpinLock::ScopedLockType audioGuard (audioLock);
            old = std::exchange (current, std::move (pending));
            // The new engine starts from zero, so process fades it in from the dry signal instead
            // of letting it jump in.
            gain.store (0.0f, std::memory_order_relaxed);
            swapPending = false;
        }
        if (current != nullptr && current->id.isNotEmpty())
            id = current->id;
    }
    publishedGain.store (0.0f, std::memory_order_relaxed);
    old.reset();

    publishEngine();
    enabled.store (shouldSound());
    notifyChange();
}

void HostedSlot::publishEngine()
{
    const juce::ScopedLock guard (mutex); // prepare may resize the engine on the host's thread
    const auto hasInstance = current != nullptr && current->instance != nullptr;
    // An empty slot adds neither latency nor tail. The values are stored apart from the engine, so
    // they have to be published again whenever the engine or its latency changes.
    latencySamples.store (hasInstance ? current->latency : 0);
    tailSeconds.store (hasInstance ? current->instance->getTailLengthSeconds() : 0.0);
}

void HostedSlot::unload()
{
    // A creation still running is disowned by the new generation; its instance is dropped on
    // arrival.
    ++loadGeneration;
    {
        const juce::ScopedLock guard (mutex);
        pendingDescription.reset();
        pendingState.reset();
        pendingId = {};
        bypassed = false;
        id = {};
        savedUserParams = {};
    }
    stateDirty = true;
    clearEditRecords();
    presets.clear();

    beginSwap ({});

    {
        // The slot counts as empty from here on, although the old engine may still be fading out
        // until the timer removes it. finishSwap does not touch the status.
        const juce::ScopedLock guard (mutex);
        status = Status::Empty;
        message = {};
    }
    notifyChange();
}

// The one rule for whether the plug-in should be heard. enabled holds a copy of the result for the
// audio thread, so it has to be stored again after any of these inputs changes.
bool HostedSlot::shouldSound() const noexcept
{
    return ! bypassed && ! swapPending && current != nullptr && current->instance != nullptr;
}

void HostedSlot::setBypassed (bool shouldBeBypassed)
{
    {
        const juce::ScopedLock guard (mutex);
        if (bypassed == shouldBeBypassed)
            return;
        bypassed = shouldBeBypassed;
    }
    stateDirty = true;
    // Only the target changes here. process fades towards it and keeps the signal delayed by the
    // plug-in's latency, so bypassing shifts nothing in time.
    enabled.store (shouldSound());
    notifyChange();
}

void HostedSlot::prepare (double newSampleRate, int newBlockSize, const juce::AudioChannelSet& newTrackChannels)
{
    const juce::ScopedLock guard (mutex);
    sampleRate = newSampleRate;
    blockSize = juce::jmax (newBlockSize, 1);
    trackChannels = newTrackChannels;

    const juce::SpinLock::ScopedLockType audioGuard (audioLock);
    // At 48000 Hz the step is 1/480 per sample. The lower bound of 1 keeps a rate of zero from
    // dividing by zero.
    gainStep = (float) (1.0 / juce::jmax (sampleRate * 0.01, 1.0)); // a full fade takes 10 ms
    // The pending engine is included so that its buffers already have the right size when
    // finishSwap makes it current.
    for (auto* engine : { current.get(), pending.get() })
    {
        if (engine == nullptr || engine->instance == nullptr)
            continue;

        if (const auto fit = fitToChannels (*engine->instance); fit.failed())
        {
            // The instance is kept but process passes audio around it. The failure is posted
            // because prepare may run on the host's thread, while status changes are announced on
            // the message thread.
            engine->ready = false;
            juce::MessageManager::callAsync ([weak = std::weak_ptr<bool> (alive), this, text = fit.getErrorMessage()] {
                if (weak.expired())
                    return;
                {
                    const juce::ScopedLock failGuard (mutex);
                    status = Status::Failed;
                    message = text;
                }
                notifyChange();
            });
            continue;
        }

        engine->ready = true;
        engine->instance->prepareToPlay (sampleRate, blockSize);
        // Read after prepareToPlay, since a plug-in may settle its latency only then.
        allocateDelay (*engine, engine->instance->getLatencySamples());
        allocateWide (*engine);
    }

    gain.store (0.0f, std::memory_order_relaxed);
    latencySamples.store (current != nullptr ? current->latency : 0);
}

void HostedSlot::handlePluginChanged (juce::AudioProcessor* reporter)
{
    Engine scratch; // the new buffers are built outside the audio lock; the old ones go with it
    int newLatency = 0;
    {
        const juce::ScopedLock guard (mutex); // prepare may resize the engine on the host's thread
        // Only the current instance counts. A report from one that has since been replaced matches
        // nothing and is dropped.
        if (current == nullptr || current->instance.get() != reporter)
            return;

        newLatency = juce::jmax (current->instance->getLatencySamples(), 0);
        // Leaving early also spares the delay ring, whose replacement would put a gap into the dry
        // signal.
        if (newLatency == current->latency)
            return;

        // Allocation happens before the spin lock is taken, so process is shut out just for the
        // swap of the buffers. The new ring is silent, so the dry path starts with newLatency
        // samples of silence.
        allocateDelay (scratch, newLatency);
        const juce::SpinLock::ScopedLockType audioGuard (audioLock);
        std::swap (current->delayRing, scratch.delayRing);
        std::swap (current->dryCopy, scratch.dryCopy);
        current->latency = newLatency;
        current->writePosition = 0;
    }

    log::write ("INFO ", "Hosted plugin latency changed to " + juce::String (newLatency) + " samples");
    publishEngine();
    notifyChange();
}

std::optional<juce::PluginDescription> HostedSlot::getDescription() const
{
    const juce::ScopedLock guard (mutex);
    // A plug-in being loaded or missing comes before the one still playing, just as in writeState.
    if (pendingDescription)
        return pendingDescription;
    if (current != nullptr && current->instance != nullptr)
        return current->instance->getPluginDescription();
    return std::nullopt;
}

//==============================================================================
void HostedSlot::setParameter (int index, float value)
{
    if (current == nullptr || current->instance == nullptr)
        return;

    const auto& parameters = current->instance->getParameters();
    if ((unsigned) index >= (unsigned) parameters.size())
        return;

    // The gesture makes this one complete edit for the plug-in. The watcher hears the change like
    // any other, and scanChanges tells it apart by the value remembered below.
    auto* parameter = parameters[index];
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    parameter->endChangeGesture();
    // Reading back matters: a switch set to 0.7 may settle at 1.0, and remembering 0.7 would make
    // its echo look like an edit by the user.
    appliedValues[index] = parameter->getValue(); // the plug-in may have snapped it
}

void HostedSlot::endAudition()
{
    if (! auditionState)
        return;

    if (current != nullptr && current->instance != nullptr)
    {
        // A preset may have moved anything, so the whole earlier state goes back. Without one,
        // only the parameters the audition moved are reset, which leaves the user's edits of other
        // parameters alone.
        if (auditionWholeState)
        {
            quietUntilMs = juce::Time::getMillisecondCounter() + quietMs;
            current->instance->setStateInformation (auditionState->getData(), (int) auditionState->getSize());
        }
        else
        {
            for (const auto& [index, value] : auditionValues)
                setParameter (index, value);
        }
    }

    // Cleared last, so that a save running meanwhile still finds the earlier state while the
    // instance is on its way back to it.
    const juce::ScopedLock guard (mutex);
    auditionState.reset();
    auditionValues.clear();
    auditionWholeState = false;
}

juce::ValueTree HostedSlot::writeState() const
{
    const juce::ScopedLock guard (mutex);
    juce::ValueTree child ("HostedSlot");
    child.setProperty ("bypassed", bypassed, nullptr);

    std::optional<juce::PluginDescription> description;
    juce::MemoryBlock state;
    juce::String userParamsText;
    auto savedId = id;
    // A pending description wins over the running plug-in. This is also how a missing plug-in
    // survives: its description, state and parameter IDs are written back as they were read.
    if (pendingDescription)
    {
        description = pendingDescription;
        state = pendingState.value_or (juce::MemoryBlock());
        userParamsText = savedUserParams;
        if (pendingId.isNotEmpty())
            savedId = pendingId; // the saved plug-in is the one being loaded
    }
    else if (current != nullptr && current->instance != nullptr)
    {
        auto& instance = *current->instance;
        description = instance.getPluginDescription();
        if (auditionState)
            state = *auditionState;
        else
            instance.getStateInformation (state);

        // Written as parameter IDs joined by line breaks, the form in which handleCreated looks
        // them up again. Indexes the instance no longer has are left out.
        juce::StringArray ids;
        const auto& parameters = instance.getParameters();
        for (const auto index : userParams)
            if ((unsigned) index < (unsigned) parameters.size())
                if (auto* withId = instance.getHostedParameter (index))
                    ids.add (withId->getParameterID());
        userParamsText = ids.joinIntoString ("\n");
    }

    // A child without a PLUGIN entry is how an empty slot is saved; restoreState answers it by
    // unloading.
    if (! description)
        return child;

    child.setProperty ("state", state.toBase64Encoding(), nullptr);
    child.setProperty ("userParams", userParamsText, nullptr);
    child.setProperty ("id", savedId, nullptr);
    if (const auto xml = description->createXml())
        child.appendChild (juce::ValueTree::fromXml (*xml), nullptr);
    return child;
}

//==============================================================================
void HostedSlot::allocateDelay (Engine& engine, int newLatency) const
{
    // Callers hold the mutex, because trackChannels and blockSize may change in prepare. The
    // length of dryCopy also sets how many samples process handles in one piece.
    const auto channels = juce::jmax (trackChannels.size(), 1);
    engine.latency = juce::jmax (newLatency, 0);

    if (engine.dryCopy.getNumChannels() != channels || engine.dryCopy.getNumSamples() != blockSize)
        engine.dryCopy.setSize (channels, blockSize, false, true);

    // The ring is longer than the latency, so a sample is still there when it is read. With a
    // latency of 64 and blocks of 512 it has 576 samples. Without latency it is not used and
    // shrinks to one.
    const auto ringLength = engine.latency > 0 ? engine.latency + blockSize : 1;
    if (engine.delayRing.getNumChannels() != channels || engine.delayRing.getNumSamples() != ringLength)
        engine.delayRing.setSize (channels, ringLength, false, true);
    // A ring that kept its size still holds old audio, which would otherwise be heard after the
    // restart.
    engine.delayRing.clear();
    engine.writePosition = 0;
}

void HostedSlot::allocateWide (Engine& engine) const
{
    const auto channels = juce::jmax (trackChannels.size(), 1);
    // Totals over all buses count here, not just the main ones. On a stereo track, a plug-in that
    // kept a stereo side-chain has 4 inputs and 2 outputs, needs 4 channels and so gets a wide
    // buffer of 4.
    const auto needed = engine.instance != nullptr
                          ? juce::jmax (engine.instance->getTotalNumInputChannels(), engine.instance->getTotalNumOutputChannels())
                          : 0;
    engine.channelsNeeded = needed;

    // Beyond the channels a piece refers to, the plug-in runs on the wide buffer: the channels
    // past them get silence and their output is dropped.
    if (channels < needed || juce::jmin (channels, needed) > maxProcessedChannels)
    {
        if (engine.wide.getNumChannels() != needed || engine.wide.getNumSamples() != blockSize)
            engine.wide.setSize (needed, blockSize, false, true);
    }
    else if (engine.wide.getNumChannels() != 0 || engine.wide.getNumSamples() != 0)
    {
        // Zero channels is the sign for process to run the plug-in directly in the host's buffer.
        engine.wide.setSize (0, 0);
    }
}

//==============================================================================
void HostedSlot::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead,
                          bool fenloBypassed)
{
    // The audio thread must not wait, so while a swap or prepare holds the lock the block passes
    // untouched. The gain drops to zero so that the plug-in fades in again afterwards instead of
    // jumping in.
    if (! audioLock.tryEnter())
    {
        gain.store (0.0f, std::memory_order_relaxed);
        publishedGain.store (0.0f, std::memory_order_relaxed);
        return;
    }

    auto* engine = current.get();
    if (engine == nullptr || engine->instance == nullptr || ! engine->ready)
    {
        gain.store (0.0f, std::memory_order_relaxed);
        publishedGain.store (0.0f, std::memory_order_relaxed);
        audioLock.exit();
        return;
    }

    const auto numChannels = juce::jmin (engine->dryCopy.getNumChannels(), buffer.getNumChannels(), maxProcessedChannels);
    if (numChannels < engine->channelsNeeded && engine->wide.getNumChannels() == 0)
    {
        // A host buffer narrower than the plug-in's channels: its wrapper would read channels
        // that do not exist. The block passes untouched.
        gain.store (0.0f, std::memory_order_relaxed);
        publishedGain.store (0.0f, std::memory_order_relaxed);
        audioLock.exit();
        return;
    }

    auto& instance = *engine->instance;
    const auto target = enabled.load() && ! fenloBypassed ? 1.0f : 0.0f;
    const auto pieceLength = engine->dryCopy.getNumSamples();
    const auto numSamples = buffer.getNumSamples();
    const auto step = gainStep;
    const auto latency = engine->latency;
    const auto ringLength = engine->delayRing.getNumSamples();
    auto g0 = gain.load (std::memory_order_relaxed);

    instance.setPlayHead (playHead);

    // A block longer than the prepared size is cut into pieces: 1200 samples with a size of 512
    // run as 512, 512 and 176. A piece length of zero would never advance, hence the second
    // condition.
    for (int offset = 0; offset < numSamples && pieceLength > 0; offset += pieceLength)
    {
        const auto len = juce::jmin (numSamples - offset, pieceLength);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, offset, len);

        // Taken before the plug-in runs, because it may overwrite the same memory.
        for (int c = 0; c < numChannels; ++c)
            engine->dryCopy.copyFrom (c, 0, view, c, 0, len);

        // The plug-in keeps running until a fade-out has reached zero; after that a bypassed one
        // costs no processing.
        const auto processed = target >= 1.0f || g0 > 0.0f;
        if (processed)
        {
            juce::MidiBuffer none;
            auto& pieceMidi = offset == 0 ? midi : none;
            auto& wide = engine->wide;
            if (wide.getNumChannels() > 0)
            {
                // Resizing within the allocation only moves the channel pointers.
                wide.setSize (wide.getNumChannels(), len, false, false, true);
                for (int c = 0; c < wide.getNumChannels(); ++c)
                    if (c < numChannels)
                        wide.copyFrom (c, 0, view, c, 0, len);
                    else
                        wide.clear (c, 0, len);
                instance.processBlock (wide, pieceMidi);
                for (int c = 0; c < numChannels; ++c)
                    view.copyFrom (c, 0, wide, c, 0, len);
            }
            else
            {
                instance.processBlock (view, pieceMidi);
            }
        }

        // Each channel ramps from the same starting gain, so the stereo image holds during a fade.
        // The end value carries over to the next piece.
        auto gEnd = g0;
        for (int c = 0; c < numChannels; ++c)
        {
            auto g = g0;
            auto* out = view.getWritePointer (c);
            const auto* dry = engine->dryCopy.getReadPointer (c);
            auto* ring = engine->delayRing.getWritePointer (c);
            for (int j = 0; j < len; ++j)
            {
                g = target > g ? juce::jmin (g + step, target) : juce::jmax (g - step, target);
                if (latency > 0)
                {
                    // The sample is written first and then read back latency samples earlier. With
                    // a ring of 576 and a latency of 64, position 0 reads index 512, and position
                    // 64 reads index 0, the sample written 64 steps before.
                    const auto w = (engine->writePosition + j) % ringLength;
                    ring[w] = dry[j];
                    const auto delayed = ring[(w + ringLength - latency) % ringLength];
                    // The plug-in's output is late by its latency, so the dry signal is delayed
                    // equally; mixing the two unaligned would colour the sound during a fade. The
                    // ring is also fed while bypassed, so the delay stays the same.
                    out[j] = processed ? delayed + (out[j] - delayed) * g : delayed;
                }
                else
                {
                    out[j] = processed ? (out[j] - dry[j]) * g + dry[j] : dry[j];
                }
            }
            gEnd = g;
        }
        // Without channels no ramp has run, so the gain jumps to its target; otherwise it would
        // never reach zero and a swap would have to wait for the time limit.
        g0 = numChannels > 0 ? gEnd : target;

        if (latency > 0)
            engine->writePosition = (engine->writePosition + len) % ringLength;
    }

    gain.store (g0, std::memory_order_relaxed);
    publishedGain.store (g0, std::memory_order_relaxed);
    audioLock.exit();
}

} // namespace mxo

namespace mxo
{

//==============================================================================
bool HostedSlot::applyPresetNamed (const juce::String& name)
{
    if (current == nullptr || current->instance == nullptr)
        return false;

    auto& instance = *current->instance;
    // Where several presets share a name, the first in the list is taken.
    const auto found = std::find_if (presets.begin(), presets.end(), [&] (const auto& preset) { return preset.name == name; });
    if (found == presets.end())
    {
        log::write ("WARN ", "No preset named " + name + " on " + instance.getName());
        return false;
    }

    // Set before the preset is applied, since the plug-in may report the resulting changes at once
    // and they are not the user's.
    quietUntilMs = juce::Time::getMillisecondCounter() + quietMs;
    return pluginPresets::apply (instance, *found);
}

// Collects what the watcher has flagged since the last call and sorts it into echoes of values
// applied here and edits by the user. Only the latter go into userParams and set userEdited, while
// changedParams gathers both kinds.
HostedSlot::ChangeScan HostedSlot::scanChanges (std::uint32_t nowMs)
{
    ChangeScan scan;
    // Cleared on each call, even in the quiet time, so that news from that time is dropped rather
    // than reported later.
    const auto stateNews = pluginStateChanged.exchange (false);
    const auto quiet = isBefore (nowMs, quietUntilMs);

    auto* watcher = current != nullptr ? current->watcher.get() : nullptr;
    if (watcher != nullptr && current->instance != nullptr)
    {
        const auto& parameters = current->instance->getParameters();
        const auto count = juce::jmin (watcher->getNumTouched(), parameters.size());
        for (int i = 0; i < count; ++i)
        {
            // takeTouched has to stand first: with the test for quiet before it, flags raised in
            // the quiet time would survive and later pass for edits by the user.
            if (! watcher->takeTouched (i) || quiet)
                continue; // within the quiet time the plug-in is settling: its news are dropped

            const auto value = parameters[i]->getValue();
            if (const auto applied = appliedValues.find (i); applied != appliedValues.end())
            {
                // The tolerance absorbs rounding inside the plug-in. After 0.5 was applied, a
                // reading of 0.5004 is an echo, while 0.52 is an edit by the user.
                if (std::abs (value - applied->second) <= 0.001f)
                {
                    // During an audition the values are only on trial, so echoes are not recorded
                    // as changes.
                    if (! auditionState)
                        changedParams.insert (i); // the Vorta's own change, echoed
                    continue;
                }
                appliedValues.erase (applied); // the user overrode the Vorta
            }

            {
                const juce::ScopedLock guard (mutex);
                userParams.insert (i);
            }
            // Forgetting the value from before the audition keeps endAudition from resetting what
            // the user has just set by hand.
            auditionValues.erase (i);
            changedParams.insert (i);
            scan.userEdited = true;
        }

        // Set after a preset or an undo, whose single notifications fall into the quiet time. Each
        // parameter is then marked once, whether it moved or not. A plug-in without parameters
        // leaves the flag set.
        if (allValuesChanged && ! parameters.isEmpty())
        {
            allValuesChanged = false;
            for (int i = 0; i < parameters.size(); ++i)
                changedParams.insert (i);
        }
    }

    scan.stateChanged = stateNews && ! quiet;
    return scan;
}

//==============================================================================
HostedSlot::EditorWindow::EditorWindow (const juce::String& title)
    : juce::DocumentWindow (title, palette::background, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
}

void HostedSlot::EditorWindow::closeButtonPressed()
{
    if (closeAction)
        closeAction();
}

void HostedSlot::showEditor()
{
    if (! isOccupied() || current == nullptr || current->instance == nullptr)
        return;
    // Without a display there is nowhere to put a window (JUCE would read a missing display).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    std::optional<juce::Point<int>> place;
    // The old window goes first because it owns the plug-in's editor, and createEditorIfNeeded
    // would hand out that same editor again while it exists. Its position is kept for the new
    // window.
    if (editorWindow != nullptr)
    {
        place = editorWindow->getPosition();
        editorWindow.reset();
    }

    auto& instance = *current->instance;
    auto window = std::make_unique<EditorWindow> (instance.getName());
    // Never deleted inside its own button handler: the deletion waits for the next turn.
    window->closeAction = [weak = std::weak_ptr<bool> (alive), this] {
        juce::MessageManager::callAsync ([weak, this] {
            if (! weak.expired())
                editorWindow.reset();
        });
    };

    // A plug-in without an editor, or one that fails to create it, gets JUCE's generic parameter
    // view. The window owns either kind from setContentOwned on.
    juce::AudioProcessorEditor* editor = instance.hasEditor() ? instance.createEditorIfNeeded() : nullptr;
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (instance);
    const auto resizable = editor->isResizable();
    window->setContentOwned (editor, true);
    window->setResizable (resizable, false);
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setAlwaysOnTop (true);
    window->setVisible (true);
    window->toFront (true);

    editorWindow = std::move (window);
    if (place)
        editorWindow->setTopLeftPosition (*place);
}

} // namespace mxo

namespace mxo
{

namespace
{
constexpr size_t maxUndoStates = 8;

bool names (const PluginChange& change, int index)
{
    return std::any_of (change.parameters.begin(), change.parameters.end(), [index] (const auto& p) { return p.index == index; });
}
} // namespace

// Plays a change on trial. Further auditions may follow directly; endAudition then leads back to
// the state before the first of them.
void HostedSlot::audition (const PluginChange& change)
{
    if (current == nullptr || current->instance == nullptr)
        return;

    auto& instance = *current->instance;
    // Captured only at the start of a series, since later on the instance already holds values on
    // trial.
    if (! auditionState)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        const juce::ScopedLock guard (mutex); // a save meanwhile stores this state, not the audition's
        auditionState = std::move (state);
    }

    // Parameters an earlier audition moved and this one leaves alone go back at once.
    for (auto it = auditionValues.begin(); it != auditionValues.end();)
    {
        if (names (change, it->first))
        {
            ++it;
            continue;
        }
        setParameter (it->first, it->second);
        it = auditionValues.erase (it);
    }

    if (change.preset.isNotEmpty() && applyPresetNamed (change.preset))
        auditionWholeState = true;

    const auto count = instance.getParameters().size();
    for (const auto& parameter : change.parameters)
    {
        // Only the first move of a parameter records its value. If it stood at 0.2 and is tried at
        // 0.8 and then at 0.6, 0.2 stays on record and endAudition returns to it.
        if ((unsigned) parameter.index < (unsigned) count && auditionValues.count (parameter.index) == 0)
            auditionValues[parameter.index] = instance.getParameters()[parameter.index]->getValue();
        setParameter (parameter.index, parameter.value);
    }
}

void HostedSlot::apply (const PluginChange& change, const juce::String& requestId)
{
    if (current == nullptr || current->instance == nullptr)
        return;

    // Ends any trial first, so that the undo state taken below and the values applied start from
    // the user's own sound.
    endAudition();
    auto& instance = *current->instance;

    if (change.restoreStateOf.isNotEmpty())
    {
        // An undo state is found by the id of the request that loaded the preset, and is used up
        // by restoring it. An unknown id restores nothing, but the rest of the change is still
        // applied.
        const auto found = std::find_if (undoStates.begin(), undoStates.end(), [&] (const auto& u) { return u.key == change.restoreStateOf; });
        if (found != undoStates.end())
        {
            quietUntilMs = juce::Time::getMillisecondCounter() + quietMs;
            instance.setStateInformation (found->state.getData(), (int) found->state.getSize());
            undoStates.erase (found);
            allValuesChanged = true;
        }
    }

    if (change.preset.isNotEmpty())
    {
        // Captured before the preset overwrites it, but kept only when the preset was really
        // applied. With eight states stored, a ninth pushes out the oldest.
        juce::MemoryBlock before;
        instance.getStateInformation (before);
        if (applyPresetNamed (change.preset))
        {
            undoStates.push_back ({ requestId, std::move (before) });
            while (undoStates.size() > maxUndoStates)
                undoStates.pop_front();
            {
                const juce::ScopedLock guard (mutex);
                userParams.clear();
            }
            // The preset has overwritten the values applied earlier, so comparing against them
            // would mistake it for edits by the user.
            appliedValues.clear();
            allValuesChanged = true;
        }
    }

    // Runs after the preset, so values named in the change win over those the preset brought.
    for (const auto& parameter : change.parameters)
    {
        setParameter (parameter.index, parameter.value);
        const juce::ScopedLock guard (mutex);
        userParams.erase (parameter.index); // the Vorta takes it over
    }

    stateDirty = true;
}

} // namespace mxo
