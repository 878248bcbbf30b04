// check [DIR]: audits a templates folder (DIR, or the stored one) and
// reports its problems grouped by kind, or as JSON (--json). Exit status 1
// when it found a problem; notes do not count.
#include <glib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "core/base64.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/folder_check.h"
#include "host/formats.h"
#include "host/listing.h"
#include "host/printable.h"
#include "host/replace_file.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

// `bytes` as UTF-8 text, with what is not UTF-8 replaced by U+FFFD.
std::string displayed(const std::string& bytes) {
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

// What the command line asks of the report.
struct ReportOptions {
  bool problemsOnly = false;  // --problems: no notes
  bool absolute = false;      // --absolute: paths from the root of the file system
  std::string folder;
  // Problems that do not fail the exit status (--accept): kind key, path.
  std::set<std::pair<std::string, std::string>> accepted;
  bool acceptGiven = false;

  std::string path(const Found& found) const {
    if (!absolute) return found.path;
    return found.path == "." ? folder : folder + "/" + found.path;
  }
  bool isAccepted(const Found& found) const {
    return accepted.count({findingKey(found.kind), found.path}) > 0;
  }
  bool shown(const Found& found) const { return isProblem(found.kind) || !problemsOnly; }
};

json findingJson(const Found& found, const ReportOptions& options) {
  const std::string path = options.path(found);
  json item = {{"kind", findingKey(found.kind)},
               {"path", displayed(path)},
               {"path_base64", Core::base64::encode(path)}};
  if (!found.detail.empty()) item["detail"] = displayed(found.detail);
  if (options.acceptGiven && isProblem(found.kind)) item["accepted"] = options.isAccepted(found);
  return item;
}

void printJson(std::FILE* out, const FolderAudit& audit, const ReportOptions& options,
               size_t acceptedGone) {
  json report = {{"folder", displayed(options.folder)},
                 {"templates", audit.templates},
                 {"categories", audit.categories},
                 {"problems", json::array()},
                 {"notes", json::array()}};
  for (const Found& found : audit.findings) {
    if (!options.shown(found)) continue;
    report[isProblem(found.kind) ? "problems" : "notes"].push_back(findingJson(found, options));
  }
  if (options.acceptGiven) report["accepted_gone"] = acceptedGone;
  const std::string text = report.dump(2);
  std::fprintf(out, "%s\n", text.c_str());
}

void printReport(std::FILE* out, const FolderAudit& audit, const ReportOptions& options,
                 size_t acceptedGone) {
  std::fprintf(out, "Templates folder: %s\n%s in %s\n",
               printable(displayed(options.folder)).c_str(),
               counted(audit.templates, "template", "templates").c_str(),
               counted(audit.categories, "category", "categories").c_str());
  size_t problems = 0;
  size_t accepted = 0;
  size_t notes = 0;
  for (size_t i = 0; i < audit.findings.size();) {
    const Finding kind = audit.findings[i].kind;
    size_t end = i;
    size_t acceptedHere = 0;
    for (; end < audit.findings.size() && audit.findings[end].kind == kind; ++end) {
      if (isProblem(kind) && options.isAccepted(audit.findings[end])) ++acceptedHere;
    }
    if (!options.shown(audit.findings[i])) {
      i = end;
      continue;
    }
    (isProblem(kind) ? problems : notes) += end - i;
    accepted += acceptedHere;
    std::fprintf(
        out, "\n%s%s (%zu%s):\n", isProblem(kind) ? "" : "Note: ", findingHeading(kind), end - i,
        acceptedHere == 0 ? "" : (", " + std::to_string(acceptedHere) + " accepted").c_str());
    for (; i < end; ++i) {
      const Found& found = audit.findings[i];
      std::fprintf(out, "  %s%s%s%s\n", printable(displayed(options.path(found))).c_str(),
                   found.detail.empty() ? "" : ": ", printable(displayed(found.detail)).c_str(),
                   isProblem(kind) && options.isAccepted(found) ? " (accepted)" : "");
    }
  }
  std::string summary =
      problems == 0 ? "No problems found" : counted(problems, "problem", "problems");
  if (accepted > 0) summary += " (" + std::to_string(accepted) + " accepted)";
  if (notes > 0) summary += ", " + counted(notes, "note", "notes");
  std::fprintf(out, "\n%s.\n", summary.c_str());
  if (acceptedGone > 0) {
    std::fprintf(out, "%s no longer found; --write-accept FILE writes the list anew.\n",
                 counted(acceptedGone, "accepted problem is", "accepted problems are").c_str());
  }
}

// One full path per finding that counts (accepted problems left out), each
// once, ended by a newline or a NUL byte.
void printPaths(std::FILE* out, const FolderAudit& audit, const ReportOptions& options, char end) {
  std::set<std::string> printed;
  for (const Found& found : audit.findings) {
    if (!options.shown(found) || (isProblem(found.kind) && options.isAccepted(found))) continue;
    const std::string path = options.path(found);
    if (!printed.insert(path).second) continue;
    std::fwrite(path.data(), 1, path.size(), out);
    std::fputc(end, out);
  }
}

// The lists of accepted problems: text, one problem a line, "KIND PATH", the
// path below the templates folder with a backslash, the control bytes and
// the bytes that are not UTF-8 written as "\\" and "\xHH", so that any name
// fits on one line; "#" starts a comment line. Plain text rather than JSON, so
// that a curator can read it, delete a line when its problem is mended and
// keep the file under version control with diffs that say something.
std::string escaped(const std::string& text) {
  std::string out;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const auto byte = static_cast<unsigned char>(*at);
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (byte == '\\') {
      out += "\\\\";
      ++at;
    } else if (byte < 0x20 || byte == 0x7f || c == static_cast<gunichar>(-1) ||
               c == static_cast<gunichar>(-2) || (c >= 0x80 && c <= 0x9f)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
      ++at;
    } else {
      const char* next = g_utf8_next_char(at);
      out.append(at, static_cast<size_t>(next - at));
      at = next;
    }
  }
  return out;
}

// The text of escaped(); false when `text` is not such text.
bool unescaped(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(text[i + 2]) &&
               std::isxdigit(text[i + 3])) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the list of accepted problems `file` into `options`. Throws
// UsageError when it cannot be read or a line is not of its form.
void readAccepted(const std::string& file, ReportOptions& options) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError("cannot read " + file + ": " + std::strerror(errno));
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    std::string path;
    if (space == std::string::npos || space == 0 || space + 1 == line.size() ||
        !unescaped(line.substr(space + 1), path)) {
      throw UsageError(file + ", line " + std::to_string(number) +
                       ": not a problem (KIND PATH): '" + displayed(line) + "'");
    }
    options.accepted.emplace(line.substr(0, space), path);
  }
  if (in.bad()) throw UsageError("cannot read " + file + ": " + std::strerror(errno));
  options.acceptGiven = true;
}

// Writes every problem of `audit` to `file` as accepted, through a file
// beside it renamed into place, so that a run stopped halfway leaves the old
// list. Returns kSuccess, or kFailure after a message.
int writeAccepted(const std::string& file, const FolderAudit& audit, const std::string& folder) {
  std::string text = "# Problems of the templates folder " + escaped(folder) +
                     " that 'vetra-host check --accept FILE'\n"
                     "# accepts: one a line, KIND PATH (below the templates folder; \\\\ and "
                     "\\xHH stand for\n"
                     "# a backslash and a byte). Delete a line once its problem is mended.\n";
  for (const Found& found : audit.findings) {
    if (!isProblem(found.kind)) continue;
    if (!found.detail.empty()) text += "# " + escaped(found.detail) + "\n";
    text += std::string(findingKey(found.kind)) + " " + escaped(found.path) + "\n";
  }
  std::string reason;
  if (!replaceFile(file, text, reason)) return fail("cannot write " + file + ": " + reason);
  return kSuccess;
}

int runCheck(const Invocation& invocation) {
  const bool null = invocation.has("--null");
  const bool paths = invocation.has("--paths") || null;
  const bool asJson = invocation.has("--json");
  if (paths && asJson) throw UsageError("--paths and -0 do not go with --json");
  ReportOptions options;
  options.problemsOnly = invocation.has("--problems");
  options.absolute = invocation.has("--absolute") || paths;
  if (invocation.has("--accept")) readAccepted(invocation.value("--accept"), options);

  std::string& folder = options.folder;
  if (!invocation.operands().empty()) {
    folder = folderToStore(invocation.operands()[0]);
  } else {
    const int status = storedFolder(folder);
    if (status != kSuccess) return status;
    if (folder.empty()) return nothingStored();
  }
  const FolderProblem problem =
      folderProblem(folder, /*create=*/false, folder, /*canCreate=*/false);
  if (problem.kind != FolderProblem::kNone) return fail(problem.message);

  const FolderAudit audit = formats().auditFolder(folder, {});
  if (invocation.has("--write-accept")) {
    const int status = writeAccepted(invocation.value("--write-accept"), audit, folder);
    if (status != kSuccess) return status;
    for (const Found& found : audit.findings) {
      if (isProblem(found.kind)) options.accepted.emplace(findingKey(found.kind), found.path);
    }
    options.acceptGiven = true;
  }
  std::set<std::pair<std::string, std::string>> stillFound;
  for (const Found& found : audit.findings) {
    if (isProblem(found.kind) && options.isAccepted(found)) {
      stillFound.emplace(findingKey(found.kind), found.path);
    }
  }
  const size_t acceptedGone = options.accepted.size() - stillFound.size();
  if (asJson) {
    printJson(answerStream(), audit, options, acceptedGone);
  } else if (paths) {
    printPaths(answerStream(), audit, options, null ? '\0' : '\n');
  } else {
    printReport(answerStream(), audit, options, acceptedGone);
  }
  for (const Found& found : audit.findings) {
    if (isProblem(found.kind) && !options.isAccepted(found)) return kFailure;
  }
  return kSuccess;
}

}  // namespace

const CommandSpec kCheckCommand = {
    "check",
    "[DIR]",
    0,
    1,
    {{"--json", 0, nullptr, "print the report as JSON"},
     {"--problems", 0, nullptr, "report problems only, no notes"},
     {"--absolute", 0, nullptr, "show full paths, not paths below the folder"},
     {"--paths", 0, nullptr, "print one full path per finding, nothing else"},
     {"--null", '0', nullptr, "with --paths: end each path with a NUL byte, not a newline"},
     {"--accept", 0, "FILE", "problems listed in FILE do not fail the exit status"},
     {"--write-accept", 0, "FILE", "write the problems found to FILE, for --accept"}},
    "audit a templates folder for broken templates and previews",
    "Reports a templates folder without templates (often a share that is not\n"
    "mounted), folders the listing skips because they cannot be read, previews\n"
    "without a template, previews the dialog does not find because their names\n"
    "differ in case, blanks or Unicode form (Fax.PNG for Fax.docx), template\n"
    "files that are not what their ending says, office files of kinds the\n"
    "dialog does not list (.dotm, .xltm, .potm, .ott, .dot, ...), links to\n"
    "folders (the listing does not follow them), lock files, previews that are\n"
    "not PNG files, do not decode, are larger than the plug-in reads or wider\n"
    "or higher than 2048 pixels (judged from the header, not decoded), names\n"
    "that are not valid UTF-8 or hold control characters, and templates with\n"
    "one title in one category, or titles that look the same (composed and\n"
    "decomposed letters, another case, other blanks). Templates without a\n"
    "preview are noted, and so are those whose document holds a title of its\n"
    "own in its properties that is not the file's name, which the dialog shows\n"
    "(list --properties shows both). Exit status 1 when it found a problem. It\n"
    "never writes into the folder.\n"
    "\n"
    "For scripts: --paths prints the full path of each finding once (-0: each\n"
    "ended by a NUL byte, for xargs -0), leaving out accepted problems and, with\n"
    "--problems, the notes. --write-accept FILE writes the problems found to FILE\n"
    "(one a line, KIND PATH; delete a line once its problem is mended); with\n"
    "--accept FILE the problems listed there are marked accepted and the exit\n"
    "status is 1 only for problems that are not, so a nightly job fails only on\n"
    "new ones. The problems written by --write-accept count as accepted in the\n"
    "same run.\n",
    runCheck,
};

}  // namespace Vetra::Host
