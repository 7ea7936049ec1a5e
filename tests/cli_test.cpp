// SPDX-License-Identifier: MIT
// The program as a user meets it: run in a fresh directory holding COW.WAV,
// with its standard output, standard error, exit status and DO.WAV checked.
//
// WAVRAMP_TEST_WRAPPER, when set, is a command put in front of the program
// (a memory checker, say); it must not write to the program's standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory_room.h"
#include "sanitizers.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace ts = testsupport;

namespace {

#if defined(_LIBCPP_VERSION)
constexpr bool kLibcxx = true;
#else
constexpr bool kLibcxx = false;
#endif

std::vector<std::string> wrapper() {
    std::vector<std::string> words;
    if (const char* w = std::getenv("WAVRAMP_TEST_WRAPPER")) {
        std::istringstream ss(w);
        for (std::string word; ss >> word;) words.push_back(word);
    }
    return words;
}

// The program with the wrapper and the emulator, if any, in front of it.
std::vector<std::string> programCommand() {
    std::vector<std::string> argv = wrapper();
    const std::vector<std::string> e = ts::emulator();
    argv.insert(argv.end(), e.begin(), e.end());
    argv.emplace_back(WAVRAMP_EXE);
    return argv;
}

// Runs the program in `dir`. A non-empty readFault is a strace fault on the
// `syscall` calls (read(2) by default) of COW.WAV: the part after
// "inject=read:", e.g. "error=EIO:when=2".
ts::RunResult runProgram(const fs::path& dir, ts::RunOptions options = {},
                         const std::string& readFault = "", const std::string& syscall = "read") {
    std::vector<std::string> argv;
    if (!readFault.empty()) {
        // An absolute path, or strace says what it resolved it to.
        const std::string input = (fs::canonical(dir) / "COW.WAV").string();
        argv = {WAVRAMP_STRACE,
                "-f",
                "-qq",
                "-o",
                "/dev/null",
                "-P",
                input,
                "-e",
                "trace=" + syscall,
                "-e",
                "inject=" + syscall + ":" + readFault};
        if (sanitizers::kAny) {
            // LeakSanitizer cannot run under ptrace.
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                  ":detect_leaks=0");
        }
    }
    const std::vector<std::string> program = programCommand();
    argv.insert(argv.end(), program.begin(), program.end());
    return ts::runCommand(argv, dir, options);
}

std::string expectedStdout(const ts::Header& h) {
    return ts::loadTrace("COW.WAV", ts::shownFor(h)) + ts::saveTrace("DO.WAV", h.audioFormat);
}

// The standard output of a load of COW.WAV that stopped after field `last`.
std::string traceStoppedAfter(const ts::Header& h, std::size_t last) {
    return ts::traceStoppedAfter("COW.WAV", h, last);
}

// Whether the n + 1 bytes of a record of n samples can be allocated at all: glibc's
// malloc refuses any size above PTRDIFF_MAX, so a 32-bit build cannot hold a
// claim of 2 GiB or more.
bool canHold(std::uint32_t n) {
    return std::uint64_t{n} + 1 <= static_cast<std::uint64_t>(PTRDIFF_MAX);
}

// What the program must do with a COW.WAV of these bytes, from the rules of
// the format: missing bytes read as 0xFF, the four tags are compared in file
// order and the first that differs ends the load, anything else loads.
struct Expected {
    std::string out;
    std::string err;
    std::optional<ts::Bytes> output;  // DO.WAV; nullopt: left as it was
    std::uint64_t memory = 0;         // the bytes the program allocates for the samples
};

Expected expectFor(const ts::Bytes& file) {
    ts::Bytes b = file.substr(0, 44);
    // cppcheck-suppress invalidFunctionArg ; a char 0xFF is -1 where char is signed
    b.resize(44, '\xFF');
    const ts::Header h = ts::decode(b);
    const struct {
        std::size_t field;
        const char* tag;
        const std::string& found;
    } tags[] = {{ts::kFileTypeBlocID, "RIFF", h.riff},
                {ts::kFileFormatID, "WAVE", h.wave},
                {ts::kFormatBlocID, "fmt ", h.fmt},
                {ts::kDataBlocID, "data", h.dataTag}};
    // A tag is shown as a string: up to its first 0 byte.
    ts::Shown shown = ts::shownFor(h);
    for (const auto& t : tags) shown[t.field] = t.found.substr(0, t.found.find('\0'));
    for (const auto& t : tags) {
        // cppcheck-suppress useStlAlgorithm ; plainer than find_if over an unnamed struct
        if (t.found != t.tag) {
            return {ts::loadTrace("COW.WAV", shown, t.field), ts::kErrBadTag, std::nullopt};
        }
    }
    if (!canHold(h.dataSize)) {
        return {traceStoppedAfter(h, ts::kFieldCount), ts::kErrNoMemoryData, std::nullopt};
    }
    const std::uint32_t n = std::min<std::uint32_t>(h.dataSize, 15000);
    // Every tag matched, so the trace shows each as it is.
    return {expectedStdout(h), "", ts::savedOutput(h, n), std::uint64_t{h.dataSize} + 1};
}

// Where the program is run: how COW.WAV and DO.WAV stand before it starts.
enum class Setup {
    kInputFile,
    kInputFedByteByByte,  // COW.WAV is a FIFO that gives one byte per read(2)
    kInputIsProcSelfMem,  // a link to /proc/self/mem, whose first read fails with EIO
    kNoInput,
    kInputIsDirectory,
    kOutputIsDirectory,
    kOutputIsFull,
};

// A program run and what it must give. Most rows are files with a fault or
// an oddity in their bytes; the others change how COW.WAV, DO.WAV, the read
// calls or the standard streams stand.
struct RunCase {
    RunCase(std::string n, ts::Bytes in, Setup s, Expected e)
        : name(std::move(n)), input(std::move(in)), setup(s), expected(std::move(e)) {}

    std::string name;
    ts::Bytes input;
    Setup setup;
    Expected expected;
    ts::RunOptions options;
    std::string readFault;  // see runProgram
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

RunCase fromBytes(std::string name, ts::Bytes input) {
    Expected e = expectFor(input);
    return {std::move(name), std::move(input), Setup::kInputFile, std::move(e)};
}

ts::Header oddFields() {
    ts::Header h = ts::canonical(2, 44100, 16, 300);
    h.audioFormat = 3;
    h.blocSize = 20;
    h.fileSize = 0xFFFFFFFF;
    return h;
}

const ts::Header kHeader = ts::canonical(2, 44100, 16, 4);
const ts::Bytes kFile = ts::encode(kHeader) + "\x11\x22\x33\x44";

std::vector<RunCase> runCases() {
    std::vector<RunCase> cases;
    // Files that load: their format is kept, the start of their samples
    // becomes the ramp, at most 15000 bytes of it.
    const struct {
        const char* name;
        ts::Header header;
        std::size_t present;  // sample bytes actually in the file
    } loads[] = {
        {"Stereo16Short", ts::canonical(2, 44100, 16, 100), 100},
        {"Mono8Exactly256", ts::canonical(1, 8000, 8, 256), 256},
        {"Six24Bit", ts::canonical(6, 96000, 24, 9000), 9000},
        {"Exactly15000", ts::canonical(2, 44100, 16, 15000), 15000},
        {"LongerIsCut", ts::canonical(2, 44100, 16, 20001), 20001},
        {"NoSamples", ts::canonical(1, 8000, 8, 0), 0},
        {"OddLength", ts::canonical(1, 11025, 8, 301), 301},
        {"OddFieldsKept", oddFields(), 300},
        // Fewer samples than DataSize says: the rest read as 0xFF.
        {"ShortDataBlock", ts::canonical(2, 44100, 16, 1000), 10},
        // A DataSize with its top bit set is still a length, not a negative count.
        {"DataSizeTopBitSet", ts::claiming(ts::canonical(2, 44100, 16, 0), 0x80000000U), 20000},
        // 44 bytes that claim 4 GiB of samples.
        {"DataSizeAllOnes", ts::claiming(ts::canonical(2, 44100, 16, 0), 0xFFFFFFFFU), 0},
    };
    for (const auto& l : loads) {
        // cppcheck-suppress useStlAlgorithm ; plainer than transform over an unnamed struct
        cases.push_back(fromBytes(l.name, ts::encode(l.header) + ts::samples(l.present)));
    }
    // Every length from an empty file to the whole 48 bytes.
    for (std::size_t k = 0; k <= kFile.size(); ++k) {
        cases.push_back(fromBytes("CutAt" + std::to_string(k), kFile.substr(0, k)));
    }
    const struct {
        const char* name;
        std::size_t offset;
    } tagAt[] = {{"Riff", 0}, {"Wave", 8}, {"Fmt", 12}, {"Data", 36}};
    const struct {
        const char* name;
        ts::Bytes bytes;
    } wrong[] = {{"Zeros", ts::Bytes(4, '\0')},
                 {"AllFF", ts::Bytes(4, '\xFF')},
                 {"Control", "\x01\x1b\x7f\x08"}};
    for (const auto& t : tagAt) {
        for (const auto& w : wrong) {
            ts::Bytes b = kFile;
            b.replace(t.offset, 4, w.bytes);
            cases.push_back(fromBytes(std::string("Tag") + t.name + w.name, b));
        }
        // Tags are compared byte for byte: "riff", "wave", "FMT ", "DATA" are wrong.
        ts::Bytes b = kFile;
        for (std::size_t i = t.offset; i < t.offset + 4; ++i) {
            if (std::isalpha(static_cast<unsigned char>(b[i])) != 0) b[i] ^= 0x20;
        }
        cases.push_back(fromBytes(std::string("Tag") + t.name + "OtherCase", b));
    }
    for (const std::uint32_t extra : {2U, 24U}) {  // fmt blocks of 18 and 40 bytes
        ts::Header h = kHeader;
        h.blocSize = 16 + extra;
        ts::Bytes b = ts::encode(h) + "\x11\x22\x33\x44";
        b.insert(36, ts::le(extra - 2, 2) + ts::Bytes(extra - 2, '\x5A'));
        cases.push_back(fromBytes("Fmt" + std::to_string(16 + extra), b));
    }
    for (const char* tag : {"LIST", "fact"}) {
        ts::Bytes b = kFile;
        b.insert(36, tag + ts::le(4, 4) + "INFO");
        cases.push_back(fromBytes(std::string("BlockBeforeData") + tag, b));
    }
    ts::Header ones = kHeader;
    ones.fileSize = 0xFFFFFFFF;
    cases.push_back(fromBytes("FileSizeAllOnes", ts::encode(ones) + "\x11\x22\x33\x44"));
    ones.dataSize = 0xFFFFFFFF;
    cases.push_back(fromBytes("BothSizesAllOnes", ts::encode(ones)));
    cases.push_back(fromBytes("BytesAfterData", kFile + "LIST" + ts::le(200, 4) + "junk"));

    const std::string loadOnly = "Load file: \"COW.WAV\"\n\n";
    cases.push_back({"NoInput", "", Setup::kNoInput, {loadOnly, ts::kErrOpenInput, std::nullopt}});
    cases.push_back({"InputIsADirectory",
                     "",
                     Setup::kInputIsDirectory,
                     {loadOnly, ts::kErrOpenInput, std::nullopt}});

    const std::string loaded = ts::loadTrace("COW.WAV", ts::shownFor(kHeader));
    const std::string saveLine = "Save file: \"DO.WAV\"\n\n";
    cases.push_back({"OutputIsADirectory",
                     kFile,
                     Setup::kOutputIsDirectory,
                     {loaded + saveLine, ts::kErrOpenOutput, std::nullopt}});
    // 48 bytes fail only when the stream is flushed at close; 15044 on the way.
    const std::string full = ts::kErrWriteFailed;
    cases.push_back({"OutputIsFullSmall",
                     kFile,
                     Setup::kOutputIsFull,
                     {loaded + saveLine + "1\n", full, std::nullopt}});
    const ts::Header big = ts::canonical(2, 44100, 16, 30000);
    const ts::Bytes bigFile = ts::encode(big) + ts::samples(30000);
    const std::string bigLoaded = ts::loadTrace("COW.WAV", ts::shownFor(big));
    cases.push_back({"OutputIsFullLarge",
                     bigFile,
                     Setup::kOutputIsFull,
                     {bigLoaded + saveLine + "1\n", full, std::nullopt}});
    // A file-size limit is a failed write, not a kill; what fits is written.
    RunCase limited{
        "FileSizeLimit",
        bigFile,
        Setup::kInputFile,
        {bigLoaded + saveLine + "1\n", full, ts::savedOutput(big, 15000).substr(0, 8192)}};
    limited.options.fileSize = 8192;
    cases.push_back(limited);
    // Nobody reads the standard output: the trace is lost, DO.WAV is not.
    RunCase closed{"StdoutClosed", kFile, Setup::kInputFile, {"", "", ts::savedOutput(kHeader, 4)}};
    closed.options.stdoutToClosedPipe = true;
    cases.push_back(closed);
    // Both streams into one file: the error line stands right after the trace
    // of the tag it is about.
    ts::Bytes badData = kFile;
    badData.replace(36, 4, "LIST");
    RunCase merged = fromBytes("StdoutAndStderrMerged", badData);
    merged.expected.out += merged.expected.err;
    merged.expected.err = "";
    merged.options.mergeStderr = true;
    cases.push_back(merged);

    ts::Header claim = kHeader;
    claim.dataSize = 0xFFFFFFFF;
    RunCase noMemory{
        "NoMemoryForTheSamples",
        ts::encode(claim),
        Setup::kInputFile,
        {traceStoppedAfter(claim, ts::kFieldCount), ts::kErrNoMemoryData, std::nullopt}};
    noMemory.options.addressSpace = rlim_t{1} << 30;
    cases.push_back(noMemory);

    // Read faults. A failed read(2) ends the load with its own line; the
    // field it fell in is not traced. Interrupted and one-byte reads change
    // nothing. The FIFO rows place a fault at an exact byte: read K gives byte K - 1.
    //
    // libc++'s file buffer reads through stdio, which reports a failed read(2)
    // as a short count. On a file the position then stands short of the end,
    // and the load fails as above (an interrupted read too). A FIFO cannot
    // seek: a failure in the middle of a buffer fill loses nothing (the byte
    // stays in the pipe) and goes unnoticed, one at the start of a fill looks
    // like the end of the input. Its own column gives what libc++ builds do.
    const Expected failsAtOnce{loadOnly + ts::kFirstHeading, ts::kErrReadFailed, std::nullopt};
    const ts::Header sample = ts::canonical(2, 44100, 16, 200000);
    const ts::Bytes sampleFile = ts::encode(sample) + ts::samples(200000);
    const Expected failsInTheSamples{traceStoppedAfter(sample, ts::kFieldCount), ts::kErrReadFailed,
                                     std::nullopt};
    // 2 MiB of samples: the memory check runs between the header's reads and
    // the samples', after a read that was interrupted.
    const ts::Header large = ts::canonical(2, 44100, 16, 2U << 20);
    const ts::Bytes largeFile = ts::encode(large) + ts::samples(2U << 20);
    const struct {
        const char* name;
        Setup setup;
        const ts::Bytes& input;
        const char* fault;
        Expected expected;
        Expected withLibcxx;
    } reads[] = {
        {"ReadFailsAtOnce", Setup::kInputFile, kFile, "error=EIO:when=1", failsAtOnce, failsAtOnce},
        {"ReadFailsInTheHeader",
         Setup::kInputFedByteByByte,
         kFile,
         "error=EIO:when=11",
         {traceStoppedAfter(kHeader, ts::kFileSize), ts::kErrReadFailed, std::nullopt},
         expectFor(kFile)},
        {"ReadFailsAtTheFirstSample",
         Setup::kInputFedByteByByte,
         kFile,
         "error=EIO:when=45",
         {traceStoppedAfter(kHeader, ts::kFieldCount), ts::kErrReadFailed, std::nullopt},
         expectFor(kFile)},
        {"ReadFailsAfter20000Bytes", Setup::kInputFedByteByByte, sampleFile, "error=EIO:when=20001",
         failsInTheSamples, expectFor(sampleFile)},
        // The second read of the file buffer, well inside the samples.
        {"ReadFailsOnTheSecondRefill", Setup::kInputFile, sampleFile, "error=EIO:when=2",
         failsInTheSamples, failsInTheSamples},
        {"EveryOtherReadInterrupted", Setup::kInputFile, largeFile, "error=EINTR:when=1+2",
         expectFor(largeFile), failsAtOnce},
        {"OneByteReadsInterrupted", Setup::kInputFedByteByByte, kFile, "error=EINTR:when=1+2",
         expectFor(kFile), expectFor("")},
    };
    for (const auto& r : reads) {
        RunCase c{r.name, r.input, r.setup, kLibcxx ? r.withLibcxx : r.expected};
        c.readFault = r.fault;
        cases.push_back(c);
    }
    // A fault inside each number field: the trace stops after the field before.
    const struct {
        const char* name;
        std::size_t field;
        std::size_t byte;  // offset in the file, inside the field
    } numbers[] = {{"FileSize", ts::kFileSize, 5},        {"BlocSize", ts::kBlocSize, 18},
                   {"AudioFormat", ts::kAudioFormat, 21}, {"NbrCanaux", ts::kNbrCanaux, 23},
                   {"Frequence", ts::kFrequence, 26},     {"BytePerSec", ts::kBytePerSec, 30},
                   {"BytePerBloc", ts::kBytePerBloc, 33}, {"BitsPerSample", ts::kBitsPerSample, 35},
                   {"DataSize", ts::kDataSize, 42}};
    for (const auto& f : numbers) {
        RunCase c{std::string("ReadFailsInside") + f.name, kFile, Setup::kInputFedByteByByte,
                  kLibcxx ? expectFor(kFile)
                          : Expected{traceStoppedAfter(kHeader, f.field - 1), ts::kErrReadFailed,
                                     std::nullopt}};
        c.readFault = "error=EIO:when=" + std::to_string(f.byte + 1);
        cases.push_back(c);
    }
    cases.push_back({"OneByteReads", kFile, Setup::kInputFedByteByByte, expectFor(kFile)});
    // Its first read fails with EIO; with libc++ that looks like an empty file,
    // and /proc/self/mem cannot seek to its end.
    cases.push_back({"InputIsProcSelfMem", "", Setup::kInputIsProcSelfMem,
                     kLibcxx ? expectFor("") : failsAtOnce});
    return cases;
}

class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, GiveTheExpectedOutputsAndExitZero) {
    const RunCase& c = GetParam();
    if (c.options.addressSpace && (sanitizers::kAny || programCommand().size() > 1)) {
        GTEST_SKIP() << "an address-space limit cannot work under a sanitizer, a wrapper or an "
                        "emulator, which count their own memory against it";
    }
    if (!c.readFault.empty() && std::string(WAVRAMP_STRACE).empty()) {
        GTEST_SKIP() << "read faults are injected with strace, which is not installed";
    }
    if (const std::string why = memoryroom::shortfall(c.expected.memory); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ts::TempDir dir;
    // Longer than any output: a save must truncate it, a failure leave it.
    const ts::Bytes old(30000, 'o');
    switch (c.setup) {
        case Setup::kInputFile:
            ts::writeFile(dir / "COW.WAV", c.input);
            ts::writeFile(dir / "DO.WAV", old);
            break;
        case Setup::kInputFedByteByByte:
            ASSERT_EQ(mkfifo((dir / "COW.WAV").c_str(), 0644), 0);
            ts::writeFile(dir / "DO.WAV", old);
            break;
        case Setup::kInputIsProcSelfMem:
            fs::create_symlink("/proc/self/mem", dir / "COW.WAV");
            ts::writeFile(dir / "DO.WAV", old);
            break;
        case Setup::kNoInput:
            ts::writeFile(dir / "DO.WAV", old);
            break;
        case Setup::kInputIsDirectory:
            fs::create_directory(dir / "COW.WAV");
            ts::writeFile(dir / "DO.WAV", old);
            break;
        case Setup::kOutputIsDirectory:
            ts::writeFile(dir / "COW.WAV", c.input);
            fs::create_directory(dir / "DO.WAV");
            break;
        case Setup::kOutputIsFull:
            ts::writeFile(dir / "COW.WAV", c.input);
            fs::create_symlink("/dev/full", dir / "DO.WAV");
            break;
    }
    // Every read(2) of the program then returns one byte.
    std::optional<ts::FifoFeeder> feeder;
    if (c.setup == Setup::kInputFedByteByByte) feeder.emplace(dir / "COW.WAV", c.input, 1);
    const ts::RunResult r = runProgram(dir.path(), c.options, c.readFault);
    if (feeder) {
        EXPECT_TRUE(feeder->join())
            << "the program did not take each byte of COW.WAV within 10 s, so its reads were "
               "not one byte each";
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected.out);
    EXPECT_EQ(r.err, c.expected.err);
    if (c.setup != Setup::kOutputIsDirectory && c.setup != Setup::kOutputIsFull) {
        EXPECT_EQ(ts::readFile(dir / "DO.WAV"), c.expected.output.value_or(old));
    }
    // Nothing else appears in the directory.
    const auto entries =
        std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries, c.setup == Setup::kNoInput ? 1U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Cases, Runs, ::testing::ValuesIn(runCases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return info.param.name;
                         });

TEST(Race, CowWavSwappedBetweenAFileAndADirectoryNeverAborts) {
    ts::TempDir dir;
    ts::writeFile(dir / "COW.WAV", kFile);
    fs::create_directory(dir / "OTHER");
    const std::string a = (dir / "COW.WAV").string();
    const std::string b = (dir / "OTHER").string();
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::atomic<int> refusal{0};
    std::thread swapper([&] {
        while (!stop) {
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps;
            } else {
                refusal = errno;
            }
        }
    });
    const int runs = programCommand().size() == 1 ? 200 : 10;
    for (int i = 0; i < runs; ++i) {
        const ts::RunResult r = runProgram(dir.path());
        EXPECT_EQ(r.status, 0);
        // A file loads; a directory is found by the check before the open, or
        // by the first read when it is swapped in between.
        EXPECT_TRUE(r.err.empty() || r.err == ts::kErrOpenInput || r.err == ts::kErrReadFailed)
            << r.err;
    }
    stop = true;
    swapper.join();
    // Where the file system or the kernel cannot exchange the two, nothing
    // raced the program.
    if (swaps == 0) {
        GTEST_SKIP() << "renameat2(RENAME_EXCHANGE) swapped nothing here ("
                     << std::strerror(refusal) << "): no race took place";
    }
    RecordProperty("swaps", static_cast<int>(std::min<long>(swaps, INT_MAX)));
}

// Where the memory hierarchies are mounted on a machine that has not moved
// them: cgroup v2's, and cgroup v1's memory controller's.
constexpr const char* kV2Mount = "/sys/fs/cgroup";
constexpr const char* kV1Mount = "/sys/fs/cgroup/memory";

// A program run in a memory limit of its own, set up by CI's memory-limit
// script, whose rules are the tests' too: on cgroup v1 a group below this
// process's own; under systemd a delegated scope of systemd's; elsewhere
// on v2 a group below the nearest group above that gives the memory
// controller. `before` runs the program, as its arguments. The script's
// note of a limit that it lowered is not the program's, and is taken out
// of standard error.
struct LimitedRun {
    ts::RunResult result;
    std::string whyNot;  // the script's line where it could not set the limit up
};

LimitedRun runInMemoryLimit(const fs::path& dir, std::uint64_t limit,
                            const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = {WAVRAMP_MEMORY_LIMIT, std::to_string(limit)};
    argv.insert(argv.end(), before.begin(), before.end());
    const std::vector<std::string> program = programCommand();
    argv.insert(argv.end(), program.begin(), program.end());
    LimitedRun run{ts::runCommand(argv, dir), ""};
    const std::string script = "memory-limit: ";
    if (run.result.status == 125 && run.result.err.compare(0, script.size(), script) == 0) {
        run.whyNot = run.result.err;
        return run;
    }
    const std::string lowered = script + "lowered the limit to ";
    std::string err;
    std::istringstream lines(run.result.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, lowered.size(), lowered) != 0) err += line + "\n";
    }
    run.result.err = err;
    return run;
}

// A fresh directory whose COW.WAV is a 44-byte header claiming `dataSize`
// bytes of samples, beside a DO.WAV that a refused claim leaves as it is.
struct ClaimDir {
    explicit ClaimDir(std::uint32_t dataSize)
        : h(ts::claiming(kHeader, dataSize)), input(ts::encode(h)) {
        ts::writeFile(dir / "COW.WAV", input);
        ts::writeFile(dir / "DO.WAV", old);
    }
    ts::TempDir dir;
    ts::Header h;
    ts::Bytes input;
    ts::Bytes old = ts::Bytes(30000, 'o');
};

// In a container's memory limit a claim is refused with its line before it
// is allocated, rather than the program being killed as it fills the buffer;
// a claim that fits the limit loads.
TEST(MemoryLimit, ClaimsBeyondACgroupsLimitAreRefusedAndOneWithinItLoads) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
    if (const std::string why = memoryroom::shortfall(kLimit); !why.empty()) GTEST_SKIP() << why;
    for (const std::uint32_t claim : {256U << 20, 2U << 30, 0xFFFFFFFFU}) {
        SCOPED_TRACE("DataSize " + std::to_string(claim));
        const ClaimDir c(claim);
        const ts::TempDir& dir = c.dir;
        const ts::Header& h = c.h;
        const ts::Bytes& input = c.input;
        const ts::Bytes& old = c.old;
        const LimitedRun run = runInMemoryLimit(dir.path(), kLimit);
        if (!run.whyNot.empty()) GTEST_SKIP() << run.whyNot;
        const ts::RunResult& r = run.result;
        const Expected e = claim < kLimit ? expectFor(input)
                                          : Expected{traceStoppedAfter(h, ts::kFieldCount),
                                                     ts::kErrNoMemoryData, std::nullopt};
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, e.err);
        EXPECT_EQ(ts::readFile(dir / "DO.WAV"), e.output.value_or(old));
    }
}

// What a run of a claim in a memory limit may end in: the load, or the
// refusal with its line; never a kill.
void expectLoadedOrRefused(const ts::RunResult& r, const ClaimDir& c, bool mustLoad) {
    EXPECT_EQ(r.status, 0);
    const bool refused = r.err == ts::kErrNoMemoryData;
    EXPECT_FALSE(mustLoad && refused);
    const Expected e = refused ? Expected{traceStoppedAfter(c.h, ts::kFieldCount),
                                          ts::kErrNoMemoryData, std::nullopt}
                               : expectFor(c.input);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(ts::readFile(c.dir / "DO.WAV"), e.output.value_or(c.old));
}

// Claims from 7/8 of a 1 GiB limit to past it, in steps that cross the
// edge, where the program takes its page tables and its own few MiB beside
// the buffer: each loads or is refused with the line, and 7/8 loads.
TEST(MemoryLimit, NoClaimIsKilledAcrossTheLimitsEdge) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
    if (const std::string why = memoryroom::shortfall(kLimit); !why.empty()) GTEST_SKIP() << why;
    if (sanitizers::kAny || programCommand().size() > 1) {
        GTEST_SKIP()
            << "the memory of a sanitizer, an emulator or a wrapper counts in the limit too";
    }
    for (const std::uint32_t mib : {896U, 960U, 1000U, 1008U, 1012U, 1014U, 1016U, 1018U, 1019U,
                                    1020U, 1021U, 1022U, 1023U, 1024U, 1040U, 1100U}) {
        SCOPED_TRACE("DataSize " + std::to_string(mib) + " MiB");
        const ClaimDir c(mib << 20);
        const LimitedRun run = runInMemoryLimit(c.dir.path(), kLimit);
        if (!run.whyNot.empty()) GTEST_SKIP() << run.whyNot;
        expectLoadedOrRefused(run.result, c, mib <= 896);
    }
}

// Below 1 MiB a buffer is not checked against the memory there is, which
// would cost a small file more than its load: in a 3 MiB group, too small
// for a buffer of 1 MiB and its 4 MiB margin, a DataSize of 1 MiB less 2
// bytes (a buffer of 1 MiB less 1, with its extra byte) loads, and one a
// byte larger is refused.
TEST(MemoryLimit, BuffersBelowOneMiBAreNotChecked) {
    constexpr std::uint64_t kLimit = std::uint64_t{3} << 20;
    if (sanitizers::kAny || programCommand().size() > 1) {
        GTEST_SKIP()
            << "the memory of a sanitizer, an emulator or a wrapper counts in the limit too";
    }
    for (const auto& [dataSize, loads] : {std::pair{1048574U, true}, std::pair{1048575U, false}}) {
        SCOPED_TRACE("DataSize " + std::to_string(dataSize));
        const ClaimDir c(dataSize);
        const LimitedRun run = runInMemoryLimit(c.dir.path(), kLimit);
        if (!run.whyNot.empty()) GTEST_SKIP() << run.whyNot;
        const ts::RunResult& r = run.result;
        const Expected e = loads ? expectFor(c.input)
                                 : Expected{traceStoppedAfter(c.h, ts::kFieldCount),
                                            ts::kErrNoMemoryData, std::nullopt};
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, e.err);
        EXPECT_EQ(ts::readFile(c.dir / "DO.WAV"), e.output.value_or(c.old));
    }
}

// A 2 GiB claim in a 1 GiB group, where the run sees its cgroups as a
// container or a sandbox sets them up: in a cgroup namespace of its own,
// whose mounts made outside it stand above its top; with the hierarchy
// mounted again over the old; with the hierarchy's line far down a
// mountinfo of many mounts; and mounted with an empty source. Each is
// refused with the line.
TEST(MemoryLimit, ANamespacedRunIsRefusedAtItsGroupsLimit) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
    if (geteuid() != 0) GTEST_SKIP() << "namespaces and mounts need root";
    if (ts::runCommand({"unshare", "--version"}, ".").status != 0) {
        GTEST_SKIP() << "needs unshare (util-linux)";
    }
    // The hierarchy's mount point and how to mount it again.
    const bool v1 = fs::exists(std::string(kV1Mount) + "/memory.limit_in_bytes");
    const std::string point = v1 ? kV1Mount : kV2Mount;
    const std::string type = v1 ? "mount -t cgroup -o memory" : "mount -t cgroup2";
    const std::string mount = type + (v1 ? " cgroup" : " none");
    const std::vector<std::string> inNamespace = {"unshare", "-C", "-m", "--propagation",
                                                  "private", "sh", "-c"};
    const struct {
        const char* name;
        std::vector<std::string> prefix;
        std::string script;  // run by sh -c with the program as its arguments
    } cases[] = {
        {"CgroupNamespace", {"unshare", "-C"}, ""},
        {"MountedAgainOverTheOld", inNamespace,
         "mkdir hierarchy && " + mount + " hierarchy && mount --bind hierarchy " + point +
             " && exec \"$@\""},
        {"SeventyMountsBefore", inNamespace,
         "for i in $(seq 70); do mkdir m$i && mount -t tmpfs none m$i || exit 99; done; umount " +
             point + " && " + mount + " " + point + " && exec \"$@\""},
        // An empty source, which mountinfo shows as two blanks in a row, on
        // a tmpfs over the machine's cgroup mounts.
        {"MountedWithAnEmptySource", inNamespace,
         std::string("mount -t tmpfs none ") + kV2Mount + " && mkdir -p " + point + " && " + type +
             " '' " + point + " && exec \"$@\""},
    };
    // A case that this machine does not let be set up is told apart from a
    // run that fails: its prefix and script must first run `true`. The
    // other cases still run, and the test skips at the end, naming it.
    std::string notSetUp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> before = c.prefix;
        if (!c.script.empty()) before.insert(before.end(), {c.script, "sh"});
        std::vector<std::string> probe = before;
        probe.emplace_back("true");
        const ts::TempDir probeDir;
        const ts::RunResult setUp = ts::runCommand(probe, probeDir.path());
        if (setUp.status != 0) {
            notSetUp += std::string(notSetUp.empty() ? "" : "; ") + c.name + " (status " +
                        std::to_string(setUp.status) + ") " + setUp.err;
            continue;
        }
        const ClaimDir claim(2U << 30);
        const LimitedRun run = runInMemoryLimit(claim.dir.path(), kLimit, before);
        if (!run.whyNot.empty()) GTEST_SKIP() << run.whyNot;
        const ts::RunResult& r = run.result;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, traceStoppedAfter(claim.h, ts::kFieldCount));
        EXPECT_EQ(r.err, ts::kErrNoMemoryData);
        EXPECT_EQ(ts::readFile(claim.dir / "DO.WAV"), claim.old);
    }
    if (!notSetUp.empty())
        GTEST_SKIP() << "this machine does not let these be set up: " << notSetUp;
}

// All that the program writes into the FIFO at `path`, once it writes
// within 30 s; nullopt where it never does.
std::optional<ts::Bytes> readFifo(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) {
        close(fd);
        return std::nullopt;
    }
    fcntl(fd, F_SETFL, 0);
    ts::Bytes all;
    char chunk[4096];
    for (ssize_t got = 0; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        all.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return all;
}

// `text` without its last `n` lines.
std::string withoutLastLines(const std::string& text, int n) {
    std::size_t end = text.size();
    for (int i = 0; i < n && end > 0; ++i) end = text.rfind('\n', end - 2) + 1;
    return text.substr(0, end);
}

// Where the run waits, its standard output already holds each line that it
// has printed: the trace is complete however the run stops there. COW.WAV
// and DO.WAV are FIFOs: the run waits to open each, and to read the bytes
// of each field of COW.WAV, which come one field at a time. (libc++ reads
// through fread, which waits for a whole buffer or the end: there the run
// waits at its first read until the writer closes.)
TEST(Trace, IsCompleteAtEachPointWhereTheRunWaits) {
    const ts::TempDir dir;
    const ts::Header h = ts::canonical(2, 44100, 16, 16);
    const ts::Bytes input = ts::encode(h) + ts::samples(16);
    ASSERT_EQ(mkfifo((dir / "COW.WAV").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "DO.WAV").c_str(), 0644), 0);
    ts::StartedCommand run(programCommand(), dir.path());
    const std::string loadLine = "Load file: \"COW.WAV\"\n\n";
    std::string seen;
    ASSERT_TRUE(run.waitForOut(loadLine, seen)) << "at the open of COW.WAV: " << seen;
    const int fifo = ts::openFifoWriter(dir / "COW.WAV", std::chrono::seconds(30));
    ASSERT_GE(fifo, 0) << "the program did not open COW.WAV";
    ASSERT_TRUE(run.waitForOut(loadLine + ts::kFirstHeading, seen))
        << "at the first read: " << seen;
    // Where each field's bytes end; the run waits for the next field's,
    // having printed all up to that field's own lines.
    constexpr std::size_t kFieldEnds[ts::kFieldCount] = {4,  8,  12, 16, 20, 22, 24,
                                                         28, 32, 34, 36, 40, 44};
    std::size_t fed = 0;
    for (std::size_t f = 0; f < ts::kFieldCount; ++f) {
        SCOPED_TRACE("the run waits after field " + std::to_string(f));
        ASSERT_EQ(write(fifo, input.data() + fed, kFieldEnds[f] - fed),
                  static_cast<ssize_t>(kFieldEnds[f] - fed));
        fed = kFieldEnds[f];
        if (kLibcxx) continue;
        const std::string expected =
            f + 1 < ts::kFieldCount
                ? withoutLastLines(ts::loadTrace("COW.WAV", ts::shownFor(h), f + 1), 3)
                : traceStoppedAfter(h, ts::kFieldCount);
        ASSERT_TRUE(run.waitForOut(expected, seen)) << seen;
    }
    ASSERT_EQ(write(fifo, input.data() + fed, input.size() - fed),
              static_cast<ssize_t>(input.size() - fed));
    close(fifo);
    ASSERT_TRUE(run.waitForOut(
        ts::loadTrace("COW.WAV", ts::shownFor(h)) + "Save file: \"DO.WAV\"\n\n", seen))
        << "at the open of DO.WAV: " << seen;
    const std::optional<ts::Bytes> saved = readFifo(dir / "DO.WAV");
    const ts::RunResult r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedStdout(h));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(saved, ts::savedOutput(h, 16));
}

// A close that blocks (as on FUSE) is one more point where the run can
// stop: killed there, it has printed "close file".
TEST(Trace, IsCompleteWhereTheRunIsKilledAtTheCloseOfCowWav) {
    if (std::string(WAVRAMP_STRACE).empty()) GTEST_SKIP() << "needs strace, which stops the run";
    const ts::TempDir dir;
    const ts::Header h = ts::canonical(2, 44100, 16, 16);
    ts::writeFile(dir / "COW.WAV", ts::encode(h) + ts::samples(16));
    const ts::RunResult r = runProgram(dir.path(), {}, "signal=SIGKILL", "close");
    const std::string full = ts::loadTrace("COW.WAV", ts::shownFor(h));
    EXPECT_EQ(r.status, -1) << "the run was not killed";
    EXPECT_EQ(r.out, full.substr(0, full.size() - std::string("file closed\n").size()));
    EXPECT_FALSE(fs::exists(dir / "DO.WAV"));
}

class Program : public ::testing::Test {
  protected:
    ts::TempDir dir_;
    const ts::Header h_ = ts::canonical(2, 44100, 16, 2000);
    const ts::Bytes input_ = ts::encode(h_) + ts::samples(2000);
};

TEST_F(Program, BundledSample) {
    // One second of 16-bit stereo at 44.1 kHz, made by sox.
    const ts::Bytes sample = ts::readFile(WAVRAMP_SAMPLE);
    const ts::Header h = ts::canonical(2, 44100, 16, 176400);
    ASSERT_EQ(sample.substr(0, 44), ts::encode(h));
    ASSERT_EQ(sample.size(), 44U + 176400U);
    ts::writeFile(dir_ / "COW.WAV", sample);
    const ts::RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedStdout(h));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), ts::savedOutput(h, 15000));
}

TEST_F(Program, ArgumentsAreIgnored) {
    ts::writeFile(dir_ / "COW.WAV", input_);
    std::vector<std::string> argv = programCommand();
    argv.insert(argv.end(), {"--help", "other.wav", "DO.WAV"});
    const ts::RunResult r = ts::runCommand(argv, dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedStdout(h_));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), ts::savedOutput(h_, 2000));
}

}  // namespace
