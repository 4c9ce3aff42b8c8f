#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace mxo
{

/** The system's registry of installed Audio Unit components, read without opening any of them.
    Only macOS has one; elsewhere the catalogue has none and lists no Audio Units. */
class AuRegistry
{
public:
    /** One registered component, as the registry tells it. */
    struct Component
    {
        juce::uint32 type = 0;
        /** The registered name ("Maker: Name" by convention); nothing when it cannot be read. */
        std::optional<juce::String> name;
        /** Major in the upper 16 bits, minor in the next 8, revision in the lowest 8; nothing
            when it cannot be read. */
        std::optional<juce::uint32> version;
    };

    virtual ~AuRegistry() = default;

    /** JUCE's identifiers of every installed component, in the registry's order: the part after
        the last "/" holds the type, subtype and manufacturer codes separated by commas. */
    virtual juce::StringArray identifiers() = 0;

    /** The component registered under these three codes, if any. */
    virtual std::optional<Component> find (juce::uint32 type, juce::uint32 subtype, juce::uint32 manufacturer) = 0;
};

} // namespace mxo
