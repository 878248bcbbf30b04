/*
 * Performs checks and program runs with the rights of an ordinary account, even when the tests run
 * as root. The constructor settles which user that is and whether it can enter the scratch folder;
 * a test then stages or hands over its files and starts the program. Checks run in a child
 * process, because dropping rights cannot be undone and would otherwise hit the test itself. The
 * list of staged files links the steps: before a program starts, each of them is tested for being
 * readable by that user.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

// Begins what a child gives when it could not drop root's rights.
constexpr char kNotDropped = '\x01';

// Drops root's rights to `uid` and `gid` with no supplementary groups;
// empty on success, else what failed.
std::string dropRights(uid_t uid, gid_t gid) {
  if (geteuid() != 0) return {};
  // Groups go first and the user last: once setuid has given up root, the process may no longer
  // change its groups.
  if (setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
  if (setgid(gid) != 0) return std::string("setgid: ") + std::strerror(errno);
  if (setuid(uid) != 0) return std::string("setuid: ") + std::strerror(errno);
  if (geteuid() != uid || getegid() != gid) return "the rights are still root's";
  return {};
}

// Sets the mode outright, whatever the umask or the original's mode: 0700 becomes 0755 and 0600
// becomes 0644. Only the owner's execute bit of the original decides which.
void makeReadable(const fs::path& copy, const fs::path& original) {
  const bool executable = (fs::status(original).permissions() & fs::owner_exe) != 0;
  fs::permissions(copy, executable ? fs::perms(0755) : fs::perms(0644));
}

}  // namespace

Unprivileged::Unprivileged() {
  fs::permissions(scratch(), fs::perms(0755));
  if (geteuid() != 0) {
    uid_ = getuid();
    gid_ = getgid();
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  // An account with uid 0 is refused as well, since changing to it would drop nothing.
  if (!nobody || nobody->pw_uid == 0) {
    skipReason_ = "running as root, and there is no account \"nobody\" to drop to";
    return;
  }
  uid_ = nobody->pw_uid;
  gid_ = nobody->pw_gid;
  // The temporary folder may lie in one that only root may enter.
  const std::string folder = scratch().string();
  // Asked in a child because root's own access() would succeed regardless of the folder's mode.
  // `uid_` and `gid_` must be set by now, as inChild() drops to them.
  const std::string reached = inChild(
      [&folder] { return access(folder.c_str(), R_OK | X_OK) == 0 ? "" : std::strerror(errno); });
  if (!reached.empty()) {
    skipReason_ = "\"nobody\" cannot enter the temporary folder " +
                  scratch().parent_path().string() + " (" + reached +
                  "); set TMPDIR to one that everyone may enter";
  }
}

fs::path Unprivileged::stageBuilt(const fs::path& built) {
  // vetra-host comes with its private library, which some of its commands
  // load from beside it.
  if (built == VETRA_HOST_PATH) stageBuilt(fs::path(VETRA_HOST_FORMATS_PATH).parent_path());
  const fs::path relative = built.lexically_relative(VETRA_BINARY_DIR);
  // For a build tree "/b", "/b/x/tool" gives "x/tool", while "/c/tool" gives "../c/tool" and is
  // refused, as its copy would land outside "build".
  if (relative.empty() || *relative.begin() == "..")
    throw std::invalid_argument("not in the build tree: " + built.string());
  const fs::path copy = scratch() / "build" / relative;
  // Collected from the innermost folder upwards and created in reverse, so that each new one gets
  // mode 0755 despite a strict umask. For "build/a/tool" in an empty scratch folder the list is
  // "build/a", "build", and "build" is made first. The search ends at scratch() at the latest,
  // which exists.
  std::vector<fs::path> missing;
  for (fs::path folder = copy.parent_path(); !fs::exists(folder); folder = folder.parent_path())
    missing.push_back(folder);
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    fs::create_directory(*folder);
    fs::permissions(*folder, fs::perms(0755));
  }
  if (!fs::is_directory(built)) {
    fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
    makeReadable(copy, built);
    staged_.push_back(copy);
    return copy;
  }
  fs::create_directories(copy);
  fs::permissions(copy, fs::perms(0755));
  for (fs::recursive_directory_iterator it(built), end; it != end; ++it) {
    const fs::path target = copy / it->path().lexically_relative(built);
    const fs::file_status status = it->symlink_status();
    // Links stay links and get no mode of their own, since setting one would change the target.
    // They are not entered in `staged_` either.
    if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target);
    } else if (fs::is_directory(status)) {
      fs::create_directory(target);
      fs::permissions(target, fs::perms(0755));
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
      makeReadable(target, it->path());
      staged_.push_back(target);
    }
  }
  return copy;
}

void Unprivileged::handOver(const fs::path& root) const {
  if (geteuid() != 0) return;
  const auto give = [this](const fs::path& path) {
    // lchown changes a link itself, so a link in the tree does not give away a file elsewhere.
    if (lchown(path.c_str(), uid_, gid_) != 0)
      throw std::runtime_error("cannot hand " + path.string() + " over: " + std::strerror(errno));
  };
  give(root);
  if (!fs::is_directory(fs::symlink_status(root))) return;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) give(it->path());
}

ProcessResult Unprivileged::run(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& env) const {
  // setpriv keeps root's capabilities until its exec, which may therefore
  // reach a program that the user cannot; the check here has none.
  const std::string& program = argv.front();
  // `argv` must not be empty, and its first element must be a path: access() does not search PATH.
  const std::string reached = inChild([&program, this] {
    if (access(program.c_str(), X_OK) != 0) return program + ": " + std::strerror(errno);
    for (const fs::path& staged : staged_) {
      if (access(staged.c_str(), R_OK) != 0) return staged.string() + ": " + std::strerror(errno);
    }
    return std::string();
  });
  if (!reached.empty()) throw std::runtime_error("the unprivileged user cannot reach " + reached);

  std::vector<std::string> command;
  if (geteuid() == 0) {
    // The "--" ends setpriv's own options, so that those in `argv` reach the program untouched.
    command = {"/usr/bin/setpriv",
               "--reuid=" + std::to_string(uid_),
               "--regid=" + std::to_string(gid_),
               "--clear-groups",
               "--inh-caps=-all",
               "--"};
  }
  command.insert(command.end(), argv.begin(), argv.end());
  ProcessResult result = runProcess(command, env);
  // 126 and 127 are the codes of a program that could not be run: from
  // runProcess (silent), setpriv (rights or exec) or the dynamic loader.
  const bool notRun = result.exitCode == 126 || result.exitCode == 127;
  // A program may exit with 127 itself: with a message of its own on stderr that is an ordinary
  // result and is returned. Only silence, setpriv's prefix or the loader's message turns it into
  // an exception.
  if (notRun && (result.err.empty() || result.err.rfind("setpriv: ", 0) == 0 ||
                 result.err.find("error while loading shared libraries") != std::string::npos)) {
    throw std::runtime_error("the unprivileged run of " + program + " did not start (exit " +
                             std::to_string(result.exitCode) + "): " + result.err);
  }
  return result;
}

std::string Unprivileged::inChild(const std::function<std::string()>& check) const {
  const ProcessResult child = runInChild([&] {
    const std::string failure = dropRights(uid_, gid_);
    // The leading marker byte tells a failed drop from the text of `check`, which therefore must
    // not begin with that byte.
    return failure.empty() ? check() : kNotDropped + failure;
  });
  if (!child.out.empty() && child.out.front() == kNotDropped) {
    // The empty text returned next also means "no objection" to callers, so the failure has to be
    // recorded here or it would pass unnoticed.
    ADD_FAILURE() << "could not drop root's rights to those of \"nobody\": " << child.out.substr(1);
    return {};
  }
  if (child.exitCode != 0) {
    ADD_FAILURE() << "the unprivileged check did not finish";
    return {};
  }
  return child.out;
}

}  // namespace Vetra::Test
