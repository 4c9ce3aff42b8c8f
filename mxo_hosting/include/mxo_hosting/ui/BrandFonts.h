#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace mxo
{

/** Makes the default sans-serif face of the whole plug-in resolve to Archivo while it lives. One per
    process, shared through juce::SharedResourcePointer (each mxo::LookAndFeel holds one); created
    and destroyed on the message thread. */
class BrandFonts
{
public:
    /** The process's default look-and-feel while the brand fonts live: it only swaps typefaces. */
    class Defaults : public juce::LookAndFeel_V4
    {
    public:
        Defaults();

        /** Archivo Bold for the default sans-serif name with the whole word "Bold" in its style,
            Archivo Medium for any other style of that name; otherwise, or when the face did not
            load, the base class's choice. */
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

        /** Empty when the face could not be made from its resource. */
        juce::Typeface::Ptr getMediumFace() const { return medium; }
        juce::Typeface::Ptr getBoldFace() const { return bold; }

    private:
        juce::Typeface::Ptr medium;
        juce::Typeface::Ptr bold;
    };

    BrandFonts();
    ~BrandFonts();

    const Defaults& getDefaults() const noexcept { return *defaults; }

private:
    std::unique_ptr<Defaults> defaults;

    JUCE_DECLARE_NON_COPYABLE (BrandFonts)
};

} // namespace mxo
