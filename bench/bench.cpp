// SPDX-License-Identifier: MIT
// What each byte and each butterfly costs, beside baselines measured in the
// same run: formatted single-character stream calls, bare stream-buffer calls
// and bulk calls for the byte I/O; memset for the end-of-input fill; a loop
// of the same cosl/sinl calls (and FFTW, where present) for the transform.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <wavcore/fft.h>
#include <wavcore/wavdata.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#ifdef WAVRAMP_HAVE_FFTW
#include <fftw3.h>
#endif

#include "memory_room.h"
#include "scratch_dir.h"

namespace {

// A figure of /proc/meminfo ("MemFree:"), in bytes; 0 where it is not there.
std::uint64_t meminfoBytes(const std::string& key) {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        if (fields >> name >> kib && name == key) return kib * 1024;
    }
    return 0;
}

constexpr unsigned int kIoBytes = 64U << 20;

// A scratch directory of the benchmark run, removed at exit.
const std::string& scratchDir() {
    static const std::string dir = [] {
        std::string made = scratch::makeDir("wavramp-bench");
        if (made.empty()) std::abort();
        return made;
    }();
    return dir;
}

const std::string& ioFile() {
    static const std::string path = [] {
        std::string p = scratchDir() + "/bytes.bin";
        std::vector<char> bytes(kIoBytes);
        std::mt19937 gen(7);
        std::generate(bytes.begin(), bytes.end(), [&gen] { return static_cast<char>(gen()); });
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

void finish(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytesPerIteration));
}

// Reading: each opens the 64 MiB file and fills a fresh buffer from it.

void BM_Read_WavData(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(ioFile(), std::ios::binary);
        char* buf = WavData::read(&in, kIoBytes);
        benchmark::DoNotOptimize(buf);
        delete[] buf;
    }
    finish(state, kIoBytes);
}

void BM_Read_IstreamGet(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(ioFile(), std::ios::binary);
        std::unique_ptr<char[]> buf(new char[kIoBytes + 1]);
        for (std::size_t i = 0; i < kIoBytes; ++i) buf[i] = static_cast<char>(in.get());
        buf[kIoBytes] = 0;
        benchmark::DoNotOptimize(buf.get());
    }
    finish(state, kIoBytes);
}

void BM_Read_Sbumpc(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(ioFile(), std::ios::binary);
        std::unique_ptr<char[]> buf(new char[kIoBytes + 1]);
        std::streambuf* sb = in.rdbuf();
        for (std::size_t i = 0; i < kIoBytes; ++i) buf[i] = static_cast<char>(sb->sbumpc());
        buf[kIoBytes] = 0;
        benchmark::DoNotOptimize(buf.get());
    }
    finish(state, kIoBytes);
}

void BM_Read_IstreamBulk(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(ioFile(), std::ios::binary);
        std::unique_ptr<char[]> buf(new char[kIoBytes + 1]);
        in.read(buf.get(), kIoBytes);
        buf[kIoBytes] = 0;
        benchmark::DoNotOptimize(buf.get());
    }
    finish(state, kIoBytes);
}

// Writing: each writes 64 MiB to a truncated file and closes it.

const std::vector<char>& writeBytes() {
    static const std::vector<char> bytes(kIoBytes, 'w');
    return bytes;
}

std::string outFile() {
    return scratchDir() + "/out.bin";
}

void BM_Write_WavData(benchmark::State& state) {
    const char* bytes = writeBytes().data();
    for (auto _ : state) {
        std::ofstream out(outFile(), std::ios::binary | std::ios::trunc);
        WavData::write(&out, bytes, kIoBytes);
    }
    finish(state, kIoBytes);
}

void BM_Write_OstreamPut(benchmark::State& state) {
    const char* bytes = writeBytes().data();
    for (auto _ : state) {
        std::ofstream out(outFile(), std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < kIoBytes; ++i) out.put(bytes[i]);
    }
    finish(state, kIoBytes);
}

void BM_Write_Sputc(benchmark::State& state) {
    const char* bytes = writeBytes().data();
    for (auto _ : state) {
        std::ofstream out(outFile(), std::ios::binary | std::ios::trunc);
        std::streambuf* sb = out.rdbuf();
        for (std::size_t i = 0; i < kIoBytes; ++i) sb->sputc(bytes[i]);
    }
    finish(state, kIoBytes);
}

void BM_Write_OstreamBulk(benchmark::State& state) {
    const char* bytes = writeBytes().data();
    for (auto _ : state) {
        std::ofstream out(outFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes, kIoBytes);
    }
    finish(state, kIoBytes);
}

// The end of input: a 44-byte file that claims a DataSize of 2^32 - 1.

constexpr unsigned int kClaim = 0xFFFFFFFFU;

const std::string& claimFile() {
    static const std::string path = [] {
        std::string p = scratchDir() + "/COW.WAV";
        char h[44];
        std::copy_n("RIFF", 4, h);
        WavData::toLittleEndian(h + 4, 36, 4);
        std::copy_n("WAVEfmt ", 8, h + 8);
        WavData::toLittleEndian(h + 16, 16, 4);
        WavData::toLittleEndian(h + 20, 1, 2);
        WavData::toLittleEndian(h + 22, 2, 2);
        WavData::toLittleEndian(h + 24, 44100, 4);
        WavData::toLittleEndian(h + 28, 176400, 4);
        WavData::toLittleEndian(h + 32, 4, 2);
        WavData::toLittleEndian(h + 34, 16, 2);
        std::copy_n("data", 4, h + 36);
        WavData::toLittleEndian(h + 40, kClaim, 4);
        std::ofstream(p, std::ios::binary).write(h, sizeof h);
        return p;
    }();
    return path;
}

// Where the 4 GiB are not there (a small machine, a ulimit, a cgroup),
// the benchmark says so and skips.
bool roomForTheClaim(benchmark::State& state) {
    const std::string why = memoryroom::shortfall(std::uint64_t{kClaim} + 1);
    if (why.empty()) return true;
    state.SkipWithError(("left out: " + why).c_str());
    return false;
}

// The claim is measured in two states of the memory: free, as on an idle
// machine, and full of page cache, as on a machine in use, where the kernel
// must take cache pages back to fill the buffer. The cache is a sparse file
// read through (its holes are cached as zero pages: no disk is written), of
// WAVRAMP_BENCH_PAGE_CACHE bytes, by default as many as are free at the start.
enum MemoryState : std::int64_t { kMemoryFree = 0, kMemoryInPageCache = 1 };

const std::string& pageCacheFile() {
    static const std::string path = [] {
        const char* bytes = std::getenv("WAVRAMP_BENCH_PAGE_CACHE");
        const std::uint64_t size =
            bytes != nullptr ? std::strtoull(bytes, nullptr, 10) : meminfoBytes("MemFree:");
        std::string p = scratchDir() + "/cache.bin";
        std::ofstream(p, std::ios::binary).close();
        std::filesystem::resize_file(p, size);
        return p;
    }();
    return path;
}

// Puts the memory in the state; outside the timing.
void enterState(benchmark::State& state) {
    state.PauseTiming();
    if (state.range(0) == kMemoryInPageCache) {
        std::ifstream in(pageCacheFile(), std::ios::binary);
        std::vector<char> chunk(std::size_t{1} << 20);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    } else {
        // What the page-cache state cached is given back.
        const int fd = open(pageCacheFile().c_str(), O_RDONLY);
        if (fd >= 0) {
            static_cast<void>(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
            close(fd);
        }
    }
    state.counters["MemFree_GiB"] = static_cast<double>(meminfoBytes("MemFree:")) / (1 << 30);
    state.ResumeTiming();
}

void BM_Claim4GiB_Load(benchmark::State& state) {
    if (!roomForTheClaim(state)) return;
    std::streambuf* saved = std::cout.rdbuf(nullptr);  // the trace is not what is measured
    for (auto _ : state) {
        enterState(state);
        WavData w;
        if (w.load(claimFile().c_str()) != kWavOk) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(w.data());
    }
    std::cout.rdbuf(saved);
    std::cout.clear();
    finish(state, kClaim);
}

// The floor of the same load: a fresh new[] buffer filled with 0xFF, as
// load does it.
void BM_Claim4GiB_Fill(benchmark::State& state) {
    if (!roomForTheClaim(state)) return;
    const std::size_t size = std::size_t{kClaim} + 1;
    for (auto _ : state) {
        enterState(state);
        const std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
        if (!buf) {
            state.SkipWithError("new[] failed");
            break;
        }
        std::memset(buf.get(), 0xFF, kClaim);
        buf[kClaim] = 0;
        benchmark::DoNotOptimize(buf.get());
    }
    finish(state, kClaim);
}

// Transforms, per butterfly: (n/2) log2 n of them, of which (n/2)(log2 n - 1)
// call cosl and sinl.

std::int64_t butterflies(int n) {
    return static_cast<std::int64_t>(n / 2) * static_cast<std::int64_t>(std::log2(n));
}

std::vector<double> randomPairs(int n) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> v(2 * static_cast<std::size_t>(n));
    std::generate(v.begin(), v.end(), [&] { return d(gen); });
    return v;
}

void BM_Fft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> in = randomPairs(n);
    std::vector<double> out(in.size());
    for (auto _ : state) {
        if (fft(n, reinterpret_cast<const FftPair*>(in.data()),
                reinterpret_cast<FftPair*>(out.data())) != 1) {
            state.SkipWithError("fft refused");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * butterflies(n));
}

// The angles of every butterfly, as many times as the recursion takes each,
// through cosl and sinl and nothing else. They go level by level, where the
// recursion goes depth first: the calls are the same, their order is not.
void BM_Fft_TrigFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double acc = 0;
        for (int m = 4; m <= n; m *= 2) {
            for (int sub = 0; sub < n / m; ++sub) {
                for (int k = 0; k < m / 2; ++k) {
                    const long double theta = static_cast<long double>(k) * kFftTwoPi / double(m);
                    acc += static_cast<double>(cosl(theta)) + static_cast<double>(sinl(theta));
                }
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * butterflies(n));
}

#ifdef WAVRAMP_HAVE_FFTW
void BM_Fft_Fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> in = randomPairs(n);
    std::vector<double> out(in.size());
    auto* fin = reinterpret_cast<fftw_complex*>(in.data());
    auto* fout = reinterpret_cast<fftw_complex*>(out.data());
    fftw_plan plan = fftw_plan_dft_1d(n, fin, fout, FFTW_FORWARD, FFTW_ESTIMATE);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw_destroy_plan(plan);
    state.SetItemsProcessed(state.iterations() * butterflies(n));
}
BENCHMARK(BM_Fft_Fftw)->Arg(1 << 4)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
#endif

}  // namespace

BENCHMARK(BM_Read_WavData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_IstreamGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Sbumpc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_IstreamBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_WavData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_OstreamPut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Sputc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_OstreamBulk)->Unit(benchmark::kMillisecond);
// Free memory first, then the page cache: each state's load beside its fill.
BENCHMARK(BM_Claim4GiB_Load)->ArgName("cache")->Arg(kMemoryFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Claim4GiB_Fill)->ArgName("cache")->Arg(kMemoryFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Claim4GiB_Load)
    ->ArgName("cache")
    ->Arg(kMemoryInPageCache)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Claim4GiB_Fill)
    ->ArgName("cache")
    ->Arg(kMemoryInPageCache)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fft)->Arg(1 << 4)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_Fft_TrigFloor)
    ->Arg(1 << 4)
    ->Arg(1 << 10)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

// The report in the format asked for (--benchmark_format: console, csv or
// json), which also keeps count of the benchmarks that failed: a benchmark
// that cannot run here says "left out: " and why (a missing tool or
// memory), and any other error is a failure. The file of --benchmark_out gets its own
// report, from the library.
class FailureCountingReporter : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) continue;
            if (run.error_message.rfind("left out: ", 0) == 0) {
                ++leftOut_;
            } else {
                ++failures_;
            }
        }
        display_->ReportRuns(runs);
    }
    void Finalize() override { display_->Finalize(); }
    int failures() const { return failures_; }
    int leftOut() const { return leftOut_; }

  private:
    // The library's own, which it keeps for the whole run.
    benchmark::BenchmarkReporter* display_ = benchmark::CreateDefaultDisplayReporter();
    int failures_ = 0;
    int leftOut_ = 0;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The fixtures are made before any timing starts, not inside a first
    // timed iteration.
    static_cast<void>(ioFile());
    static_cast<void>(writeBytes());
    static_cast<void>(claimFile());
    static_cast<void>(pageCacheFile());
    FailureCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string& dir = scratchDir();
    for (const char* f : {"/bytes.bin", "/out.bin", "/COW.WAV", "/cache.bin"}) {
        std::remove((dir + f).c_str());
    }
    rmdir(dir.c_str());
    if (reporter.failures() > 0) {
        std::fprintf(stderr, "%d benchmark(s) failed\n", reporter.failures());
        return 1;
    }
    // A run that left benchmarks out did not measure them all: the status
    // 77 says so to a caller, and CTest takes it as a skip.
    if (reporter.leftOut() > 0) {
        std::printf("skipped: %d benchmark(s) left out\n", reporter.leftOut());
        return 77;
    }
    return 0;
}
