// What "list --snapshot FILE" keeps of a templates folder, and what
// "list --since FILE" makes of it: the templates of a listing with the size
// and modification time of each one and of its preview, in a versioned JSON
// file, and the changes between two such states. Single-threaded.
//
// The file (docs/schemas/list.snapshot.schema.json):
//   {"format": "vetra-host list snapshot", "version": 1,
//    "folder": TEXT, "folder_base64": BASE64, "taken": TIME, "filter": KIND,
//    "templates": [{"path": TEXT, "path_base64": BASE64, "size": N,
//                   "modified": TIME, "preview": null | {"size": N,
//                   "modified": TIME}}, ...]}
// with one template a line, in the byte order of their paths. Paths are
// below the templates folder; the "_base64" members hold the exact bytes of
// a name (which need not be UTF-8), the others its text for a person, with
// such bytes as U+FFFD. TIME is UTC, ISO 8601, to the nanosecond.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace Vetra::Host {

// The size and modification time of a file; unknown (both empty) when it
// could not be asked for.
struct FileState {
  std::optional<std::uintmax_t> size;
  std::string modified;  // "2026-12-24T18:00:00.123456789Z"; empty when unknown

  bool operator==(const FileState& other) const {
    return size == other.size && modified == other.modified;
  }
  bool operator!=(const FileState& other) const { return !(*this == other); }
};

struct TemplateState {
  FileState file;
  std::optional<FileState> preview;  // none when the default picture stands in
};

struct Snapshot {
  std::string folder;  // the templates folder, its bytes
  std::string taken;   // when, as TIME
  std::string filter;  // the listing's kind, as the plug-in spells it
  // Path below the folder (bytes, "/" between names) -> its state.
  std::map<std::string, TemplateState> templates;
};

// The state of the templates of `root` (a "template_struct" with pictures as
// paths) of the listing of `folder` with the kind `filter`, as of now: each
// file and preview is asked for its status once.
Snapshot takeSnapshot(const nlohmann::json& root, const std::string& folder,
                      const std::string& filter);

// The text of the snapshot file for `snapshot`.
std::string snapshotText(const Snapshot& snapshot);

// Reads the snapshot file `file`. Throws UsageError, naming the file, when it
// cannot be read, is not a snapshot or is of a version this tool does not read.
Snapshot readSnapshot(const std::string& file);

// Prints what changed from `before` (read from `file`) to `now`: templates
// added, removed and changed (size or modification time), previews added,
// lost and changed, grouped, each group in the byte order of the paths, and
// a line of counts.
void printChanges(std::FILE* out, const Snapshot& before, const Snapshot& now,
                  const std::string& file);

}  // namespace Vetra::Host
