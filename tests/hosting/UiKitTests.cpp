// The editors' UI kit: the palette, the look-and-feel's colours and rotary knob, the brand fonts'
// typeface choice and lifetime, and the compiled-in font files.
#include <mxo_hosting/ui/BrandFonts.h>
#include <mxo_hosting/ui/LookAndFeel.h>
#include <mxo_hosting/ui/Palette.h>

#include <MxoUiFonts.h>

#include <gtest/gtest.h>

#include <memory>

namespace mxo::test
{
namespace
{
    // One row of the palette test. The name is there for the failure message, since a bare ARGB
    // mismatch would not tell which colour is wrong.
    struct PaletteCase
    {
        const char* name;
        juce::Colour colour;
        juce::uint32 argb;
    };

    TEST (Palette, NamedColoursHaveTheirValues)
    {
        // The expected values are written as ARGB literals and not taken from the palette again,
        // so a changed constant makes its row fail. The leading FF is the alpha: these colours are
        // opaque.
        const PaletteCase cases[] = {
            { "edge", palette::edge, 0xFF101113 },
            { "background", palette::background, 0xFF17181A },
            { "line2", palette::line2, 0xFF4C4D52 },
            { "accent", palette::accent, 0xFFFFE53B },
            { "yours", palette::yours, 0xFFFF6EB4 },
            { "spectrum", palette::spectrum, 0xFFA9AAA6 },
            { "ink", palette::ink, 0xFF141414 },
        };
        for (const auto& c : cases)
            EXPECT_EQ (c.colour.getARGB(), c.argb) << c.name;
        // Two names for one colour: a change to either of them alone fails here.
        EXPECT_EQ (palette::spectrum, palette::dim);
    }

    TEST (LookAndFeel, SetsThePaletteColoursOfTheStandardWidgets)
    {
        // Pairs a JUCE colour id with the palette entry it must resolve to. Where a background is
        // the accent colour, as in a highlighted menu row or a button that is on, the text on it
        // is ink instead of the usual text colour.
        const std::pair<int, juce::Colour> cases[] = {
            { juce::ResizableWindow::backgroundColourId, palette::background },
            { juce::Label::textColourId, palette::text },
            { juce::TextEditor::backgroundColourId, palette::background },
            { juce::TextEditor::outlineColourId, palette::line2 },
            { juce::TextEditor::focusedOutlineColourId, palette::accent },
            { juce::TextEditor::textColourId, palette::text },
            { juce::ComboBox::backgroundColourId, palette::background },
            { juce::ComboBox::outlineColourId, palette::line2 },
            { juce::ComboBox::textColourId, palette::text },
            { juce::ComboBox::arrowColourId, palette::dim },
            { juce::PopupMenu::backgroundColourId, palette::raised },
            { juce::PopupMenu::highlightedBackgroundColourId, palette::accent },
            { juce::PopupMenu::highlightedTextColourId, palette::ink },
            { juce::Slider::thumbColourId, palette::text },
            { juce::Slider::trackColourId, palette::accent },
            { juce::Slider::rotarySliderFillColourId, palette::accent },
            { juce::Slider::rotarySliderOutlineColourId, palette::raised2 },
            { juce::Slider::textBoxTextColourId, palette::text },
            { juce::Slider::textBoxBackgroundColourId, palette::background },
            { juce::Slider::textBoxOutlineColourId, palette::line },
            { juce::TextButton::buttonColourId, palette::raised2 },
            { juce::TextButton::buttonOnColourId, palette::accent },
            { juce::TextButton::textColourOffId, palette::text },
            { juce::TextButton::textColourOnId, palette::ink },
            { juce::ToggleButton::tickColourId, palette::accent },
            { juce::ToggleButton::textColourId, palette::text },
        };
        const mxo::LookAndFeel lookAndFeel;
        // The ids are plain integers without a name to print, so a failure shows the id in hex,
        // the form in which JUCE's headers define them.
        for (const auto& [id, colour] : cases)
            EXPECT_EQ (lookAndFeel.findColour (id), colour) << juce::String::toHexString (id);
    }

    // A width and height handed to knobGeometry with the radii and line width expected back, in
    // pixels. The position is the same for all rows, as the sizes do not depend on it.
    struct GeometryCase
    {
        int width, height;
        float radius, lineWidth, arcRadius, knobRadius;
    };

    TEST (LookAndFeel, KnobGeometryFollowsTheSmallerSideOfTheArea)
    {
        // In these rows the radius is half of the smaller side after a margin of 4 px at both
        // ends: 108 x 40 gives (40 - 8) / 2 = 16. The arc radius is the radius less half the line
        // width, so that the stroke stays inside: 50 - 7 / 2 = 46.5. The line width does not go
        // below 2.5. A width of -5 stops at radius 0, but the arc and knob radii then fall below
        // zero, to -1.25 and -4.75, so code that draws with them has to expect negative values.
        const GeometryCase cases[] = {
            { 20, 20, 6.0f, 2.5f, 4.75f, 1.25f },
            { 108, 108, 50.0f, 7.0f, 46.5f, 36.7f },
            { 108, 40, 16.0f, 2.5f, 14.75f, 11.25f },
            { -5, 30, 0.0f, 2.5f, -1.25f, -4.75f },
        };
        for (const auto& c : cases)
        {
            const auto k = mxo::LookAndFeel::knobGeometry (10, 20, c.width, c.height);
            const auto where = std::to_string (c.width) + " x " + std::to_string (c.height);
            EXPECT_FLOAT_EQ (k.radius, c.radius) << where;
            EXPECT_FLOAT_EQ (k.lineWidth, c.lineWidth) << where;
            EXPECT_FLOAT_EQ (k.arcRadius, c.arcRadius) << where;
            // Compared with a tolerance, because a value such as 36.7 has no exact float form and
            // the last bits depend on the order of the arithmetic.
            EXPECT_NEAR (k.knobRadius, c.knobRadius, 1e-4f) << where;
            // Even for the row with width -5 the area must not turn inside out.
            EXPECT_GE (k.area.getWidth(), 0.0f) << where;
            EXPECT_GE (k.area.getHeight(), 0.0f) << where;
            EXPECT_EQ (k.centre, k.area.getCentre()) << where;
        }
        // The loop does not check where the area lies. Here 20 x 20 at (10, 20) loses 4 px on all
        // four sides, which leaves 12 x 12 at (14, 24).
        EXPECT_EQ (mxo::LookAndFeel::knobGeometry (10, 20, 20, 20).area, juce::Rectangle<float> (14.0f, 24.0f, 12.0f, 12.0f));
    }

    // A knob of 108 x 108 px that uses the look-and-feel, as in an editor, drawn into an image over
    // the window background.
    juce::Image drawKnob (mxo::LookAndFeel& lookAndFeel, float position, bool enabled)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 108, 108, true);
        {
            // The inner scope ends the graphics context before the image is returned, so that its
            // drawing is complete when the pixels are read.
            juce::Graphics g (image);
            g.fillAll (palette::background);
            const auto pi = juce::MathConstants<float>::pi;
            // JUCE measures these angles clockwise from the top. The sweep runs from 1.2 pi to 2.8
            // pi, so position 0.5 is at 2 pi, straight up, and position 0 is at the lower left.
            lookAndFeel.drawRotarySlider (g, 0, 0, 108, 108, position, pi * 1.2f, pi * 2.8f, slider);
        }
        // A component must let go of its look-and-feel before that object is destroyed; JUCE
        // asserts otherwise. The caller owns the look-and-feel, so the slider is detached here.
        slider.setLookAndFeel (nullptr);
        return image;
    }

    // Counts exact matches. Pixels at an anti-aliased edge are blends of two colours and do not
    // count, so the tests ask for a lower bound or for zero and not for a precise number.
    int countPixels (const juce::Image& image, juce::Colour colour)
    {
        auto count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y) == colour ? 1 : 0;
        return count;
    }

    // Walks the bounds of the first image, so both must have the same size for the answer to mean
    // equality. The images from drawKnob do, at 108 x 108.
    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    TEST (LookAndFeel, KnobDrawsItsValueArcOnlyWhenEnabledAndPastTheStart)
    {
        mxo::LookAndFeel lookAndFeel;
        const auto halfEnabled = drawKnob (lookAndFeel, 0.5f, true);
        const auto halfDisabled = drawKnob (lookAndFeel, 0.5f, false);
        // Well above what a few stray pixels would give, yet low enough not to depend on how the
        // arc's edges are smoothed.
        EXPECT_GT (countPixels (halfEnabled, palette::accent), 100);
        EXPECT_EQ (countPixels (halfDisabled, palette::accent), 0);
        // The disabled knob still draws its track, body and pointer.
        EXPECT_GT (countPixels (halfDisabled, palette::raised2), 100);
        EXPECT_GT (countPixels (halfDisabled, palette::raised), 100);
        EXPECT_GT (countPixels (halfDisabled, palette::text), 0);

        // At position 0 the value arc has no length, so nothing may be left in the accent colour,
        // and the enabled knob must match the disabled one pixel for pixel.
        const auto zeroEnabled = drawKnob (lookAndFeel, 0.0f, true);
        EXPECT_EQ (countPixels (zeroEnabled, palette::accent), 0);
        EXPECT_TRUE (samePixels (zeroEnabled, drawKnob (lookAndFeel, 0.0f, false)));
    }

    TEST (LookAndFeel, KnobValueArcTakesTheSlidersOwnFillColour)
    {
        mxo::LookAndFeel lookAndFeel;
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // A colour set on the component itself wins over the look-and-feel's in findColour. The
        // knob must therefore ask the slider for its fill and not use the accent directly.
        slider.setColour (juce::Slider::rotarySliderFillColourId, palette::yours);
        juce::Image image (juce::Image::ARGB, 108, 108, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawRotarySlider (g, 0, 0, 108, 108, 0.5f, 0.0f, juce::MathConstants<float>::twoPi, slider);
        }
        EXPECT_GT (countPixels (image, palette::yours), 100);
        EXPECT_EQ (countPixels (image, palette::accent), 0);
    }

    // Gives null when the desktop's default look-and-feel is of another class, so the result also
    // tells whether the brand fonts are installed at the moment.
    const BrandFonts::Defaults* installedDefaults()
    {
        return dynamic_cast<const BrandFonts::Defaults*> (&juce::Desktop::getInstance().getDefaultLookAndFeel());
    }

    // The typeface a request should end in; "other" stands for neither of the two brand faces.
    enum class Face
    {
        medium,
        bold,
        other
    };

    struct TypefaceCase
    {
        juce::String name;
        juce::String style;
        Face face;
    };

    TEST (BrandFonts, DefaultSansSerifResolvesToArchivoBoldOrMedium)
    {
        // Not used by name below, but it has to live through the test: the defaults are installed
        // only while such an object exists.
        const mxo::LookAndFeel lookAndFeel;
        // The const is cast away because getTypefaceForFont is a non-const virtual method of
        // JUCE's LookAndFeel.
        auto* defaults = const_cast<BrandFonts::Defaults*> (installedDefaults());
        ASSERT_NE (defaults, nullptr);
        const auto medium = defaults->getMediumFace();
        const auto bold = defaults->getBoldFace();
        ASSERT_NE (medium, nullptr);
        ASSERT_NE (bold, nullptr);
        // The package's static instances keep a family name of the variable font they were cut from.
        EXPECT_TRUE (medium->getName().startsWith ("Archivo")) << medium->getName();
        EXPECT_EQ (medium->getStyle(), "Medium");
        EXPECT_TRUE (bold->getName().startsWith ("Archivo")) << bold->getName();
        EXPECT_EQ (bold->getStyle(), "Bold");

        // JUCE's placeholder name for the default sans-serif, not a real family. The style picks
        // the face: "bold italic" counts as bold whatever its case, while "Boldface" does not, as
        // bold must be a word of its own. An empty style gives medium, and the serif placeholder
        // is left alone even when bold.
        const auto sans = juce::Font::getDefaultSansSerifFontName();
        const TypefaceCase cases[] = {
            { sans, "Bold", Face::bold },
            { sans, "bold italic", Face::bold },
            { sans, "Boldface", Face::medium },
            { sans, "Regular", Face::medium },
            { sans, "Italic", Face::medium },
            { sans, "", Face::medium },
            { juce::Font::getDefaultSerifFontName(), "Bold", Face::other },
        };
        for (const auto& c : cases)
        {
            const auto face = defaults->getTypefaceForFont (juce::Font (c.name, c.style, 14.0f));
            const auto where = (c.name + " / " + c.style).toStdString();
            switch (c.face)
            {
                case Face::medium:
                    // Compares pointers: the very same typeface object must come back, not an
                    // equal copy.
                    EXPECT_EQ (face, medium) << where;
                    break;
                case Face::bold:
                    EXPECT_EQ (face, bold) << where;
                    break;
                case Face::other:
                    EXPECT_NE (face, medium) << where;
                    EXPECT_NE (face, bold) << where;
                    break;
            }
        }
    }

    TEST (BrandFonts, LiveWhileAnyLookAndFeelDoesAndThenRestoreJucesDefault)
    {
        auto& desktop = juce::Desktop::getInstance();
        auto* const before = &desktop.getDefaultLookAndFeel();
        // The test needs a start without any living mxo::LookAndFeel; one left over from elsewhere
        // would make the checks of the release below meaningless.
        ASSERT_EQ (installedDefaults(), nullptr);

        auto first = std::make_unique<mxo::LookAndFeel>();
        auto second = std::make_unique<mxo::LookAndFeel>();
        const auto* const defaults = installedDefaults();
        ASSERT_NE (defaults, nullptr);

        // The one created first goes first, which shows that the defaults do not belong to their
        // creator but stay, as the same object, until the last user is gone.
        first.reset();
        EXPECT_EQ (installedDefaults(), defaults);

        second.reset();
        EXPECT_EQ (installedDefaults(), nullptr);
        // Same address as at the start: the earlier default is put back, not replaced by a new
        // one.
        EXPECT_EQ (&desktop.getDefaultLookAndFeel(), before);

        // A later editor brings them back with their typefaces.
        const mxo::LookAndFeel again;
        ASSERT_NE (installedDefaults(), nullptr);
        EXPECT_NE (installedDefaults()->getMediumFace(), nullptr);
    }

    TEST (BrandFonts, CompiledInFontsAreFoundByName)
    {
        for (const auto* name : { "ArchivoMedium_ttf", "ArchivoBold_ttf" })
        {
            auto size = 0;
            const auto* data = MxoUiFonts::getNamedResource (name, size);
            ASSERT_NE (data, nullptr) << name;
            EXPECT_GT (size, 0) << name;
            // Being present is not enough: the bytes must also parse as a font.
            EXPECT_NE (juce::Typeface::createSystemTypefaceFor (data, (size_t) size), nullptr) << name;
        }
        EXPECT_STREQ (MxoUiFonts::getNamedResourceOriginalFilename ("ArchivoMedium_ttf"), "Archivo-Medium.ttf");
        EXPECT_STREQ (MxoUiFonts::getNamedResourceOriginalFilename ("ArchivoBold_ttf"), "Archivo-Bold.ttf");
        // A mere beginning of a resource name must not match.
        EXPECT_EQ (MxoUiFonts::getNamedResourceOriginalFilename ("Archivo"), nullptr);

        // Resources are looked up by identifier, so the original file name finds nothing, and
        // neither does an empty name.
        for (const auto* name : { "Archivo-Medium.ttf", "" })
        {
            // Starts at a value other than 0, to prove that a failed lookup writes the size and
            // does not just leave it untouched.
            auto size = 123;
            EXPECT_EQ (MxoUiFonts::getNamedResource (name, size), nullptr) << name;
            EXPECT_EQ (size, 0) << name;
        }
    }
} // namespace
} // namespace mxo::test
