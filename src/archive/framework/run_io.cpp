/*
 * Buffered file access and per-member output for an archive run. BufferedFile wraps a platform
 * file with one 64 KiB buffer that holds either a read cache or pending writes, never both at
 * once. RunIO reads the archive through one BufferedFile and sends member bytes to an output file
 * through its own 64 KiB buffer, or drops them in Discard mode. Decoders take a member's packed
 * bytes from memberInput and write results to memberOutput, which feeds the running CRC;
 * CopyStored does the same for stored members. Each member's output is opened with OpenOutputFile
 * and then closed, discarded or abandoned, and endOutputRun ends the run.
 */
#include "archive/framework/run_io.hpp"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/crc.hpp"

namespace varno {
namespace {

// Size of both the BufferedFile buffer and the RunIO output buffer. Reads and writes of at least
// this size bypass the buffers.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kFirstFill = 4 * 1024;  // after a jump: enough for a header and its name
// CopyStored moves a stored member in blocks of this size, e.g. 70000 bytes go as 32768, 32768 and
// 4464.
constexpr std::size_t kCopyBlock = 32 * 1024;

} // namespace

// ---- BufferedFile --------------------------------------------------------------------

BufferedFile::~BufferedFile() { close(); }

// Resets all buffer state before opening, so a reused object forgets an earlier failure and any
// cached bytes. The buffer is sized only once the open succeeds.
bool BufferedFile::open(const std::string& path, platform::File::Mode mode) {
    close();
    m_failed = false;
    m_pos = 0;
    m_bufStart = 0;
    m_bufLen = 0;
    m_writing = false;
    m_nextFill = kFirstFill;
    if (!m_file.open(path, mode)) return false;
    m_buf.resize(kBufferSize);
    return true;
}

// Pending writes are flushed before the platform close, and the result is false if either step
// fails. A file that is already closed counts as success.
bool BufferedFile::close() {
    if (!m_file.isOpen()) return true;
    const bool flushed = flush();
    const bool closed = m_file.close();
    m_bufLen = 0;
    m_writing = false;
    return flushed && closed;
}

// fsync runs only after a successful flush, so buffered bytes reach the file first.
bool BufferedFile::syncToDisk() {
    if (!flush()) return false;
    return m_file.isOpen() && ::fsync(m_file.fd()) == 0;
}

// Called only when m_pos lies outside the cached range; it reloads the buffer starting exactly at
// m_pos.
bool BufferedFile::fill() {
    // Sequential reading earns bigger refills; a jump starts small again, so a header walk
    // that hops over member data does not read the data it skips.
    const bool sequential = m_pos == m_bufStart + m_bufLen && m_bufLen != 0;
    // After a jump, 4096 bytes are read. Each refill that continues where the last one ended
    // doubles that amount, giving 8192, 16384 and 32768, capped at the 65536-byte buffer.
    m_nextFill = sequential ? std::min(m_nextFill * 2, m_buf.size()) : kFirstFill;
    m_bufStart = m_pos;
    m_bufLen = 0;
    // Any seek or read failure sets m_failed. It stays set until the next open, and while it is
    // set read and write refuse to run.
    if (!m_file.seek(m_pos)) {
        m_failed = true;
        return false;
    }
    const std::int64_t n = m_file.read(std::span(m_buf.data(), m_nextFill));
    if (n < 0) {
        m_failed = true;
        return false;
    }
    m_bufLen = static_cast<std::size_t>(n);
    // True only when bytes arrived; zero bytes means end of file and leaves an empty buffer.
    return n > 0;
}

// Copies from the cache while m_pos is inside it and refills otherwise. It returns fewer bytes
// than asked only at end of file or after a failure.
std::size_t BufferedFile::read(std::span<std::uint8_t> out) {
    if (!m_file.isOpen() || m_failed) return 0;
    // The buffer may hold unwritten bytes. They are written out first, so the read finds them in
    // the file and the buffer can become a read cache.
    if (m_writing && !flush()) return 0;
    std::size_t given = 0;
    while (given < out.size()) {
        if (m_pos >= m_bufStart && m_pos < m_bufStart + m_bufLen) {
            const std::size_t at = static_cast<std::size_t>(m_pos - m_bufStart);
            const std::size_t n = std::min(out.size() - given, m_bufLen - at);
            std::memcpy(out.data() + given, m_buf.data() + at, n);
            given += n;
            m_pos += n;
            continue;
        }
        const std::size_t want = out.size() - given;
        if (want >= m_buf.size()) {
            // A large read goes straight to the caller's memory.
            if (!m_file.seek(m_pos)) {
                m_failed = true;
                break;
            }
            const std::int64_t n = m_file.read(out.subspan(given));
            if (n < 0) {
                m_failed = true;
                break;
            }
            if (n == 0) break;
            given += static_cast<std::size_t>(n);
            m_pos += static_cast<std::uint64_t>(n);
            continue;
        }
        if (!fill()) break;
    }
    return given;
}

std::size_t BufferedFile::readFully(std::span<std::uint8_t> out) { return read(out); }

// Writing reuses the single buffer, so switching from reading throws away the read cache and
// starts a pending run at m_pos.
bool BufferedFile::write(std::span<const std::uint8_t> data) {
    if (!m_file.isOpen() || m_failed) return false;
    if (data.empty()) return true;
    if (!m_writing) {
        m_writing = true;
        m_bufStart = m_pos;
        m_bufLen = 0;
    } else if (m_pos != m_bufStart + m_bufLen) {
        if (!flush()) return false;
        m_writing = true;
        m_bufStart = m_pos;
    }
    // When the data does not fit in the free space, the pending bytes go first to keep file order.
    // Data at least a buffer long is then written directly; shorter data starts a fresh buffered
    // run.
    if (data.size() >= m_buf.size() - m_bufLen) {
        if (!flush()) return false;
        if (data.size() >= m_buf.size()) {
            if (!m_file.seek(m_pos) || !m_file.writeAll(data)) {
                m_failed = true;
                return false;
            }
            m_pos += data.size();
            return true;
        }
        m_writing = true;
        m_bufStart = m_pos;
    }
    std::memcpy(m_buf.data() + m_bufLen, data.data(), data.size());
    m_bufLen += data.size();
    m_pos += data.size();
    return true;
}

// The pending bytes leave the buffer even when the write fails; the failure then shows through
// m_failed.
bool BufferedFile::flush() {
    if (!m_writing) return !m_failed;
    m_writing = false;
    const std::size_t pending = m_bufLen;
    m_bufLen = 0;
    if (pending == 0) return !m_failed;
    if (!m_file.seek(m_bufStart) || !m_file.writeAll(std::span(m_buf.data(), pending))) {
        m_failed = true;
        return false;
    }
    return true;
}

// A seek to the end of the pending bytes keeps them buffered so writing can continue there, while
// any other target flushes first. The read cache is kept, and read decides whether the new
// position falls inside it.
bool BufferedFile::seek(std::uint64_t position) {
    if (!m_file.isOpen()) return false;
    if (m_writing && position != m_bufStart + m_bufLen && !flush()) return false;
    m_pos = position;
    return true;
}

// Flushes first, so the reported size includes bytes that were still buffered.
std::optional<std::uint64_t> BufferedFile::size() {
    if (!m_file.isOpen()) return std::nullopt;
    if (!flush()) return std::nullopt;
    return m_file.size();
}

// ---- progress --------------------------------------------------------------------------

void ProgressState::report(bool force, std::int64_t total, std::int64_t done) {
    // ProgressStep updates percent and says whether a notification is due. target is optional, so
    // without one only percent changes.
    if (ProgressStep(force, step, percent, total, done) && target) target(percent);
}

// ---- RunIO -------------------------------------------------------------------------------

bool RunIO::OpenArchiveFile(const std::string& path) {
    // refresh runs whether or not the open succeeded; the result returned is the open's own.
    const bool opened = m_archive.open(path, platform::File::Mode::Read);
    m_archiveBytes.refresh();
    return opened;
}

bool RunIO::CloseArchiveFile() { return m_archive.close(); }

bool RunIO::OpenOutputFile(const std::string& base, std::span<const std::string> folders,
                           const std::string& leaf) {
    // An output still open from the previous member is closed with its written bytes kept, not
    // removed.
    abandonOutputFile();
    m_stoppedByCancel = false;
    // Discard mode creates nothing: the output counts as open with status Ok, and later writes are
    // accepted and dropped.
    if (outputMode == OutputMode::Discard) {
        m_lastOpenStatus = platform::OutputStatus::Ok;
        m_outputOpen = true;
        return true;
    }
    m_lastOpenStatus = m_output.create(m_outputRun, base, folders, leaf);
    m_outputOpen = m_lastOpenStatus == platform::OutputStatus::Ok;
    m_outBuf.clear();
    m_outBuf.reserve(kBufferSize);
    return m_outputOpen;
}

bool RunIO::flushOutput() {
    if (m_outBuf.empty()) return true;
    const bool ok = m_output.writeAll(m_outBuf);
    m_outBuf.clear();
    return ok;
}

// With 60000 bytes buffered, 10000 more bytes flush the 60000 and are then buffered themselves.
// 70000 more bytes flush the 60000 and go straight to the file.
bool RunIO::WriteOutput(std::span<const std::uint8_t> data) {
    if (!m_outputOpen) return false;
    if (outputMode == OutputMode::Discard) return true;
    if (m_outBuf.size() + data.size() > kBufferSize) {
        if (!flushOutput()) return false;
        if (data.size() >= kBufferSize) return m_output.writeAll(data);
    }
    m_outBuf.insert(m_outBuf.end(), data.begin(), data.end());
    return true;
}

bool RunIO::CloseOutputFile(std::optional<std::uint32_t> dosStamp,
                            std::optional<std::uint32_t> attributes,
                            std::optional<std::uint32_t> unixPermissions) {
    // Returns true when nothing is open, so a second close is harmless.
    if (!m_outputOpen) return true;
    m_outputOpen = false;
    if (outputMode == OutputMode::Discard) return true;
    const bool flushed = flushOutput();
    // Stamping and attributes are best effort: a file system without them still gets the data.
    if (dosStamp) m_output.setDosStamp(*dosStamp);
    // Unix permissions, when given, take the place of the DOS attributes; only one of the two is
    // applied. Neither call affects the result, which depends only on the flush and the close.
    if (unixPermissions)
        m_output.setUnixPermissions(*unixPermissions);
    else if (attributes)
        m_output.setDosAttributes(*attributes);
    const bool closed = m_output.close();
    return flushed && closed;
}

// Drops the buffered bytes and, in Disk mode, removes the partial file.
void RunIO::discardOutputFile() {
    if (!m_outputOpen) return;
    m_outputOpen = false;
    m_outBuf.clear();
    if (outputMode == OutputMode::Disk) m_output.closeAndRemove();
}

// Unlike discardOutputFile, keeps what was written: in Disk mode the buffered bytes are flushed
// and the file is closed, with errors ignored.
void RunIO::abandonOutputFile() {
    if (!m_outputOpen) return;
    m_outputOpen = false;
    if (outputMode == OutputMode::Disk) {
        flushOutput();
        m_output.close();
    }
    m_outBuf.clear();
}

// Closes m_outputRun, the run object each create call received, after finishing the current
// member's output.
void RunIO::endOutputRun() {
    abandonOutputFile();
    m_outputRun.close();
}

void RunIO::CopyStored(std::int64_t count, CrcKind kind) {
    // One buffer for the run: archives of many small members would otherwise spend their
    // time allocating and clearing it.
    std::vector<std::uint8_t>& buffer = m_copyBuf;
    buffer.resize(kCopyBlock);
    std::int64_t remaining = count;
    while (remaining > 0) {
        // Cancel is checked before each block. It stops the copy without an exception and leaves
        // m_stoppedByCancel set for the caller; the next OpenOutputFile clears it.
        if (cancelRequested && cancelRequested()) {
            m_stoppedByCancel = true;
            break;
        }
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kCopyBlock)));
        const std::size_t got = m_archive.read(std::span(buffer.data(), want));
        if (got == 0) {
            // A failed read is an error, while a plain end of file is not.
            if (m_archive.failed()) throw E_RAISE(msg::ReadError);
            break;  // a stored member cut short: its CRC check reports it
        }
        const std::span<const std::uint8_t> bytes(buffer.data(), got);
        if (!WriteOutput(bytes)) throw E_RAISE(msg::WriteError);
        updateCrc(kind, bytes);
        remaining -= static_cast<std::int64_t>(got);
        // Forced, so every change of percent is reported; a count of 0 or less never enters the
        // loop.
        progress.report(true, count, count - remaining);
    }
}

// CRC-32 starts from all ones and is complemented when compared, while CRC-16 starts from zero and
// is compared as it is.
void RunIO::resetCrc() {
    crc32 = 0xFFFFFFFFu;
    crc16 = 0;
}

void RunIO::updateCrc(CrcKind kind, std::span<const std::uint8_t> data) {
    switch (kind) {
    case CrcKind::Crc32: crc32 = crc32Update(crc32, data); break;
    case CrcKind::Crc16: crc16 = crc16Update(crc16, data); break;
    case CrcKind::None: break;
    }
}

bool RunIO::crcMatches(CrcKind kind, std::uint32_t stored) const {
    switch (kind) {
    case CrcKind::Crc32: return ~crc32 == stored;
    // Only the low 16 bits of the stored value take part.
    case CrcKind::Crc16: return crc16 == (stored & 0xFFFFu);
    case CrcKind::None: return true;
    }
    return true;
}

// Loads the running value so that crcMatches(kind, stored) holds afterwards, e.g. crc32 becomes
// ~stored, whose complement is stored again.
void RunIO::setCrcTo(CrcKind kind, std::uint32_t stored) {
    switch (kind) {
    case CrcKind::Crc32: crc32 = ~stored; break;
    case CrcKind::Crc16: crc16 = static_cast<std::uint16_t>(stored); break;
    case CrcKind::None: break;
    }
}

bool RunIO::OutputSink::write(std::span<const std::uint8_t> data) {
    // The CRC is updated only for bytes the output accepted.
    if (!m_io.WriteOutput(data)) return false;
    m_io.updateCrc(kind, data);
    return true;
}

// There is one sink per RunIO, and each call retargets that same object. A reference from an
// earlier call therefore also sees the new kind.
ByteSink& RunIO::memberOutput(CrcKind kind) {
    m_sink.kind = kind;
    return m_sink;
}

std::size_t RunIO::InputSource::read(std::span<std::uint8_t> out) {
    // Never reads past the member. With total 10, done 8 and 100 bytes requested, at most 2 bytes
    // come back, and after that only 0.
    const std::int64_t left = total - done;
    if (left <= 0 || out.empty()) return 0;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(out.size())));
    const std::size_t got = m_io.m_archive.read(out.first(want));
    done += static_cast<std::int64_t>(got);
    if (got != 0) m_io.progress.report(force, total, done);
    return got;
}

ByteSource& RunIO::memberInput(std::int64_t packedSize, bool forceProgress) {
    // A negative packed size is clamped to 0, so the source yields nothing. The single source is
    // reset for each member, as the sink is.
    m_source.total = std::max<std::int64_t>(packedSize, 0);
    m_source.done = 0;
    m_source.force = forceProgress;
    return m_source;
}

} // namespace varno
