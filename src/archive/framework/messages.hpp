#pragma once
// Error and notice codes of the archive components, their texts, and the two ways a
// component reports one:
//   ReportError: tells the owner through OnError and carries on;
//   RaiseError:  reports the same way, then throws E_RAISE, which the run catches itself.
// Decoders throw E_RAISE directly (no OnError) for data faults.

#include <stdexcept>
#include <string>
#include <string_view>

namespace varno {

class TZipCommon;

// Codes used by the components; texts come from messageText().
namespace msg {
inline constexpr int FileIsDirectory = 25105;
inline constexpr int BadFileHeader = 25108;
inline constexpr int BadBlock = 25109;
inline constexpr int BadHuffmanCode = 25110;
inline constexpr int InvalidCode = 25111;
inline constexpr int IncorrectBits = 25113;
inline constexpr int WriteError = 25114;
inline constexpr int CloseError = 25115;
inline constexpr int IncompleteCodeSet = 25116;
inline constexpr int CrcFailed = 25118;
inline constexpr int InvalidDecodeTree = 25119;
inline constexpr int FileNotFound = 25132;
inline constexpr int OpenError = 25134;
inline constexpr int ReadError = 25135;
inline constexpr int HeaderCrcError = 25136;
inline constexpr int HeaderIdError = 25137;
inline constexpr int UnsupportedArchiveType = 25139;
inline constexpr int InvalidFileName = 25140;
inline constexpr int BadLengths = 25141;
inline constexpr int InconsistentLocalHeader = 25145;
inline constexpr int MaxVolumes = 25150;
inline constexpr int OutOfMemory = 25153;
inline constexpr int MultiPartGzip = 25162;
inline constexpr int RequiredEventMissing = 25170;
inline constexpr int PasswordProtected = 25190;
inline constexpr int SeekError = 25191;
inline constexpr int AmbiguousShannonFano = 25192;
inline constexpr int StackOverflow = 25196;
inline constexpr int StreamError = 25197;
inline constexpr int UnsupportedMethod = 25200;
inline constexpr int UnknownFileType = 25202;
inline constexpr int VersionError = 25302;
inline constexpr int NextVolumeInSet = 25903;
inline constexpr int CabinetNotInSet = 25904;
inline constexpr int InvalidPassword = 26517;
inline constexpr int PasswordFailed = 26522;
inline constexpr int SkippedFile = 26900;
inline constexpr int NothingToDo = 26999;
} // namespace msg

// The text of a code, exactly as users see it; empty for an unknown code.
std::string_view messageText(int code);

// The exception that ends an archive run. Runs catch it themselves; it never reaches the
// application from Extract, Compress or Activate.
class E_RAISE : public std::runtime_error {
public:
    explicit E_RAISE(int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// Reports code for path (only its file-name part reaches OnError) and returns.
// volumeId is the volume number or name when known, "0" otherwise.
void ReportError(TZipCommon& component, const std::string& path, const std::string& volumeId, int code);

// Reports like ReportError, then throws E_RAISE(code).
[[noreturn]] void RaiseError(TZipCommon& component, const std::string& path, int code,
                             const std::string& volumeId = "0");

} // namespace varno
