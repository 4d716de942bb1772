// Micro-benchmarks of the converter's steps: the uncompressed row readers
// (through BMPReadStream), the RLE8 and RLE4 decoders and the writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bmpgen.h"
#include "bmp/bmp.h"
#include "xes/xes.h"

static const int32_t W = 2048, H = 2048;

static FILE *BenchOpen(const BenchBytes &b, size_t at)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(b.data() + at), b.size() - at, "rb");
    if (f == nullptr)
        abort();
    return f;
}

// A whole load of an uncompressed picture: headers, calloc, rows, no report.
// Bytes are pixel-buffer bytes.
static void BM_ReadRows(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    const BenchBytes b = BenchPicture(W, H, bits, 0, BENCH_NOISE);
    for (auto _ : state) {
        FILE *f = BenchOpen(b, 0);
        BMPImage img;
        if (BMPReadStream(f, nullptr, &img) != BMP_OK || img.truncated)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.buffer);
        free(img.buffer);
        fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H);
}
BENCHMARK(BM_ReadRows)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// One decoder on the coded pixel data, into a buffer allocated once, rows
// put top down as the loader has them.
static void BenchDecode(benchmark::State &state, int bits, BenchContent content)
{
    const BenchBytes b = BenchPicture(W, H, bits, bits == 8 ? BI_RLE8 : BI_RLE4, content);
    const size_t off = Get32(b.data() + 10);
    const int32_t size = W * H;
    unsigned char *buffer = static_cast<unsigned char *>(calloc(size, 1));
    for (auto _ : state) {
        FILE *f = BenchOpen(b, off);
        if (bits == 8)
            BMPDecodeRLE8(f, buffer, size, W, H);
        else
            BMPDecodeRLE4(f, buffer, size, W, H);
        benchmark::ClobberMemory();
        fclose(f);
    }
    free(buffer);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    state.counters["stream_bytes"] = static_cast<double>(b.size() - off);
}

BENCHMARK_CAPTURE(BenchDecode, RLE8Noise, 8, BENCH_NOISE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchDecode, RLE8Drawing, 8, BENCH_DRAWING)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchDecode, RLE8Short, 8, BENCH_SHORT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchDecode, RLE4Noise, 4, BENCH_NOISE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchDecode, RLE4Short, 4, BENCH_SHORT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchDecode, RLE4Drawing, 4, BENCH_DRAWING)->Unit(benchmark::kMillisecond);

// The 455 records into a memory stream; bytes are bytes of image.xes.
static void BM_WriteXES(benchmark::State &state)
{
    const bool invert = state.range(0) != 0;
    const BenchBytes b = BenchPicture(576, 455, 1, 0, BENCH_NOISE);
    FILE *f = BenchOpen(b, 0);
    BMPImage img;
    if (BMPReadStream(f, nullptr, &img) != BMP_OK)
        abort();
    fclose(f);
    static char text[1 << 18];
    size_t written = 0;
    for (auto _ : state) {
        FILE *out = fmemopen(text, sizeof text, "wb");
        WriteXES(out, img.buffer, static_cast<int32_t>(img.size), invert);
        written = static_cast<size_t>(ftell(out));
        fclose(out);
    }
    free(img.buffer);
    if (written != 103740)
        state.SkipWithError("image.xes is not 103,740 bytes");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written));
}
BENCHMARK(BM_WriteXES)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
