// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "scratch_dir.h"

namespace testsupport {

// The block size rounds each sample up to whole bytes: 2 channels at 16 bits give 4 bytes per
// block, and at 44100 Hz 176400 bytes per second, while a 12-bit sample also takes 2 bytes. The
// file size is the 44-byte header less the 8 octets it leaves out, plus the data, hence the 36.
// Fields not set here keep the defaults of Header.
Header canonical(std::uint16_t nbrCanaux, std::uint32_t frequence, std::uint16_t bitsPerSample,
                 std::uint32_t dataSize) {
    Header h;
    h.nbrCanaux = nbrCanaux;
    h.frequence = frequence;
    h.bitsPerSample = bitsPerSample;
    h.bytePerBloc = static_cast<std::uint16_t>(nbrCanaux * ((bitsPerSample + 7) / 8));
    h.bytePerSec = frequence * h.bytePerBloc;
    h.dataSize = dataSize;
    h.fileSize = dataSize + 36;
    return h;
}

// Overwrites n bytes in place, lowest byte first, and never grows b, which must already hold
// offset + n bytes. n may be at most 4, since a shift by 32 or more is undefined for this type.
void putLE(Bytes& b, std::size_t offset, std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
        b[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

Bytes le(std::uint32_t value, int n) {
    Bytes b(static_cast<std::size_t>(n), '\0');
    putLE(b, 0, value, n);
    return b;
}

// Writes the fields exactly as they stand, with no check that they agree, so a test can encode a
// contradictory header. With four-character tags the result is 44 bytes, at the offsets that
// decode() reads.
Bytes encode(const Header& h) {
    return h.riff + le(h.fileSize, 4) + h.wave + h.fmt + le(h.blocSize, 4) + le(h.audioFormat, 2) +
           le(h.nbrCanaux, 2) + le(h.frequence, 4) + le(h.bytePerSec, 4) + le(h.bytePerBloc, 2) +
           le(h.bitsPerSample, 2) + h.dataTag + le(h.dataSize, 4);
}

namespace {
std::uint32_t getLE(const Bytes& b, std::size_t offset, int n) {
    std::uint32_t v = 0;
    // Starts at the highest byte, so that each shift makes room for the next lower one: the bytes
    // 24 01 (hex) give 0x0124.
    for (int i = n - 1; i >= 0; --i) {
        // Without the cast to unsigned char, a byte such as 0xC8 could be sign-extended and set
        // all the higher bits. at() throws where b is too short.
        v = (v << 8) | static_cast<unsigned char>(b.at(offset + static_cast<std::size_t>(i)));
    }
    return v;
}
}  // namespace

// The inverse of encode() for the first 44 bytes; whatever follows them is ignored. A shorter
// input throws std::out_of_range instead of giving a half-filled header.
Header decode(const Bytes& b) {
    Header h;
    h.riff = b.substr(0, 4);
    h.fileSize = getLE(b, 4, 4);
    h.wave = b.substr(8, 4);
    h.fmt = b.substr(12, 4);
    h.blocSize = getLE(b, 16, 4);
    h.audioFormat = static_cast<std::uint16_t>(getLE(b, 20, 2));
    h.nbrCanaux = static_cast<std::uint16_t>(getLE(b, 22, 2));
    h.frequence = getLE(b, 24, 4);
    h.bytePerSec = getLE(b, 28, 4);
    h.bytePerBloc = static_cast<std::uint16_t>(getLE(b, 32, 2));
    h.bitsPerSample = static_cast<std::uint16_t>(getLE(b, 34, 2));
    h.dataTag = b.substr(36, 4);
    h.dataSize = getLE(b, 40, 4);
    return h;
}

Bytes samples(std::size_t n) {
    Bytes b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // Starts 200, 207, 214 and wraps at i = 8, where 256 % 251 gives 5. As 7 and 251 share no
        // factor, the pattern repeats only after 251 bytes, so a shifted or lost block shows up in
        // a comparison.
        b[i] = static_cast<char>((i * 7 + 200) % 251);
    }
    return b;
}

Bytes ramp(std::size_t n) {
    Bytes b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<char>(i % 256);
    }
    return b;
}

// Changes the copy's data size alone and leaves fileSize as it was, so the header can announce
// more or less data than really follows it.
Header claiming(Header h, std::uint32_t dataSize) {
    h.dataSize = dataSize;
    return h;
}

// The expected file holds n data bytes whatever sizes h claimed: blocSize is forced to 16 and both
// sizes are worked out again from n. The other fields come from h unchanged, and the data is the
// ramp() pattern.
Bytes savedOutput(const Header& h, std::uint32_t n) {
    Header o = h;
    o.blocSize = 16;
    o.dataSize = n;
    o.fileSize = n + 36;
    return encode(o) + ramp(n);
}

namespace {

// Indexed by the same field numbers as Shown, so the order here must match shownFor() and the
// field constants.
const char* const kLabels[kFieldCount] = {
    "FileTypeBlocID  (4 octets) : Constante 'RIFF'",
    "FileSize        (4 octets) : Taille du fichier moins 8 octets",
    "FileFormatID    (4 octets) : Format = 'WAVE'",
    "FormatBlocID    (4 octets) : Identifiant 'fmt'",
    "BlocSize        (4 octets) : Nombre d'octets du bloc - 8 (attendue: 16)",
    "AudioFormat     (2 octets) : Format du stockage dans le fichier (1: PCM, ...)",
    "NbrCanaux       (2 octets) : Nombre de canaux (de 1 a 6)",
    "Frequence       (4 octets) : Frequence d'echantillonnage (en Hertz)",
    "BytePerSec      (4 octets) : Nombre d'octets a lire par seconde",
    "BytePerBloc     (2 octets) : Nombre d'octets par bloc d'echantillonnage",
    "BitsPerSample   (2 octets) : Nombre de bits pour le codage d'un echantillon",
    "DataBlocID      (4 octets) : Constante 'data'",
    "DataSize        (4 octets) : Nombre d'octets des donnees",
};

// Values from 2^31 up come out negative: 4294967295 gives "-1". The two-octet fields don't pass
// through here and so never show a minus sign.
std::string signed32(std::uint32_t v) {
    return std::to_string(static_cast<std::int32_t>(v));
}

}  // namespace

Shown shownFor(const Header& h) {
    return {h.riff,
            signed32(h.fileSize),
            h.wave,
            h.fmt,
            signed32(h.blocSize),
            std::to_string(h.audioFormat),
            std::to_string(h.nbrCanaux),
            signed32(h.frequence),
            signed32(h.bytePerSec),
            std::to_string(h.bytePerBloc),
            std::to_string(h.bitsPerSample),
            h.dataTag,
            signed32(h.dataSize)};
}

std::string loadTrace(const std::string& file, const Shown& shown, std::size_t stopAt) {
    std::string out = "Load file: \"" + file + "\"\n\n";
    for (std::size_t f = 0; f < kFieldCount; ++f) {
        // A heading goes out before its field, so a trace stopped at the field before it doesn't
        // contain it.
        if (f == kFileTypeBlocID) out += kFirstHeading;
        if (f == kFormatBlocID) out += "\n[Bloc decrivant le format audio]\n|\n";
        if (f == kDataBlocID) out += "[Bloc des donnees]\n";
        out += std::string("| ") + kLabels[f] + "\n|    ->" + shown[f] + "\n|\n";
        // The stopping field is still printed in full with its value. A stopAt of kFieldCount is
        // never reached by f, and the trace then runs on to the closing lines.
        if (f == stopAt) return out;
    }
    out +=
        "| Data[] : [Octets du Sample 1 du Canal 1] [Octets du Sample 1 du Canal 2] "
        "[Octets du Sample 2 du Canal 1] [Octets du Sample 2 du Canal 2]\n\n";
    out += "close file\nfile closed\n";
    return out;
}

// With last equal to kFieldCount, every field and the Data[] line are kept and only the closing
// lines are cut off. Any smaller value ends the trace right after that field.
std::string traceStoppedAfter(const std::string& file, const Header& h, std::size_t last) {
    if (last == kFieldCount) {
        const std::string full = loadTrace(file, shownFor(h));
        return full.substr(0, full.find("close file\n"));
    }
    return loadTrace(file, shownFor(h), last);
}

std::string saveTrace(const std::string& file, std::uint32_t audioFormat) {
    return "Save file: \"" + file + "\"\n\n" + std::to_string(audioFormat) + "\n";
}

TempDir::TempDir() : path_(scratch::makeDir("wavramp-test")) {
    if (path_.empty()) {
        throw std::runtime_error("mkdtemp failed");
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

// In the forked child: standard input from /dev/null, the output to `out`
// and `err`, the working directory, the signal dispositions, and the limits
// and the environment of `options`, then argv. Never returns; 126 where
// the set-up fails, 127 where argv cannot be run.
[[noreturn]] void execInChild(char* const* argv, const std::filesystem::path& dir,
                              const RunOptions& options, int out, int err) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
        // _exit rather than exit, so that the child doesn't run the parent's exit handlers or
        // flush its copy of the parent's buffered output a second time.
        _exit(126);
    }
    // The test runner's own dispositions must not decide the outcome.
    std::signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across exec, so the defaults have to be restored here.
    std::signal(SIGXFSZ, SIG_DFL);
    const std::pair<int, const std::optional<rlim_t>&> limits[] = {
        {RLIMIT_AS, options.addressSpace}, {RLIMIT_FSIZE, options.fileSize}};
    for (const auto& [resource, value] : limits) {
        if (!value) continue;
        // Soft and hard limit are set alike, so an unprivileged command can't raise its own limit
        // again.
        const rlimit lim{*value, *value};
        if (setrlimit(resource, &lim) != 0) _exit(126);
    }
    for (const std::string& setting : options.env) {
        // Split at the first '=', so the value may hold more of them: "A=b=c" sets A to "b=c". An
        // existing variable is replaced.
        const std::size_t eq = setting.find('=');
        if (setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1) != 0) {
            _exit(126);
        }
    }
    // Comes after chdir and setenv, so a relative path in argv[0] is resolved from dir, and a PATH
    // set in options.env is the one searched. It returns only on failure.
    execvp(argv[0], argv);
    _exit(127);
}

}  // namespace

StartedCommand::StartedCommand(const std::vector<std::string>& argv,
                               const std::filesystem::path& dir, const RunOptions& options)
    : outFile_(io_ / "stdout"), errFile_(io_ / "stderr"), options_(options) {
    // execvp wants writable char pointers, so they point into this copy, which must not change
    // once they are taken.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    cargv.reserve(args.size() + 1);
    std::transform(args.begin(), args.end(), std::back_inserter(cargv),
                   [](std::string& a) { return a.data(); });
    cargv.push_back(nullptr);

    // Made before the fork and its read end closed at once, so that no reader
    // exists by the time the command writes.
    int closedPipe[2] = {-1, -1};
    if (options.stdoutToClosedPipe) {
        if (pipe(closedPipe) != 0) throw std::runtime_error("pipe failed");
        close(closedPipe[0]);
    }

    pid_ = fork();
    if (pid_ == 0) {
        const int out = options.stdoutToClosedPipe
                            ? closedPipe[1]
                            : open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When merged, both streams share one open file and its offset, so their output is
        // interleaved in the order written instead of overwriting itself.
        const int err =
            options.mergeStderr ? out : open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        execInChild(cargv.data(), dir, options, out, err);
    }
    // The child has its own copy of the write end, so the parent gives up its own here.
    if (options.stdoutToClosedPipe) close(closedPipe[1]);
}

StartedCommand::~StartedCommand() {
    // wait() sets pid_ to -1, and kill(-1) would signal every process it may reach, hence the
    // test. The waitpid after the kill keeps a zombie from being left behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Can be called while the command runs. If the child hasn't created the file yet, the result is an
// empty string, where readFile() would throw.
std::string StartedCommand::outSoFar() const {
    std::ifstream in(outFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls until the output equals expected. With "abc" expected, "ab" keeps waiting, while "ax" or
// "abcd" fails at once. On failure, seen holds the last output read, for the test's message.
bool StartedCommand::waitForOut(const std::string& expected, std::string& seen) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        seen = outSoFar();
        if (seen == expected) return true;
        // Past what was expected, or beside it: it cannot come any more.
        if (seen.size() > expected.size() || expected.compare(0, seen.size(), seen) != 0 ||
            std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

RunResult StartedCommand::wait() {
    RunResult r;
    int ws = 0;
    // A command ended by a signal has no exit code, so r.status then keeps its default.
    if (pid_ > 0 && waitpid(pid_, &ws, 0) == pid_ && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    // The process is reaped and its number may be reused, so the destructor must no longer signal
    // it.
    pid_ = -1;
    // Read only after the command has ended, so the output is complete. The files skipped here
    // were never created, and readFile() would throw on them.
    if (!options_.stdoutToClosedPipe) r.out = readFile(outFile_);
    if (!options_.mergeStderr) r.err = readFile(errFile_);
    return r;
}

RunResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                     const RunOptions& options) {
    return StartedCommand(argv, dir, options).wait();
}

std::size_t heapBytesInUse() {
    const struct mallinfo2 m = mallinfo2();
    // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so both
    // are needed.
    return m.uordblks + m.hblkhd;
}

// The words are meant to go in front of a command's argv, split at white space without regard to
// quotes. The list is empty where the macro isn't defined.
std::vector<std::string> emulator() {
    std::vector<std::string> words;
#if defined(WAVRAMP_TEST_EMULATOR)
    std::istringstream ss(WAVRAMP_TEST_EMULATOR);
    for (std::string word; ss >> word;) words.push_back(word);
#endif
    return words;
}

void writeFile(const std::filesystem::path& p, const Bytes& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    // For an empty file this sets the fail bit on ss, but str() still gives the empty string, so
    // no check follows.
    ss << in.rdbuf();
    return ss.str();
}

namespace {

enum class Taken { kAll, kReaderGone, kNotInTime };

// Whether the reader has taken all that `fd` holds for it, waiting for it up
// to ten seconds, or has closed its end. The waits grow from 10 us to 1 ms,
// so that a slow reader keeps its CPU.
Taken waitUntilTaken(int fd) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    auto wait = std::chrono::microseconds(10);
    for (;;) {
        int queued = 0;
        pollfd p{fd, 0, 0};
        // POLLERR is reported even with no events asked for, and on the write end it means that no
        // reader is left. This is tested before the queue, so a reader that took everything and
        // then closed counts as gone.
        if (ioctl(fd, FIONREAD, &queued) != 0 || poll(&p, 1, 0) < 0 || (p.revents & POLLERR) != 0) {
            return Taken::kReaderGone;
        }
        if (queued == 0) return Taken::kAll;
        if (Clock::now() >= giveUp) return Taken::kNotInTime;
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, std::chrono::microseconds(1000));
    }
}

// FifoFeeder's writer: `fedInTurn` is set once a reader has opened the FIFO
// and taken each chunk before the next was written, or closed its end.
void feedFifo(const std::filesystem::path& path, const Bytes& text, std::size_t chunk,
              const std::function<void()>& onOpen, std::atomic<bool>& fedInTurn) {
    // A write after the reader has gone then fails with EPIPE instead of
    // ending the test with SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask belongs to this thread alone, so the rest of the test keeps its own handling of
    // SIGPIPE.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const int fd = openFifoWriter(path, std::chrono::seconds(10));
    if (fd < 0) return;
    if (onOpen) onOpen();
    Taken taken = Taken::kAll;
    // chunk must be at least 1, or the loop would never advance. Ten bytes in chunks of 4 go out
    // as 4, 4 and 2.
    for (std::size_t at = 0; taken == Taken::kAll && at < text.size(); at += chunk) {
        const std::size_t n = std::min(chunk, text.size() - at);
        taken = write(fd, text.data() + at, n) == static_cast<ssize_t>(n) ? waitUntilTaken(fd)
                                                                          : Taken::kReaderGone;
    }
    // Set before the close, so the flag is already up when the reader sees the end of the file. A
    // reader that closes early still counts as fed in turn; an empty text does too.
    fedInTurn = taken != Taken::kNotInTime;
    close(fd);
}

}  // namespace

int openFifoWriter(const std::filesystem::path& path, std::chrono::milliseconds within) {
    // Opened without blocking, so that a reader that never comes cannot hang
    // the test: this only succeeds once a reader is there.
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        // O_CLOEXEC keeps commands started meanwhile from holding the write end open, which would
        // deny the reader its end of file.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Back to blocking mode, so that a later write to a full FIFO waits instead of failing
            // with EAGAIN.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // Tested after the attempt, so the FIFO is tried at least once even with a wait of zero.
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The thread owns its path, text and callback but refers to this object for fedInTurn_, so the
// object must stay in place while it runs, and fedInTurn_ must be initialised before writer_.
FifoFeeder::FifoFeeder(std::filesystem::path path, Bytes text, std::size_t chunk,
                       std::function<void()> onOpen)
    : writer_([this, path = std::move(path), text = std::move(text), chunk,
               onOpen = std::move(onOpen)] { feedFifo(path, text, chunk, onOpen, fedInTurn_); }) {}

// Destroying a std::thread that is still joinable would terminate the program.
FifoFeeder::~FifoFeeder() {
    join();
}

// May be called repeatedly; later calls skip the join and return the same result. Reading the flag
// after the join guarantees the writer's final value.
bool FifoFeeder::join() {
    if (writer_.joinable()) writer_.join();
    return fedInTurn_;
}

}  // namespace testsupport
