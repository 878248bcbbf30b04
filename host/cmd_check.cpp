// check [DIR]: audits a templates folder (DIR, or the stored one) and
// reports its problems grouped by kind, or as JSON (--json). Exit status 1
// when it found a problem; notes do not count.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/folder_check.h"
#include "host/listing.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

// `bytes` as UTF-8 text, with what is not UTF-8 replaced by U+FFFD.
std::string displayed(const std::string& bytes) {
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

json findingJson(const Found& found) {
  json item = {{"kind", findingKey(found.kind)},
               {"path", displayed(found.path)},
               {"path_base64", Core::base64::encode(found.path)}};
  if (!found.detail.empty()) item["detail"] = displayed(found.detail);
  return item;
}

void printJson(std::FILE* out, const std::string& folder, const FolderAudit& audit) {
  json report = {{"folder", displayed(folder)},
                 {"templates", audit.templates},
                 {"categories", audit.categories},
                 {"problems", json::array()},
                 {"notes", json::array()}};
  for (const Found& found : audit.findings) {
    report[isProblem(found.kind) ? "problems" : "notes"].push_back(findingJson(found));
  }
  const std::string text = report.dump(2);
  std::fprintf(out, "%s\n", text.c_str());
}

void printReport(std::FILE* out, const std::string& folder, const FolderAudit& audit) {
  std::fprintf(out, "Templates folder: %s\n%s in %s\n", displayed(folder).c_str(),
               counted(audit.templates, "template", "templates").c_str(),
               counted(audit.categories, "category", "categories").c_str());
  size_t problems = 0;
  size_t notes = 0;
  for (size_t i = 0; i < audit.findings.size();) {
    const Finding kind = audit.findings[i].kind;
    size_t end = i;
    while (end < audit.findings.size() && audit.findings[end].kind == kind) ++end;
    (isProblem(kind) ? problems : notes) += end - i;
    std::fprintf(out, "\n%s%s (%zu):\n", isProblem(kind) ? "" : "Note: ", findingHeading(kind),
                 end - i);
    for (; i < end; ++i) {
      const Found& found = audit.findings[i];
      std::fprintf(out, "  %s%s%s\n", displayed(found.path).c_str(),
                   found.detail.empty() ? "" : ": ", displayed(found.detail).c_str());
    }
  }
  std::fprintf(
      out, "\n%s%s\n",
      problems == 0 ? "No problems found" : counted(problems, "problem", "problems").c_str(),
      notes == 0 ? "." : (", " + counted(notes, "note", "notes") + ".").c_str());
}

int runCheck(const Invocation& invocation) {
  std::string folder;
  if (!invocation.operands().empty()) {
    folder = folderToStore(invocation.operands()[0]);
  } else {
    const int status = storedFolder(folder);
    if (status != kSuccess) return status;
    if (folder.empty()) return fail("no templates folder is stored; run vetra-host check DIR");
  }
  const FolderProblem problem =
      folderProblem(folder, /*create=*/false, folder, /*canCreate=*/false);
  if (problem.kind != FolderProblem::kNone) return fail(problem.message);

  const FolderAudit audit = auditFolder(folder);
  if (invocation.has("--json")) {
    printJson(answerStream(), folder, audit);
  } else {
    printReport(answerStream(), folder, audit);
  }
  for (const Found& found : audit.findings) {
    if (isProblem(found.kind)) return kFailure;
  }
  return kSuccess;
}

}  // namespace

const CommandSpec kCheckCommand = {
    "check",
    "[DIR]",
    0,
    1,
    {{"--json", 0, nullptr, "print the report as JSON"}},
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
    "preview are noted. Exit status 1 when it found a problem. It never writes\n"
    "into the folder.\n",
    runCheck,
};

}  // namespace Vetra::Host
