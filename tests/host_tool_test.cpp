// vetra-host as a user runs it: requests as arguments or on standard input,
// answers on standard output, the plug-in's log lines on standard error only
// with --verbose (or a request's error lines when it fails), and an exit
// status and message for every outcome.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"
#include "tests/support/unprivileged.h"
#include "vetra/listing_format.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

constexpr char kVersionRequest[] = R"({"method":"version","args":null})";
constexpr char kVersionAnswer[] = R"({"data":"1.0.0","error":null})";

// Every "{name}" in `text` replaced by the value of `name` in `values`.
std::string substituted(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

class HostTool : public ::testing::Test {
 protected:
  // Runs vetra-host with `args` and `input` on standard input; `pipeTo`, when
  // given, is a shell command that reads its standard output. `env` changes
  // the environment as runProcess() does.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& pipeTo = "",
                    const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> argv = {VETRA_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The shell runs the host as "$0" "$@", its output going into `pipeTo`.
    if (!pipeTo.empty()) {
      argv.insert(argv.begin(), {"/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | " + pipeTo});
    }
    return runProcess(argv, env, input);
  }

  ScopedHome home;
  TempDir work;
};

TEST_F(HostTool, OneRequestArgument) {
  ProcessResult r = run({kVersionRequest});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n");
  // A successful request keeps the plug-in's console lines to itself...
  EXPECT_EQ(r.err, "");
  // ...and --verbose shows them on standard error.
  r = run({"--verbose", kVersionRequest});
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n");
  EXPECT_NE(r.err.find("VetraDocumentTemplate call."), std::string::npos) << r.err;
}

TEST_F(HostTool, SeveralArgumentsAndStandardInput) {
  const std::string missing =
      R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})";
  ProcessResult r = run({kVersionRequest, "{}"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n" + missing + "\n");

  r = run({}, std::string(kVersionRequest) + "\n{}\r\n" + kVersionRequest);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n" + missing + "\n" + kVersionAnswer + "\n");

  r = run({}, std::string(kVersionRequest) + "\n" + kVersionRequest);
  EXPECT_EQ(r.exitCode, 0) << r.err;

  r = run({}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(HostTool, OutputFeedsJq) {
  const ProcessResult r = run({kVersionRequest}, "", "jq -r .data");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1.0.0\n");
}

// Every outcome a person or a script meets: the exit status, and the text
// that standard error starts with (or holds, after "..."), through the real
// host and plug-in. {dir} is a templates folder with one template, {file} a
// regular file, {missing} a path where nothing is, {work} a scratch folder.
TEST_F(HostTool, ExitStatusesAndMessages) {
  const fs::path dir = work.path() / "templates";
  writeFile(dir / "Report.docx", "x");
  writeFile(work.path() / "file.txt", "x");
  writeFile(work.path() / "not-a-plugin.so", "x");
  writeFile(
      work.path() / "real" / "Offer.docx",
      readFile(fs::path(VETRA_SOURCE_DIR) / "examples/templates/Letters/Business/Offer.docx"));
  writeFile(work.path() / "odd" / "Report.docx", "x");
  fs::create_directories(work.path() / "odd" / "Report.png");  // a folder for a picture
  const std::vector<std::pair<std::string, std::string>> values = {
      {"dir", dir.string()},
      {"file", (work.path() / "file.txt").string()},
      {"missing", (work.path() / "no" / "such").string()},
      {"work", work.path().string()},
      {"real", (work.path() / "real").string()},
      {"nothing", "no templates folder is stored; run vetra-host set-path DIR\n"}};
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* err;  // "" for an empty standard error; "...x": holds x; "=x": is x
    const char* out;  // what standard output holds; nullptr: anything
  } cases[] = {
      // Nothing stored yet: every command says so, and nothing else.
      {{"list"}, 1, "=vetra-host: list: {nothing}", ""},
      {{"get-path"}, 1, "=vetra-host: get-path: {nothing}", ""},
      {{"list", "--json"}, 1, "=vetra-host: list: {nothing}", ""},
      {{"gallery", "-o", "{work}/g.html"}, 1, "=vetra-host: gallery: {nothing}", ""},
      {{"check"}, 1, "=vetra-host: check: {nothing}", ""},
      {{"previews"}, 1, "=vetra-host: previews: {nothing}", ""},
      // Raw requests: the answer decides.
      {{kVersionRequest}, 0, "", kVersionAnswer},
      {{R"({"method":"nope","args":null})"},
       1,
       "",  // a warning: kept to the log
       "Unknown input JSON method: nope"},
      {{R"({"method":"get_templates","args":{"imageAsBase64":"true"}})"},
       1,
       "...JSON Exception: [json.exception.type_error.302]",
       "JSON Exception: "},
      {{R"({"method":"set_templates_path","args":{"search_path":"L3Q="}})"},
       0,
       "",
       R"({"data":null,"error":["Nothing for do."]})"},
      {{R"({"method":"set_templates_path","args":{}})"},
       1,
       "...is not exists",
       "Param 'search_path' in 'args' is not exists"},
      {{"not json"}, 2, "vetra-host: unknown command 'not json'\ncommands: set-path, ", ""},
      {{kVersionRequest, "stray"}, 2, "vetra-host: not a request: 'stray'\n", ""},
      // Help and wrong use.
      {{"help"}, 0, "", "usage: vetra-host [--plugin LIB]"},
      {{"--help"}, 0, "", "Exit status: 0 when every request succeeded"},
      {{"help", "check"}, 0, "", "usage: vetra-host check [DIR] [--json]"},
      {{"help", "help"}, 0, "", "usage: vetra-host help [COMMAND]\n"},
      {{"--version"}, 0, "", "vetra-host (vetra-document-template) 1.0.0\n"},
      // Short options together, as getopt takes them; a value comes last.
      {{"previews", "-nq", "{real}"}, 0, "", "would make {real}/Offer.png\n"},
      {{"previews", "{real}", "-qnj1"}, 0, "", "would make {real}/Offer.png\n"},
      {{"previews", "{real}", "-nqj"}, 2, "vetra-host: previews: --jobs needs a value (N)\n", ""},
      {{"previews", "-nxq"}, 2, "vetra-host: previews: unknown option '-x'\n", ""},
      {{"check", "-0h"}, 0, "", "usage: vetra-host check "},
      // gallery takes list's --filter.
      {{"gallery", "{dir}", "--filter", "spreadsheet", "-o", "{work}/g.html"},
       0,
       "",
       "{work}/g.html: 0 templates,"},
      {{"gallery", "{dir}", "--filter", "Documents", "-o", "{work}/g.html"},
       0,
       "",
       "{work}/g.html: 1 template,"},
      {{"list", "--help"}, 0, "", "--paths"},
      {{"--bogus"}, 2, "vetra-host: unknown option '--bogus'\ncommands: ", ""},
      {{"hepl"}, 2, "vetra-host: unknown command 'hepl'\n", ""},
      {{"help", "hepl"}, 2, "vetra-host: unknown command 'hepl'\n", ""},
      {{"--plugin"}, 2, "vetra-host: --plugin needs the path of the library\n", ""},
      {{"list", "--filter"},
       2,
       "vetra-host: list: --filter needs a value (KIND)\nusage: vetra-host list [DIR] ",
       ""},
      {{"list", "--filter", "--json"}, 2, "vetra-host: list: --filter needs a value (KIND)\n", ""},
      {{"list", "--bogus"}, 2, "vetra-host: list: unknown option '--bogus'\nusage: ", ""},
      {{"list", "-x"}, 2, "vetra-host: list: unknown option '-x'\n", ""},
      {{"list", "{dir}", "b"}, 2, "vetra-host: list: unexpected argument 'b'\n", ""},
      {{"list", "--filter", "Pictures"},
       2,
       "vetra-host: list: unknown kind 'Pictures' (All, Documents, Spreadsheet or "
       "Presentation)\n",
       ""},
      {{"list", "--sort", "size"}, 2, "vetra-host: list: unknown order 'size' (name)\n", ""},
      {{"list", "--paths", "--json"}, 2, "vetra-host: list: --paths goes with neither", ""},
      {{"list", "--images=yes"}, 2, "vetra-host: list: --images takes no value\n", ""},
      {{"gallery", "{dir}"},
       2,
       "vetra-host: gallery: -o FILE is missing\nusage: vetra-host gallery [DIR] -o FILE ",
       ""},
      {{"get-path", "x"}, 2, "vetra-host: get-path: unexpected argument 'x'\n", ""},
      {{"set-path"}, 2, "vetra-host: set-path: DIR is missing\n", ""},
      {{"set-path", "{dir}", "--user"}, 2, "vetra-host: set-path: --user needs a value (U)\n", ""},
      {{"check", "--create"}, 2, "vetra-host: check: unknown option '--create'\n", ""},
      // Folders that cannot serve.
      {{"list", "{missing}"},
       1,
       "vetra-host: list: {missing} does not exist (--create makes it)\n",
       ""},
      {{"gallery", "{missing}", "-o", "{work}/g.html"},
       1,
       "vetra-host: gallery: {missing} does not exist (--create makes it)\n",
       ""},
      {{"set-path", "{missing}"},
       1,
       "vetra-host: set-path: {missing} does not exist (--create makes it)\n",
       ""},
      {{"check", "{missing}"}, 1, "vetra-host: check: {missing} does not exist\n", ""},
      {{"list", "{file}"}, 1, "vetra-host: list: {file} is not a folder\n", ""},
      {{"set-path", "{file}"}, 1, "vetra-host: set-path: {file} is not a folder\n", ""},
      // A plug-in that cannot be loaded: the path and the loader's reason.
      {{"--plugin", "{missing}.so", "list"},
       2,
       "vetra-host: cannot load the plug-in {missing}.so: {missing}.so: cannot open shared "
       "object file: No such file or directory\n",
       ""},
      {{"--plugin", "{work}/not-a-plugin.so", kVersionRequest},
       2,
       "vetra-host: cannot load the plug-in {work}/not-a-plugin.so: {work}/not-a-plugin.so: ",
       ""},
      // A listing that fails on what the folder holds points to the check.
      {{"gallery", "{work}/odd", "-o", "{work}/g.html"},
       1,
       "...\"{work}/odd/Report.png\"\nvetra-host: gallery: 'vetra-host check {work}/odd' tells "
       "what "
       "in the folder is amiss\n",
       ""},
      // Success says nothing on standard error.
      {{"list", "{dir}"}, 0, "", "1 template in 0 categories, 0 with a preview"},
      {{"list", "--paths"}, 0, "", "{dir}/Report.docx\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& arg : c.args) {
      args.push_back(substituted(arg, values));
      shown += " " + arg;
    }
    SCOPED_TRACE(shown);
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    const std::string err = substituted(c.err, values);
    if (err.empty()) {
      EXPECT_EQ(r.err, "");
    } else if (err[0] == '=') {
      EXPECT_EQ(r.err, err.substr(1));
    } else if (err.compare(0, 3, "...") == 0) {
      EXPECT_NE(r.err.find(err.substr(3)), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.substr(0, err.size()), err);
    }
    if (c.out) {
      const std::string out = substituted(c.out, values);
      if (out.empty()) {
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_NE(r.out.find(out), std::string::npos) << r.out;
      }
    }
  }
  // A refused folder is not made, nor does the plug-in get to make it.
  EXPECT_FALSE(fs::exists(work.path() / "no"));
}

// --paths prints one full path a line, --sort name orders categories and
// templates by name (here in the C.UTF-8 collation), and an empty picture
// counts as no preview in list, list --images and gallery alike.
// The commands that read template files, pictures or fonts load the host's
// private library; without it they stop with a clear message before doing
// anything, and the others work as ever.
TEST_F(HostTool, WithoutItsPrivateLibrary) {
  const fs::path dir = work.path() / "templates";
  writeFile(dir / "Report.docx", "x");
  const fs::path host = work.path() / "bin" / "vetra-host";
  fs::create_directories(host.parent_path());
  fs::copy_file(VETRA_HOST_PATH, host);
  const std::string page = (work.path() / "page.html").string();
  // Where it would lie beside the copy, as it lies beside the built host.
  const fs::path library =
      (host.parent_path() / fs::path(VETRA_HOST_FORMATS_PATH)
                                .lexically_relative(fs::path(VETRA_HOST_PATH).parent_path()))
          .lexically_normal();
  static const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"list", "--no-store"}, 0},
      {{"list", "--no-store", "--format", "csv"}, 0},
      {{"check"}, 2},
      {{"list", "--no-store", "--properties"}, 2},
      {{"gallery", "-o", page}, 2},
      {{"previews", "--dry-run"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {host.string(), "--plugin", VETRA_PLUGIN_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(dir.string());
    const ProcessResult result = runProcess(argv);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args.back() : ""));
    EXPECT_EQ(result.exitCode, c.status) << result.err;
    if (c.status == 0) {
      EXPECT_NE(result.out.find("Report"), std::string::npos) << result.out;
      continue;
    }
    EXPECT_EQ(result.err.rfind("vetra-host: cannot load its library " + library.string() + ": ", 0),
              0)
        << result.err;
    EXPECT_NE(result.err.find("No such file"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(page));
  }
}

TEST_F(HostTool, ListPathsSortAndPreviews) {
  const fs::path dir = work.path() / "templates";
  for (const char* file : {"Zeta/b.docx", "Zeta/a.xlsx", "Alpha/Inner/c.pptx", "Report.docx",
                           "Letter.dotx", "Mid/x.potx"}) {
    writeFile(dir / file, "x");
  }
  writeFile(dir / "Report.png", "");  // empty: no preview
  writeFile(dir / "Zeta" / "b.png",   // too large for the plug-in: no preview
            "\x89PNG" + std::string(Listing::kMaxFileBytes, 'x'));
  writeFile(dir / "Letter.png", "\x89PNG...");  // shown as a picture
  const std::map<std::string, std::optional<std::string>> env = {{"LC_ALL", "C.UTF-8"}};
  ProcessResult r = run({"list", "--paths", "--sort", "name", dir.string()}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string root = dir.string() + "/";
  EXPECT_EQ(r.out, root + "Letter.dotx\n" + root + "Report.docx\n" + root + "Alpha/Inner/c.pptx\n" +
                       root + "Mid/x.potx\n" + root + "Zeta/a.xlsx\n" + root + "Zeta/b.docx\n");

  r = run({"list", "--sort", "name"}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Letter  (Letter.dotx, preview)\nReport  (Report.docx)\nAlpha/\n  Inner/\n"
                       "    c  (c.pptx)\nMid/\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("6 templates in 4 categories, 1 with a preview\n"), std::string::npos)
      << r.out;
  r = run({"list", "--images"});
  EXPECT_NE(r.out.find("6 templates in 4 categories, 1 with a preview\n"), std::string::npos)
      << r.out;
  r = run({"gallery", "-o", (work.path() / "g.html").string()});
  EXPECT_EQ(r.out, (work.path() / "g.html").string() +
                       ": 6 templates, 4 categories, 5 without a preview\n");
}

// The listing on one core, where one thread checks the pictures, and on
// all of them, where several check them in blocks while the answer is read
// and the tree printed, is the same: whatever the kind of picture, however
// many a category holds, however deep, and with many categories.
TEST_F(HostTool, ListIsTheSameOnOneCoreAndOnMany) {
  const fs::path dir = work.path() / "templates";
  const std::string picture = "\x89PNG...";
  const auto templates = [&](const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string stem = folder + "/T" + std::to_string(i);
      writeFile(dir / (stem + ".docx"), "x");
      if (i % 3 != 0) writeFile(dir / (stem + ".png"), i % 3 == 1 ? picture : "");
    }
  };
  templates("Many", 700);
  templates("Exact", 512);
  templates("Deep", 2);
  templates("Deep/A", 1);
  templates("Deep/A/B/C", 3);  // B has none of its own
  for (int i = 0; i < 20; ++i) templates("Small " + std::to_string(i), 2);
  const fs::path kinds = dir / "Kinds";
  static const struct {
    const char* name;
    bool preview;
  } cases[] = {
      {"Picture", true}, {"Empty", false},      {"TooLarge", false},
      {"Folder", false}, {"Link", true},        {"Dangling", false},
      {"Fifo", false},   {"Unreadable", false}, {"Nothing", false},
  };
  for (const auto& c : cases) writeFile(kinds / (std::string(c.name) + ".docx"), "x");
  writeFile(kinds / "Picture.png", picture);
  writeFile(kinds / "Empty.png", "");
  writeFile(kinds / "TooLarge.png", "");
  fs::resize_file(kinds / "TooLarge.png", Listing::kMaxFileBytes + 1);
  fs::create_directories(kinds / "Folder.png");
  fs::create_symlink("Picture.png", kinds / "Link.png");
  fs::create_symlink("Missing.png", kinds / "Dangling.png");
  ASSERT_EQ(::mkfifo((kinds / "Fifo.png").c_str(), 0644), 0);
  writeFile(kinds / "Unreadable.png", picture);
  fs::permissions(kinds / "Unreadable.png", fs::perms::no_perms);
  ASSERT_EQ(run({"list", dir.string()}).exitCode, 0);  // stores it, writes default.png

  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const ProcessResult alone = run({"list"});
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  const ProcessResult beside = run({"list"});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  ASSERT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(beside.out, alone.out);
  const std::string previews = ::geteuid() == 0 ? "429" : "428";  // root reads Unreadable
  EXPECT_NE(beside.out.find("1267 templates in 27 categories, " + previews + " with a preview\n"),
            std::string::npos)
      << beside.out;
  for (const auto& c : cases) {
    if (std::string(c.name) == "Unreadable" && ::geteuid() == 0) continue;
    const std::string line = std::string(c.name) + "  (" + c.name + ".docx";
    EXPECT_NE(beside.out.find(line + (c.preview ? ", preview)\n" : ")\n")), std::string::npos)
        << c.name << "\n"
        << beside.out;
  }
}

// Previews of every permission, run as a user whom the permissions bind:
// list counts those that the plug-in reads with --images, and no others.
TEST(HostToolPermissions, ListCountsThePreviewsThatThePluginReads) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const std::string host = unprivileged.stageBuilt(VETRA_HOST_PATH).string();
  unprivileged.stageBuilt(fs::path(VETRA_PLUGIN_PATH).parent_path());
  const fs::path root = unprivileged.scratch() / "templates";
  const fs::path home = unprivileged.scratch() / "home";
  fs::create_directories(home);
  // Files of another user only where the test may give them away (as root).
  const bool others = ::geteuid() == 0;
  static const struct {
    const char* name;
    mode_t mode;  // of the preview
    bool own;     // the preview is the listing user's
    bool preview;
  } cases[] = {
      {"Own", 0644, true, true},
      {"OwnReadOnly", 0400, true, true},
      {"OwnWithoutRead", 0044, true, false},  // all may read it but its owner
      {"Others", 0644, false, true},
      {"OthersPrivate", 0600, false, false},
  };
  for (const auto& c : cases) {
    writeFile(root / (std::string(c.name) + ".docx"), "x");
    writeFile(root / (std::string(c.name) + ".png"), "\x89PNG...");
  }
  unprivileged.handOver(root);
  unprivileged.handOver(home);
  for (const auto& c : cases) {
    const fs::path picture = root / (std::string(c.name) + ".png");
    if (!c.own && others) {
      ASSERT_EQ(::chown(picture.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(picture.c_str(), c.mode), 0);
  }
  const ProcessResult paths =
      unprivileged.run({host, "list", "--no-store", root.string()}, {{"HOME", home.string()}});
  const ProcessResult images = unprivileged.run(
      {host, "list", "--images", "--no-store", root.string()}, {{"HOME", home.string()}});
  ASSERT_EQ(paths.exitCode, 0) << paths.err;
  ASSERT_EQ(images.exitCode, 0) << images.err;
  for (const auto& c : cases) {
    if (!c.own && !others) continue;
    const std::string line = std::string(c.name) + "  (" + c.name + ".docx";
    EXPECT_NE(paths.out.find(line + (c.preview ? ", preview)\n" : ")\n")), std::string::npos)
        << c.name << "\n"
        << paths.out;
    EXPECT_NE(images.out.find(line + (c.preview ? ", preview: 7 bytes of picture)\n" : ")\n")),
              std::string::npos)
        << c.name << "\n"
        << images.out;
  }
}

// Names with control characters and bytes that are not UTF-8: the text
// output of every command shows them escaped, so that no escape sequence in a
// name reaches the terminal and no line feed splits a line; --paths -0 gives
// each path as it is, ended by a NUL.
TEST_F(HostTool, NamesWithControlCharactersAreEscaped) {
  const fs::path dir = work.path() / "templates";
  const std::string category = "Cat\x1b[2K";  // erases the line
  const std::vector<std::pair<std::string, std::string>> names = {
      // file below the folder, as text output shows it; in the order of --sort name
      {"C1\xc2\x9b"
       "31m.xlsx",
       "C1\\xC2\\x9B31m.xlsx"},
      {"Line\nFeed.docx", "Line\\nFeed.docx"},
      {"Title\x1b]0;owned\x07.dotx", "Title\\x1B]0;owned\\x07.dotx"},
      {category + "/Bad\xff.pptx", "Cat\\x1B[2K/Bad\\xFF.pptx"},
  };
  for (const auto& [file, shown] : names) writeFile(dir / file, "x");
  const std::map<std::string, std::optional<std::string>> env = {{"LC_ALL", "C.UTF-8"}};

  ProcessResult r = run({"list", "--paths", "--sort", "name", dir.string()}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string expected;
  for (const auto& [file, shown] : names) expected += dir.string() + "/" + shown + "\n";
  EXPECT_EQ(r.out, expected);

  r = run({"list", "--paths", "-0", "--sort", "name"}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  expected.clear();
  for (const auto& [file, shown] : names) expected += dir.string() + "/" + file + '\0';
  EXPECT_EQ(r.out, expected);

  r = run({"list", "--sort", "name"}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Line\\nFeed  (Line\\nFeed.docx)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Cat\\x1B[2K/\n  Bad\\xFF  (Bad\\xFF.pptx)\n"), std::string::npos) << r.out;
  // Nothing that any command prints, on either stream, holds them raw.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"list"},
                                                {"check", dir.string()},
                                                {"previews", "--dry-run", dir.string()},
                                                {"list", (dir / "Line\nFeed.docx").string()}}) {
    r = run(words, "", "", env);
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("Line\\nFeed"), std::string::npos) << words[0] << ": " << all;
    EXPECT_EQ(all.find("Line\nFeed"), std::string::npos) << words[0] << ": " << all;
    EXPECT_EQ(all.find_first_of("\x1b\x07\xff"), std::string::npos) << words[0] << ": " << all;
    EXPECT_EQ(all.find("\xc2\x9b"), std::string::npos) << words[0] << ": " << all;
  }

  r = run({"list", "-0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("-0 goes with --paths"), std::string::npos) << r.err;
}

// --sort name follows the collation of the user's locale: with en_US.UTF-8
// (made for the test with localedef), case and accents do not come first.
TEST_F(HostTool, SortFollowsTheLocale) {
  const fs::path locales = work.path() / "locales";
  fs::create_directories(locales);
  const std::string make =
      "localedef -i en_US -f UTF-8 '" + (locales / "en_US.UTF-8").string() + "' >/dev/null 2>&1";
  if (!fs::exists("/usr/share/i18n/locales/en_US") || std::system(make.c_str()) != 0) {
    GTEST_SKIP() << "localedef cannot make en_US.UTF-8 (the Debian package locales)";
  }
  const fs::path dir = work.path() / "templates";
  for (const char* name : {"fig.docx",
                           "\xc3\x89"
                           "clair.docx",
                           "Banana.docx", "apple.docx"}) {
    writeFile(dir / name, "x");
  }
  const auto sorted = [&](const char* locale) {
    std::string titles;
    // glibc keeps a few bytes of LOCPATH for good when it loads a locale
    // from there, which the leak checker of an instrumented build reports.
    const ProcessResult r = run({"list", "--paths", "--sort", "name", dir.string()}, "", "",
                                {{"LOCPATH", locales.string()},
                                 {"LC_ALL", locale},
                                 {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (size_t at = 0; (at = r.out.find(dir.string() + "/", at)) != std::string::npos;) {
      at += dir.string().size() + 1;
      titles += r.out.substr(at, r.out.find(".docx", at) - at) + " ";
    }
    return titles;
  };
  EXPECT_EQ(sorted("en_US.UTF-8"),
            "apple Banana \xc3\x89"
            "clair fig ");
  EXPECT_EQ(sorted("C.UTF-8"),
            "Banana apple fig \xc3\x89"
            "clair ");
}

// --create makes the folder that a listing would otherwise refuse; a stored
// folder that has gone is refused the same way.
TEST_F(HostTool, CreateAndAStoredFolderThatHasGone) {
  const fs::path folder = work.path() / "new" / "templates";
  ProcessResult r = run({"list", folder.string()});
  EXPECT_EQ(r.exitCode, 1);
  r = run({"list", "--create", folder.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(folder));

  fs::remove_all(work.path() / "new");
  r = run({"gallery", "-o", (work.path() / "g.html").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vetra-host: gallery: the stored templates folder " + folder.string() +
                       " does not exist (--create makes it)\n");
  EXPECT_FALSE(fs::exists(folder));
  r = run({"list", "--create"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(folder));
}

// list --format csv|tsv: a row per template with names as text, quoted or
// escaped where they hold a separator; list --summary: counts per category.
TEST_F(HostTool, ListAsRowsAndSummary) {
  const fs::path dir = work.path() / "t";
  writeFile(dir / "Top.docx", "12345");
  writeFile(dir / "Top.png", "picture");
  writeFile(dir / "Q, \"quoted\"" / "Sheet.xltx", "xy");
  writeFile(dir / "Q, \"quoted\"" / "Deck.potx", "");
  writeFile(dir / "Odd" / "Tab\there\nand \\ \xff.dotx", "abc");
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    fs::last_write_time(it->path(), 1766620800);  // 2025-12-25T00:00:00Z
  }
  const std::string d = dir.string();

  ProcessResult r = run({"list", "--sort", "name", "--format", "csv", d});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "category,title,kind,file,preview,size,modified\r\n"
            ","
            "Top,document," +
                d + "/Top.docx," + d +
                "/Top.png,5,2025-12-25T00:00:00Z\r\n"
                "Odd,\"Tab\there\nand \\ \xef\xbf\xbd\",document,\"" +
                d +
                "/Odd/Tab\there\nand \\ \xef\xbf\xbd.dotx\",,3,2025-12-25T00:00:00Z\r\n"
                "\"Q, \"\"quoted\"\"\",Deck,presentation,\"" +
                d +
                "/Q, \"\"quoted\"\"/Deck.potx\",,0,2025-12-25T00:00:00Z\r\n"
                "\"Q, \"\"quoted\"\"\",Sheet,spreadsheet,\"" +
                d + "/Q, \"\"quoted\"\"/Sheet.xltx\",,2,2025-12-25T00:00:00Z\r\n");
  r = run({"list", "--sort", "name", "--format", "tsv", "--filter", "documents", d});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "category\ttitle\tkind\tfile\tpreview\tsize\tmodified\n"
            "\tTop\tdocument\t" +
                d + "/Top.docx\t" + d +
                "/Top.png\t5\t2025-12-25T00:00:00Z\n"
                "Odd\tTab\\there\\nand \\\\ \xef\xbf\xbd\tdocument\t" +
                d + "/Odd/Tab\\there\\nand \\\\ \xef\xbf\xbd.dotx\t\t3\t2025-12-25T00:00:00Z\n");

  r = run({"list", "--sort", "name", "--summary", d});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Templates folder: " + d +
                "\n\n"
                "Category     Templates  Documents  Spreadsheets  Presentations  Previews\n"
                ".                    1          1             0              0         1\n"
                "Odd                  1          1             0              0         0\n"
                "Q, \"quoted\"          2          0             1              1         0\n"
                "Total                4          2             1              1         1\n");
  r = run({"list", "--summary", "--format", "csv", "--sort", "name"});
  EXPECT_EQ(r.out,
            "category,templates,documents,spreadsheets,presentations,previews\r\n"
            ".,1,1,0,0,1\r\nOdd,1,1,0,0,0\r\n\"Q, \"\"quoted\"\"\",2,0,1,1,0\r\n");

  r = run({"list", "--format", "xml"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err.rfind("vetra-host: list: unknown format 'xml' (csv or tsv)\n", 0), 0u) << r.err;
  r = run({"list", "--summary", "--json"});
  EXPECT_EQ(r.exitCode, 2);
}

// A curator looks at a folder with --no-store: the user's stored folder and
// settings stay as they were, the folder looked at gets no default.png, and
// the scratch settings are gone afterwards. Without --no-store the folder is
// stored and gets the default picture.
TEST_F(HostTool, LookingAtAFolderWithoutStoringIt) {
  const fs::path stored = work.path() / "stored";
  const fs::path looked = work.path() / "looked at";
  const fs::path tmp = work.path() / "tmp";
  writeFile(stored / "Mine.docx", "x");
  writeFile(looked / "Sub" / "Theirs.docx", "x");
  fs::create_directories(tmp);
  ASSERT_EQ(run({"set-path", stored.string()}).exitCode, 0);
  const fs::path settings = home.path() / ".Vetra" / "settings" / "VetraDocumentTemplates.json";
  const std::string before = readFile(settings);
  const std::map<std::string, std::optional<std::string>> env = {{"TMPDIR", tmp.string()}};

  ProcessResult r = run({"list", "--no-store", looked.string()}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Templates folder: " + looked.string() +
                       "\nDefault picture: the built-in "
                       "one (the folder has no default.png; --no-store writes none into it)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Theirs  (Theirs.docx)\n"), std::string::npos) << r.out;
  r = run({"gallery", looked.string(), "--no-store", "-o", (work.path() / "g.html").string()}, "",
          "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(readFile(work.path() / "g.html").find("Theirs"), std::string::npos);
  EXPECT_FALSE(fs::exists(looked / "default.png"));
  EXPECT_EQ(readFile(settings), before);
  EXPECT_TRUE(fs::is_empty(tmp));
  r = run({"get-path"});
  EXPECT_EQ(r.out, stored.string() + "\n");

  // The folder's own default picture is the one shown.
  writeFile(looked / "default.png", readFile(stored.parent_path() / "stored" / "Mine.docx"));
  r = run({"list", "--no-store", looked.string()}, "", "", env);
  EXPECT_NE(r.out.find("Default picture: " + (looked / "default.png").string() + "\n"),
            std::string::npos)
      << r.out;
  fs::remove(looked / "default.png");

  r = run({"list", looked.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(looked / "default.png"));
  EXPECT_EQ(run({"get-path"}).out, looked.string() + "\n");
}

// Without a credential store the password would last only for the process:
// set-path says so and fails. With the test session's keyring it is stored.
TEST_F(HostTool, PasswordThatNoCredentialStoreKeeps) {
  const std::string folder = work.path().string();
  ProcessResult r =
      run({"set-path", folder, "--password"}, "hunter2\n", "",
          {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "vetra-host: set-path: the folder is stored, but the password could not be stored in "
            "a credential store (no D-Bus session bus): it would last only for this process\n");
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(run({"get-path"}).out, folder + "\n");

  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  r = run({"set-path", folder, "--password"}, "hunter2\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The empty password removes the entry again.
  r = run({"set-path", folder, "--password"}, "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Bare vetra-host on a terminal shows the usage instead of waiting for
// requests that nobody will type.
TEST_F(HostTool, BareOnATerminalShowsTheUsage) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(VETRA_HOST_PATH, VETRA_HOST_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    pollfd ready = {terminal, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;  // waits: the failure below shows it
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  pid_t done = 0;
  for (int tries = 0; tries < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++tries) {
    usleep(10000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "vetra-host waited on the terminal";
  }
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_NE(seen.find("usage: vetra-host"), std::string::npos) << seen;
}

// A parse error quotes the offending input in its message: the answer keeps
// it, the log line leaves it out, since it may be a password.
TEST_F(HostTool, LogAndAnswerLeaveOutQuotedInput) {
  const ProcessResult r =
      run({"{\"method\":\"set_templates_path\",\"args\":{\"pass\":\"hunter2\xff\"}}"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("JSON Exception: [json.exception.parse_error.101]"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("JSON Exception: [json.exception.parse_error.101]"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
}

// The log lines of a request's checks, as the console echo shows them.
TEST_F(HostTool, CheckLogLines) {
  static const struct {
    const char* request;
    const char* line;  // the one line expected, as it starts
  } cases[] = {
      {R"({"method":"version"})",
       "Json parameter: 'args' is not exists in json: {\"method\":\"version\"}"},
      {R"({"other":1})", "Json parameter: 'method' is not exists in json: {\"other\":1}"},
      {"[1]", "Json parameter: 'method' is not exists in json: [1]"},
      {R"({"method":"Version","args":null})", "Unknown input JSON method: Version"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run({"--verbose", c.request});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(countOf(r.err, c.line), 1u) << c.request << "\n" << r.err;
    // One problem, one line: the second member is not looked up after the first is missing.
    EXPECT_EQ(countOf(r.err, "Json parameter: '") + countOf(r.err, "Unknown input JSON method: "),
              1u)
        << r.err;
  }
}

// A missing-member log line shows the request with every "pass" masked.
TEST_F(HostTool, LogMasksPasswords) {
  const ProcessResult r = run(
      {R"({"method":"set_templates_path","pass":"top1","x":[{"pass":"top2"}],"args2":{"pass":{"a":"top3"}}})"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Json parameter: 'args' is not exists in json: "), std::string::npos)
      << r.err;
  for (const char* secret : {"top1", "top2", "top3"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
}

}  // namespace
}  // namespace Vetra::Test
