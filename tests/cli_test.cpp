// The program as a user meets it: run in a fresh directory holding COW.WAV,
// with its standard output, standard error, exit status and DO.WAV checked.
//
// WAVRAMP_TEST_WRAPPER, when set, is a command put in front of the program
// (a memory checker, say); it must not write to the program's standard streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
namespace ts = testsupport;

namespace {

const char* const kBadTag = "Erreur wavdata.cpp L77: le fichier n'est pas au format WAVE\n";

std::vector<std::string> wrapper() {
    std::vector<std::string> words;
    if (const char* w = std::getenv("WAVRAMP_TEST_WRAPPER")) {
        std::istringstream ss(w);
        for (std::string word; ss >> word;) words.push_back(word);
    }
    return words;
}

// Runs the program in `dir`, optionally with an address-space limit in bytes.
ts::RunResult runProgram(const fs::path& dir, std::optional<rlim_t> addressSpace = std::nullopt) {
    std::vector<std::string> argv = wrapper();
    argv.emplace_back(WAVRAMP_EXE);
    return ts::runCommand(argv, dir, addressSpace);
}

// The DO.WAV expected from an input with header h: its format fields, a
// 16-byte fmt block and n ramp bytes.
ts::Bytes expectedOutput(const ts::Header& h, std::uint32_t n) {
    ts::Header o = h;
    o.blocSize = 16;
    o.dataSize = n;
    o.fileSize = n + 36;
    return ts::encode(o) + ts::ramp(n);
}

std::string expectedStdout(const ts::Header& h) {
    return ts::loadTrace("COW.WAV", ts::shownFor(h)) + ts::saveTrace("DO.WAV", h.audioFormat);
}

struct GoodCase {
    const char* name;
    ts::Header header;
    std::size_t present;      // sample bytes actually in the file
    std::uint32_t rampBytes;  // expected length of DO.WAV's data
};

void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class Rewrites : public ::testing::TestWithParam<GoodCase> {};

TEST_P(Rewrites, TheStartOfTheSamplesIntoARamp) {
    const GoodCase& c = GetParam();
    ts::TempDir dir;
    ts::writeFile(dir / "COW.WAV", ts::encode(c.header) + ts::samples(c.present));
    const ts::RunResult r = runProgram(dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedStdout(c.header));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(dir / "DO.WAV"), expectedOutput(c.header, c.rampBytes));
}

ts::Header claiming(ts::Header h, std::uint32_t dataSize) {
    h.dataSize = dataSize;
    return h;
}

ts::Header oddFields() {
    ts::Header h = ts::canonical(2, 44100, 16, 300);
    h.audioFormat = 3;
    h.blocSize = 20;
    h.fileSize = 0xFFFFFFFF;
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Rewrites,
    ::testing::Values(GoodCase{"Stereo16Short", ts::canonical(2, 44100, 16, 100), 100, 100},
                      GoodCase{"Mono8Exactly256", ts::canonical(1, 8000, 8, 256), 256, 256},
                      GoodCase{"Six24Bit", ts::canonical(6, 96000, 24, 9000), 9000, 9000},
                      GoodCase{"Exactly15000", ts::canonical(2, 44100, 16, 15000), 15000, 15000},
                      GoodCase{"LongerIsCut", ts::canonical(2, 44100, 16, 20001), 20001, 15000},
                      GoodCase{"NoSamples", ts::canonical(1, 8000, 8, 0), 0, 0},
                      GoodCase{"OddLength", ts::canonical(1, 11025, 8, 301), 301, 301},
                      GoodCase{"OddFieldsKept", oddFields(), 300, 300},
                      GoodCase{"ShortDataBlock", ts::canonical(2, 44100, 16, 1000), 10, 1000},
                      // A DataSize with its top bit set is still a length, not a negative count.
                      GoodCase{"DataSizeTopBitSet",
                               claiming(ts::canonical(2, 44100, 16, 0), 0x80000000U), 20000, 15000},
                      // 44 bytes that claim 4 GiB of samples: the missing bytes read as 0xFF.
                      GoodCase{"DataSizeAllOnes",
                               claiming(ts::canonical(2, 44100, 16, 0), 0xFFFFFFFFU), 0, 15000}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

// What the program must do with a COW.WAV of these bytes, from the rules of
// the format: missing bytes read as 0xFF, the four tags are compared in file
// order and the first that differs ends the load, anything else loads.
struct Expected {
    std::string out;
    std::string err;
    std::optional<ts::Bytes> output;  // DO.WAV; nullopt: left as it was
};

Expected expectFor(const ts::Bytes& file) {
    ts::Bytes b = file.substr(0, 44);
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
        if (t.found != t.tag) {
            return {ts::loadTrace("COW.WAV", shown, t.field), kBadTag, std::nullopt};
        }
    }
    const std::uint32_t n = std::min<std::uint32_t>(h.dataSize, 15000);
    // Every tag matched, so the trace shows each as it is.
    return {expectedStdout(h), "", expectedOutput(h, n)};
}

// Where the program is run: how COW.WAV and DO.WAV stand before it starts.
enum class Setup { kInputFile, kNoInput, kInputIsDirectory, kOutputIsDirectory, kOutputIsFull };

struct BadCase {
    std::string name;
    ts::Bytes input;
    Setup setup = Setup::kInputFile;
    Expected expected;
    bool limitAddressSpace = false;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

BadCase fromBytes(std::string name, ts::Bytes input) {
    Expected e = expectFor(input);
    return {std::move(name), std::move(input), Setup::kInputFile, std::move(e)};
}

const ts::Header kHeader = ts::canonical(2, 44100, 16, 4);
const ts::Bytes kFile = ts::encode(kHeader) + "\x11\x22\x33\x44";

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;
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
            if (std::isalpha(static_cast<unsigned char>(b[i]))) b[i] ^= 0x20;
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
    cases.push_back(fromBytes("ShortDataBlock", ts::encode(ts::canonical(1, 8000, 8, 900)) + "ab"));
    ts::Header ones = kHeader;
    ones.fileSize = 0xFFFFFFFF;
    cases.push_back(fromBytes("FileSizeAllOnes", ts::encode(ones) + "\x11\x22\x33\x44"));
    ones.dataSize = 0xFFFFFFFF;
    cases.push_back(fromBytes("BothSizesAllOnes", ts::encode(ones)));
    cases.push_back(fromBytes("BytesAfterData", kFile + "LIST" + ts::le(200, 4) + "junk"));

    const std::string openInput = "Erreur wavdata.cpp L183: ouverture du fichier\n";
    const std::string loadOnly = "Load file: \"COW.WAV\"\n\n";
    cases.push_back({"NoInput", "", Setup::kNoInput, {loadOnly, openInput, std::nullopt}});
    cases.push_back(
        {"InputIsADirectory", "", Setup::kInputIsDirectory, {loadOnly, openInput, std::nullopt}});

    const std::string loaded = ts::loadTrace("COW.WAV", ts::shownFor(kHeader));
    const std::string saveLine = "Save file: \"DO.WAV\"\n\n";
    cases.push_back(
        {"OutputIsADirectory",
         kFile,
         Setup::kOutputIsDirectory,
         {loaded + saveLine, "Erreur wavdata.cpp L260: ouverture du fichier\n", std::nullopt}});
    // 48 bytes fail only when the stream is flushed at close; 15044 on the way.
    const std::string full = "Erreur wavdata.cpp L275: ecriture du fichier\n";
    cases.push_back({"OutputIsFullSmall",
                     kFile,
                     Setup::kOutputIsFull,
                     {loaded + saveLine + "1\n", full, std::nullopt}});
    const ts::Header big = ts::canonical(2, 44100, 16, 30000);
    cases.push_back(
        {"OutputIsFullLarge",
         ts::encode(big) + ts::samples(30000),
         Setup::kOutputIsFull,
         {ts::loadTrace("COW.WAV", ts::shownFor(big)) + saveLine + "1\n", full, std::nullopt}});

    ts::Header claim = kHeader;
    claim.dataSize = 0xFFFFFFFF;
    const std::string traced = ts::loadTrace("COW.WAV", ts::shownFor(claim));
    cases.push_back({"NoMemoryForTheSamples",
                     ts::encode(claim),
                     Setup::kInputFile,
                     {traced.substr(0, traced.find("close file\n")),
                      "Erreur wavdata.cpp L232: memoire insuffisante\n", std::nullopt},
                     true});
    return cases;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsReportedAndExitsZero) {
    const BadCase& c = GetParam();
    if (c.limitAddressSpace && (ts::sanitized() || !wrapper().empty())) {
        GTEST_SKIP() << "an address-space limit cannot work under a sanitizer or a wrapper";
    }
    ts::TempDir dir;
    // Longer than any output: a save must truncate it, a failure leave it.
    const ts::Bytes old(30000, 'o');
    switch (c.setup) {
        case Setup::kInputFile:
            ts::writeFile(dir / "COW.WAV", c.input);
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
    const ts::RunResult r = runProgram(
        dir.path(), c.limitAddressSpace ? std::optional<rlim_t>(rlim_t{1} << 30) : std::nullopt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected.out);
    EXPECT_EQ(r.err, c.expected.err);
    if (c.setup == Setup::kInputFile || c.setup == Setup::kNoInput ||
        c.setup == Setup::kInputIsDirectory) {
        EXPECT_EQ(ts::readFile(dir / "DO.WAV"), c.expected.output.value_or(old));
    }
    // Nothing else appears in the directory.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, c.setup == Setup::kNoInput ? 1U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(badCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             return info.param.name;
                         });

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
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), expectedOutput(h, 15000));
}

TEST_F(Program, ArgumentsAreIgnored) {
    ts::writeFile(dir_ / "COW.WAV", input_);
    std::vector<std::string> argv = wrapper();
    for (const char* a : {WAVRAMP_EXE, "--help", "other.wav", "DO.WAV"}) argv.emplace_back(a);
    const ts::RunResult r = ts::runCommand(argv, dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedStdout(h_));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), expectedOutput(h_, 2000));
}

}  // namespace
