// vetra-host list --snapshot FILE and --since FILE, as a curator runs them
// night after night on a folder: the changes between two runs, exactly, names
// that are not UTF-8 included; the snapshot file written whole or not at
// all; and snapshot files that cannot serve refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base64.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

const fs::path kPicture =
    fs::path(VETRA_SOURCE_DIR) / "examples/templates/Reports/Annual Report.png";

class HostSnapshot : public ::testing::Test {
 protected:
  ProcessResult list(std::vector<std::string> args) {
    args.insert(args.begin(), {VETRA_HOST_PATH, "list", "--no-store", folder_.string()});
    return runProcess(args, {}, "");
  }

  // A file of `size` bytes modified at `time` (whole seconds, so that the
  // report's times are known).
  void put(const fs::path& below, size_t size, std::time_t time) {
    writeFile(folder_ / below, std::string(size, 'x'));
    fs::last_write_time(folder_ / below, time);
  }
  void putPicture(const fs::path& below, std::time_t time) {
    writeFile(folder_ / below, readFile(kPicture));
    fs::last_write_time(folder_ / below, time);
  }

  // The names in the scratch folder, sorted: the templates folder, the
  // snapshot and whatever a write left beside it.
  std::vector<std::string> namesInWork() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The report of --since without its first two lines (the folder, and the
  // snapshot's time).
  static std::string changes(const std::string& out) {
    const size_t second = out.find('\n', out.find('\n') + 1);
    return second == std::string::npos ? out : out.substr(second + 1);
  }

  ScopedHome home_;
  TempDir work_;
  const fs::path folder_ = work_.path() / "templates";
  const fs::path snapshot_ = work_.path() / "state.json";
};

constexpr std::time_t kMonday = 1798416000;  // 2026-12-28T00:00:00Z

TEST_F(HostSnapshot, ReportsWhatChangedSinceTheSnapshot) {
  put("Letter.docx", 10, kMonday);
  put("Letters/Offer.dotx", 10, kMonday);
  putPicture("Letters/Offer.png", kMonday);
  put("Budget.xltx", 10, kMonday);
  putPicture("Budget.png", kMonday);
  put("Slides/Pitch.potx", 10, kMonday);
  putPicture("Slides/Pitch.png", kMonday);
  put("Old.pptx", 10, kMonday);
  // Two names that differ only in a byte that is not UTF-8: shown alike, kept apart.
  put("Caf\xe9.docx", 10, kMonday);
  put("Caf\xea.docx", 10, kMonday);
  ProcessResult r = list({"--snapshot", snapshot_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Letter  (Letter.docx)"), std::string::npos) << r.out;  // the tree as ever
  EXPECT_EQ(namesInWork(), (std::vector<std::string>{"state.json", "templates"}))
      << "nothing but the snapshot beside it";

  r = list({"--since", snapshot_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(changes(r.out), "\nNo changes.\n");

  put("Letter.docx", 12, kMonday + 60);                                 // changed
  fs::last_write_time(folder_ / "Letters/Offer.dotx", kMonday + 3600);  // touched only
  fs::remove(folder_ / "Budget.png");                                   // preview lost
  putPicture("Letter.png", kMonday);                                    // preview added
  putPicture("Slides/Pitch.png", kMonday + 60);                         // preview remade
  fs::remove(folder_ / "Old.pptx");
  fs::remove(folder_ / "Caf\xea.docx");
  put("New/Memo.dotx", 1, kMonday);
  putPicture("New/Memo.png", kMonday);
  put("Na\xefve.docx", 1, kMonday);
  r = list({"--since", snapshot_.string(), "--snapshot", snapshot_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Templates folder: " + folder_.string());
  EXPECT_EQ(r.out.find("Changes since " + snapshot_.string() + ", taken 20"), r.out.find('\n') + 1)
      << r.out;
  EXPECT_EQ(changes(r.out),
            "\n"
            "Templates added (2):\n"
            "  Na\\xEFve.docx\n"
            "  New/Memo.dotx: with a preview\n"
            "\n"
            "Templates removed (2):\n"
            "  Caf\\xEA.docx\n"
            "  Old.pptx\n"
            "\n"
            "Templates changed (2):\n"
            "  Letter.docx: 10 -> 12 bytes, modified 2026-12-28T00:00:00.000000000Z -> "
            "2026-12-28T00:01:00.000000000Z\n"
            "  Letters/Offer.dotx: modified 2026-12-28T00:00:00.000000000Z -> "
            "2026-12-28T01:00:00.000000000Z\n"
            "\n"
            "Previews added (1):\n"
            "  Letter.docx\n"
            "\n"
            "Previews lost (1):\n"
            "  Budget.xltx\n"
            "\n"
            "Previews changed (1):\n"
            "  Slides/Pitch.potx: modified 2026-12-28T00:00:00.000000000Z -> "
            "2026-12-28T00:01:00.000000000Z\n"
            "\n"
            "2 added, 2 removed, 2 changed, 1 preview added, 1 preview lost, 1 preview changed.\n");

  // The snapshot moved on with the same run, and keeps the names' bytes.
  r = list({"--since", snapshot_.string()});
  EXPECT_EQ(changes(r.out), "\nNo changes.\n");
  const json state = json::parse(readFile(snapshot_));
  EXPECT_EQ(state["format"], "vetra-host list snapshot");
  EXPECT_EQ(state["version"], 1);
  std::vector<std::string> paths;
  for (const json& item : state["templates"]) {
    paths.push_back(Core::base64::decode(item["path_base64"].get<std::string>()));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"Budget.xltx", "Caf\xe9.docx", "Letter.docx",
                                             "Letters/Offer.dotx", "Na\xefve.docx", "New/Memo.dotx",
                                             "Slides/Pitch.potx"}));
}

// A new snapshot is a new file renamed over the old one, never the old one
// written over: a second name of the old file keeps the old content.
TEST_F(HostSnapshot, ANewSnapshotReplacesTheOldFileWhole) {
  put("Letter.docx", 1, kMonday);
  ASSERT_EQ(list({"--snapshot", snapshot_.string()}).exitCode, 0);
  const std::string before = readFile(snapshot_);
  const fs::path link = work_.path() / "old.json";
  fs::create_hard_link(snapshot_, link);
  put("Offer.dotx", 1, kMonday);
  const ProcessResult r = list({"--snapshot", snapshot_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(link), before);
  EXPECT_NE(readFile(snapshot_), before);
  EXPECT_EQ(namesInWork(), (std::vector<std::string>{"old.json", "state.json", "templates"}));
}

TEST_F(HostSnapshot, AFailedWriteLeavesNothingBehind) {
  put("Letter.docx", 1, kMonday);
  // A folder where the snapshot should go: the rename cannot replace it.
  writeFile(snapshot_ / "inside", "x");
  const ProcessResult r = list({"--snapshot", snapshot_.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("vetra-host: list: cannot write " + snapshot_.string() + ": "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(namesInWork(), (std::vector<std::string>{"state.json", "templates"}));
  EXPECT_EQ(readFile(snapshot_ / "inside"), "x");
}

// A write that fails midway (here at a file size limit) leaves the old
// snapshot as it was and no part of the new one beside it.
TEST_F(HostSnapshot, AWriteThatFailsMidwayKeepsTheOldSnapshot) {
  for (int i = 0; i < 40; ++i) put("Letter " + std::to_string(i) + ".docx", 1, kMonday);
  ASSERT_EQ(list({"--snapshot", snapshot_.string()}).exitCode, 0);
  const std::string before = readFile(snapshot_);
  put("Offer.dotx", 1, kMonday);
  const ProcessResult child = runInChild([&] {
    limitFileSize(before.size() / 2);
    const ProcessResult r = list({"--snapshot", snapshot_.string()});
    return std::to_string(r.exitCode) + " " + r.err;
  });
  EXPECT_EQ(child.out,
            "1 vetra-host: list: cannot write " + snapshot_.string() + ": File too large\n");
  EXPECT_EQ(readFile(snapshot_), before);
  EXPECT_EQ(namesInWork(), (std::vector<std::string>{"state.json", "templates"}));
}

TEST_F(HostSnapshot, RefusesSnapshotsThatCannotServe) {
  put("Letter.docx", 1, kMonday);
  ASSERT_EQ(list({"--snapshot", snapshot_.string(), "--filter", "documents"}).exitCode, 0);
  const std::string good = readFile(snapshot_);
  const fs::path other = work_.path() / "other.json";
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  static const struct {
    const char* name;
    std::string content;  // of other.json; none: it does not exist
    std::vector<std::string> args;
    const char* err;  // what standard error starts with, after "vetra-host: list: "
  } cases[] = {
      {"missing", "", {"--since", "{other}"}, "cannot read {other}: No such file or directory"},
      {"not JSON", "{\"format\":", {"--since", "{other}"}, "{other} is not a snapshot"},
      {"a check report",
       R"({"folder":"/t","templates":1,"problems":[],"notes":[]})",
       {"--since", "{other}"},
       "{other} is not a snapshot of 'vetra-host list --snapshot' (no \"format\" of its own)"},
      {"a later version",
       replaced("\"version\": 1", "\"version\": 2"),
       {"--since", "{other}"},
       "{other} is a snapshot of version 2, which this vetra-host cannot read (it reads "
       "version 1)"},
      {"a name that is not Base64",
       replaced("\"path_base64\":\"", "\"path_base64\":\"*"),
       {"--since", "{other}"},
       "{other} is not a snapshot of 'vetra-host list --snapshot' (path_base64 is not Base64)"},
      {"another kind",
       good,
       {"--since", "{other}"},
       "{other} holds the listing of the kind Documents; compare it with --filter Documents"},
      {"with --json", good, {"--since", "{other}", "--json"}, "--since goes with neither --json"},
      {"with --images", good, {"--snapshot", "{other}", "--images"}, "--snapshot does not go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(other);
    if (std::string(c.name) != "missing") writeFile(other, c.content);
    std::vector<std::string> args;
    for (std::string arg : c.args) args.push_back(arg == "{other}" ? other.string() : arg);
    const ProcessResult r = list(args);
    EXPECT_EQ(r.exitCode, 2);
    std::string expected = "vetra-host: list: " + std::string(c.err);
    for (size_t at; (at = expected.find("{other}")) != std::string::npos;) {
      expected.replace(at, 7, other.string());
    }
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace Vetra::Test
