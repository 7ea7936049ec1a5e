// SPDX-License-Identifier: MIT
// load() and save() on small files built from bytes in the test.
#include <gtest/gtest.h>
#include <wavcore/wavdata.h>

#include <cstdint>
#include <string>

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

TEST_F(LoadSave, CanonicalStereoFileLoadsWithItsFieldsAndSamples) {
    const ts::Header h = ts::canonical(2, 44100, 16, 12);
    const ts::Bytes pcm = ts::samples(12);
    const std::string file = put("in.wav", ts::encode(h) + pcm);

    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(file.c_str()), kWavOk);
    EXPECT_EQ(cap.out(), ts::loadTrace(file, ts::shownFor(h)));
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(w.getAudioFormat(), 1U);
    EXPECT_EQ(w.getNbrCanaux(), 2U);
    EXPECT_EQ(w.getFrequence(), 44100U);
    EXPECT_EQ(w.getBytePerSec(), 176400U);
    EXPECT_EQ(w.getBytePerBloc(), 4U);
    EXPECT_EQ(w.getBitsPerSample(), 16U);
    EXPECT_EQ(w.datasize(), 12);
    ASSERT_NE(w.data(), nullptr);
    EXPECT_EQ(std::string(w.data(), 13), pcm + '\0');
}

TEST_F(LoadSave, ByteRateBeforeBlockAlignInTheFile) {
    // Distinct values show a swap of the two fields that the file orders differently.
    ts::Header h = ts::canonical(3, 8000, 8, 3);
    h.bytePerSec = 0x01020304;
    h.bytePerBloc = 0x0506;
    const std::string file = put("in.wav", ts::encode(h) + ts::samples(3));
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(file.c_str()), kWavOk);
    EXPECT_EQ(w.getBytePerSec(), 0x01020304U);
    EXPECT_EQ(w.getBytePerBloc(), 0x0506U);
    EXPECT_EQ(cap.out(), ts::loadTrace(file, ts::shownFor(h)));
}

TEST_F(LoadSave, OddFieldValuesAreTracedAndKept) {
    // Nothing but the tags is verified: an odd BlocSize, a non-PCM format code,
    // an all-ones FileSize (traced as -1) and an inconsistent byte rate all load.
    ts::Header h = ts::canonical(1, 48000, 32, 8);
    h.blocSize = 20;
    h.audioFormat = 3;
    h.fileSize = 0xFFFFFFFF;
    h.bytePerSec = 7;
    const std::string file = put("in.wav", ts::encode(h) + ts::samples(8));
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(file.c_str()), kWavOk);
    ts::Shown shown = ts::shownFor(h);
    EXPECT_EQ(shown[ts::kFileSize], "-1");
    EXPECT_EQ(cap.out(), ts::loadTrace(file, shown));
    EXPECT_EQ(w.getAudioFormat(), 3U);
    EXPECT_EQ(w.getBytePerSec(), 7U);
}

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

TEST_F(LoadSave, AFailedReadEndsTheLoadWithItsOwnLine) {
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
