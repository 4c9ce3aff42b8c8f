// What the Fenlo tells its Vorta and how it takes the Vorta's commands: state reports, change
// detection, the 20 Hz timer's work, applies and auditions.

#include "FenloProcessor.h"

#include <mxo_core/support/Log.h>
#include <mxo_core/protocol/Protocol.h>

#include <algorithm>

namespace
{
constexpr int ticksPerAnalysis = 20;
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
    report.auditioning = audition.isActive();
    report.settings.chain = currentSettings();
    if (notePointers)
        report.settings.midi = notePointers->read();
    host.send (mxo::protocol::makeState (report));
}

void FenloProcessor::detectChanges()
{
    const juce::ScopedLock lock (stateLock);
    const auto detected = tracker.detect (pointers.read());
    if (detected.change == mxo::ChangeTracker::Change::ApplyConfirmed)
        sendState (mxo::ChangeOrigin::Vorta, detected.requestId);
    else if (detected.change == mxo::ChangeTracker::Change::HandEdit)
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
    const auto text = host.toText(); // built again only after the identity changed
    const juce::ScopedLock lock (stateLock);
    savedHost = text;
}

void FenloProcessor::timerCallback()
{
    const juce::ScopedLock lock (stateLock);
    refreshSavedHost(); // the host may have changed its identity or bound Vorta on its own
    detectChanges();

    if (notePointers && tracker.notesChanged (notePointers->read()))
        sendState (mxo::ChangeOrigin::User, {});

    updateLatency();

    // A reorder of the hosted slots, a change of what a slot saves, or a hosted plug-in's own
    // edits are edits the Fenlo's parameters do not show.
    bool edited = std::exchange (slotRack.orderChanged, false);
    const auto now = juce::Time::getMillisecondCounter();
    for (auto& slot : slotRack.slots)
    {
        const auto scan = slot->scanChanges (now);
        edited = std::exchange (slot->stateDirty, false) || scan.userEdited || scan.stateChanged || edited;
    }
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
            host.sendEncoded (spectrumMessage.of (outputAnalyser.getDisplayLevels(), [] (const std::vector<float>& levels) {
                return mxo::protocol::makeSpectrum (levels);
            }));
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
        host.sendEncoded (analysisMessage.of (trackAnalyser.getSnapshotRevision(), [this] (int) {
            return mxo::protocol::makeAnalysis (trackAnalyser.getSnapshot());
        }));
}

void FenloProcessor::handleApply (const mxo::protocol::Apply& apply)
{
    const juce::ScopedLock lock (stateLock);
    if (notePointers && apply.settings.midi && ! apply.audition)
    {
        mxo::noteParams::write (parameters, *apply.settings.midi);
        tracker.rebaseNotes (notePointers->read());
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
        audition.start (incoming);
        auditionRequestId = apply.requestId;
        sendState (mxo::ChangeOrigin::Vorta, apply.requestId);
        return;
    }

    audition.stop();
    auditionRequestId = {};

    tracker.takeOwnersOf (incoming, pointers.read());
    mxo::fenloParams::write (parameters, pointers, incoming);
    tracker.expectApply (pointers.read(), apply.requestId, apply.label);

    detectChanges();
}

void FenloProcessor::handleApplyPlugins (const mxo::protocol::PluginApply& apply)
{
    for (const auto& change : apply.changes)
    {
        const auto found = std::find_if (slotRack.slots.begin(), slotRack.slots.end(), [&] (const auto& slot) {
            return slot->isOccupied() && slot->id == change.pluginId;
        });
        if (found == slotRack.slots.end())
        {
            mxo::log::write ("WARN ", "Ignored a change for a plugin this Fenlo doesn't have: " + change.pluginId);
            continue;
        }

        if (apply.audition)
            (*found)->audition (change);
        else
            (*found)->apply (change, apply.requestId);
    }

    // An audition covers exactly the plug-ins its latest message names.
    if (apply.audition)
        for (int p = 0; p < mxo::SlotRack::numSlots; ++p)
        {
            auto& slot = *slotRack.slots[(size_t) slotRack.slotAt (p)];
            const auto named = std::any_of (apply.changes.begin(), apply.changes.end(), [&] (const auto& c) { return c.pluginId == slot.id; });
            if (slot.auditionState && ! named)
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
    if (audition.isActive() && (requestId.isEmpty() || requestId == auditionRequestId))
    {
        audition.stop();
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
    audition.stop();
    auditionRequestId = {};
    spectrumSubscribed = false;
    endSlotAuditions();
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
