#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace mxo
{

/** One slot of the rack that can host a plug-in of another maker. An empty slot passes audio
    through unchanged with zero latency. */
class HostedSlot
{
public:
    HostedSlot() = default;

    /** Stores the processing format and publishes the slot's latency. Message thread, while the
        host does not process. */
    void prepare (double sampleRate, int blockSize, const juce::AudioChannelSet& layout);

    /** Audio thread. Leaves the buffer unchanged while the slot holds no runnable plug-in or while
        a prepare or swap holds the slot. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead,
                  bool chainBypassed);

    /** Lets the hosted plug-in release its resources. */
    void releaseResources();

    /** The description of the hosted plug-in, or nothing for an empty slot. */
    std::optional<juce::PluginDescription> getDescription() const;

    /** Latency of the hosted plug-in in samples, read by the processor's latency sum. */
    std::atomic<int> publishedLatency { 0 };

    /** Tail of the hosted plug-in in seconds. */
    std::atomic<double> publishedTail { 0.0 };

    /** Whether an audition of the hosted plug-in runs (its state before the audition is kept). */
    bool isAuditioning() const noexcept { return auditionSnapshot.has_value(); }

    /** Ends an audition: the plug-in gets its state from before it back, and the audition's
        records are emptied. Message thread. */
    void endAudition();

    juce::String id;       // the id under which the plug-in is reported; message thread
    std::optional<juce::MemoryBlock> auditionSnapshot; // present exactly while auditioning
    std::map<int, float> auditionPriorValues;          // values an audition will restore
    bool auditionUsedPreset = false;
    bool bypassed = false; // set by the user; message thread

    std::mutex lock;            // taken by loading, swapping, preparing and saving
    juce::SpinLock engineLock;  // taken by prepare and release around the engine

private:
    std::atomic<bool> processing { false }; // audio thread's try-flag
    double sampleRate = 44100.0;
    int blockSize = 512;
    juce::AudioChannelSet layout = juce::AudioChannelSet::stereo();

    JUCE_DECLARE_NON_COPYABLE (HostedSlot)
};

} // namespace mxo
