// SPDX-License-Identifier: MIT
// The program against the audio tools people use: files written by sox,
// ffmpeg and Python's wave module load (or are refused) as the format rules
// say, their traced fields agree with sndfile-info, and DO.WAV reads back in
// sox, sndfile-info, ffprobe and Python with the header it claims.
#include <gtest/gtest.h>
#include <wavcore/wavdata.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "test_support.h"

namespace ts = testsupport;

namespace {

// The value after "key :" on the first line that starts (after spaces) with key.
std::string field(const std::string& text, const std::string& key) {
    std::istringstream ss(text);
    for (std::string line; std::getline(ss, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        // Leading spaces are skipped because the reports indent some lines, and the first matching
        // line wins, so a later line with the same key is ignored.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        const std::size_t colon = line.find(':', start + key.size());
        if (colon == std::string::npos) continue;
        // Only spaces may stand between the key and its colon. For the key "Format", a line such
        // as "Format Name : x" is passed over and the search goes on.
        if (line.find_first_not_of(' ', start + key.size()) != colon) continue;
        const std::size_t v = line.find_first_not_of(' ', colon + 1);
        return v == std::string::npos ? "" : line.substr(v);
    }
    // A key that is not found gives a text naming it, so the caller's comparison fails with a
    // readable message instead of an exception.
    return "<" + key + " not found>";
}

// The value that the trace shows for the field whose label starts with name.
std::string traced(const std::string& trace, const std::string& name) {
    // The space after the name makes the whole label match, so a longer label that merely begins
    // with the name is not taken for it.
    const std::size_t at = trace.find("| " + name + " ");
    if (at == std::string::npos) return "<" + name + " not traced>";
    // The value stands on the line below the label, after the 7 characters of "|    ->". With the
    // arrow at 100 and the newline at 109, the value is the 2 characters from 107.
    const std::size_t arrow = trace.find("|    ->", at);
    const std::size_t end = trace.find('\n', arrow);
    return trace.substr(arrow + 7, end - arrow - 7);
}

// Runs a tool in dir, so bare names such as DO.WAV resolve there. A non-zero exit fails the test
// without ending it: the output is still returned and the caller's comparison still runs.
std::string run(const std::vector<std::string>& argv, const ts::TempDir& dir) {
    const ts::RunResult r = ts::runCommand(argv, dir.path());
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// One test parameter: a tool command and the name its tests carry. GoogleTest needs names that are
// unique within a suite and made of letters, digits or underscores.
struct Source {
    const char* name;
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    std::vector<std::string> make;  // writes COW.WAV in the working directory
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}

// -D turns dithering off and -n means no input file, since synth makes the sound. At 8 bits mono
// the data is 4000 bytes, below the 15000 that OutputReadsBackInEveryTool caps at; at 16 bits
// stereo it is 16000, above it.
std::vector<std::string> sox(const char* channels, const char* bits, const char* type = "wav") {
    // Half a second at 8 kHz: 4000 frames, more than 15000 bytes from 16 bits stereo on.
    return {"sox", "-D", "-n", "-r",      "8000",  "-c",  channels, "-b",
            bits,  "-t", type, "COW.WAV", "synth", "0.5", "sine",   "440"};
}

// The width is in bytes per sample, so (2, 4) makes 4000 * 8 = 32000 bytes. As 7 and 256 share no
// factor, the pattern passes through all 256 byte values before it repeats.
std::vector<std::string> pythonWave(int channels, int width) {
    const std::string code =
        "import wave\n"
        "w = wave.open('COW.WAV', 'wb')\n"
        "w.setnchannels(" +
        std::to_string(channels) +
        ")\n"
        "w.setsampwidth(" +
        std::to_string(width) +
        ")\n"
        "w.setframerate(22050)\n"
        "w.writeframes(bytes((i * 7) % 256 for i in range(4000 * " +
        std::to_string(channels * width) +
        ")))\n"
        "w.close()\n";
    return {"python3", "-c", code};
}

std::vector<std::string> ffmpeg(const char* codec, const char* channels, bool bitexact) {
    std::vector<std::string> a = {"ffmpeg",
                                  "-v",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=0.2",
                                  "-ac",
                                  channels,
                                  "-c:a",
                                  codec};
    // These options keep the encoder's name and other metadata out of the file, so no LIST block
    // comes before data.
    if (bitexact) {
        a.insert(a.end(), {"-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1"});
    }
    // The output name goes last because ffmpeg applies options to the file that follows them.
    a.emplace_back("COW.WAV");
    return a;
}

// Each of these has a 16-byte fmt block with data right after it. Their data lengths are even, so
// there is no pad byte, which LoadThenSaveGivesTheSameBytes relies on.
const std::vector<Source> kAccepted = {
    {"Sox8Mono", sox("1", "8")},
    {"Sox8Stereo", sox("2", "8")},
    {"Sox16Mono", sox("1", "16")},
    {"Sox16Stereo", sox("2", "16")},
    {"Sox24StereoWavpcm", sox("2", "24", "wavpcm")},
    {"Sox32MonoWavpcm", sox("1", "32", "wavpcm")},
    {"PythonWave16Stereo", pythonWave(2, 2)},
    {"PythonWave8Mono", pythonWave(1, 1)},
    {"PythonWave24Mono", pythonWave(1, 3)},
    {"PythonWave32Stereo", pythonWave(2, 4)},
    {"FfmpegBitexact16Stereo", ffmpeg("pcm_s16le", "2", true)},
    {"FfmpegBitexactU8Mono", ffmpeg("pcm_u8", "1", true)},
};

// Valid files whose data tag is not at offset 36 (12 bytes of RIFF header, 8 of fmt tag and size,
// 16 of format), where the loader expects it.
const std::vector<Source> kRefused = {
    // Above 16 bits or 2 channels sox writes WAVE_FORMAT_EXTENSIBLE (a 40-byte
    // fmt block) unless asked for its plain "wavpcm" type.
    {"Sox24MonoExtensible", sox("1", "24")},
    {"Sox24StereoExtensible", sox("2", "24")},
    {"Sox32MonoExtensible", sox("1", "32")},
    {"Sox32StereoExtensible", sox("2", "32")},
    {"Sox16ThreeChannelsExtensible", sox("3", "16")},
    // By default ffmpeg puts a LIST block (its name as the encoder) before data.
    {"FfmpegDefaultWithList", ffmpeg("pcm_s16le", "2", false)},
    {"FfmpegBitexact24Extensible", ffmpeg("pcm_s24le", "2", true)},
    {"FfmpegFloatExtensible", ffmpeg("pcm_f32le", "1", true)},
};

class ToolFile : public ::testing::TestWithParam<Source> {
  protected:
    // Each test gets a fresh directory with its own COW.WAV. The bytes are kept before the program
    // runs, and a failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        const ts::RunResult made = ts::runCommand(GetParam().make, dir_.path());
        ASSERT_EQ(made.status, 0) << made.err;
        input_ = ts::readFile(dir_ / "COW.WAV");
    }
    ts::TempDir dir_;
    ts::Bytes input_;
};

// Two fixtures, so that each list below is instantiated only with the tests written for it.
class Accepted : public ToolFile {};
class Refused : public ToolFile {};

TEST_P(Refused, WithErrorLine77AtTheDataTag) {
    const ts::RunResult r = ts::runCommand({WAVRAMP_EXE}, dir_.path());
    // A refused file still ends with status 0; the refusal shows in the error line and in the
    // absence of DO.WAV.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ts::kErrBadTag);
    // The trace stops at the data tag, having read the four bytes that stand
    // at its place in the tool's file (shown as a string: up to a 0 byte).
    ts::Shown shown = ts::shownFor(ts::decode(input_));
    ASSERT_NE(shown[ts::kDataBlocID], "data");
    // With an extensible fmt block the bytes here begin with its extension size, 22, as 0x16 0x00,
    // so only "\x16" is shown. "LIST" has no 0 byte and stays whole.
    shown[ts::kDataBlocID] = shown[ts::kDataBlocID].substr(0, shown[ts::kDataBlocID].find('\0'));
    EXPECT_EQ(r.out, ts::loadTrace("COW.WAV", shown, ts::kDataBlocID));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "DO.WAV"));
}

TEST_P(Accepted, TracedFieldsMatchSndfileInfo) {
    const ts::RunResult r = ts::runCommand({WAVRAMP_EXE}, dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Every traced field against sndfile-info's reading of the same header.
    const std::string info = run({"sndfile-info", "COW.WAV"}, dir_);
    EXPECT_EQ(traced(r.out, "FileSize"), field(info, "RIFF"));
    EXPECT_EQ(traced(r.out, "BlocSize"), field(info, "fmt"));
    // sndfile-info gives the format in hexadecimal with a name after it. The first three
    // characters, "0x1" for PCM, are enough for a one-digit code.
    EXPECT_EQ("0x" + traced(r.out, "AudioFormat"), field(info, "Format").substr(0, 3));
    EXPECT_EQ(traced(r.out, "NbrCanaux"), field(info, "Channels"));
    EXPECT_EQ(traced(r.out, "Frequence"), field(info, "Sample Rate"));
    EXPECT_EQ(traced(r.out, "BytePerSec"), field(info, "Bytes/sec"));
    EXPECT_EQ(traced(r.out, "BytePerBloc"), field(info, "Block Align"));
    EXPECT_EQ(traced(r.out, "BitsPerSample"), field(info, "Bit Width"));
    EXPECT_EQ(traced(r.out, "DataSize"), field(info, "data"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "DO.WAV"));
}

// Calls the library in this process rather than the program. The capture holds what load and save
// print, and its error text explains a failed assertion.
TEST_P(Accepted, LoadThenSaveGivesTheSameBytes) {
    const std::string in = (dir_ / "COW.WAV").string();
    const std::string out = (dir_ / "copy.wav").string();
    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(in.c_str()), kWavOk) << cap.err();
    ASSERT_EQ(w.save(out.c_str()), kWavOk) << cap.err();
    EXPECT_EQ(ts::readFile(out), input_);
}

TEST_P(Accepted, OutputReadsBackInEveryTool) {
    ASSERT_EQ(ts::runCommand({WAVRAMP_EXE}, dir_.path()).status, 0);
    const ts::Header in = ts::decode(input_);
    // The program writes at most 15000 sample bytes. For 16-bit stereo, 16000 becomes 15000, or
    // 3750 frames of 4 bytes; 8-bit mono keeps its 4000. 15000 divides evenly by every block size
    // in kAccepted, so no frame is cut.
    const std::uint32_t n = std::min<std::uint32_t>(in.dataSize, 15000);
    const std::string channels = std::to_string(in.nbrCanaux);
    const std::string rate = std::to_string(in.frequence);
    const std::string bits = std::to_string(in.bitsPerSample);
    const std::string frames = std::to_string(n / in.bytePerBloc);

    EXPECT_EQ(run({"soxi", "-c", "DO.WAV"}, dir_), channels + "\n");
    EXPECT_EQ(run({"soxi", "-r", "DO.WAV"}, dir_), rate + "\n");
    EXPECT_EQ(run({"soxi", "-b", "DO.WAV"}, dir_), bits + "\n");
    EXPECT_EQ(run({"soxi", "-s", "DO.WAV"}, dir_), frames + "\n");

    const std::string info = run({"sndfile-info", "DO.WAV"}, dir_);
    EXPECT_EQ(field(info, "Channels"), channels);
    EXPECT_EQ(field(info, "Sample Rate"), rate);
    EXPECT_EQ(field(info, "Bit Width"), bits);
    EXPECT_EQ(field(info, "Frames"), frames);

    const std::string probe = run({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=channels,sample_rate,bits_per_sample,duration_ts", "-of",
                                   "default=noprint_wrappers=1", "DO.WAV"},
                                  dir_);
    // ffprobe prints the fields in its own order, not the order requested, so the expected text
    // has sample_rate first. duration_ts equals the frame count because the time base is one
    // sample period.
    EXPECT_EQ(probe, "sample_rate=" + rate + "\nchannels=" + channels +
                         "\nbits_per_sample=" + bits + "\nduration_ts=" + frames + "\n");

    EXPECT_EQ(
        run({"python3", "-c",
             "import wave; w = wave.open('DO.WAV'); "
             "print(w.getnchannels(), w.getframerate(), 8 * w.getsampwidth(), w.getnframes())"},
            dir_),
        channels + " " + rate + " " + bits + " " + frames + "\n");

    // Raw output has no header, so these are the sample bytes alone and must equal the ramp
    // exactly.
    EXPECT_EQ(run({"sox", "DO.WAV", "-t", "raw", "-"}, dir_), ts::ramp(n));
}

TEST(SoxOddLength, PadByteIsNotReadNorWritten) {
    // Three 8-bit frames: sox pads the data block to an even length.
    ts::TempDir dir;
    // 0.000375 s at 8000 Hz is 3 frames. The file has 44 header bytes, 3 samples and 1 pad byte,
    // 48 in all, while DataSize stays 3.
    ASSERT_EQ(ts::runCommand({"sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "8", "COW.WAV",
                              "synth", "0.000375", "sine", "440"},
                             dir.path())
                  .status,
              0);
    const ts::Bytes input = ts::readFile(dir / "COW.WAV");
    ASSERT_EQ(input.size(), 48U);
    ASSERT_EQ(ts::decode(input).dataSize, 3U);
    const ts::RunResult r = ts::runCommand({WAVRAMP_EXE}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ts::Header h = ts::decode(input);
    // The expected FileSize is 36 + 3, without the pad byte, and the expected file ends right
    // after the third sample.
    h.fileSize = 39;
    EXPECT_EQ(ts::readFile(dir / "DO.WAV"), ts::encode(h) + ts::ramp(3));
}

// Gives test names that end in the source, such as
// Tools/Accepted.OutputReadsBackInEveryTool/Sox8Mono, rather than in an index.
std::string sourceName(const ::testing::TestParamInfo<Source>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Tools, Accepted, ::testing::ValuesIn(kAccepted), sourceName);
INSTANTIATE_TEST_SUITE_P(Tools, Refused, ::testing::ValuesIn(kRefused), sourceName);

}  // namespace
