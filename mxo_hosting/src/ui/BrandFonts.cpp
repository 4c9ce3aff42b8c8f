#include <mxo_hosting/ui/BrandFonts.h>

#include <MxoUiFonts.h>

namespace mxo
{

namespace
{

    juce::Typeface::Ptr loadFace (const char* resourceName)
    {
        auto size = 0;
        if (const auto* data = MxoUiFonts::getNamedResource (resourceName, size); data != nullptr && size > 0)
            return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        return {};
    }

} // namespace

BrandFonts::Defaults::Defaults() : medium (loadFace ("ArchivoMedium_ttf")), bold (loadFace ("ArchivoBold_ttf"))
{
}

juce::Typeface::Ptr BrandFonts::Defaults::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
    {
        const auto& face = font.getTypefaceStyle().containsWholeWordIgnoreCase ("Bold") ? bold : medium;
        if (face != nullptr)
            return face;
    }
    return juce::LookAndFeel::getTypefaceForFont (font);
}

BrandFonts::BrandFonts() : defaults (std::make_unique<Defaults>())
{
    juce::Desktop::getInstance().setDefaultLookAndFeel (defaults.get());
    // Fonts resolved before now would keep the system's face from JUCE's cache.
    juce::Typeface::clearTypefaceCache();
}

BrandFonts::~BrandFonts()
{
    // No component may be left pointing at the look-and-feel about to go, nor the cache at Archivo.
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

} // namespace mxo
