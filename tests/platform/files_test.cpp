/*
 * Tests the file layer. Paths inside the program use backslash separators, which it calls
 * component form, while host paths use POSIX slashes. toHostPath and fromHostPath convert between
 * the two, and a backslash inside a host name travels as a NUL byte. The tests build real files in
 * ScopedTempDir folders, which give each name in both forms. They then check the DOS attribute
 * bits derived from host properties, link handling, rename and removal, modification times and DOS
 * stamps, the current and temporary folders, temporary file creation and the File class's open
 * modes and I/O.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/scoped_temp_dir.hpp"
#include "common/scoped_time_zone.hpp"

namespace varno::platform {
namespace {

using test::ScopedTempDir;

void writeText(const std::string& hostPath, const std::string& text) {
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement and
    // the file is complete before the next line runs.
    std::ofstream(hostPath, std::ios::binary) << text;
}

std::string readText(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> bytes(const std::string& s) {
    // The span views the string's own storage, so the string must outlive it.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Restores the working folder that a test changes.
class ScopedCurrentDirectory {
public:
    // Saves the working folder in component form. The destructor hands it back to
    // setCurrentDirectory, even when an ASSERT leaves the test early.
    ScopedCurrentDirectory() : m_saved(currentDirectory()) {}
    ~ScopedCurrentDirectory() { setCurrentDirectory(m_saved); }
    // Copying is deleted so that only one object restores the saved folder.
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::string m_saved;
};

TEST(HostPaths, ConvertSeparatorsOnly) {
    EXPECT_EQ(toHostPath("\\home\\u\\a.zip"), "/home/u/a.zip");
    EXPECT_EQ(toHostPath("rel\\dir\\"), "rel/dir/");
    EXPECT_EQ(toHostPath(""), "");
    EXPECT_EQ(fromHostPath("/home/u/a.zip"), "\\home\\u\\a.zip");
    EXPECT_EQ(fromHostPath("a b/c.d"), "a b\\c.d");
    EXPECT_EQ(fromHostPath(toHostPath("\\x\\y z\\w")), "\\x\\y z\\w");
}

// A backslash is a character of a POSIX name: it survives both ways and is never a separator.
TEST(HostPaths, BackslashesInHostNamesStayCharacters) {
    // The expected string has an explicit length of 20 because it contains NUL bytes; built from a
    // plain char pointer, it would stop at the first NUL.
    EXPECT_EQ(fromHostPath("/tmp/a\\..\\..\\b/c.zip"), std::string("\\tmp\\a\0..\0..\0b\\c.zip", 20));
    for (const char* host : {"/tmp/a\\..\\..\\b/c.zip", "\\", "x\\/\\y", "/"})
        EXPECT_EQ(toHostPath(fromHostPath(host)), host);

    test::ScopedTempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // On the host this is one folder name that contains backslashes. The check below on "a" shows
    // that no parent folder was created and no ".." was followed.
    const std::string folder = tmp.host("a\\..\\..\\b");
    ASSERT_TRUE(createDirectories(fromHostPath(folder)));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(tmp.host("a")));
    const std::string file = folder + "/n\\ame.txt";
    File f;
    ASSERT_TRUE(f.open(fromHostPath(file), File::Mode::CreateWrite));
    f.close();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(fileExists(fromHostPath(file)));
}

// ---- attributes ---------------------------------------------------------------------------

TEST(FileAttributes, MapHostPropertiesToDosBits) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("plain.txt"), "x");
    writeText(dir.host(".hidden"), "x");
    writeText(dir.host("locked.txt"), "x");
    ASSERT_EQ(::chmod(dir.host("locked.txt").c_str(), 0444), 0);
    ASSERT_TRUE(createDirectories(dir.component("sub")));

    // A plain writable file reports only the archive bit; a directory reports the directory bit
    // without it.
    EXPECT_EQ(fileAttributes(dir.component("plain.txt")), kAttrArchive);
    // A name that starts with a dot is reported as hidden.
    EXPECT_EQ(fileAttributes(dir.component(".hidden")), kAttrHidden | kAttrArchive);
    EXPECT_EQ(fileAttributes(dir.component("locked.txt")), kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(fileAttributes(dir.component("sub")), kAttrDirectory);
    // A trailing separator in component form still finds the folder.
    EXPECT_EQ(fileAttributes(dir.component("sub\\")), kAttrDirectory);
    EXPECT_FALSE(fileAttributes(dir.component("missing")).has_value());
}

TEST(FileAttributes, ReadOnlyIsSetAndCleared) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("f"), "x");
    // Starts from 0666 so the test can see which write bits the attribute change clears and sets.
    ASSERT_EQ(::chmod(dir.host("f").c_str(), 0666), 0);

    ASSERT_TRUE(setFileAttributes(dir.component("f"), kAttrReadOnly | kAttrArchive));
    struct stat st{};
    ASSERT_EQ(::stat(dir.host("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);  // no one may write, not only the owner
    EXPECT_EQ(fileAttributes(dir.component("f")), kAttrReadOnly | kAttrArchive);

    ASSERT_TRUE(setFileAttributes(dir.component("f"), kAttrArchive));
    ASSERT_EQ(::stat(dir.host("f").c_str(), &st), 0);
    // Clearing read-only gives 0644: write permission returns for the owner only, not for group
    // and others as before.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileAttributes, AreNeverChangedThroughALink) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("target"), "x");
    ASSERT_EQ(::chmod(dir.host("target").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("target", dir.host("link").c_str()), 0);

    // setFileAttributes refuses a symbolic link instead of changing its target, which keeps mode
    // 0644 below.
    EXPECT_FALSE(setFileAttributes(dir.component("link"), kAttrReadOnly));
    struct stat st{};
    ASSERT_EQ(::stat(dir.host("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(isSymlink(dir.component("link")));
    EXPECT_FALSE(isSymlink(dir.component("target")));
    // fileExists follows the link to its target, unlike setFileAttributes.
    EXPECT_TRUE(fileExists(dir.component("link")));  // followed
}

TEST(FileQueries, DistinguishFilesAndFolders) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("f"), "12345");
    ASSERT_TRUE(createDirectories(dir.component("a\\b\\c")));

    EXPECT_TRUE(fileExists(dir.component("f")));
    EXPECT_FALSE(directoryExists(dir.component("f")));
    EXPECT_TRUE(directoryExists(dir.component("a\\b\\c")));
    EXPECT_FALSE(fileExists(dir.component("a\\b")));
    EXPECT_FALSE(fileExists(dir.component("nothing")));
    EXPECT_FALSE(fileExists(""));
    EXPECT_EQ(fileSize(dir.component("f")), 5u);
    EXPECT_FALSE(fileSize(dir.component("nothing")).has_value());
    // A file in the way of a folder is a failure, not a success.
    EXPECT_FALSE(createDirectories(dir.component("f\\sub")));
}

TEST(FileQueries, RemoveAndRename) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("a"), "one");
    writeText(dir.host("b"), "two");
    ASSERT_TRUE(createDirectories(dir.component("d")));

    EXPECT_TRUE(renameFile(dir.component("a"), dir.component("b")));  // replaces b
    EXPECT_FALSE(fileExists(dir.component("a")));
    EXPECT_EQ(readText(dir.host("b")), "one");
    EXPECT_TRUE(removeFile(dir.component("b")));
    // A second removal of the same name fails, because the file is already gone.
    EXPECT_FALSE(removeFile(dir.component("b")));
    EXPECT_FALSE(removeFile(dir.component("d")));  // folders are not files
    EXPECT_TRUE(directoryExists(dir.component("d")));

    // A rename is made durable by syncing its folder; only folders can be synced.
    EXPECT_TRUE(syncDirectory(dir.component("d")));
    writeText(dir.host("f"), "file");
    EXPECT_FALSE(syncDirectory(dir.component("f")));
    EXPECT_FALSE(syncDirectory(dir.component("nothing")));
}

TEST(FileTimes, ModificationTimeAndDosStamp) {
    test::ScopedTimeZone zone("UTC0");
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("f"), "x");

    ASSERT_TRUE(setFileModifiedUnixTime(dir.component("f"), 1000000000));
    EXPECT_EQ(fileModifiedUnixTime(dir.component("f")), 1000000000);
    // 2001-09-09 01:46:40 UTC
    const std::uint32_t stamp = (21u << 25) | (9u << 21) | (9u << 16) | (1u << 11) | (46u << 5) | 20u;
    EXPECT_EQ(fileDosStamp(dir.component("f")), stamp);

    ASSERT_TRUE(setFileDosStamp(dir.component("f"), 0x00210000u));
    // With the zone set to UTC, the stamp for 1980-01-01 00:00 gives 315532800 Unix seconds.
    EXPECT_EQ(fileModifiedUnixTime(dir.component("f")), 315532800);
    // Stamp 0 has month 0 and day 0, so it cannot be applied.
    EXPECT_FALSE(setFileDosStamp(dir.component("f"), 0));  // invalid stamp
    EXPECT_FALSE(setFileModifiedUnixTime(dir.component("missing"), 0));
}

// ---- current and temporary folders ----------------------------------------------------------

TEST(CurrentDirectory, RoundTripsInComponentForm) {
    ScopedCurrentDirectory restore;
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(createDirectories(dir.component("sub")));

    ASSERT_TRUE(setCurrentDirectory(dir.component("sub")));
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    // currentDirectory must report the host's working folder converted to component form.
    EXPECT_EQ(currentDirectory(), fromHostPath(buffer));
    EXPECT_EQ(currentDirectory().back(), 'b');  // no trailing separator
    EXPECT_FALSE(setCurrentDirectory(dir.component("missing")));

    // The bare backslash is the root folder in component form, and it is the one result that ends
    // in a separator.
    ASSERT_TRUE(setCurrentDirectory("\\"));
    EXPECT_EQ(currentDirectory(), "\\");
}

TEST(TempDirectory, FollowsTmpdir) {
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv below may invalidate the pointer returned by getenv.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/var/tmp/", 1);
    // The trailing slash of TMPDIR is dropped during conversion.
    EXPECT_EQ(tempDirectory(), "\\var\\tmp");
    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR falls back to /tmp, the same as an unset one.
    EXPECT_EQ(tempDirectory(), "\\tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(tempDirectory(), "\\tmp");
    // If TMPDIR was unset before the test, the unsetenv above has already restored that state.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST(MakeTempFile, CreatesUniqueFilesWithThePrefix) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const auto path = makeTempFile("BH", dir.component());
        ASSERT_TRUE(path.has_value());
        // rfind with position 0 checks only for a match at the start, so every path must begin
        // with the folder followed by "\BH".
        EXPECT_EQ(path->rfind(dir.component() + "\\BH", 0), 0u) << *path;
        EXPECT_TRUE(fileExists(*path));
        EXPECT_EQ(fileSize(*path), 0u);
        names.insert(*path);
    }
    // The set removes duplicates, so fifty entries prove fifty distinct paths.
    EXPECT_EQ(names.size(), 50u);
}

TEST(MakeTempFile, RefusesBadPrefixesAndFolders) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    // Prefixes that contain a separator in either form are refused, so a temporary file cannot
    // land outside the given folder.
    EXPECT_FALSE(makeTempFile("..\\x", dir.component()).has_value());
    EXPECT_FALSE(makeTempFile("a/b", dir.component()).has_value());
    EXPECT_FALSE(makeTempFile("BH", dir.component("missing")).has_value());
}

// ---- File -----------------------------------------------------------------------------------

TEST(File, WritesReadsSeeksAndReportsSize) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.component("data.bin");
    {
        File out;
        ASSERT_TRUE(out.open(path, File::Mode::CreateWrite));
        EXPECT_TRUE(out.writeAll(bytes("hello, ")));
        EXPECT_TRUE(out.writeAll(bytes("world")));
        // "hello, " is 7 bytes and "world" is 5, so the position after both writes is 12.
        EXPECT_EQ(out.tell(), 12u);
        EXPECT_TRUE(out.close());
        EXPECT_FALSE(out.isOpen());
    }
    File in;
    ASSERT_TRUE(in.open(path, File::Mode::Read));
    EXPECT_EQ(in.size(), 12u);
    std::array<std::uint8_t, 5> buffer{};
    // Seeking to 7 skips "hello, " and leaves exactly the 5 bytes of "world".
    ASSERT_TRUE(in.seek(7));
    EXPECT_EQ(in.readFully(buffer), 5u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "world");
    // read returns 0 at end of file, while readFully returns how many bytes it got.
    EXPECT_EQ(in.read(buffer), 0);  // end of file
    ASSERT_TRUE(in.seek(10));
    // From offset 10 only "ld" is left, so readFully returns a short count of 2 instead of
    // failing.
    EXPECT_EQ(in.readFully(buffer), 2u);  // short at the end
    EXPECT_FALSE(in.writeAll(bytes("x")));  // opened read-only

    // Moving hands the open descriptor to the new object and leaves the source closed.
    File moved(std::move(in));
    EXPECT_FALSE(in.isOpen());  // NOLINT(bugprone-use-after-move): checking the moved-from state
    EXPECT_TRUE(moved.isOpen());
}

TEST(File, CreateWriteTruncatesAndSetsCloseOnExec) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("f"), "old contents");
    File out;
    ASSERT_TRUE(out.open(dir.component("f"), File::Mode::CreateWrite));
    EXPECT_EQ(out.size(), 0u);
    // FD_CLOEXEC means the descriptor is not passed on to programs started by exec.
    EXPECT_NE(::fcntl(out.fd(), F_GETFD) & FD_CLOEXEC, 0);
    // The file status flags show blocking mode, so later writes block as usual.
    EXPECT_EQ(::fcntl(out.fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(File, CreateWriteNeverFollowsALink) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeText(dir.host("victim"), "keep me");
    ASSERT_EQ(::symlink("victim", dir.host("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.host("dangling").c_str()), 0);

    File out;
    // Opening through a link to an existing file fails and leaves that file's contents alone.
    EXPECT_FALSE(out.open(dir.component("link"), File::Mode::CreateWrite));
    EXPECT_EQ(readText(dir.host("victim")), "keep me");
    EXPECT_FALSE(out.open(dir.component("dangling"), File::Mode::CreateWrite));
    // Opening through a dangling link must not create the file the link names.
    EXPECT_FALSE(fileExists(dir.component("nowhere")));
}

TEST(File, RefusesWhatIsNotAPlainFile) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(createDirectories(dir.component("folder")));
    ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0600), 0);

    File f;
    EXPECT_FALSE(f.open(dir.component("folder"), File::Mode::Read));
    EXPECT_FALSE(f.open(dir.component("folder"), File::Mode::CreateWrite));
    EXPECT_FALSE(f.open(dir.component("folder"), File::Mode::ReadWrite));
    // Without a reader, a blocking open of a FIFO for writing would never return.
    EXPECT_FALSE(f.open(dir.component("fifo"), File::Mode::CreateWrite));
    EXPECT_FALSE(f.open(dir.component("missing"), File::Mode::Read));
    // Read and ReadWrite never create a missing file.
    EXPECT_FALSE(f.open(dir.component("missing"), File::Mode::ReadWrite));
    EXPECT_FALSE(f.open("", File::Mode::CreateWrite));
}

TEST(File, SetsModificationTimeThroughTheDescriptor) {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    File out;
    ASSERT_TRUE(out.open(dir.component("f"), File::Mode::CreateWrite));
    ASSERT_TRUE(out.writeAll(bytes("x")));
    // The time is set through the open descriptor after the last write. The check after close
    // shows that closing did not overwrite it.
    ASSERT_TRUE(out.setModifiedUnixTime(1234567890));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(fileModifiedUnixTime(dir.component("f")), 1234567890);
}

} // namespace
} // namespace varno::platform
