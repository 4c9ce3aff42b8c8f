#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <type_traits>

namespace mxo
{

/** Kind of one equaliser band. Stored as a 32-bit integer; readers only produce 0 to 5. */
enum class BandType : std::int32_t
{
    Off = 0,
    HighPass = 1,
    LowPass = 2,
    Bell = 3,
    LowShelf = 4,
    HighShelf = 5
};

/** Curve of the saturator. */
enum class SaturationCharacter : std::int32_t
{
    Tape = 0,
    Tube = 1,
    Clip = 2
};

/** Who last set a section of the chain: the Vorta's planner or the user by hand. */
enum class Owner : std::int32_t
{
    Ai = 0,
    User = 1
};

/** One band of the eight-band equaliser. */
struct EqBand
{
    BandType type = BandType::Off;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.70710677f;
    std::int32_t slopeDbOct = 12;
    bool dynamic = false;
    float thresholdDb = -30.0f;
    Owner owner = Owner::Ai;

    bool operator== (const EqBand&) const noexcept = default;
};

/** Settings of the compressor. */
struct CompressorSettings
{
    bool enabled = false;
    float thresholdDb = -18.0f;
    float ratio = 3.0f;
    float attackMs = 10.0f;
    float releaseMs = 120.0f;
    float kneeDb = 6.0f;
    float makeupDb = 0.0f;
    float mixPct = 100.0f;
    Owner owner = Owner::Ai;

    bool operator== (const CompressorSettings&) const noexcept = default;
};

/** Settings of the transient shaper. */
struct TransientSettings
{
    bool enabled = false;
    float attackPct = 0.0f;
    float sustainPct = 0.0f;
    Owner owner = Owner::Ai;

    bool operator== (const TransientSettings&) const noexcept = default;
};

/** Settings of the saturator. */
struct SaturationSettings
{
    bool enabled = false;
    SaturationCharacter character = SaturationCharacter::Tape;
    float driveDb = 6.0f;
    float tonePct = 0.0f;
    float mixPct = 100.0f;
    Owner owner = Owner::Ai;

    bool operator== (const SaturationSettings&) const noexcept = default;
};

/** Settings of the stereo width stage; monoBelowHz 0 means the mono-below filter is off. */
struct WidthSettings
{
    bool enabled = false;
    float widthPct = 100.0f;
    float monoBelowHz = 0.0f;
    Owner owner = Owner::Ai;

    bool operator== (const WidthSettings&) const noexcept = default;
};

/** Settings of the feedback-delay-network reverb. */
struct ReverbSettings
{
    bool enabled = false;
    float decayS = 1.6f;
    float predelayMs = 20.0f;
    float sizePct = 50.0f;
    float dampingPct = 50.0f;
    float lowCutHz = 150.0f;
    float highCutHz = 9000.0f;
    float mixPct = 15.0f;
    Owner owner = Owner::Ai;

    bool operator== (const ReverbSettings&) const noexcept = default;
};

/** The complete setting of one Fenlo processing chain, as a plain value.
    Copied byte for byte between threads and processes' readers; keep it trivially copyable. */
struct ChainSettings
{
    static constexpr int numBands = 8;

    std::array<EqBand, numBands> bands {};
    CompressorSettings compressor {};
    TransientSettings transient {};
    SaturationSettings saturation {};
    WidthSettings width {};
    ReverbSettings reverb {};
    float inputTrimDb = 0.0f;
    Owner inputTrimOwner = Owner::Ai;
    float trimDb = 0.0f;
    Owner trimOwner = Owner::Ai;
    bool bypassed = false;

    /** A copy with every value forced into its range and every NaN or infinity replaced.
        Band types, the saturation character, enable flags, owners and bypass are kept. */
    ChainSettings sanitised() const noexcept;

    /** True when every field, owners included, is exactly equal, compared in declared order.
        Floats compare as floats: NaN equals nothing, not even itself. */
    bool operator== (const ChainSettings& other) const noexcept = default;

    /** True when every section 0 to 15 would sound the same (owners are ignored). */
    bool soundsSameAs (const ChainSettings& other) const noexcept;
};

/** The note-transform settings of the instrument and MIDI variants. */
struct MidiSettings
{
    std::int32_t transposeSemitones = 0;
    float velocityScale = 1.0f;
    std::int32_t velocityOffset = 0;
    float velocityCompression = 0.0f;
    std::int32_t velocityCentre = 90;
    float velocityHumanise = 0.0f;
    std::int32_t quantiseDivision = 0;
    float quantiseStrength = 0.0f;

    bool operator== (const MidiSettings&) const noexcept = default;
};

static_assert (std::is_trivially_copyable_v<EqBand>);
static_assert (std::is_trivially_copyable_v<CompressorSettings>);
static_assert (std::is_trivially_copyable_v<TransientSettings>);
static_assert (std::is_trivially_copyable_v<SaturationSettings>);
static_assert (std::is_trivially_copyable_v<WidthSettings>);
static_assert (std::is_trivially_copyable_v<ReverbSettings>);
static_assert (std::is_trivially_copyable_v<ChainSettings>);
static_assert (std::is_trivially_copyable_v<MidiSettings>);
static_assert (sizeof (bool) == 1 && sizeof (float) == 4);

/** The numbered sections of a chain: 0 to 7 the bands, 8 compressor, 9 transient shaper,
    10 saturation, 11 stereo width, 12 reverb, 13 input trim, 14 output trim, 15 bypass. */
namespace chainSection
{
    inline constexpr int firstBand = 0;
    inline constexpr int compressor = 8;
    inline constexpr int transient = 9;
    inline constexpr int saturation = 10;
    inline constexpr int width = 11;
    inline constexpr int reverb = 12;
    inline constexpr int inputTrim = 13;
    inline constexpr int outputTrim = 14;
    inline constexpr int bypass = 15;
    inline constexpr int count = 16;

    /** Whether two bands would sound the same: the type is equal and known (0 to 5), and so are the
        fields that type uses. The rule of sections 0 to 7; the equaliser uses it on each band. */
    bool soundsSame (const EqBand& a, const EqBand& b) noexcept;

    /** Whether one section of a and b would sound the same; true for any section outside 0 to 15.
        Safe on the audio thread: no allocation, float compares only. */
    bool soundsSame (const ChainSettings& a, const ChainSettings& b, int section) noexcept;

    /** The section's display name in lower case ("band 1", "compressor", ...); empty when unknown.
        Allocates: message thread. */
    juce::String name (int section);
} // namespace chainSection

/** The owner field of a section: null for the bypass, which has none, and for any number outside 0 to 15. */
Owner* ownerOf (ChainSettings& settings, int section) noexcept;
const Owner* ownerOf (const ChainSettings& settings, int section) noexcept;

} // namespace mxo
