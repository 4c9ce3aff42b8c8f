// What the Fenlo tells its Vorta and how it takes the Vorta's commands: state reports, change
// detection with section owners, the 20 Hz timer's work, applies and auditions.

#include "FenloProcessor.h"

#include <mxo_core/support/Log.h>
#include <mxo_core/protocol/Protocol.h>

namespace
{
constexpr int lastOwnedSection = mxo::chainSection::outputTrim; // the bypass has no owner field
constexpr int ticksPerAnalysis = 20;

mxo::Owner ownerIn (const mxo::ChainSettings& s, int section) noexcept
{
    namespace cs = mxo::chainSection;
    if (section >= cs::firstBand && section < cs::firstBand + mxo::ChainSettings::numBands)
        return s.bands[(size_t) (section - cs::firstBand)].owner;
    switch (section)
    {
        case cs::compressor: return s.compressor.owner;
        case cs::transient: return s.transient.owner;
        case cs::saturation: return s.saturation.owner;
        case cs::width: return s.width.owner;
        case cs::reverb: return s.reverb.owner;
        case cs::inputTrim: return s.inputTrimOwner;
        case cs::outputTrim: return s.trimOwner;
        default: return mxo::Owner::Ai;
    }
}

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

void FenloProcessor::sendState (mxo::ChangeOrigin origin, const juce::String& requestId)
{
    if (! host.isConnected())
        return;

    // The owners, which a restore on the host's thread may be writing.
    const juce::ScopedLock lock (stateLock);

    mxo::protocol::StateReport report;
    report.origin = origin;
    report.requestId = requestId;
    report.auditioning = auditioning.load();
    report.settings.chain = currentSettings();
    if (notePointers)
        report.settings.midi = notePointers->read();
    host.send (mxo::protocol::makeState (report));
}

void FenloProcessor::detectChanges()
{
    const juce::ScopedLock lock (stateLock);
    const auto current = currentSettings();

    if (pendingApply)
    {
        if (current.soundsSameAs (*pendingApply))
        {
            knownSettings = current;
            const auto requestId = pendingRequestId;
            pendingApply.reset();
            pendingRequestId = {};
            sendState (mxo::ChangeOrigin::Vorta, requestId);
        }
        return;
    }

    if (current.soundsSameAs (knownSettings))
        return;

    for (int section = 0; section < mxo::chainSection::count; ++section)
        if (! mxo::chainSection::soundsSame (current, knownSettings, section))
            owners[(size_t) section] = mxo::Owner::User;

    knownSettings = currentSettings();
    lastChange = "Adjusted by hand";
    sendState (mxo::ChangeOrigin::User, {});
}

void FenloProcessor::stepStateRevision()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    if (auto* revision = parameters.getParameter (mxo::fenloParams::stateRevisionId.getParamID()))
    {
        const auto next = std::fmod (revision->getValue() + 0.01f, 1.0f);
        revision->beginChangeGesture();
        revision->setValueNotifyingHost (next >= 0.995f ? 0.0f : next);
        revision->endChangeGesture();
    }
}

void FenloProcessor::refreshSavedHost()
{
    auto text = juce::JSON::toString (host.toVar(), true);
    const juce::ScopedLock lock (stateLock);
    savedHost = std::move (text);
}

void FenloProcessor::timerCallback()
{
    const juce::ScopedLock lock (stateLock);
    refreshSavedHost(); // the host may have changed its identity or bound Vorta on its own
    detectChanges();

    if (notePointers)
    {
        if (const auto notes = notePointers->read(); notes != knownMidi)
        {
            knownMidi = notes;
            sendState (mxo::ChangeOrigin::User, {});
        }
    }

    updateLatency();

    // Hosted plug-ins: the slots hold no plug-in engine yet, so only a reorder marks an edit.
    const bool edited = std::exchange (slotRack.reordered, false);
    if (edited)
        stepStateRevision();

    if (! host.isConnected())
        return;

    pluginReporter.tick();

    if (spectrumSubscribed)
    {
        if (const auto revision = outputAnalyser.getDisplayRevision(); revision != lastSpectrumFrame)
        {
            lastSpectrumFrame = revision;
            host.send (mxo::protocol::makeSpectrum (outputAnalyser.getDisplayLevels()));
        }
    }

    if (ticksSinceAnalysis++ >= ticksPerAnalysis - 1)
    {
        ticksSinceAnalysis = 0;
        sendAnalysis();
    }
}

void FenloProcessor::sendAnalysis()
{
    if (host.isConnected())
        host.send (mxo::protocol::makeAnalysis (trackAnalyser.getSnapshot()));
}

void FenloProcessor::writeNoteParameters (const mxo::MidiSettings& m)
{
    using namespace mxo::noteParams;
    const auto write = [this] (const juce::ParameterID& id, float natural) {
        mxo::fenloParams::writeNatural (parameters, id, natural);
    };

    int quantiseIndex = 0;
    for (size_t i = 1; i < quantiseDivisions.size(); ++i)
        if (quantiseDivisions[i] == m.quantiseDivision)
            quantiseIndex = (int) i;

    write (transposeId, (float) juce::jlimit (-24, 24, m.transposeSemitones));
    write (velocityScaleId, juce::jlimit (0.0f, 2.0f, finiteOr (m.velocityScale, 1.0f)));
    write (velocityOffsetId, (float) juce::jlimit (-64, 64, m.velocityOffset));
    write (velocityCompressionId, juce::jlimit (0.0f, 1.0f, finiteOr (m.velocityCompression, 0.0f)));
    write (velocityHumaniseId, juce::jlimit (0.0f, 1.0f, finiteOr (m.velocityHumanise, 0.0f)));
    write (quantiseId, (float) quantiseIndex);
    write (quantiseStrengthId, juce::jlimit (0.0f, 1.0f, finiteOr (m.quantiseStrength, 0.0f)));
}

void FenloProcessor::handleApply (const mxo::protocol::Apply& apply)
{
    const juce::ScopedLock lock (stateLock);
    if (notePointers && apply.settings.midi && ! apply.audition)
    {
        writeNoteParameters (*apply.settings.midi);
        knownMidi = notePointers->read();
        if (! apply.settings.chain)
        {
            sendState (mxo::ChangeOrigin::Vorta, apply.requestId);
            return;
        }
    }

    if (! apply.settings.chain)
    {
        mxo::log::write ("WARN ", "Ignored an apply without chain settings");
        return;
    }

    const auto incoming = apply.settings.chain->sanitised();

    if (apply.audition)
    {
        {
            const juce::SpinLock::ScopedLockType lock (auditionLock);
            auditionSettings = incoming;
        }
        auditionRequestId = apply.requestId;
        auditioning.store (true, std::memory_order_release);
        sendState (mxo::ChangeOrigin::Vorta, apply.requestId);
        return;
    }

    auditioning.store (false, std::memory_order_release);
    auditionRequestId = {};

    const auto current = pointers.read();
    for (int section = 0; section <= lastOwnedSection; ++section)
        if (! mxo::chainSection::soundsSame (incoming, current, section))
            owners[(size_t) section] = ownerIn (incoming, section);

    mxo::fenloParams::write (parameters, pointers, incoming);
    pendingApply = currentSettings();
    pendingRequestId = apply.requestId;
    if (apply.label.isNotEmpty())
        lastChange = apply.label;

    detectChanges();
}

void FenloProcessor::handleApplyPlugins (const mxo::protocol::PluginApply& apply)
{
    for (const auto& change : apply.changes)
    {
        mxo::HostedSlot* found = nullptr;
        for (auto& slot : slotRack.slots)
            if (slot->getDescription().has_value() && slot->id == change.pluginId)
            {
                found = slot.get();
                break;
            }

        if (found == nullptr)
        {
            mxo::log::write ("WARN ", "Ignored a change for a plugin this Fenlo doesn't have: " + change.pluginId);
            continue;
        }
        // A slot without a loaded plug-in instance takes no change; the slots load none yet.
    }

    if (apply.audition)
        for (int p = 0; p < mxo::SlotRack::numSlots; ++p)
        {
            auto& slot = *slotRack.slots[(size_t) slotRack.slotAt (p)];
            const bool named = std::any_of (apply.changes.begin(), apply.changes.end(),
                                            [&] (const mxo::PluginChange& c) { return c.pluginId == slot.id; });
            if (slot.isAuditioning() && ! named)
                slot.endAudition();
        }
}

void FenloProcessor::endSlotAuditions()
{
    for (int p = 0; p < mxo::SlotRack::numSlots; ++p)
        slotRack.slots[(size_t) slotRack.slotAt (p)]->endAudition();
}

void FenloProcessor::handleEndAudition (const juce::String& requestId)
{
    if (auditioning.load() && (requestId.isEmpty() || requestId == auditionRequestId))
    {
        auditioning.store (false, std::memory_order_release);
        auditionRequestId = {};
        sendState (mxo::ChangeOrigin::Vorta, requestId);
    }
    endSlotAuditions();
}

void FenloProcessor::handleConnected()
{
    refreshSavedHost(); // the Vorta the host is bound to now
    sendState (mxo::ChangeOrigin::User, {});
    sendAnalysis();
    pluginReporter.reset();
}

void FenloProcessor::handleDisconnected()
{
    if (auditioning.load())
    {
        auditioning.store (false, std::memory_order_release);
        auditionRequestId = {};
    }
    endSlotAuditions();
    spectrumSubscribed = false;
}

void FenloProcessor::installHostCallbacks()
{
    host.onApply = [this] (const mxo::protocol::Apply& a) { handleApply (a); };
    host.onApplyPlugins = [this] (const mxo::protocol::PluginApply& a) { handleApplyPlugins (a); };
    host.onEndAudition = [this] (const juce::String& id) { handleEndAudition (id); };
    host.onSubscribeSpectrum = [this] (bool enabled) { spectrumSubscribed = enabled; };
    host.onRequestAnalysis = [this] { sendAnalysis(); };
    host.onConnected = [this] { handleConnected(); };
    host.onDisconnected = [this] { handleDisconnected(); };
    host.onIdentityChanged = [this] {
        refreshSavedHost();
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    };
}
