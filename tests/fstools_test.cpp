/*
 * Checks reading a file into base64 text and writing decoded base64 text to a file, against real
 * files in temporary folders. Failures come in two forms, and the tests fix which one applies: a
 * false result or a filesystem_error. Reads start with a known text in `out`, so that a failed
 * call which changed it is noticed. Cases that depend on permissions or process limits run in a
 * child process, which hands back a short text for the parent to compare.
 */
#include "core/fstools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "logging/logger.h"
#include "plugin/request_setup.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/unprivileged.h"

namespace Vetra::Test {
namespace {

namespace fs = boost::filesystem;
using Core::base64::encode;
using Core::fstools::readFileAsBase64;
using Core::fstools::saveFileFromBase64;

// Seeded with the size, so a given size yields the same bytes in each run and a failure can be
// repeated. The distribution uses int because the standard does not allow char there.
std::string randomBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

constexpr char kFilled[] = "left as it was";

TEST(ReadFileAsBase64, EqualsEncodeOfTheContentAcrossBlockBoundaries) {
  TempDir dir;
  // The sizes lie around multiples of 4096 and leave different remainders by 3. Base64 turns three
  // bytes into four characters, and 4096 leaves remainder 1, so encoding each block by itself
  // would put padding in the middle of the text.
  for (size_t size : {0, 1, 2, 4095, 4096, 4097, 8192, 12289, 100000}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const auto file = dir.path() / ("file" + std::to_string(size));
    const std::string bytes = randomBytes(size);
    writeFile(file, bytes);
    std::string out = kFilled;
    EXPECT_TRUE(readFileAsBase64(file, out));
    EXPECT_EQ(out, encode(bytes));
  }
}

TEST(ReadFileAsBase64, MissingFileLeavesOutUntouched) {
  TempDir dir;
  writeFile(dir.path() / "file", "x");
  // The second path goes through a regular file, for which the system reports another error than
  // for a plain missing name. Both count as missing.
  for (const fs::path& missing : {dir.path() / "missing.png", dir.path() / "file" / "below.png"}) {
    SCOPED_TRACE(missing.string());
    std::string out = kFilled;
    EXPECT_FALSE(readFileAsBase64(missing, out));
    EXPECT_EQ(out, kFilled);
  }
}

// The error line names the path between double quotes, with "&" before
// every double quote or "&" in it.
TEST(ReadFileAsBase64, MissingFileIsLoggedWithThePathQuoted) {
  // The home folder must be switched before the logger starts, as the log is read from below it.
  ScopedHome home;
  DocumentTemplate::initLogger();
  const auto missing = home.path() / "a \"quoted\" & name.png";
  std::string out;
  readFileAsBase64(missing, out);
  // This is the form in which Boost writes a path to a stream.
  const std::string quoted = "\"" + home.path().string() + "/a &\"quoted&\" && name.png\"";
  const std::string log = readFile(logFile(home.path()));
  EXPECT_NE(log.find("File not found: " + quoted), std::string::npos) << log;
}

TEST(ReadFileAsBase64, FolderRaisesTheFileSystemError) {
  TempDir dir;
  std::string out = kFilled;
  // A folder exists but has no content to read, so it raises an error instead of returning false.
  EXPECT_THROW(readFileAsBase64(dir.path(), out), fs::filesystem_error);
  EXPECT_EQ(out, kFilled);
}

TEST(ReadFileAsBase64, UnreadableFileLeavesOutUntouched) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const auto file = unprivileged.scratch() / "secret.png";
  writeFile(file, "content");
  fs::permissions(file, fs::no_perms);
  EXPECT_EQ(unprivileged.inChild([&] {
    std::string out = kFilled;
    // One text carries both the result and `out` to the parent. The concatenation takes `out` by
    // reference, so it shows the content after the call.
    return (readFileAsBase64(file, out) ? "read: " : "not read: ") + out;
  }),
            std::string("not read: ") + kFilled);
}

TEST(ReadFileAsBase64, StatusErrorReachesTheCaller) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const auto locked = unprivileged.scratch() / "locked";
  writeFile(locked / "file.png", "content");
  // Without search permission on the folder even the file's status cannot be had, so whether it
  // exists stays unknown. That throws, while a file that is known to exist but cannot be opened
  // gives false.
  fs::permissions(locked, fs::no_perms);
  EXPECT_EQ(unprivileged.inChild([&] {
    std::string out = kFilled;
    try {
      readFileAsBase64(locked / "file.png", out);
    } catch (const fs::filesystem_error&) {
      return "filesystem_error: " + out;
    }
    return "no error: " + out;
  }),
            std::string("filesystem_error: ") + kFilled);
}

TEST(SaveFileFromBase64, CreatesTheMissingFolderChain) {
  TempDir dir;
  const auto file = dir.path() / "a" / "b" / "c" / "picture.png";
  const std::string bytes = randomBytes(5000);
  EXPECT_TRUE(saveFileFromBase64(file, encode(bytes)));
  EXPECT_EQ(readFile(file), bytes);
}

TEST(SaveFileFromBase64, ReplacesALongerFile) {
  TempDir dir;
  const auto file = dir.path() / "picture.png";
  // Far longer than the new content, so any old bytes left behind would show.
  writeFile(file, std::string(10000, 'x'));
  EXPECT_TRUE(saveFileFromBase64(file, encode("short")));
  EXPECT_EQ(readFile(file), "short");
}

TEST(SaveFileFromBase64, WritesTheBytesBeforeInvalidText) {
  TempDir dir;
  const auto file = dir.path() / "picture.png";
  // "QUJD" decodes to "ABC"; the newline ends the decoding, so "REVG" adds nothing. The empty text
  // after it must leave an empty file and not the earlier "ABC".
  saveFileFromBase64(file, "QUJD\nREVG");
  EXPECT_EQ(readFile(file), "ABC");
  saveFileFromBase64(file, "");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(readFile(file), "");
}

TEST(SaveFileFromBase64, BareFileNameGoesIntoTheCurrentFolder) {
  TempDir dir;
  // A bare name has an empty parent path, for which no folder may be created. The current folder
  // belongs to the whole process, so it is restored before the checks and before the temporary
  // folder goes.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  const bool written = saveFileFromBase64("picture.png", encode("bytes"));
  fs::current_path(saved);
  EXPECT_TRUE(written);
  EXPECT_EQ(readFile(dir.path() / "picture.png"), "bytes");
}

TEST(SaveFileFromBase64, ParentThatIsAFileIsReportedAndNothingWritten) {
  TempDir dir;
  const auto parent = dir.path() / "file";
  writeFile(parent, "keep");
  // The parent exists, so no folder needs creating and the failure is a false result. One level
  // deeper, in the next test, creating "sub" fails and throws.
  EXPECT_FALSE(saveFileFromBase64(parent / "picture.png", encode("bytes")));
  EXPECT_EQ(readFile(parent), "keep");
}

TEST(SaveFileFromBase64, FolderThatCannotBeCreatedRaisesTheFileSystemError) {
  TempDir dir;
  writeFile(dir.path() / "file", "keep");
  EXPECT_THROW(saveFileFromBase64(dir.path() / "file" / "sub" / "picture.png", encode("x")),
               fs::filesystem_error);
  EXPECT_EQ(readFile(dir.path() / "file"), "keep");
}

// A write that fails midway (here at a file size limit) is reported and
// leaves the file that was there whole, with no temporary file beside it.
TEST(SaveFileFromBase64, AWriteThatFailsMidwayKeepsTheOldFile) {
  TempDir dir;
  const auto file = dir.path() / "picture.png";
  const std::string before = randomBytes(8192);
  writeFile(file, before);
  // The old file is written before the limit applies, which holds for the child only. The new 8000
  // bytes cross 4096 midway, and their size differs from the old 8192, so their seed and content
  // differ too.
  const ProcessResult child = runInChild([&] {
    limitFileSize(4096);
    return saveFileFromBase64(file, encode(randomBytes(8000))) ? "saved" : "not saved";
  });
  EXPECT_EQ(child.out, "not saved");
  EXPECT_EQ(readFile(file), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"picture.png"});
}

TEST(SaveFileFromBase64, UnwritableFileIsReportedAndLeftAlone) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const auto file = unprivileged.scratch() / "picture.png";
  writeFile(file, "old");
  // Renaming a new file over this one would need rights on the folder alone, so the file's own
  // read-only mode has to be respected separately.
  fs::permissions(file, fs::owner_read);
  EXPECT_EQ(unprivileged.inChild(
                [&] { return saveFileFromBase64(file, encode("new")) ? "saved" : "not saved"; }),
            "not saved");
  EXPECT_EQ(readFile(file), "old");
}

}  // namespace
}  // namespace Vetra::Test
