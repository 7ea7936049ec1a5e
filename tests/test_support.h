// SPDX-License-Identifier: MIT
#ifndef WAVRAMP_TEST_SUPPORT_H
#define WAVRAMP_TEST_SUPPORT_H

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The program's error lines, each as a user reads it on standard error.
inline constexpr const char* kErrBadTag =
    "Erreur wavdata.cpp L77: le fichier n'est pas au format WAVE\n";
inline constexpr const char* kErrOpenInput = "Erreur wavdata.cpp L183: ouverture du fichier\n";
inline constexpr const char* kErrOpenOutput = "Erreur wavdata.cpp L260: ouverture du fichier\n";
inline constexpr const char* kErrReadFailed = "Erreur wavdata.cpp L104: lecture du fichier\n";
inline constexpr const char* kErrWriteFailed = "Erreur wavdata.cpp L275: ecriture du fichier\n";
// Memory refused for a tag's buffer, a number field's, or the samples'.
inline constexpr const char* kErrNoMemoryTag = "Erreur wavdata.cpp L78: memoire insuffisante\n";
inline constexpr const char* kErrNoMemoryField = "Erreur wavdata.cpp L131: memoire insuffisante\n";
inline constexpr const char* kErrNoMemoryData = "Erreur wavdata.cpp L232: memoire insuffisante\n";
// Memory refused for the buffer of COW.WAV's stream, or of DO.WAV's.
inline constexpr const char* kErrNoMemoryInput = "Erreur wavdata.cpp L184: memoire insuffisante\n";
inline constexpr const char* kErrNoMemoryOutput = "Erreur wavdata.cpp L261: memoire insuffisante\n";

// Bytes as a string, so that fixtures can be spliced and compared directly.
using Bytes = std::string;

// The fields of a 44-byte canonical header, each one patchable by name.
struct Header {
    std::string riff = "RIFF";
    std::uint32_t fileSize = 36;  // set from dataSize by canonical()
    std::string wave = "WAVE";
    std::string fmt = "fmt ";
    std::uint32_t blocSize = 16;
    std::uint16_t audioFormat = 1;
    std::uint16_t nbrCanaux = 2;
    std::uint32_t frequence = 44100;
    std::uint32_t bytePerSec = 176400;
    std::uint16_t bytePerBloc = 4;
    std::uint16_t bitsPerSample = 16;
    std::string dataTag = "data";
    std::uint32_t dataSize = 0;
};

// A consistent header for the given format and sample byte count.
Header canonical(std::uint16_t nbrCanaux, std::uint32_t frequence, std::uint16_t bitsPerSample,
                 std::uint32_t dataSize);

void putLE(Bytes& b, std::size_t offset, std::uint32_t value, int n);
Bytes le(std::uint32_t value, int n);
Bytes encode(const Header& h);  // the 44 header bytes
Header decode(const Bytes& b);  // the fields of the first 44 bytes of b
// Deterministic, non-ramp sample bytes (so a ramp in the output is the program's).
Bytes samples(std::size_t n);
// 0, 1, ..., 255, 0, 1, ... as many as n.
Bytes ramp(std::size_t n);
// h with another DataSize, all else as it was: a header that claims it.
Header claiming(Header h, std::uint32_t dataSize);
// The DO.WAV that the program writes from an input with header h, keeping
// n sample bytes: its format fields, a 16-byte fmt block and n ramp bytes.
Bytes savedOutput(const Header& h, std::uint32_t n);

// The trace fields in the order they are read.
enum Field : std::size_t {
    kFileTypeBlocID,
    kFileSize,
    kFileFormatID,
    kFormatBlocID,
    kBlocSize,
    kAudioFormat,
    kNbrCanaux,
    kFrequence,
    kBytePerSec,
    kBytePerBloc,
    kBitsPerSample,
    kDataBlocID,
    kDataSize,
    kFieldCount
};
using Shown = std::array<std::string, kFieldCount>;

// What the trace shows for each field of a header.
Shown shownFor(const Header& h);
// The standard output of a load of `file`: in full (through "file closed")
// when stopAt is kFieldCount, else up to and including the trace of stopAt.
std::string loadTrace(const std::string& file, const Shown& shown,
                      std::size_t stopAt = kFieldCount);
// The standard output of a load that stopped after the trace of field
// `last`, or, at kFieldCount, after the whole header and its legend (where
// reading the samples failed): loadTrace without "close file".
std::string traceStoppedAfter(const std::string& file, const Header& h, std::size_t last);
// The first block's heading, the first lines a load prints after "Load file".
inline constexpr const char* kFirstHeading =
    "[Bloc de declaration d'un fichier au format WAVE]\n|\n";
// The standard output of a save of a record with this audio format code.
std::string saveTrace(const std::string& file, std::uint32_t audioFormat);

// A fresh directory, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// How a command is run, beyond its working directory.
struct RunOptions {
    std::optional<rlim_t> addressSpace;  // RLIMIT_AS, in bytes
    std::optional<rlim_t> fileSize;      // RLIMIT_FSIZE, in bytes
    // Standard output is a pipe whose read end is already closed: every write
    // to it fails (with SIGPIPE unless the command ignores it).
    bool stdoutToClosedPipe = false;
    // Standard error goes to the same file as standard output, into `out`.
    bool mergeStderr = false;
    std::vector<std::string> env;  // NAME=VALUE settings added to the environment
};

// Runs argv (looked up on PATH) in `dir` with no standard input and collects
// its output. SIGPIPE and SIGXFSZ have their default actions in the command.
RunResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                     const RunOptions& options = {});

// The same command, started and left to run: its standard output can be
// read while it runs, and wait() collects it as runCommand does. A command
// not waited for is killed.
class StartedCommand {
  public:
    StartedCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                   const RunOptions& options = {});
    ~StartedCommand();
    StartedCommand(const StartedCommand&) = delete;
    StartedCommand& operator=(const StartedCommand&) = delete;
    // What it has written to standard output so far.
    std::string outSoFar() const;
    // Whether its standard output comes to be `expected`, within 30 s; what
    // it was when this gave up, or `expected`, in `seen`.
    bool waitForOut(const std::string& expected, std::string& seen) const;
    RunResult wait();

  private:
    TempDir io_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    RunOptions options_;
    pid_t pid_ = -1;
};

// The heap bytes in use, by glibc's own count: small blocks and mapped large
// ones. A block freed into the thread cache still counts, so a test of a
// release compares it around blocks larger than that cache takes (1 KiB).
// Meaningless under the sanitizers, whose allocator keeps no such count.
std::size_t heapBytesInUse();

// The emulator that runs this cross build's programs, as words to put in
// front of a command; empty in a native build.
std::vector<std::string> emulator();

// The FIFO at `path` opened for writing, blocking, once a reader has it
// open, or -1 where none has within `within`.
int openFifoWriter(const std::filesystem::path& path, std::chrono::milliseconds within);

// Feeds `text` into the FIFO at `path` from a thread of its own, in writes
// of `chunk` bytes, each once the reader has taken the one before, so that
// no read(2) of the reader returns more than `chunk` bytes. It opens the
// FIFO without blocking and gives up where no reader has come within ten
// seconds; it stops where the reader closes its end, or has not taken a
// chunk within ten seconds: the rest is then never written, and join()
// says so. `onOpen`, where given, runs once a reader has the FIFO open,
// before the first write.
class FifoFeeder {
  public:
    FifoFeeder(std::filesystem::path path, Bytes text, std::size_t chunk,
               std::function<void()> onOpen = {});
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;
    // Waits for the writer to end; whether a reader opened the FIFO and took
    // each chunk before the next was written, as far as it read.
    bool join();

  private:
    std::atomic<bool> fedInTurn_{false};
    std::thread writer_;
};

void writeFile(const std::filesystem::path& p, const Bytes& content);
Bytes readFile(const std::filesystem::path& p);

}  // namespace testsupport

#endif  // WAVRAMP_TEST_SUPPORT_H
