// SPDX-License-Identifier: MIT
// The WAVE file handling of WavData. In this file, in order: the error sites
// and the trace texts; the byte helpers (read, write and the little-endian
// codecs) with what makes read fast; the header trace and the block readers
// that load() runs (openFormatBloc, openDescriptionBloc, openDataBloc, each
// field through testString or testInt); and last save() with its block
// writers.
#include <sys/stat.h>
#include <wavcore/wavdata.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ios>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>

#include "memory_limits.h"

static_assert(sizeof(unsigned int) == 4, "the WAVE fields are held in 32-bit unsigned ints");
static_assert(CHAR_BIT == 8, "the WAVE code works on octets");

namespace {

// The places that report an error, each with its own number in the error
// line. They are not line numbers: users and scripts match on them, so they
// stay as they are whatever moves in this file.
constexpr int kSiteBadTag = 77;
constexpr int kSiteTagNoMemory = 78;
constexpr int kSiteReadFailed = 104;
constexpr int kSiteFieldNoMemory = 131;
constexpr int kSiteOpenInput = 183;
constexpr int kSiteInputNoMemory = 184;
constexpr int kSiteDataNoMemory = 232;
constexpr int kSiteOpenOutput = 260;
constexpr int kSiteOutputNoMemory = 261;
constexpr int kSiteWriteFailed = 275;

const char* const kLabelFileTypeBlocID = "FileTypeBlocID  (4 octets) : Constante 'RIFF'";
const char* const kLabelFileSize = "FileSize        (4 octets) : Taille du fichier moins 8 octets";
const char* const kLabelFileFormatID = "FileFormatID    (4 octets) : Format = 'WAVE'";
const char* const kLabelFormatBlocID = "FormatBlocID    (4 octets) : Identifiant 'fmt'";
const char* const kLabelBlocSize =
    "BlocSize        (4 octets) : Nombre d'octets du bloc - 8 (attendue: 16)";
const char* const kLabelAudioFormat =
    "AudioFormat     (2 octets) : Format du stockage dans le fichier (1: PCM, ...)";
const char* const kLabelNbrCanaux = "NbrCanaux       (2 octets) : Nombre de canaux (de 1 a 6)";
const char* const kLabelFrequence =
    "Frequence       (4 octets) : Frequence d'echantillonnage (en Hertz)";
const char* const kLabelBytePerSec =
    "BytePerSec      (4 octets) : Nombre d'octets a lire par seconde";
const char* const kLabelBytePerBloc =
    "BytePerBloc     (2 octets) : Nombre d'octets par bloc d'echantillonnage";
const char* const kLabelBitsPerSample =
    "BitsPerSample   (2 octets) : Nombre de bits pour le codage d'un echantillon";
const char* const kLabelDataBlocID = "DataBlocID      (4 octets) : Constante 'data'";
const char* const kLabelDataSize = "DataSize        (4 octets) : Nombre d'octets des donnees";
const char* const kDataLegend =
    "| Data[] : [Octets du Sample 1 du Canal 1] [Octets du Sample 1 du Canal 2] "
    "[Octets du Sample 2 du Canal 1] [Octets du Sample 2 du Canal 2]";

// The bytes of the fmt block's fields, which is all the writer puts there.
constexpr unsigned int kFmtFieldBytes = 16;
// FileSize counts everything after its own field: "WAVE", the fmt block, the data header.
constexpr unsigned int kHeaderBytesAfterFileSize = 36;

// The four letters of a tag, without the terminating 0 of the literal.
void putTag(char* buf, const char (&tag)[5]) {
    std::copy_n(tag, 4, buf);
}

// The three trace lines of one field, each flushed: the trace is then
// complete up to the point where a run stops, however it stops. (The order
// of trace and error lines does not need it: std::cerr is tied to std::cout.)
template <typename T>
void traceField(const char* label, const T& shown) {
    std::cout << "| " << label << std::endl;
    std::cout << "|    ->" << shown << std::endl;
    std::cout << "|" << std::endl;
}

// read() takes the bytes in groups of 8, each by its own sbumpc, and stores a
// group at once: a char store may alias the stream buffer's own pointers, so
// after each one they would be written back and loaded again. The group is
// gathered in a register instead.
constexpr std::size_t kGroupBytes = 8;

// Where byte k of a group sits in its word, so that storing the word puts the
// bytes in memory in the order they were read.
constexpr unsigned int groupShift(std::size_t k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 8U * static_cast<unsigned int>(kGroupBytes - 1 - k);
#else
    return 8U * static_cast<unsigned int>(k);
#endif
}

// Below this size a buffer is not checked against the memory there is: the
// check reads a few small files of /proc and /sys, about 0.15 ms, which would
// cost a small file more than its whole load, and a buffer this small is
// well within the program's own few megabytes.
constexpr std::size_t kCheckedBytes = std::size_t{1} << 20;

// Under Linux's overcommit, new succeeds for more memory than there is, and the
// process is killed while it fills the buffer (in a container's memory
// limit, say): a buffer that the room cannot hold with its margin is refused
// before it is allocated.
bool memoryHoldsBuffer(std::size_t size) {
    return size < kCheckedBytes || wavcore::detail::bufferFits(size, wavcore::detail::memoryRoom());
}

// A buffer of `size` bytes from the nothrow new[], or none where it cannot
// be allocated.
std::unique_ptr<char[]> newBuffer(std::size_t size) {
    if (!memoryHoldsBuffer(size)) return nullptr;
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

// Whether a stream buffer that gave EOF is really at the end of its input.
// libc++'s file buffer reads through stdio and reports a failed read(2) as an
// early end; on a stream that can seek, a position short of the end shows
// that. A stream that cannot seek (a pipe, a FIFO) is taken at its word.
bool atTheEnd(std::streambuf* sb) {
    const std::streampos failed(std::streamoff(-1));
    const std::streampos here = sb->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == failed) return true;
    const std::streampos end = sb->pubseekoff(0, std::ios::end, std::ios::in);
    if (end == failed) return true;
    sb->pubseekpos(here, std::ios::in);
    return here >= end;
}

// A file stream that reads or writes through `buffer`, put in place before
// the open so that the stream allocates none of its own; false where the
// stream cannot be made. libc++'s file buffer allocates 4 KiB as it is
// constructed, and throws bad_alloc where it cannot; libstdc++'s allocates
// nothing there.
template <typename Stream>
bool makeStream(std::optional<Stream>& stream, char* buffer, std::size_t size) {
    try {
        stream.emplace();
    } catch (const std::bad_alloc&) {
        return false;
    }
    stream->rdbuf()->pubsetbuf(buffer, static_cast<std::streamsize>(size));
    return true;
}

// The buffer of n + 1 bytes that read() returns, or nullptr with the
// reason in `failure`: kWavNoMemory or kWavReadFailed.
char* readBytes(std::istream* in, unsigned int n, int& failure);

// A field's or the samples' read gave no buffer, for `failure`.
int readFailure(int failure, int noMemorySite) {
    return failure == kWavReadFailed ? WavData::error(kWavReadFailed, kSiteReadFailed)
                                     : WavData::error(kWavNoMemory, noMemorySite);
}

}  // namespace

int WavData::fromLittleEndian(const char* bytes, int last) {
    std::uint32_t value = 0;
    for (int i = last; i >= 0; --i) {
        value = (value << 8U) + static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<int>(value);
}

void WavData::toLittleEndian(char* buf, unsigned int value, int n) {
    for (int i = 0; i < n; ++i) {
        buf[i] = static_cast<char>(value & 0xFFU);
        value >>= 8U;
    }
}

char* WavData::read(std::istream* in, unsigned int n) {
    int failure = kWavOk;
    return readBytes(in, n, failure);
}

namespace {

char* readBytes(std::istream* in, unsigned int n, int& failure) {
    failure = kWavNoMemory;
    // Where size_t is 32 bits wide, n + 1 would wrap to 0 for n = 4294967295.
    if (static_cast<std::uintmax_t>(n) + 1 > std::numeric_limits<std::size_t>::max()) {
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    // Owned here until it is handed over, so that it is released whatever
    // leaves this function: a failed read, or anything a caller's stream
    // buffer throws.
    std::unique_ptr<char[]> owned = newBuffer(size);
    if (!owned) {
        return nullptr;
    }
    char* const buf = owned.get();
    std::streambuf* const sb = in->rdbuf();
    std::size_t i = 0;
    bool failed = false;
    try {
        bool ended = false;
        while (!ended && n - i >= kGroupBytes) {
            std::uint64_t group = 0;
            std::size_t got = 0;
            // Unrolled, the eight calls keep the group in a register.
#pragma GCC unroll 8
            for (std::size_t k = 0; k < kGroupBytes; ++k) {
                const int c = sb->sbumpc();
                if (c == std::char_traits<char>::eof()) break;
                group |= std::uint64_t{static_cast<unsigned char>(c)} << groupShift(k);
                ++got;
            }
            if (got == kGroupBytes) {
                std::memcpy(buf + i, &group, kGroupBytes);
            } else {
                // Byte by byte: a copy of `got` bytes would keep the group in
                // memory instead of a register.
                for (std::size_t k = 0; k < got; ++k) {
                    buf[i + k] = static_cast<char>(group >> groupShift(k));
                }
                ended = true;
            }
            i += got;
        }
        while (!ended && i < n) {
            const int c = sb->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                ended = true;
            } else {
                buf[i++] = static_cast<char>(c);
            }
        }
    } catch (const std::ios_base::failure&) {
        // libstdc++'s file buffer throws when read(2) fails (EIO, a directory
        // opened in a race); sbumpc, unlike istream::get, lets it through.
        failed = true;
    }
    // Short of n bytes: the end of the input, or a failed read reported as one.
    if (failed || (i < n && !atTheEnd(sb))) {
        in->setstate(std::ios::badbit);
        failure = kWavReadFailed;
        return nullptr;
    }
    // A single-character read at the end yields EOF cut to a byte, 0xFF; every
    // later one would too, so the rest is filled without asking again.
    std::memset(buf + i, 0xFF, n - i);
    buf[n] = 0;
    failure = kWavOk;
    return owned.release();
}

}  // namespace

void WavData::write(std::ostream* out, const char* bytes, unsigned int n) {
    std::streambuf* const sb = out->rdbuf();
    for (std::size_t i = 0; i < n; ++i) {
        if (sb->sputc(bytes[i]) == std::char_traits<char>::eof()) {
            out->setstate(std::ios::badbit);
            return;
        }
    }
}

bool WavData::comp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

int WavData::error(int code, int where) {
    const char* text = "inconnue";
    switch (code) {
        case kWavOpenFailed:
            text = "ouverture du fichier";
            break;
        case kWavNotWave:
            text = "le fichier n'est pas au format WAVE";
            break;
        case kWavNoMemory:
            text = "memoire insuffisante";
            break;
        case kWavWriteFailed:
            text = "ecriture du fichier";
            break;
        case kWavReadFailed:
            text = "lecture du fichier";
            break;
        default:
            break;
    }
    // Named literally: __FILE__ would carry the build's path.
    std::cerr << "Erreur wavdata.cpp L" << where << ": " << text << "\n";
    return code;
}

int WavData::testString(std::istream* in, const char* expected, int n, const char* label) {
    int failure = kWavOk;
    char* const bytes = readBytes(in, static_cast<unsigned int>(n), failure);
    if (bytes == nullptr) {
        return readFailure(failure, kSiteTagNoMemory);
    }
    // Shown raw up to the first 0 byte: read() ends every buffer with one.
    traceField(label, bytes);
    const bool match = comp(bytes, expected, n);
    delete[] bytes;
    return match ? kWavOk : error(kWavNotWave, kSiteBadTag);
}

int WavData::testInt(std::istream* in, int n, const char* label, unsigned int* target) {
    int failure = kWavOk;
    char* const bytes = readBytes(in, static_cast<unsigned int>(n), failure);
    if (bytes == nullptr) {
        return readFailure(failure, kSiteFieldNoMemory);
    }
    const int value = fromLittleEndian(bytes, n - 1);
    delete[] bytes;
    traceField(label, value);
    if (target != nullptr) {
        *target = static_cast<unsigned int>(value);
    }
    return kWavOk;
}

int WavData::openFormatBloc(std::istream* in) {
    std::cout << "[Bloc de declaration d'un fichier au format WAVE]" << std::endl;
    std::cout << "|" << std::endl;
    int r = testString(in, "RIFF", 4, kLabelFileTypeBlocID);
    if (r <= 0) return r;
    r = testInt(in, 4, kLabelFileSize, nullptr);
    if (r <= 0) return r;
    r = testString(in, "WAVE", 4, kLabelFileFormatID);
    if (r <= 0) return r;
    std::cout << std::endl;
    return kWavOk;
}

int WavData::openDescriptionBloc(std::istream* in) {
    std::cout << "[Bloc decrivant le format audio]" << std::endl;
    std::cout << "|" << std::endl;
    int r = testString(in, "fmt ", 4, kLabelFormatBlocID);
    if (r <= 0) return r;
    // BlocSize is shown but not used: a longer fmt block fails on the data tag.
    r = testInt(in, 4, kLabelBlocSize, nullptr);
    if (r <= 0) return r;

    struct Field {
        int bytes;
        const char* label;
        unsigned int* target;
    };
    const Field fields[] = {
        {2, kLabelAudioFormat, &audioFormat}, {2, kLabelNbrCanaux, &nbrCanaux},
        {4, kLabelFrequence, &frequence},     {4, kLabelBytePerSec, &bytePerSec},
        {2, kLabelBytePerBloc, &bytePerBloc}, {2, kLabelBitsPerSample, &bitsPerSample},
    };
    for (const Field& f : fields) {
        r = testInt(in, f.bytes, f.label, f.target);
        if (r <= 0) return r;
    }
    return kWavOk;
}

int WavData::openDataBloc(std::istream* in) {
    std::cout << "[Bloc des donnees]" << std::endl;
    int r = testString(in, "data", 4, kLabelDataBlocID);
    if (r <= 0) return r;
    r = testInt(in, 4, kLabelDataSize, &dataLength);
    if (r <= 0) return r;
    std::cout << kDataLegend << std::endl;
    std::cout << std::endl;

    clearData();
    int failure = kWavOk;
    dataBuffer = readBytes(in, dataLength, failure);
    if (dataBuffer == nullptr) {
        // Keep the record consistent: no buffer, no length.
        dataLength = 0;
        return readFailure(failure, kSiteDataNoMemory);
    }
    return kWavOk;
}

int WavData::load(const char* fileName) {
    std::cout << "Load file: \"" << fileName << "\"" << std::endl;
    std::cout << std::endl;

    // A directory opens like a file here, and its first read then fails;
    // report it as a file that cannot be opened. (If it is swapped in after
    // this check, the read fails and says so.) stat needs no copy of the
    // name, which a std::filesystem::path would allocate.
    struct stat st {};
    if (::stat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) {
        return error(kWavOpenFailed, kSiteOpenInput);
    }
    // A larger buffer than the default 8 KiB: an eighth of the read(2) calls.
    // (From 128 KiB on, glibc maps it afresh at every load, which costs a
    // small file more than the calls saved.) It outlives the stream.
    constexpr std::size_t kInputBufferBytes = std::size_t{64} << 10;
    const std::unique_ptr<char[]> inputBuffer(new (std::nothrow) char[kInputBufferBytes]);
    std::optional<std::ifstream> in;
    if (!inputBuffer || !makeStream(in, inputBuffer.get(), kInputBufferBytes)) {
        return error(kWavNoMemory, kSiteInputNoMemory);
    }
    in->open(fileName, std::ios::in | std::ios::binary);
    if (in->fail()) {
        return error(kWavOpenFailed, kSiteOpenInput);
    }
    if (openFormatBloc(&*in) != kWavOk || openDescriptionBloc(&*in) != kWavOk ||
        openDataBloc(&*in) != kWavOk) {
        in->close();
        return kWavBlocFailed;
    }
    std::cout << "close file" << std::endl;
    in->close();
    std::cout << "file closed" << std::endl;
    return kWavOk;
}

int WavData::saveFormatBloc(std::ostream* out) const {
    char header[12];
    putTag(header, "RIFF");
    // A record longer than a RIFF size can count gets the largest it can say,
    // not a sum wrapped round to a few bytes.
    const unsigned int length = lengthToSave();
    const unsigned int fileSize = length > UINT_MAX - kHeaderBytesAfterFileSize
                                      ? UINT_MAX
                                      : length + kHeaderBytesAfterFileSize;
    toLittleEndian(header + 4, fileSize, 4);
    putTag(header + 8, "WAVE");
    write(out, header, sizeof header);
    return kWavOk;
}

int WavData::saveDescriptionBloc(std::ostream* out) const {
    // The save's own line after its heading, as it writes the block that
    // holds the code.
    std::cout << audioFormat << std::endl;
    char header[24];
    putTag(header, "fmt ");
    toLittleEndian(header + 4, kFmtFieldBytes, 4);
    toLittleEndian(header + 8, audioFormat, 2);
    toLittleEndian(header + 10, nbrCanaux, 2);
    toLittleEndian(header + 12, frequence, 4);
    toLittleEndian(header + 16, bytePerSec, 4);
    toLittleEndian(header + 20, bytePerBloc, 2);
    toLittleEndian(header + 22, bitsPerSample, 2);
    write(out, header, sizeof header);
    return kWavOk;
}

int WavData::saveDataBloc(std::ostream* out) const {
    char header[8];
    putTag(header, "data");
    toLittleEndian(header + 4, lengthToSave(), 4);
    write(out, header, sizeof header);
    if (dataBuffer != nullptr) {
        write(out, dataBuffer, dataLength);
    }
    return kWavOk;
}

int WavData::save(const char* fileName) {
    std::cout << "Save file: \"" << fileName << "\"" << std::endl;
    std::cout << std::endl;

    // The stream's buffer is allocated before the open truncates the file: a save
    // that cannot have it leaves the file as it was. BUFSIZ is what
    // libstdc++'s file buffer takes by itself.
    const std::unique_ptr<char[]> outputBuffer(new (std::nothrow) char[BUFSIZ]);
    std::optional<std::ofstream> out;
    if (!outputBuffer || !makeStream(out, outputBuffer.get(), BUFSIZ)) {
        return error(kWavNoMemory, kSiteOutputNoMemory);
    }
    out->open(fileName, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out->fail()) {
        return error(kWavOpenFailed, kSiteOpenOutput);
    }
    saveFormatBloc(&*out);
    saveDescriptionBloc(&*out);
    saveDataBloc(&*out);
    // The stream buffer holds the tail of the file until close, so a full disk
    // may only show there.
    bool failed = out->fail();
    out->close();
    failed = failed || out->fail();
    if (failed) {
        return error(kWavWriteFailed, kSiteWriteFailed);
    }
    return kWavOk;
}
