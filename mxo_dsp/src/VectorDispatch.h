#pragma once

// The modules' per-sample passes are written as plain loops that the compiler vectorises. On
// x86-64 each such loop is compiled twice: for the baseline (SSE2, two doubles a register) and
// with AVX2 (four), the AVX2 one run where the processor has it. Neither may contract a multiply
// and an add into one operation (AVX2 does not bring FMA, and the project compiles without it),
// and both do the same operations in the same order, so both give the same bits: the tests check
// that they do.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define MXO_WIDE_VECTORS 1
 #define MXO_WIDE_TARGET __attribute__ ((target ("avx2")))
#else
 #define MXO_WIDE_VECTORS 0
 #define MXO_WIDE_TARGET
#endif

namespace mxo::detail
{

/** True where the wider-vector passes may run: the processor has AVX2 and no test has turned
    them off. Cheap enough to ask once per block. */
bool wideVectorsInUse() noexcept;

/** Calls wide () where the wider-vector passes may run, else baseline (). */
template <typename Baseline, typename Wide>
void runVectorised (Baseline&& baseline, Wide&& wide) noexcept
{
  #if MXO_WIDE_VECTORS
    if (wideVectorsInUse())
    {
        wide();
        return;
    }
  #endif
    baseline();
}

/** Tests only: runs the baseline passes even where AVX2 exists (false), or lets the wider ones
    run again (true). */
void allowWideVectors (bool allowed) noexcept;

} // namespace mxo::detail
