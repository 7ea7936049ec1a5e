// The program as a user meets it: run in a fresh directory holding COW.WAV,
// with its standard output, standard error, exit status and DO.WAV checked.
//
// WAVRAMP_TEST_WRAPPER, when set, is a command put in front of the program
// (a memory checker, say); it must not write to the program's standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
const char* const kOpenInput = "Erreur wavdata.cpp L183: ouverture du fichier\n";

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::vector<std::string> wrapper() {
    std::vector<std::string> words;
    if (const char* w = std::getenv("WAVRAMP_TEST_WRAPPER")) {
        std::istringstream ss(w);
        for (std::string word; ss >> word;) words.push_back(word);
    }
    return words;
}

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program in `dir`, optionally with an address-space limit in bytes.
RunResult runProgram(const fs::path& dir, std::optional<rlim_t> addressSpace = std::nullopt) {
    const fs::path outFile = dir / ".stdout";
    const fs::path errFile = dir / ".stderr";
    std::vector<std::string> argv = wrapper();
    argv.emplace_back(WAVRAMP_EXE);
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        if (addressSpace) {
            const rlimit lim{*addressSpace, *addressSpace};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
        }
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    RunResult r;
    int ws = 0;
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    r.out = ts::readFile(outFile);
    r.err = ts::readFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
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
    const RunResult r = runProgram(dir.path());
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

class Program : public ::testing::Test {
  protected:
    ts::TempDir dir_;
    const ts::Header h_ = ts::canonical(2, 44100, 16, 2000);
    const ts::Bytes input_ = ts::encode(h_) + ts::samples(2000);
    const ts::Bytes oldOutput_ = ts::Bytes(30000, 'o');
};

TEST_F(Program, MissingInputLeavesAnExistingOutputAlone) {
    ts::writeFile(dir_ / "DO.WAV", oldOutput_);
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Load file: \"COW.WAV\"\n\n");
    EXPECT_EQ(r.err, kOpenInput);
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), oldOutput_);
}

TEST_F(Program, MissingInputWritesNoOutput) {
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kOpenInput);
    EXPECT_FALSE(fs::exists(dir_ / "DO.WAV"));
}

TEST_F(Program, InputThatIsADirectoryCannotBeOpened) {
    fs::create_directory(dir_ / "COW.WAV");
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Load file: \"COW.WAV\"\n\n");
    EXPECT_EQ(r.err, kOpenInput);
    EXPECT_FALSE(fs::exists(dir_ / "DO.WAV"));
}

TEST_F(Program, ListBlockBeforeDataIsRefusedAndOutputKept) {
    ts::Bytes in = input_;
    in.insert(36, "LIST" + ts::le(4, 4) + "INFO");
    ts::writeFile(dir_ / "COW.WAV", in);
    ts::writeFile(dir_ / "DO.WAV", oldOutput_);
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    ts::Shown shown = ts::shownFor(h_);
    shown[ts::kDataBlocID] = "LIST";
    EXPECT_EQ(r.out, ts::loadTrace("COW.WAV", shown, ts::kDataBlocID));
    EXPECT_EQ(r.err, kBadTag);
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), oldOutput_);
}

TEST_F(Program, TruncatedHeaderIsRefused) {
    ts::writeFile(dir_ / "COW.WAV", input_.substr(0, 38));  // cut inside the data tag
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    ts::Shown shown = ts::shownFor(h_);
    shown[ts::kDataBlocID] = "da\xFF\xFF";
    EXPECT_EQ(r.out, ts::loadTrace("COW.WAV", shown, ts::kDataBlocID));
    EXPECT_EQ(r.err, kBadTag);
    EXPECT_FALSE(fs::exists(dir_ / "DO.WAV"));
}

TEST_F(Program, ExistingLongerOutputIsReplaced) {
    ts::writeFile(dir_ / "COW.WAV", input_);
    ts::writeFile(dir_ / "DO.WAV", oldOutput_);
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), expectedOutput(h_, 2000));
}

TEST_F(Program, OutputThatIsADirectoryCannotBeOpened) {
    ts::writeFile(dir_ / "COW.WAV", input_);
    fs::create_directory(dir_ / "DO.WAV");
    const RunResult r = runProgram(dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedStdout(h_).substr(0, expectedStdout(h_).rfind("1\n")));
    EXPECT_EQ(r.err, "Erreur wavdata.cpp L260: ouverture du fichier\n");
}

TEST_F(Program, FullDiskIsReported) {
    // Both a write that fails on the way (2000 bytes) and one that only fails
    // when the stream is flushed at close (the 44 bytes of an empty data block).
    for (const ts::Bytes& in : {input_, ts::encode(ts::canonical(1, 8000, 8, 0))}) {
        ts::writeFile(dir_ / "COW.WAV", in);
        fs::remove(dir_ / "DO.WAV");
        fs::create_symlink("/dev/full", dir_ / "DO.WAV");
        const RunResult r = runProgram(dir_.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Erreur wavdata.cpp L275: ecriture du fichier\n");
    }
}

TEST_F(Program, NoMemoryForTheSamplesIsReported) {
    if (sanitized() || !wrapper().empty()) {
        GTEST_SKIP() << "an address-space limit cannot work under a sanitizer or a wrapper";
    }
    const ts::Header h = claiming(ts::canonical(2, 44100, 16, 0), 0xFFFFFFFFU);
    ts::writeFile(dir_ / "COW.WAV", ts::encode(h));
    const RunResult r = runProgram(dir_.path(), rlim_t{1} << 30);
    EXPECT_EQ(r.status, 0);
    const std::string full = ts::loadTrace("COW.WAV", ts::shownFor(h));
    EXPECT_EQ(r.out, full.substr(0, full.find("close file\n")));
    EXPECT_EQ(r.err, "Erreur wavdata.cpp L232: memoire insuffisante\n");
    EXPECT_FALSE(fs::exists(dir_ / "DO.WAV"));
}

TEST_F(Program, ArgumentsAreIgnored) {
    ts::writeFile(dir_ / "COW.WAV", input_);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir_.path().c_str()) != 0) {
            _exit(126);
        }
        execl(WAVRAMP_EXE, WAVRAMP_EXE, "--help", "other.wav", static_cast<char*>(nullptr));
        _exit(127);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(ts::readFile(dir_ / "DO.WAV"), expectedOutput(h_, 2000));
}

}  // namespace
