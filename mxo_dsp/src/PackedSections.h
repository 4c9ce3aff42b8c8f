#pragma once

#include <mxo_dsp/Biquad.h>
#include <mxo_dsp/EnvelopeFollower.h>
#include <mxo_dsp/FenloEqualiser.h>

#include "VectorDispatch.h"

namespace mxo::detail
{

/** One half of an AVX2 register's work: a section over one stereo chunk, in place, and perhaps
    the band-pass detector and envelope of a dynamic bell on what the section leaves. Without a
    section the samples pass unchanged, bit for bit (a detector then reads them as they are). A
    half with nothing to do passes its samples and points at spare memory of its owner's and at
    a detector that detects nothing. */
struct PackedUnit
{
    // No member initialisers: the equaliser fills an array of these for every block.
    const BiquadCoefficients* section;
    FenloEqualiser::SectionMemory* sectionMemory;
    const FenloEqualiser::DetectorCoefficients* detector; // b1 0, b2 -b0
    FenloEqualiser::SectionMemory* detectorMemory;        // as the plain code keeps it
    double* envelope;
};

/** A register's two units and their samples, four doubles a sample: the lower unit's left and
    right, then the upper unit's. */
struct PackedRegister
{
    const PackedUnit* lower;
    const PackedUnit* upper;
    double* samples;
};

#if MXO_WIDE_VECTORS
/** Stereo chunks of 32 samples as the registers take them, two by two in double precision: for
    chunks 2k and 2k + 1, each sample's left and right of the first, then of the second (zeros
    where an odd count leaves the second out). */
void interleaveChunks (const float* left, const float* right, int chunks, double* interleaved) noexcept;

/** Back from interleaveChunks' layout, each value rounded to float (they are floats already). */
void deinterleaveChunks (const double* interleaved, int chunks, float* left, float* right) noexcept;

/** Runs the registers of `detecting`, their units with their detectors, and those of `plain`
    without, over `length` samples, up to three registers of each kind in one loop of AVX2 code
    so that their recursions run side by side. The registers must be independent of each other:
    distinct samples and memory (spares aside). Every unit does exactly what the equaliser's plain
    code does for its section and detector, operation for operation: a transposed direct form II
    section in double precision rounded to float, the detector's memory negated, the follower's
    step. Call only where the processor has AVX2. */
void runPackedRegisters (const PackedRegister* detecting, int detectingCount, const PackedRegister* plain, int plainCount,
                         int length, const EnvelopeFollower& follower) noexcept;
#endif

} // namespace mxo::detail
