#include <mxo_hosting/HostedSlot.h>

namespace mxo
{

void HostedSlot::prepare (double newSampleRate, int newBlockSize, const juce::AudioChannelSet& newLayout)
{
    {
        const std::lock_guard guard (lock);
        sampleRate = newSampleRate;
        blockSize = juce::jmax (1, newBlockSize);
        layout = newLayout;
    }

    const juce::SpinLock::ScopedLockType engineGuard (engineLock);
    publishedLatency.store (0);
    processing.store (false);
}

void HostedSlot::process (juce::AudioBuffer<float>&, juce::MidiBuffer&, juce::AudioPlayHead*, bool)
{
    auto expected = false;
    if (! processing.compare_exchange_strong (expected, true, std::memory_order_acquire))
        return;

    // No plug-in is hosted: the buffer passes unchanged.
    processing.store (false, std::memory_order_release);
}

void HostedSlot::releaseResources()
{
    const std::lock_guard guard (lock);
    const juce::SpinLock::ScopedLockType engineGuard (engineLock);
}

std::optional<juce::PluginDescription> HostedSlot::getDescription() const
{
    return std::nullopt;
}

} // namespace mxo

namespace mxo
{

void HostedSlot::endAudition()
{
    // Without a loaded plug-in there is no state to give back; the records go in every case.
    auditionSnapshot.reset();
    auditionPriorValues.clear();
    auditionUsedPreset = false;
}

} // namespace mxo
