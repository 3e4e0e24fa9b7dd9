#pragma once
// TUnCAB: the extractor of cabinet files and cabinet sets.
//
// A cabinet keeps its files' data in folders: one compressed stream each, cut into data
// blocks of at most 32 KiB of output, and the files are ranges of that stream. So the run
// goes folder by folder instead of member by member: each folder is decoded once, in order,
// block by block, and every block's output is handed to the files whose ranges it covers
// (one output file open at a time, the files of a folder being contiguous). A folder is
// never held in memory whole: a block's output and the decoder's window are all there is.
//
// Each file still goes through the template's steps (output name, FileSpec, OnFileExists,
// OnBegin, the path guard, stamp, attributes, OnEnd); only the data's order is the folder's.
//
// Folders: stored, MSZIP (each block a deflate stream behind "CK" whose back-references
// reach into the previous block's output) and LZX (one LZX stream across the folder's
// blocks). Quantum and unknown types are reported once per folder and their files fail
// without output; the folders after them are decoded as usual, since every folder names its
// own first data block.
//
// Sets: a folder may go on in the next cabinet (found through the next-cabinet name in the
// current cabinet's folder, or asked for through OnNextVolume); a data block split at the
// cabinet boundary is joined before decoding, and a file split at it is written to one
// output. A missing next cabinet fails the files still waiting for data and ends the run.
//
// Damage: a data block whose checksum (when not 0) does not match fails the files it holds
// data of; a block that does not decode, or a cabinet cut short, fails every file of its
// folder still to come. Nothing is written outside ExtractDir or through a link.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/formats/cab.hpp"
#include "archive/framework/component.hpp"
#include "codecs/inflate.hpp"
#include "codecs/lzx.hpp"

namespace varno {

class TUnCAB : public TUnBase {
public:
    TUnCAB();

    void ExtractArchive() override;

protected:
    bool servesKind(TArcType kind) const override { return kind == atCAB; }
    CrcKind memberCrcKind() const override { return CrcKind::None; }

private:
    // One file of the folder being decoded.
    struct Slot {
        cab::File file;
        bool matched = false;   // FileSpec selects it
        bool started = false;   // offered (and, when accepted, its output opened)
        bool writing = false;   // its output is open
        bool damaged = false;   // some of its bytes came from a damaged block
    };
    // A folder as one stream, possibly spread over several cabinets.
    struct Stream {
        bool active = false;
        int type = 0;
        bool decodable = false;
        bool broken = false;             // decoding failed: the rest of it is lost
        std::uint64_t produced = 0;      // output so far
        std::vector<Slot> files;         // by offset; [next, end) are still to finish
        std::size_t next = 0;
        std::vector<std::uint8_t> split; // first part of a block split across cabinets
        bool splitChecksumOk = true;
    };

    void openCabinet(const std::string& path, std::int64_t base, bool first);
    bool openNextCabinet();
    void runCabinet(bool continuesStream);
    void startStream(int type, std::vector<Slot> files);
    void addFiles(std::vector<Slot> files);
    void decodeFolderPart(const cab::Folder& folder, bool streamGoesOn);
    bool decodeBlock(std::span<const std::uint8_t> data, std::uint16_t unpackedSize);
    void deliver(std::span<const std::uint8_t> bytes, bool damaged);
    void finishStream();
    void failRemaining();

    // The template's steps for one file.
    MemberHeader memberHeader(const cab::File& file) const;
    bool beginFile(Slot& slot);
    void endFile(Slot& slot, bool pass);
    void failFile(Slot& slot);
    void noteSelected(const Slot& slot);

    std::string m_path;                 // the current cabinet
    std::int64_t m_base = 0;            // its offset in its file
    cab::CabinetHeader m_header;
    std::vector<cab::Folder> m_folders;
    std::vector<cab::File> m_files;
    std::uint16_t m_setId = 0;
    std::set<std::string> m_walked;
    bool m_wildcards = true;
    bool m_stop = false;                // the selection is complete

    Stream m_stream;
    InflateState m_inflate;               // its window carries an MSZIP folder's history
    std::optional<LzxDecoder> m_lzx;      // kept from folder to folder of the same window size
    std::vector<std::uint8_t> m_packed;   // one data block as read
    std::vector<std::uint8_t> m_blockHead; // its header and reserve
    std::vector<std::uint8_t> m_block;    // one data block's output
};

} // namespace varno
