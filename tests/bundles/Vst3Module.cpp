/*
 * Opens a VST3 bundle's shared library by hand, builds a component and controller pair from its
 * factory, and drives that pair through activation, audio, state and teardown. load fills the
 * library handle and the factory, createInstance turns the first audio class into an Instance, and
 * activate must succeed before processBlock will run. The interface pointers in Parts are counted
 * references that release gives back. Instances have to go before unload, because their code lives
 * in the library it closes. A separate function reads the process's thread ids and names from
 * /proc.
 */
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cmath>
#include <vector>

namespace mxo::test
{
namespace
{
    using namespace Steinberg;

    // A successful queryInterface adds a reference, so whoever gets a non-null pointer must
    // release it. A null object and a refused interface both give null.
    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    // Takes the pointer by reference and nulls it, so a second call on the same pointer does
    // nothing.
    template <typename Interface>
    void releaseNow (Interface*& object)
    {
        if (object != nullptr)
            object->release();
        object = nullptr;
    }

    // String128 holds UTF-16 units in the SDK's character type; the cast only changes that type
    // for JUCE, which reads up to the terminating zero.
    juce::String toString (const Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }
} // namespace

// Keeps the SDK types out of the header, which merely declares this struct. The raw pointers are
// not released when Parts is destroyed; Instance::release has to do that first.
struct Vst3Module::Instance::Parts
{
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    // Two flags, because setProcessing may be refused after setActive succeeded; release undoes
    // just the steps that were taken.
    bool active = false, processing = false;

    int blockSize = 0;
    // phase carries over between blocks, so the test sine does not jump at a block boundary.
    double sampleRate = 48000.0, phase = 0.0;
    int inputChannels = 0, outputChannels = 0;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
};

Vst3Module::Instance::Instance (std::unique_ptr<Parts> p) : parts (std::move (p)) {}

Vst3Module::Instance::~Instance()
{
    release();
}

// Keeps the order VST3 expects: buses, then setupProcessing while the component is inactive, then
// setActive and setProcessing. The buffers are sized in between, from the channel counts found in
// the bus loop. The result tells whether setActive succeeded.
bool Vst3Module::Instance::activate (double sampleRate, int blockSize)
{
    auto& p = *parts;
    if (p.processor == nullptr)
        return false;

    for (auto direction : { Vst::kInput, Vst::kOutput })
    {
        const auto buses = p.component->getBusCount (Vst::kAudio, direction);
        auto& channels = direction == Vst::kInput ? p.inputChannels : p.outputChannels;
        channels = 0;
        for (int32 b = 0; b < buses; ++b)
        {
            Vst::BusInfo info {};
            p.component->getBusInfo (Vst::kAudio, direction, b, info);
            // Switches on the first bus of a direction and turns the others off; that first bus
            // alone sets the channel count.
            p.component->activateBus (Vst::kAudio, direction, b, b == 0);
            if (b == 0)
                channels = info.channelCount;
        }
    }

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    if (p.processor->setupProcessing (setup) != kResultOk)
        return false;

    p.sampleRate = sampleRate;
    p.blockSize = blockSize;
    p.inputs.assign ((size_t) p.inputChannels, std::vector<float> ((size_t) blockSize));
    p.outputs.assign ((size_t) p.outputChannels, std::vector<float> ((size_t) blockSize));
    p.inputPointers.clear();
    p.outputPointers.clear();
    for (auto& c : p.inputs)
        p.inputPointers.push_back (c.data());
    for (auto& c : p.outputs)
        p.outputPointers.push_back (c.data());

    p.active = p.component->setActive (true) == kResultOk;
    p.processing = p.active && p.processor->setProcessing (true) == kResultOk;
    return p.active;
}

bool Vst3Module::Instance::processBlock()
{
    auto& p = *parts;
    if (! p.active)
        return false;

    for (int i = 0; i < p.blockSize; ++i)
    {
        const auto sample = 0.1f * (float) std::sin (p.phase);
        // One sample of a 440 Hz tone: at 48000 Hz the step is about 0.0576 radians, so a cycle
        // takes about 109 samples. fmod keeps the phase below two pi, so precision does not fade
        // over a long run.
        p.phase = std::fmod (p.phase + juce::MathConstants<double>::twoPi * 440.0 / p.sampleRate, juce::MathConstants<double>::twoPi);
        for (auto& c : p.inputs)
            c[(size_t) i] = sample;
    }

    Vst::AudioBusBuffers in {}, out {};
    in.numChannels = p.inputChannels;
    in.channelBuffers32 = p.inputPointers.data();
    out.numChannels = p.outputChannels;
    out.channelBuffers32 = p.outputPointers.data();

    // What is not set below stays null, so the plug-in gets no events, parameter changes or
    // process context.
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = p.blockSize;
    data.numInputs = p.inputChannels > 0 ? 1 : 0;
    data.numOutputs = p.outputChannels > 0 ? 1 : 0;
    data.inputs = p.inputChannels > 0 ? &in : nullptr;
    data.outputs = p.outputChannels > 0 ? &out : nullptr;
    return p.processor->process (data) == kResultOk;
}

// Without a controller, its IUnitInfo interface or a first list the answer is -1, which stays
// distinct from a list with zero programs.
int Vst3Module::Instance::programCount() const
{
    auto* units = query<Vst::IUnitInfo> (parts->controller);
    if (units == nullptr)
        return -1;

    Vst::ProgramListInfo info {};
    const auto count = units->getProgramListCount() > 0 && units->getProgramListInfo (0, info) == kResultOk ? info.programCount : -1;
    units->release();
    return count;
}

// getProgramName takes the list's id, not its position, so list 0 is looked up first. A refused
// call gives an empty string.
juce::String Vst3Module::Instance::programName (int index) const
{
    auto* units = query<Vst::IUnitInfo> (parts->controller);
    if (units == nullptr)
        return {};

    juce::String name;
    Vst::ProgramListInfo info {};
    Vst::String128 text {};
    if (units->getProgramListInfo (0, info) == kResultOk && units->getProgramName (info.id, index, text) == kResultOk)
        name = toString (text);
    units->release();
    return name;
}

juce::MemoryBlock Vst3Module::Instance::saveState() const
{
    // The stream is reference counted and starts with one reference, so it is released, not
    // deleted: the plug-in may have taken a reference too.
    auto* stream = new MemoryStream();
    juce::MemoryBlock block;
    if (parts->component->getState (stream) == kResultOk)
        block.append (stream->getData(), (size_t) stream->getSize());
    stream->release();
    return block;
}

// Gives the same bytes to both halves, the component first. A component that refuses ends the
// restore; a missing controller counts as success.
bool Vst3Module::Instance::restoreState (const juce::MemoryBlock& state)
{
    // Each half reads the state from a stream of its own, as hosts hand it over.
    const auto fromStream = [&state] (auto&& restore) {
        auto* stream = new MemoryStream();
        int32 written = 0;
        stream->write (const_cast<void*> (state.getData()), (int32) state.getSize(), &written);
        // Writing leaves the position at the end, where a reader would find no bytes.
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        const tresult result = restore (stream);
        stream->release();
        return result;
    };

    if (fromStream ([this] (IBStream* s) { return parts->component->setState (s); }) != kResultOk)
        return false;

    // The SDK's controller base answers "not implemented" when it keeps no state of its own.
    const auto result = parts->controller == nullptr
                            ? kResultOk
                            : fromStream ([this] (IBStream* s) { return parts->controller->setComponentState (s); });
    return result == kResultOk || result == kNotImplemented;
}

// Undoes activate and createInstance backwards: the peers are disconnected before they are
// terminated, and terminated before the last references go. Resetting parts makes a second call,
// such as the destructor's, return at once.
void Vst3Module::Instance::release()
{
    if (parts == nullptr)
        return;

    auto& p = *parts;
    if (p.processing)
        p.processor->setProcessing (false);
    if (p.active)
        p.component->setActive (false);
    p.processing = p.active = false;

    if (p.componentPoint != nullptr && p.controllerPoint != nullptr)
    {
        p.componentPoint->disconnect (p.controllerPoint);
        p.controllerPoint->disconnect (p.componentPoint);
    }
    releaseNow (p.componentPoint);
    releaseNow (p.controllerPoint);

    if (p.controller != nullptr)
        p.controller->terminate();
    if (p.component != nullptr)
        p.component->terminate();

    releaseNow (p.processor);
    releaseNow (p.controller);
    releaseNow (p.component);
    parts.reset();
}

//==============================================================================
std::unique_ptr<Vst3Module> Vst3Module::load (const juce::File& bundle, juce::String& error)
{
    // The machine name picks the folder: on x86_64 the bundle Foo.vst3 gives
    // Contents/x86_64-linux/Foo.so.
    struct utsname machine {};
    ::uname (&machine);
    const auto library = bundle.getChildFile ("Contents")
                             .getChildFile (juce::String (machine.machine) + "-linux")
                             .getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    // Owned from here on, so a failing return below destroys it and its destructor closes a
    // library that was opened.
    std::unique_ptr<Vst3Module> module (new Vst3Module());
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
    // module's symbols from serving libraries loaded later.
    module->handle = ::dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr)
    {
        error = "cannot open " + library.getFullPathName() + ": " + juce::String (::dlerror());
        return nullptr;
    }

    using Entry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry> (::dlsym (module->handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory> (::dlsym (module->handle, "GetPluginFactory"));
    // The entry function runs only once both symbols are found, and the factory is asked for only
    // after it returned true.
    if (entry == nullptr || getFactory == nullptr || ! entry (module->handle))
    {
        error = "the module has no working entry point or factory";
        return nullptr;
    }

    module->factory = getFactory();
    if (module->factory == nullptr)
    {
        error = "the module returned no factory";
        return nullptr;
    }
    return module;
}

Vst3Module::~Vst3Module()
{
    unload();
}

// Skips classes of other categories, such as controllers, and builds the first audio one. If its
// component cannot be made, the search ends with an error. A controller that cannot be made just
// leaves a null pointer, which programCount, restoreState and release allow for.
std::unique_ptr<Vst3Module::Instance> Vst3Module::createInstance (juce::String& error)
{
    auto* f = static_cast<IPluginFactory*> (factory);
    if (f == nullptr)
    {
        error = "the module is unloaded";
        return nullptr;
    }

    for (int32 i = 0; i < f->countClasses(); ++i)
    {
        PClassInfo info {};
        if (f->getClassInfo (i, &info) != kResultOk || juce::String (info.category) != kVstAudioEffectClass)
            continue;

        auto parts = std::make_unique<Instance::Parts>();
        void* object = nullptr;
        if (f->createInstance (info.cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
        {
            error = "the factory made no component";
            return nullptr;
        }
        parts->component = static_cast<Vst::IComponent*> (object);
        parts->component->initialize (nullptr);
        parts->processor = query<Vst::IAudioProcessor> (parts->component);

        TUID controllerId {};
        if (parts->component->getControllerClassId (controllerId) == kResultOk
            && f->createInstance (controllerId, Vst::IEditController::iid, &object) == kResultOk && object != nullptr)
        {
            parts->controller = static_cast<Vst::IEditController*> (object);
            parts->controller->initialize (nullptr);
            parts->componentPoint = query<Vst::IConnectionPoint> (parts->component);
            parts->controllerPoint = query<Vst::IConnectionPoint> (parts->controller);
            if (parts->componentPoint != nullptr && parts->controllerPoint != nullptr)
            {
                parts->componentPoint->connect (parts->controllerPoint);
                parts->controllerPoint->connect (parts->componentPoint);
            }
        }
        return std::unique_ptr<Instance> (new Instance (std::move (parts)));
    }

    error = "the module has no audio class";
    return nullptr;
}

// Releases the factory while its code is still loaded, then exits and closes. The null handle
// makes the destructor's later call do nothing, and the null factory makes createInstance report
// an unloaded module.
void Vst3Module::unload()
{
    if (handle == nullptr)
        return;

    if (auto* f = static_cast<IPluginFactory*> (factory))
        f->release();
    factory = nullptr;

    if (auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
        exit();
    ::dlclose (handle);
    handle = nullptr;
}

//==============================================================================
std::map<int, juce::String> threadsOfThisProcess()
{
    std::map<int, juce::String> threads;
    // Each folder here is named after a thread id, and its comm file ends in a line break that
    // trim removes. Linux keeps 15 characters of a thread name, so longer names appear cut.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        threads[entry.getFile().getFileName().getIntValue()] = entry.getFile().getChildFile ("comm").loadFileAsString().trim();
    return threads;
}

} // namespace mxo::test
