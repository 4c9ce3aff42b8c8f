// The analyser's loudness measure against libebur128 on the same 60 s of stereo programme, and
// the analysis work of 64 analysers, which all run on the one shared thread, against real time.
#include <mxo_dsp/LoudnessMeter.h>
#include <mxo_dsp/SpectrumAnalyser.h>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int seconds = 60;
constexpr int frames = (int) sampleRate * seconds;
constexpr int chunk = 2048; // what one step of the analysis thread hands the loudness meter

/** 60 s of a stereo programme: a swelling bass, a lead, and noise that differs per channel. */
struct Programme
{
    std::vector<float> left, right, interleaved;

    Programme() : left ((size_t) frames), right ((size_t) frames), interleaved ((size_t) frames * 2)
    {
        juce::Random random (1234);
        constexpr auto twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / sampleRate;
            const auto swell = 0.6 + 0.4 * std::sin (twoPi * 0.25 * t);
            const auto bass = 0.3 * swell * std::sin (twoPi * 55.0 * t);
            const auto lead = 0.15 * std::sin (twoPi * 1375.0 * t + 2.0 * std::sin (twoPi * 5.0 * t));
            left[(size_t) i] = (float) (bass + lead + 0.1 * (random.nextFloat() - 0.5f));
            right[(size_t) i] = (float) (bass - 0.5 * lead + 0.1 * (random.nextFloat() - 0.5f));
            interleaved[(size_t) i * 2] = left[(size_t) i];
            interleaved[(size_t) i * 2 + 1] = right[(size_t) i];
        }
    }
};

const Programme& programme()
{
    static const Programme p;
    return p;
}

struct Agreement
{
    double shortTerm = 0.0, momentary = 0.0; // largest |difference| in LU
};

// Both meters over the programme, compared at every 100 ms after the first 3 s, where their
// windows (the last 30 and the last 4 blocks) hold the same samples.
Agreement agreement()
{
    const auto& p = programme();
    auto* reference = ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_S);
    mxo::LoudnessMeter meter;
    meter.prepare (sampleRate);
    const auto block = meter.getBlockSamples();

    Agreement a;
    for (int f = 0; f + block <= frames; f += block)
    {
        ebur128_add_frames_float (reference, p.interleaved.data() + 2 * f, (size_t) block);
        meter.process (p.left.data() + f, p.right.data() + f, block, true);
        if (f + block < 3 * (int) sampleRate)
            continue;

        double shortTerm = 0.0, momentary = 0.0;
        ebur128_loudness_shortterm (reference, &shortTerm);
        ebur128_loudness_momentary (reference, &momentary);
        const auto l = meter.measure();
        a.shortTerm = std::max (a.shortTerm, std::abs (l.shortTermLufs - shortTerm));
        a.momentary = std::max (a.momentary, std::abs (l.momentaryLufs - momentary));
    }
    ebur128_destroy (&reference);
    return a;
}

void Loudness_Reference (benchmark::State& state)
{
    const auto& p = programme();
    for (auto _ : state)
    {
        auto* st = ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_S | EBUR128_MODE_SAMPLE_PEAK);
        for (int f = 0; f < frames; f += chunk)
            ebur128_add_frames_float (st, p.interleaved.data() + 2 * f, (size_t) std::min (chunk, frames - f));
        double shortTerm = 0.0, momentary = 0.0, peak = 0.0;
        ebur128_loudness_shortterm (st, &shortTerm);
        ebur128_loudness_momentary (st, &momentary);
        ebur128_sample_peak (st, 0, &peak);
        benchmark::DoNotOptimize (shortTerm + momentary + peak);
        ebur128_destroy (&st);
    }
    state.SetItemsProcessed (state.iterations() * frames);
}

void Loudness_Mixora (benchmark::State& state)
{
    const auto& p = programme();
    for (auto _ : state)
    {
        mxo::LoudnessMeter meter;
        meter.prepare (sampleRate);
        for (int f = 0; f < frames; f += chunk)
            meter.process (p.left.data() + f, p.right.data() + f, std::min (chunk, frames - f), true);
        benchmark::DoNotOptimize (meter.measure());
    }
    state.SetItemsProcessed (state.iterations() * frames);

    static const auto a = agreement();
    state.counters["maxShortTermDiffLU"] = a.shortTerm;
    state.counters["maxMomentaryDiffLU"] = a.momentary;
}

// One second of audio: the time 64 analysers have for one second of their input.
void Analyser64_Reference (benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime (1.0);
}

// 64 analysers fed 10 ms host blocks, each followed by its time slice, with the snapshot clock
// moving 10 ms a block: the shared thread's whole work for one second of 64 stereo tracks.
void Analyser64_SharedThreadWork (benchmark::State& state)
{
    constexpr int instances = 64;
    constexpr int hostBlock = 480;
    const auto& p = programme();
    float* channels[] = { const_cast<float*> (p.left.data()), const_cast<float*> (p.right.data()) };

    juce::uint32 nowMs = 1;
    std::vector<std::unique_ptr<mxo::SpectrumAnalyser>> analysers;
    for (int i = 0; i < instances; ++i)
    {
        analysers.push_back (std::make_unique<mxo::SpectrumAnalyser> (mxo::SpectrumAnalyser::ManualDrive { [&nowMs] { return nowMs; } }));
        analysers.back()->prepare (sampleRate, 2, false);
    }

    int position = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < (int) sampleRate / hostBlock; ++b)
        {
            nowMs += 10;
            const juce::AudioBuffer<float> block (channels, 2, position, hostBlock);
            for (auto& a : analysers)
            {
                a->pushAudio (block);
                a->useTimeSlice();
            }
            position = (position + hostBlock) % (frames - hostBlock);
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}

// The same 64 analysers on the real shared thread: one second of audio is pushed into each
// FIFO at once and the clock runs until the thread has analysed every frame of it (the wait
// includes up to one 10 ms rescheduling of the thread).
void Analyser64_SharedThread (benchmark::State& state)
{
    constexpr int instances = 64;
    const auto& p = programme();
    const auto second = (int) sampleRate;
    float* channels[] = { const_cast<float*> (p.left.data()), const_cast<float*> (p.right.data()) };

    std::vector<std::unique_ptr<mxo::SpectrumAnalyser>> analysers;
    std::vector<int> startRevisions;
    for (int i = 0; i < instances; ++i)
    {
        analysers.push_back (std::make_unique<mxo::SpectrumAnalyser>());
        analysers.back()->prepare (sampleRate, 2, false);
        startRevisions.push_back (analysers.back()->getDisplayRevision());
    }

    juce::int64 fed = 0;
    int position = 0;
    for (auto _ : state)
    {
        const juce::AudioBuffer<float> block (channels, 2, position, second);
        const auto start = std::chrono::steady_clock::now();
        for (auto& a : analysers)
            a->pushAudio (block);
        fed += second;
        const auto dueFrames = (int) (1 + (fed - mxo::SpectrumAnalyser::fftSize) / mxo::SpectrumAnalyser::hopSize);
        for (size_t i = 0; i < analysers.size(); ++i)
            while (analysers[i]->getDisplayRevision() - startRevisions[i] < dueFrames)
                std::this_thread::yield();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        position = (position + second) % (frames - second);
    }
}
} // namespace

BENCHMARK (Loudness_Reference)->Name ("Loudness/Reference")->Unit (benchmark::kMillisecond);
BENCHMARK (Loudness_Mixora)->Name ("Loudness/Mixora")->Unit (benchmark::kMillisecond);
BENCHMARK (Analyser64_Reference)->Name ("Analyser64/Reference")->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (Analyser64_SharedThreadWork)->Name ("Analyser64/SharedThreadWork")->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (Analyser64_SharedThread)->Name ("Analyser64/SharedThread")->UseManualTime()->Unit (benchmark::kMillisecond);
