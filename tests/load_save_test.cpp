// SPDX-License-Identifier: MIT
// load() and save() on small files built from bytes in the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wavcore/wavdata.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "test_support.h"

namespace ts = testsupport;

namespace {

class LoadSave : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string put(const std::string& name, const ts::Bytes& content) const {
        ts::writeFile(dir_ / name, content);
        return path(name);
    }
    ts::TempDir dir_;
};

// A file that loads: its trace, and the fields and samples that the record
// then holds, given as numbers.
struct GoodFile {
    const char* name;
    ts::Header h;
    const char* fileSizeShownAs;  // the FileSize as its trace shows it
    std::uint32_t audioFormat, nbrCanaux, frequence, bytePerSec, bytePerBloc, bitsPerSample;
};

void PrintTo(const GoodFile& c, std::ostream* os) {
    *os << c.name;
}

std::vector<GoodFile> goodFiles() {
    const ts::Header stereo = ts::canonical(2, 44100, 16, 12);
    // Distinct values show a swap of the two fields that the file orders
    // differently: the byte rate before the block align.
    ts::Header swappable = ts::canonical(3, 8000, 8, 3);
    swappable.bytePerSec = 0x01020304;
    swappable.bytePerBloc = 0x0506;
    // Nothing but the tags is verified: an odd BlocSize, a non-PCM format
    // code, an all-ones FileSize (traced as -1) and an inconsistent byte rate
    // all load.
    ts::Header odd = ts::canonical(1, 48000, 32, 8);
    odd.blocSize = 20;
    odd.audioFormat = 3;
    odd.fileSize = 0xFFFFFFFF;
    odd.bytePerSec = 7;
    return {
        GoodFile{"CanonicalStereo", stereo, "48", 1, 2, 44100, 176400, 4, 16},
        GoodFile{"ByteRateBeforeBlockAlign", swappable, "39", 1, 3, 8000, 0x01020304, 0x0506, 8},
        GoodFile{"OddFieldValuesKept", odd, "-1", 3, 1, 48000, 7, 4, 32}};
}

class Loads : public LoadSave, public ::testing::WithParamInterface<GoodFile> {};

TEST_P(Loads, WithItsTraceFieldsAndSamples) {
    const GoodFile& c = GetParam();
    const ts::Bytes pcm = ts::samples(c.h.dataSize);
    const std::string file = put("in.wav", ts::encode(c.h) + pcm);

    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(file.c_str()), kWavOk);
    const ts::Shown shown = ts::shownFor(c.h);
    EXPECT_EQ(shown[ts::kFileSize], c.fileSizeShownAs);
    EXPECT_EQ(cap.out(), ts::loadTrace(file, shown));
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(w.getAudioFormat(), c.audioFormat);
    EXPECT_EQ(w.getNbrCanaux(), c.nbrCanaux);
    EXPECT_EQ(w.getFrequence(), c.frequence);
    EXPECT_EQ(w.getBytePerSec(), c.bytePerSec);
    EXPECT_EQ(w.getBytePerBloc(), c.bytePerBloc);
    EXPECT_EQ(w.getBitsPerSample(), c.bitsPerSample);
    EXPECT_EQ(w.datasize(), static_cast<int>(c.h.dataSize));
    ASSERT_NE(w.data(), nullptr);
    EXPECT_EQ(std::string(w.data(), c.h.dataSize + 1), pcm + '\0');
}

INSTANTIATE_TEST_SUITE_P(Files, Loads, ::testing::ValuesIn(goodFiles()),
                         [](const ::testing::TestParamInfo<GoodFile>& info) {
                             return info.param.name;
                         });

struct BadLayout {
    const char* name;
    ts::Bytes file;
    ts::Shown shown;
    std::size_t failsAt;
};

void PrintTo(const BadLayout& c, std::ostream* os) {
    *os << c.name;
}

BadLayout withBlockBeforeData(const char* name, const std::string& tag, std::uint32_t size) {
    const ts::Header h = ts::canonical(2, 44100, 16, 4);
    ts::Bytes b = ts::encode(h);
    ts::Bytes extra = tag + ts::le(size, 4) + ts::Bytes(size, 'x');
    b.insert(36, extra);
    ts::Shown shown = ts::shownFor(h);
    shown[ts::kDataBlocID] = tag;
    return {name, b + ts::samples(4), shown, ts::kDataBlocID};
}

BadLayout withLongFmt(const char* name, std::uint32_t blocSize) {
    ts::Header h = ts::canonical(2, 44100, 16, 4);
    h.blocSize = blocSize;
    ts::Bytes b = ts::encode(h);
    // The extra fmt bytes (a cbSize of 0, then padding) stand where "data" is expected.
    b.insert(36, ts::Bytes(blocSize - 16, '\0'));
    ts::Shown shown = ts::shownFor(h);
    shown[ts::kDataBlocID] = "";  // shown as a string that ends at its first 0 byte
    return {name, b + ts::samples(4), shown, ts::kDataBlocID};
}

BadLayout withTag(const char* name, std::size_t field, const ts::Bytes& tag, const char* shownAs) {
    ts::Header h = ts::canonical(1, 8000, 8, 2);
    if (field == ts::kFileTypeBlocID) h.riff = tag;
    if (field == ts::kFileFormatID) h.wave = tag;
    if (field == ts::kFormatBlocID) h.fmt = tag;
    if (field == ts::kDataBlocID) h.dataTag = tag;
    ts::Shown shown = ts::shownFor(h);
    shown[field] = shownAs;
    return {name, ts::encode(h) + ts::samples(2), shown, field};
}

BadLayout emptyFile() {
    ts::Shown shown;
    shown[ts::kFileTypeBlocID] = "\xFF\xFF\xFF\xFF";
    return {"EmptyFile", "", shown, ts::kFileTypeBlocID};
}

class LoadRefuses : public LoadSave, public ::testing::WithParamInterface<BadLayout> {};

TEST_P(LoadRefuses, WithTheBadTagLineAndBlocFailed) {
    const BadLayout& c = GetParam();
    const std::string file = put("in.wav", c.file);
    WavData w;
    Capture cap;
    EXPECT_EQ(w.load(file.c_str()), kWavBlocFailed);
    EXPECT_EQ(cap.out(), ts::loadTrace(file, c.shown, c.failsAt));
    EXPECT_EQ(cap.err(), ts::kErrBadTag);
    EXPECT_EQ(w.data(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LoadRefuses,
    ::testing::Values(
        withBlockBeforeData("ListBlock", "LIST", 26), withBlockBeforeData("FactBlock", "fact", 4),
        withLongFmt("Fmt18", 18), withLongFmt("Fmt40", 40), emptyFile(),
        withTag("RiffLowerCase", ts::kFileTypeBlocID, "riff", "riff"),
        withTag("WaveAllFF", ts::kFileFormatID, "\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF"),
        withTag("FmtWithoutSpace", ts::kFormatBlocID, ts::Bytes("fmt\0", 4), "fmt"),
        withTag("DataControlChars", ts::kDataBlocID, "\x01\x02\x1b\x7f", "\x01\x02\x1b\x7f"),
        withTag("DataZeroFirst", ts::kDataBlocID, ts::Bytes("\0ata", 4), "")),
    [](const ::testing::TestParamInfo<BadLayout>& info) { return info.param.name; });

// What `call` prints on standard output in a child process that ends with
// _exit as soon as the call returns, which flushes nothing for it: the
// standard output of a library caller that ends so.
std::string outBeforeExit(const ts::TempDir& dir, const std::function<void()>& call) {
    const std::string file = (dir / "stdout").string();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
        call();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ts::readFile(file);
}

// A load or a save has flushed its last line by the time it returns.
TEST_F(LoadSave, TraceIsCompleteForACallerThatEndsWithExit) {
    const ts::Header h = ts::canonical(2, 44100, 16, 12);
    const std::string input = put("in.wav", ts::encode(h) + ts::samples(12));
    EXPECT_EQ(outBeforeExit(dir_,
                            [&] {
                                WavData w;
                                static_cast<void>(w.load(input.c_str()));
                            }),
              ts::loadTrace(input, ts::shownFor(h)));
    const std::string output = path("out.wav");
    EXPECT_EQ(outBeforeExit(dir_,
                            [&] {
                                WavData w;
                                static_cast<void>(w.save(output.c_str()));
                            }),
              ts::saveTrace(output, 0));
}

TEST_F(LoadSave, MissingFileReportsOpenError) {
    const std::string file = path("absent.wav");
    WavData w;
    Capture cap;
    EXPECT_EQ(w.load(file.c_str()), kWavOpenFailed);
    EXPECT_EQ(cap.out(), "Load file: \"" + file + "\"\n\n");
    EXPECT_EQ(cap.err(), ts::kErrOpenInput);
}

TEST_F(LoadSave, DirectoryIsAFileThatCannotBeOpened) {
    WavData w;
    Capture cap;
    EXPECT_EQ(w.load(dir_.path().c_str()), kWavOpenFailed);
    EXPECT_EQ(cap.err(), ts::kErrOpenInput);
}

TEST_F(LoadSave, ProcSelfMemEndsTheLoadAtItsFirstRead) {
    // Reading /proc/self/mem at offset 0 fails with EIO. libstdc++'s stream
    // buffer throws, and load turns that into error -5 without letting it
    // out. libc++'s reports an end of the input instead, which a file that
    // cannot seek to its end gives no way to tell apart: it reads as empty.
    WavData w;
    Capture cap;
    EXPECT_EQ(w.load("/proc/self/mem"), kWavBlocFailed);
    const std::string heading =
        std::string("Load file: \"/proc/self/mem\"\n\n") + ts::kFirstHeading;
#if defined(_LIBCPP_VERSION)
    EXPECT_EQ(cap.out(), heading +
                             "| FileTypeBlocID  (4 octets) : Constante 'RIFF'\n"
                             "|    ->\xFF\xFF\xFF\xFF\n|\n");
    EXPECT_EQ(cap.err(), ts::kErrBadTag);
#else
    EXPECT_EQ(cap.out(), heading);
    EXPECT_EQ(cap.err(), ts::kErrReadFailed);
#endif
    EXPECT_EQ(w.data(), nullptr);
}

TEST_F(LoadSave, TruncatedHeaderFillsMissingBytesWithFF) {
    // Cut in the middle of Frequence: the rest of the header reads as 0xFF bytes.
    const ts::Header h = ts::canonical(2, 44100, 16, 4);
    const std::string file = put("in.wav", ts::encode(h).substr(0, 26));
    WavData w;
    Capture cap;
    EXPECT_EQ(w.load(file.c_str()), kWavBlocFailed);
    ts::Shown shown = ts::shownFor(h);
    shown[ts::kFrequence] = std::to_string(static_cast<int>(0xFFFFAC44U));
    shown[ts::kBytePerSec] = "-1";
    shown[ts::kBytePerBloc] = "65535";
    shown[ts::kBitsPerSample] = "65535";
    shown[ts::kDataBlocID] = "\xFF\xFF\xFF\xFF";
    EXPECT_EQ(cap.out(), ts::loadTrace(file, shown, ts::kDataBlocID));
    EXPECT_EQ(cap.err(), ts::kErrBadTag);
    EXPECT_EQ(w.getFrequence(), 0xFFFFAC44U);
    EXPECT_EQ(w.getBitsPerSample(), 65535U);
}

TEST_F(LoadSave, ShortDataBlockLoadsWithFFPadding) {
    const ts::Header h = ts::canonical(1, 8000, 8, 6);
    const std::string file = put("in.wav", ts::encode(h) + "abc");
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(file.c_str()), kWavOk);
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(std::string(w.data(), 7), std::string("abc\xFF\xFF\xFF\0", 7));
}

TEST_F(LoadSave, ReloadReplacesTheBufferAndAFailedOneKeepsIt) {
    const std::string a = put("a.wav", ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    const std::string b = put("b.wav", ts::encode(ts::canonical(1, 8000, 8, 5)) + "vwxyz");
    ts::Header bad = ts::canonical(1, 8000, 8, 2);
    bad.dataTag = "LIST";
    const std::string c = put("c.wav", ts::encode(bad) + "zz");

    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(a.c_str()), kWavOk);
    ASSERT_EQ(w.load(b.c_str()), kWavOk);
    EXPECT_EQ(w.datasize(), 5);
    EXPECT_EQ(std::string(w.data(), 5), "vwxyz");
    char* const held = w.data();
    // The data tag fails before the old buffer would be released.
    EXPECT_EQ(w.load(c.c_str()), kWavBlocFailed);
    EXPECT_EQ(w.data(), held);
    EXPECT_EQ(std::string(w.data(), 5), "vwxyz");
}

struct Canonical {
    const char* name;
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    ts::Header header;
};

void PrintTo(const Canonical& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public LoadSave, public ::testing::WithParamInterface<Canonical> {};

TEST_P(RoundTrip, LoadThenSaveReproducesACanonicalFile) {
    const ts::Header& h = GetParam().header;
    const ts::Bytes original = ts::encode(h) + ts::samples(h.dataSize);
    const std::string in = put("in.wav", original);
    const std::string out = path("out.wav");
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(in.c_str()), kWavOk);
    ASSERT_EQ(w.save(out.c_str()), kWavOk);
    EXPECT_EQ(ts::readFile(out), original);
    EXPECT_EQ(cap.out(), ts::loadTrace(in, ts::shownFor(h)) + ts::saveTrace(out, h.audioFormat));
    EXPECT_EQ(cap.err(), "");
}

// Every byte of every format field is set, and no two fields are alike: a
// field written short, long or in another's place changes the file.
ts::Header everyByteSet() {
    ts::Header h = ts::canonical(2, 44100, 16, 9);
    h.audioFormat = 0xFEDC;
    h.nbrCanaux = 0xBA98;
    h.frequence = 0x12345678;
    h.bytePerSec = 0x9ABCDEF1;
    h.bytePerBloc = 0x1234;
    h.bitsPerSample = 0x5678;
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(Canonical{"Stereo16", ts::canonical(2, 44100, 16, 400)},
                      Canonical{"Mono8OddLength", ts::canonical(1, 22050, 8, 7)},
                      Canonical{"Six24", ts::canonical(6, 96000, 24, 36)},
                      Canonical{"Stereo32NoSamples", ts::canonical(2, 8000, 32, 0)},
                      Canonical{"EveryByteOfTheFormatSet", everyByteSet()}),
    [](const ::testing::TestParamInfo<Canonical>& info) { return info.param.name; });

TEST_F(LoadSave, SaveWritesTheCanonicalHeader) {
    // Non-canonical input: long fields are cut to 16 bits, BlocSize becomes 16,
    // FileSize is recomputed, trailing bytes are dropped and no pad byte is added.
    ts::Header h = ts::canonical(2, 44100, 16, 5);
    h.blocSize = 99;
    h.fileSize = 12345;
    h.audioFormat = 0xFFFE;
    const std::string in = put("in.wav", ts::encode(h) + "12345" + "trailing");
    const std::string out = path("out.wav");
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(in.c_str()), kWavOk);
    ASSERT_EQ(w.save(out.c_str()), kWavOk);
    ts::Header expected = h;
    expected.blocSize = 16;
    expected.fileSize = 41;
    EXPECT_EQ(ts::readFile(out), ts::encode(expected) + "12345");
    EXPECT_EQ(cap.out(), ts::loadTrace(in, ts::shownFor(h)) + ts::saveTrace(out, 0xFFFE));
}

TEST_F(LoadSave, SaveWithoutABufferWritesAnEmptyDataBlock) {
    // A record that never loaded, and one whose buffer was cleared while its
    // length stayed: both save as a consistent 44-byte file.
    const std::string out = path("out.wav");
    ts::Header empty;
    empty.bytePerSec = 0;
    empty.frequence = 0;
    empty.nbrCanaux = 0;
    empty.bytePerBloc = 0;
    empty.bitsPerSample = 0;
    empty.audioFormat = 0;
    empty.fileSize = 36;
    empty.dataSize = 0;
    {
        WavData w;
        Capture cap;
        ASSERT_EQ(w.save(out.c_str()), kWavOk);
        EXPECT_EQ(cap.out(), ts::saveTrace(out, 0));
        EXPECT_EQ(ts::readFile(out), ts::encode(empty));
    }
    {
        const ts::Header h = ts::canonical(1, 8000, 8, 3);
        const std::string in = put("in.wav", ts::encode(h) + "abc");
        WavData w;
        Capture cap;
        ASSERT_EQ(w.load(in.c_str()), kWavOk);
        w.clearData();
        ASSERT_EQ(w.save(out.c_str()), kWavOk);
        ts::Header expected = h;
        expected.dataSize = 0;
        expected.fileSize = 36;
        EXPECT_EQ(ts::readFile(out), ts::encode(expected));
    }
}

TEST_F(LoadSave, SaveWritesAllFourBytesOfALargeDataSize) {
    // 0x01020304 bytes: every byte of DataSize and FileSize differs, the top
    // one included. The 44 bytes claim them; the missing ones read as 0xFF.
    const std::uint32_t n = 0x01020304;
    const ts::Header h = ts::canonical(2, 44100, 16, n);
    const std::string in = put("in.wav", ts::encode(h));
    const std::string out = path("out.wav");
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(in.c_str()), kWavOk);
    ASSERT_EQ(w.save(out.c_str()), kWavOk);
    const ts::Bytes saved = ts::readFile(out);
    EXPECT_EQ(saved.substr(0, 44), ts::encode(h));
    EXPECT_EQ(saved.size(), 44U + n);
    EXPECT_EQ(saved.find_first_not_of('\xFF', 44), ts::Bytes::npos);
}

// A record longer than FileSize can count: FileSize says the most it can,
// 0xFFFFFFFF, rather than a sum wrapped round to a few bytes; DataSize is
// the length as it is. The samples are an untouched mapping, which costs no
// memory, and a file-size limit ends the save a little way into them.
TEST_F(LoadSave, FileSizeSaturatesWhereTheDataIsTooLongForIt) {
    constexpr std::size_t kMapped = std::size_t{64} << 20;
    constexpr rlim_t kFileLimit = rlim_t{1} << 20;
    void* const samples =
        mmap(nullptr, kMapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(samples, MAP_FAILED);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit limited{kFileLimit, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    const struct {
        std::uint32_t length;
        std::uint32_t fileSize;
    } rows[] = {{0xFFFFFFFFU - 37, 0xFFFFFFFEU},
                {0xFFFFFFFFU - 36, 0xFFFFFFFFU},
                {0xFFFFFFFFU - 35, 0xFFFFFFFFU},
                {0xFFFFFFFFU, 0xFFFFFFFFU}};
    for (const auto& row : rows) {
        SCOPED_TRACE("length " + std::to_string(row.length));
        const std::string out = path("out.wav");
        WavData w;
        w.setData(static_cast<char*>(samples));
        w.setDatasize(row.length);
        Capture cap;
        EXPECT_EQ(w.save(out.c_str()), kWavWriteFailed);
        // Not the record's to release.
        w.setData(nullptr);
        const ts::Bytes written = ts::readFile(out);
        ASSERT_GE(written.size(), 44U);
        const ts::Header h = ts::decode(written);
        EXPECT_EQ(h.fileSize, row.fileSize);
        EXPECT_EQ(h.dataSize, row.length);
    }
    std::signal(SIGXFSZ, savedSignal);
    setrlimit(RLIMIT_FSIZE, &saved);
    munmap(samples, kMapped);
}

TEST_F(LoadSave, SaveTruncatesALongerFile) {
    const std::string out = put("out.wav", ts::Bytes(5000, 'z'));
    const std::string in = put("in.wav", ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(in.c_str()), kWavOk);
    ASSERT_EQ(w.save(out.c_str()), kWavOk);
    EXPECT_EQ(ts::readFile(out).size(), 47U);
}

TEST_F(LoadSave, SaveReportsOpenAndWriteFailures) {
    WavData w;
    {
        Capture cap;
        EXPECT_EQ(w.save(dir_.path().c_str()), kWavOpenFailed);
        EXPECT_EQ(cap.err(), ts::kErrOpenOutput);
    }
    // /dev/full accepts the open and refuses every byte; the 44 header bytes
    // only reach it when the stream is closed.
    {
        Capture cap;
        EXPECT_EQ(w.save("/dev/full"), kWavWriteFailed);
        EXPECT_EQ(cap.err(), ts::kErrWriteFailed);
    }
    const std::string in =
        put("in.wav", ts::encode(ts::canonical(2, 44100, 16, 20000)) + ts::samples(20000));
    Capture cap;
    ASSERT_EQ(w.load(in.c_str()), kWavOk);
    EXPECT_EQ(w.save("/dev/full"), kWavWriteFailed);
    EXPECT_EQ(cap.err(), ts::kErrWriteFailed);
}

}  // namespace
