// DecompressStream against the floor that zlib sets: a bare uncompress into a buffer that already exists.
// The target is to stay within 1.2x of it on 50 MB of program-like data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "codec/DataProc.h"
#include "platform/LargeBuffer.h"
#include "support/TestSupport.h"

namespace {

constexpr std::size_t kFileSize = 50 * 1000 * 1000;

struct Sample {
    std::string plain = korvel::test::ProgramLikeData(kFileSize);
    std::string compressed = korvel::CompressStream(plain);
};

const Sample& TheSample() {
    static const Sample sample;
    return sample;
}

void SetCounters(benchmark::State& state, const Sample& sample) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.plain.size()));
    state.counters["ratio"] =
        static_cast<double>(sample.plain.size()) / static_cast<double>(sample.compressed.size());
}

void Decompress(benchmark::State& state, korvel::BufferHint hint) {
    const Sample& sample = TheSample();
    for (auto _ : state) {
        std::string plain = korvel::DecompressStream(sample.compressed, korvel::kMaxExpandedSize, hint);
        benchmark::DoNotOptimize(plain.data());
        if (plain.size() != sample.plain.size()) {
            state.SkipWithError("wrong size");
        }
    }
    SetCounters(state, sample);
}

void BM_DecompressStream(benchmark::State& state) {
    Decompress(state, nullptr);
}

// As the update run expands a download: with the hint that lets the system back the buffer with large pages.
void BM_DecompressStreamAsInstalled(benchmark::State& state) {
    Decompress(state, korvel::platform::PrepareLargeBuffer);
}

void BareUncompress(benchmark::State& state, bool freshBuffer) {
    const Sample& sample = TheSample();
    auto buffer = std::make_unique<Bytef[]>(sample.plain.size());
    for (auto _ : state) {
        if (freshBuffer) {
            buffer.reset(new Bytef[sample.plain.size()]);
        }
        uLongf size = sample.plain.size();
        int code = uncompress(buffer.get(), &size, reinterpret_cast<const Bytef*>(sample.compressed.data()),
                              sample.compressed.size());
        benchmark::DoNotOptimize(buffer.get());
        if (code != Z_OK || size != sample.plain.size()) {
            state.SkipWithError("uncompress failed");
        }
    }
    SetCounters(state, sample);
}

void BM_BareUncompress(benchmark::State& state) {
    BareUncompress(state, false);
}

// The same into a buffer allocated for each call, as any routine that returns its output must: the pages of a
// fresh buffer are mapped on first touch, a cost that the preallocated buffer above does not pay.
void BM_BareUncompressFreshBuffer(benchmark::State& state) {
    BareUncompress(state, true);
}

void BM_CompressStream(benchmark::State& state) {
    const Sample& sample = TheSample();
    for (auto _ : state) {
        std::string compressed = korvel::CompressStream(sample.plain);
        benchmark::DoNotOptimize(compressed.data());
    }
    SetCounters(state, sample);
}

BENCHMARK(BM_DecompressStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecompressStreamAsInstalled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareUncompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareUncompressFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompressStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
