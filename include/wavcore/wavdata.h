// SPDX-License-Identifier: MIT
#ifndef WAVCORE_WAVDATA_H
#define WAVCORE_WAVDATA_H

#include <wavcore/wavcore_export.h>

#include <istream>
#include <ostream>

// Status codes shared by every operation of the WAVE code.
enum WavStatus : int {
    kWavOk = 1,
    kWavBlocFailed = 0,  // load: the file opened but one of its blocks did not read
    kWavOpenFailed = -1,
    kWavNotWave = -2,
    kWavNoMemory = -3,
    kWavWriteFailed = -4,
    kWavReadFailed = -5,
};

// One uncompressed PCM WAVE file: its six format fields and its sample bytes.
//
// Ownership: the object owns dataBuffer (allocated with new[], released with
// delete[] by clearData, by a load that replaces it, and by the destructor).
// data() lends the pointer; setData() hands ownership of a pointer to the
// object. A copy would release the buffer twice, so copying is deleted; so is
// moving, since the driver's one record never moves and a moved-from record
// would need a state of its own.
class WAVCORE_EXPORT WavData {
  public:
    WavData() = default;
    ~WavData() { clearData(); }
    WavData(const WavData&) = delete;
    WavData& operator=(const WavData&) = delete;
    WavData(WavData&&) = delete;
    WavData& operator=(WavData&&) = delete;

    char* data() const { return dataBuffer; }
    // The length as a signed 32-bit value: 2^31 and above come out negative.
    int datasize() const { return static_cast<int>(dataLength); }
    // Does not release the buffer held before; the caller keeps the length in step.
    void setData(char* p) { dataBuffer = p; }
    void setDatasize(unsigned int n) { dataLength = n; }
    // Leaves dataLength alone.
    void clearData() {
        delete[] dataBuffer;
        dataBuffer = nullptr;
    }

    unsigned int getAudioFormat() const { return audioFormat; }
    unsigned int getNbrCanaux() const { return nbrCanaux; }
    unsigned int getFrequence() const { return frequence; }
    unsigned int getBytePerBloc() const { return bytePerBloc; }
    unsigned int getBytePerSec() const { return bytePerSec; }
    unsigned int getBitsPerSample() const { return bitsPerSample; }

    // Reads a WAVE file, tracing every header field on standard output.
    // Returns kWavOk, kWavBlocFailed (a tag did not match, memory ran out or
    // the file could not be read), kWavOpenFailed, or kWavNoMemory where the
    // stream's buffer cannot be allocated; each failure has printed its line on
    // standard error. Memory that runs out anywhere ends in one of these:
    // no exception leaves it.
    [[nodiscard]] int load(const char* fileName);
    // Writes the canonical 44-byte header and the samples. Returns kWavOk,
    // kWavOpenFailed, kWavWriteFailed, or kWavNoMemory where the stream's
    // buffer cannot be allocated, which is before the file is opened: it is then
    // left as it was. No exception leaves it.
    [[nodiscard]] int save(const char* fileName);

    // Little-endian decoding of bytes[last] .. bytes[0] in 32-bit unsigned
    // arithmetic; bytes above index 3 are shifted out. 0 when last < 0.
    static int fromLittleEndian(const char* bytes, int last);
    // Writes the n low bytes of value into buf, least significant first.
    static void toLittleEndian(char* buf, unsigned int value, int n);
    // A new[] buffer of n + 1 bytes owned by the caller: n bytes from the
    // stream, then a 0 byte. Bytes past the end of the input read as 0xFF.
    // nullptr in four cases: n + 1 bytes do not fit in a size_t (n of
    // 2^32 - 1 on 32 bits), cannot be allocated, or, with a margin for the
    // page tables, are more than this process can have (from 1 MiB on: its
    // memory cgroups' limits and the memory available, page cache counted
    // as free; a check that runs out of memory itself counts as too little),
    // and the stream is left alone; or reading the stream failed, and it is
    // then marked bad. It throws no bad_alloc.
    // Whatever else the stream buffer throws reaches the caller, the buffer
    // released first.
    [[nodiscard]] static char* read(std::istream* in, unsigned int n);
    // Writes n bytes; a byte the stream refuses sets its badbit and ends the write.
    static void write(std::ostream* out, const char* bytes, unsigned int n);
    // True when the first n bytes are equal (always for n <= 0).
    static bool comp(const char* a, const char* b, int n);
    // Prints "Erreur wavdata.cpp L<where>: <text>" on standard error; returns code.
    static int error(int code, int where);

  private:
    // Hidden from a shared library's symbol table: not part of its ABI.
    //
    // One field each: read, traced, and (testString) compared; testInt
    // returns 1 whatever it read, a failure of the read aside.
    WAVCORE_NO_EXPORT static int testString(std::istream* in, const char* expected, int n,
                                            const char* label);
    WAVCORE_NO_EXPORT static int testInt(std::istream* in, int n, const char* label,
                                         unsigned int* target);

    // Named after the blocks of the trace's headings: the "format" block is
    // the RIFF/WAVE declaration, the "description" block the fmt block.
    WAVCORE_NO_EXPORT static int openFormatBloc(std::istream* in);
    WAVCORE_NO_EXPORT int openDescriptionBloc(std::istream* in);
    WAVCORE_NO_EXPORT int openDataBloc(std::istream* in);

    WAVCORE_NO_EXPORT int saveFormatBloc(std::ostream* out) const;
    WAVCORE_NO_EXPORT int saveDescriptionBloc(std::ostream* out) const;
    WAVCORE_NO_EXPORT int saveDataBloc(std::ostream* out) const;

    // The number of sample bytes that save writes: none without a buffer.
    unsigned int lengthToSave() const { return dataBuffer != nullptr ? dataLength : 0U; }

    // A record that never loaded is empty, not indeterminate.
    unsigned int audioFormat = 0;
    unsigned int nbrCanaux = 0;
    unsigned int frequence = 0;
    unsigned int bytePerBloc = 0;
    unsigned int bytePerSec = 0;
    unsigned int bitsPerSample = 0;
    char* dataBuffer = nullptr;
    unsigned int dataLength = 0;
};

#endif  // WAVCORE_WAVDATA_H
