#pragma once
// The files and counters one archive run works with, kept per component (not per process):
// the archive being read, the output file being written, the running CRCs, the progress
// arithmetic and the keep-stored-date flag.
//
// Archive reading goes through BufferedFile: walkers read many small headers at scattered
// offsets, so seeks inside the buffered window cost nothing and the first refill after a
// jump is small (4 KiB), growing while reading stays sequential. The archive is also a
// ByteSource, so a decoder can read a member straight from it (through a LimitedSource or
// RunIO::memberInput, which never passes the member's packed size).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/formats/archive_bytes.hpp"
#include "codecs/byte_stream.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"

namespace varno {

// Which running CRC a member's bytes feed.
enum class CrcKind { None, Crc16, Crc32 };

// A platform::File with one buffer, for reading and writing at any position.
// Reads return 0 at the end of the file and also after an I/O error; failed() tells them
// apart. Writes are collected and flushed before any read, seek past the pending range,
// size() or close().
class BufferedFile final : public ByteSource, public ByteSink {
public:
    BufferedFile() = default;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile() override;

    bool open(const std::string& path, platform::File::Mode mode);
    bool isOpen() const { return m_file.isOpen(); }
    bool close();  // flushes; false when the flush or the close failed

    std::size_t read(std::span<std::uint8_t> out) override;
    // Loops until out is full, the file ends or a read fails; returns the count read.
    std::size_t readFully(std::span<std::uint8_t> out);
    bool write(std::span<const std::uint8_t> data) override;
    bool flush();
    // Flushes and has the kernel put the file's bytes on the disk (fsync), so a file renamed
    // into place afterwards is whole even after a crash of the machine.
    bool syncToDisk();

    // Any position is accepted; reading past the end gives 0 bytes.
    bool seek(std::uint64_t position);
    std::uint64_t tell() const { return m_pos; }
    std::optional<std::uint64_t> size();
    bool failed() const { return m_failed; }

private:
    bool fill();
    platform::File m_file;
    std::vector<std::uint8_t> m_buf;  // read window or pending writes
    std::uint64_t m_bufStart = 0;     // file offset of m_buf[0]
    std::size_t m_bufLen = 0;         // valid bytes (read window) or pending bytes (writes)
    bool m_writing = false;           // m_buf holds pending writes
    std::uint64_t m_pos = 0;          // logical position
    std::size_t m_nextFill = 4096;    // size of the next refill; grows while sequential
    bool m_failed = false;
};

// An open BufferedFile as the format units read it: extractors parse headers through the
// same unit as the catalogue. The size is taken when the file is opened (refresh()). A read
// error returns short; the file's failed() tells it from the end of the volume.
class ArchiveFileBytes final : public ArchiveBytes {
public:
    explicit ArchiveFileBytes(BufferedFile& file) : m_file(file) {}
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        if (offset < 0 || !m_file.seek(static_cast<std::uint64_t>(offset))) return 0;
        return m_file.readFully(out);
    }
    std::int64_t volumeSize() const override { return m_size; }
    void refresh() { m_size = static_cast<std::int64_t>(m_file.size().value_or(0)); }

private:
    BufferedFile& m_file;
    std::int64_t m_size = 0;
};

// Counts and forwards what an encoder gives a stream (a writer's packed size).
class CountingSink final : public ByteSink {
public:
    explicit CountingSink(ByteSink& inner) : m_inner(inner) {}
    bool write(std::span<const std::uint8_t> data) override {
        m_count += data.size();
        return m_inner.write(data);
    }
    std::uint64_t count() const { return m_count; }

private:
    ByteSink& m_inner;
    std::uint64_t m_count = 0;
};

// Progress of one member: notifies the target when ProgressStep says so.
struct ProgressState {
    std::function<void(std::uint8_t)> target;  // the progress target's notify callback
    int step = 10;                             // percent between notifications
    std::uint8_t percent = 0;                  // last computed percent
    void report(bool force, std::int64_t total, std::int64_t done);
};

// Where extracted bytes go: files on disk, or nowhere (testing an archive).
enum class OutputMode { Disk, Discard };

class RunIO {
public:
    // ---- the archive file
    bool OpenArchiveFile(const std::string& path);
    bool CloseArchiveFile();
    BufferedFile& archive() { return m_archive; }
    // The open archive for the format units (its size as it was when it was opened).
    ArchiveFileBytes& archiveBytes() { return m_archiveBytes; }

    // ---- the output file: base is the folder the file must stay inside, folders the
    // clean folder names below it, leaf the file name. In Discard mode nothing is created.
    bool OpenOutputFile(const std::string& base, std::span<const std::string> folders,
                        const std::string& leaf);
    platform::OutputStatus lastOpenStatus() const { return m_lastOpenStatus; }
    bool outputOpen() const { return m_outputOpen; }
    // Writes count bytes; false when not all could be written. Never throws.
    bool WriteOutput(std::span<const std::uint8_t> data);
    // Flushes and closes; stamp and attributes (when given) are applied before closing.
    // Unix permission bits, when given, take the place of the DOS attributes (the platform
    // drops set-id and sticky bits and applies the umask).
    // Returns false when a flush or the close failed.
    bool CloseOutputFile(std::optional<std::uint32_t> dosStamp,
                         std::optional<std::uint32_t> attributes,
                         std::optional<std::uint32_t> unixPermissions = std::nullopt);
    void abandonOutputFile();  // closes without reporting (cleanup paths)
    void discardOutputFile();  // closes and removes the file (it holds nothing of the member)
    // The run is over: closes an output file still open (as abandonOutputFile) and the
    // folders the run's files were written into, which stay open from one file to the next.
    void endOutputRun();

    // Copies count bytes from the archive's position to the output, feeding the CRC of
    // kind and forced progress. A failed write throws E_RAISE(25114), a read error
    // E_RAISE(25135); both without reporting. Ends early when the archive ends.
    // Stops early, leaving stoppedByCancel() true, when cancelRequested says so between blocks.
    void CopyStored(std::int64_t count, CrcKind kind);
    // Asked between the blocks of a stored copy: true when the user cancelled the run.
    std::function<bool()> cancelRequested;
    // Whether the last copy into the open output stopped because of a cancel (a member
    // without a CRC cannot tell a fragment from its whole data otherwise).
    bool stoppedByCancel() const { return m_stoppedByCancel; }

    // ---- running CRCs (raw registers)
    std::uint32_t crc32 = 0xFFFFFFFFu;
    std::uint16_t crc16 = 0;
    void resetCrc();
    void updateCrc(CrcKind kind, std::span<const std::uint8_t> data);
    // Whether the register of kind matches a stored value (CRC-16 compares the low bits).
    bool crcMatches(CrcKind kind, std::uint32_t stored) const;
    // Makes the register of kind report exactly stored (a skipped member passes its check).
    void setCrcTo(CrcKind kind, std::uint32_t stored);

    ProgressState progress;
    OutputMode outputMode = OutputMode::Disk;
    bool keepStoredDate = true;  // SetDateTo = OrigDate

    // A sink for decoders: WriteOutput plus the CRC of kind. A false write means the
    // output failed (the caller raises 25114).
    ByteSink& memberOutput(CrcKind kind);
    // A source for decoders: at most packedSize bytes from the archive's position, with
    // progress measured on the bytes consumed.
    ByteSource& memberInput(std::int64_t packedSize, bool forceProgress = false);

private:
    class OutputSink final : public ByteSink {
    public:
        explicit OutputSink(RunIO& io) : m_io(io) {}
        bool write(std::span<const std::uint8_t> data) override;
        CrcKind kind = CrcKind::None;

    private:
        RunIO& m_io;
    };
    class InputSource final : public ByteSource {
    public:
        explicit InputSource(RunIO& io) : m_io(io) {}
        std::size_t read(std::span<std::uint8_t> out) override;
        std::int64_t total = 0, done = 0;
        bool force = false;

    private:
        RunIO& m_io;
    };

    bool flushOutput();

    BufferedFile m_archive;
    ArchiveFileBytes m_archiveBytes{m_archive};
    platform::OutputRun m_outputRun;  // declared before m_output, which uses its folders
    platform::OutputFile m_output;
    bool m_outputOpen = false;
    bool m_stoppedByCancel = false;
    std::vector<std::uint8_t> m_outBuf;
    std::vector<std::uint8_t> m_copyBuf;
    platform::OutputStatus m_lastOpenStatus = platform::OutputStatus::Ok;
    OutputSink m_sink{*this};
    InputSource m_source{*this};
};

} // namespace varno
