#include <mxo_dsp/FrequencyAxis.h>

#include <cmath>

namespace mxo::frequencyAxis
{

const std::vector<float>& displayFrequencies()
{
    // ln 20 and ln 1000 in float, so the table is the same on every platform and in every caller.
    static const std::vector<float> table = []
    {
        std::vector<float> f (128);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = std::exp (2.9957323f + (float) i * 6.907755f / 127.0f);
        return f;
    }();
    return table;
}

} // namespace mxo::frequencyAxis
