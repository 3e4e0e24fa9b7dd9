#pragma once
// The RAR extraction library as TUnRAR drives it: seven calls, opened archive by opened
// archive, with the library's result codes. Underneath it is libarchive's RAR and RAR 5
// reader; this unit is the only engine code that touches libarchive.
//
// What this library does and does not do:
//   - Headers come from our own RAR format unit, walked over the whole volume set when the
//     first header is asked for (so the change-volume callback is registered by then): a
//     member is reported once, with the CRC and sizes of its parts joined. libarchive is only
//     asked for member data, and is moved along the same member sequence (its entries are
//     checked against ours).
//   - Data reaches the caller through the process-data callback only. The library never
//     writes a file: the destination arguments of RARProcessFile are accepted and not used,
//     so the caller writes the output itself (with its own path rules).
//   - libarchive cannot decrypt RAR data and does not decode the RAR 1.5 and 2.0 methods
//     (unpack versions below 29) nor RAR 7's: such members give ERAR_ENCRYPTED or
//     ERAR_UNSUPPORTED_METHOD from RARProcessFile without any data, never wrong data.
//   - Every member's data is checked: its size, the CRC-32 its header stores (the last
//     part's, for a member split across volumes), and libarchive's own checks. A failure is
//     ERAR_BAD_DATA after the data went out; the caller throws its output away.
//   - Volumes: the next volume's name comes from the volume naming of the set. A missing one
//     is asked for through the change-volume callback (mode RAR_VOL_ASK; the callback may
//     put another path into the name and answer 1 to have it tried, a few times at most, or
//     0 to give up). Once given up, the members before it are still reported; the member
//     that needs it and everything after it is ERAR_EOPEN from RARReadHeader.
//   - Solid archives: members are produced in order; a member that is skipped is still
//     decoded by libarchive when a later one is wanted.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace varno::rarlib {

// Result codes.
inline constexpr int ERAR_SUCCESS = 0;
inline constexpr int ERAR_END_ARCHIVE = 10;
inline constexpr int ERAR_NO_MEMORY = 11;
inline constexpr int ERAR_BAD_DATA = 12;
inline constexpr int ERAR_BAD_ARCHIVE = 13;
inline constexpr int ERAR_UNKNOWN_FORMAT = 14;
inline constexpr int ERAR_EOPEN = 15;
inline constexpr int ERAR_ECREATE = 16;
inline constexpr int ERAR_ECLOSE = 17;
inline constexpr int ERAR_EREAD = 18;
inline constexpr int ERAR_EWRITE = 19;
// Ours, for what this library cannot do: the member's data (or, from RAROpenArchive, the
// archive's headers) is encrypted; the member's compression method is not decoded here.
inline constexpr int ERAR_ENCRYPTED = 22;
inline constexpr int ERAR_UNSUPPORTED_METHOD = 23;

// Open modes (both read headers and data here).
inline constexpr unsigned RAR_OM_LIST = 0;
inline constexpr unsigned RAR_OM_EXTRACT = 1;

// RARProcessFile operations.
inline constexpr int RAR_SKIP = 0;
inline constexpr int RAR_TEST = 1;
inline constexpr int RAR_EXTRACT = 2;

// Change-volume callback modes.
inline constexpr int RAR_VOL_ASK = 0;     // the volume named is missing
inline constexpr int RAR_VOL_NOTIFY = 1;  // the volume named is the next one read

// Header flags.
inline constexpr unsigned RHDF_SPLITBEFORE = 0x01;
inline constexpr unsigned RHDF_SPLITAFTER = 0x02;
inline constexpr unsigned RHDF_ENCRYPTED = 0x04;
inline constexpr unsigned RHDF_SOLID = 0x10;
inline constexpr unsigned RHDF_DIRECTORY = 0x20;

// Host systems of the attributes.
inline constexpr unsigned kHostDos = 0;
inline constexpr unsigned kHostWindows = 2;
inline constexpr unsigned kHostUnix = 3;

struct RAROpenArchiveData {
    std::string ArcName;           // a component path ("\" between folders)
    unsigned OpenMode = RAR_OM_EXTRACT;
    unsigned OpenResult = ERAR_SUCCESS;
    // Archive comments are not read: CmtSize and CmtState stay 0.
    char* CmtBuf = nullptr;
    unsigned CmtBufSize = 0;
    unsigned CmtSize = 0;
    unsigned CmtState = 0;
};

struct RARHeaderData {
    std::string ArcName;           // the volume the member's header is in
    std::string FileName;          // UTF-8, separators as stored; never truncated
    unsigned Flags = 0;            // RHDF_*
    std::uint64_t PackSize = 0;    // all parts together
    std::uint64_t UnpSize = 0;
    unsigned HostOS = 0;           // kHostDos, kHostWindows or kHostUnix
    std::uint32_t FileCRC = 0;     // 0 when the header stores none
    std::uint32_t FileTime = 0;    // DOS date and time
    unsigned UnpVer = 0;           // RAR 1.5-4: the unpack version; RAR 5: 50 or 70
    unsigned Method = 0;           // 0x30 stored ... 0x35 best
    std::uint32_t FileAttr = 0;    // DOS attributes, or the Unix mode for kHostUnix
    bool isSymlink = false;        // a Unix symbolic link (its data is the link's target)
};

// Called with each block of a member's data; 1 goes on, anything else stops the member.
using RarProcessDataProc = std::function<int(std::span<const std::uint8_t> block)>;
// Called with a volume's path and a mode; see the volume rules above.
using RarChangeVolProc = std::function<int(std::string& volumeName, int mode)>;

class RarArchive;
using RarHandle = RarArchive*;

// Opens the archive (any self-extracting stub in front is passed over). nullptr when it
// cannot be used; data.OpenResult says why (ERAR_EOPEN, ERAR_UNKNOWN_FORMAT, ERAR_BAD_ARCHIVE,
// ERAR_ENCRYPTED for encrypted headers, ERAR_NO_MEMORY).
RarHandle RAROpenArchive(RAROpenArchiveData& data);
void RARSetProcessDataProc(RarHandle handle, RarProcessDataProc proc);
void RARSetChangeVolProc(RarHandle handle, RarChangeVolProc proc);
// The next member's header: ERAR_SUCCESS, ERAR_END_ARCHIVE at the end, ERAR_BAD_DATA when the
// headers are damaged there, ERAR_EOPEN when the volume it needs is missing. A member whose
// header was read and not processed is skipped first.
int RARReadHeader(RarHandle handle, RARHeaderData& header);
// Kept for the members that follow; no RAR data can be decrypted here, whatever it is.
void RARSetPassword(RarHandle handle, const std::string& password);
// Extracts (RAR_EXTRACT), tests (RAR_TEST) or skips (RAR_SKIP) the member of the last header.
// destPath and destName are not used (see above).
int RARProcessFile(RarHandle handle, int operation, const std::string& destPath, const std::string& destName);
// Closes the archive and frees the handle; ERAR_SUCCESS (or ERAR_ECLOSE).
int RARCloseArchive(RarHandle handle);

} // namespace varno::rarlib
