#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

namespace mxo::test
{

/** One VST3 bundle's module, driven the way a host that is not built on JUCE drives it: loaded
    with dlopen, entered, asked for its factory, and at the end exited and unloaded. It lets tests
    see what a plug-in leaves behind once its last instance and its module are gone. */
class Vst3Module
{
public:
    /** One plug-in instance: its component and its edit controller, connected to each other,
        processing stereo 32-bit audio once activated. */
    class Instance
    {
    public:
        ~Instance();

        /** Sets up processing at this rate and block size and activates the instance. */
        bool activate (double sampleRate, int blockSize);

        /** Runs one block of silence-free test audio (a quiet sine) through the instance. */
        bool processBlock();

        /** The number of programs in the controller's first program list and the name of the
            first one; -1 when there is no list. */
        int programCount() const;
        juce::String programName (int index) const;

        /** Saves the component's state, or restores it (component, then controller, as hosts do). */
        juce::MemoryBlock saveState() const;
        bool restoreState (const juce::MemoryBlock& state);

        /** Deactivates, disconnects, terminates and releases both halves now. */
        void release();

        struct Parts;

    private:
        friend class Vst3Module;
        explicit Instance (std::unique_ptr<Parts>);
        std::unique_ptr<Parts> parts;
    };

    /** Loads the module inside a .vst3 bundle and calls its entry point; nullptr with an error
        text when that fails. */
    static std::unique_ptr<Vst3Module> load (const juce::File& bundle, juce::String& error);

    /** Exits and unloads the module (the factory must have no instances left). */
    ~Vst3Module();

    /** A new instance of the bundle's first audio class; nullptr with an error text on failure. */
    std::unique_ptr<Instance> createInstance (juce::String& error);

    /** Releases the factory, calls the module's exit function and closes the library. */
    void unload();

private:
    Vst3Module() = default;

    void* handle = nullptr;
    void* factory = nullptr; // Steinberg::IPluginFactory*
};

/** The names of the calling process's threads, by thread id, as /proc shows them. */
std::map<int, juce::String> threadsOfThisProcess();

} // namespace mxo::test
