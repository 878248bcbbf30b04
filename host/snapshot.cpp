/*
 * Records the size and modification time of each listed template and its preview, writes that
 * state as JSON, reads it back and prints how two states differ. takeSnapshot walks a listing and
 * asks the file system; snapshotText and readSnapshot are each other's inverse for the state they
 * carry, with paths travelling as Base64. printChanges then compares two snapshots path by path,
 * relying on the sorted order of their maps. Whatever cannot be asked of a file stays unknown
 * through all these steps instead of stopping them, whereas a malformed snapshot file ends in a
 * UsageError.
 */
#include "host/snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "host/cli.h"
#include "host/list_formats.h"
#include "host/listing.h"
#include "host/printable.h"
#include "host/words.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {
namespace {

using nlohmann::json;

constexpr char kFormat[] = "vetra-host list snapshot";
// readSnapshot accepts this number alone, so raising it makes every file written before
// unreadable.
constexpr int kVersion = 1;

// A snapshot of a folder of a million templates is some 200 MB; a file far
// larger than that is no snapshot, and is not read into memory.
constexpr std::uintmax_t kLargestSnapshot = std::uintmax_t{1} << 30;

// Empty when the time cannot be converted, which FileState takes as unknown. Times are later
// compared as text, so one instant must always be spelled the same way.
std::string isoTime(const struct timespec& time) {
  std::tm utc{};
  char seconds[32];
  if (!gmtime_r(&time.tv_sec, &utc) ||
      std::strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc) == 0) {
    return std::string();
  }
  char text[48];
  // The nanoseconds are padded to nine digits: 5000000 becomes ".005000000Z", not ".5000000Z",
  // which would be another time.
  std::snprintf(text, sizeof text, "%s.%09ldZ", seconds, static_cast<long>(time.tv_nsec));
  return text;
}

FileState stateOf(const std::string& path) {
  FileState state;
  struct stat info {};
  // stat follows symbolic links, so a linked template has the state of its target. A failure
  // leaves size and time unknown, and the template still gets its entry.
  if (::stat(path.c_str(), &info) != 0) return state;
  state.size = static_cast<std::uintmax_t>(info.st_size);
  state.modified = isoTime(info.st_mtim);
  return state;
}

// Unknown values are left out, and stateFrom leaves a missing member unknown, so an unknown state
// survives writing and reading as an empty object.
json stateJson(const FileState& state) {
  json item = json::object();
  if (state.size) item["size"] = *state.size;
  if (!state.modified.empty()) item["modified"] = state.modified;
  return item;
}

// Being noreturn, it lets the readers below use a value right after its check without a branch for
// the failed case.
[[noreturn]] void notASnapshot(const std::string& file, const std::string& why) {
  throw UsageError(file + " is not a snapshot of 'vetra-host list --snapshot' (" + why + ")");
}

// The bytes of the Base64 member `key` of `item`; refuses text that is not
// Base64 of something.
std::string bytesOf(const json& item, const char* key, const std::string& file) {
  const auto it = item.find(key);
  if (it == item.end() || !it->is_string()) notASnapshot(file, std::string("no ") + key);
  const std::string bytes = Core::base64::decode(it->get<std::string>());
  // Encoding the decoded bytes again must give the same text; otherwise the text held something
  // that the decoder passed over or changed, and the path would not be the one written.
  if (Core::base64::encode(bytes) != it->get<std::string>()) {
    notASnapshot(file, std::string(key) + " is not Base64");
  }
  return bytes;
}

FileState stateFrom(const json& item, const std::string& file) {
  FileState state;
  if (!item.is_object()) notASnapshot(file, "a file's state is not an object");
  const auto size = item.find("size");
  if (size != item.end()) {
    // The parser stores non-negative whole numbers as unsigned, so this refuses -1 and 1.5 as well
    // as text.
    if (!size->is_number_unsigned()) notASnapshot(file, "a size is not a number");
    state.size = size->get<std::uintmax_t>();
  }
  const auto modified = item.find("modified");
  if (modified != item.end()) {
    if (!modified->is_string()) notASnapshot(file, "a modification time is not text");
    state.modified = modified->get<std::string>();
  }
  return state;
}

// "1234 -> 2345 bytes, modified 2026-12-24T18:00:00Z -> ...": what differs.
std::string difference(const FileState& before, const FileState& now) {
  const auto size = [](const FileState& state) {
    return state.size ? std::to_string(*state.size) : std::string("?");
  };
  const auto time = [](const FileState& state) {
    return state.modified.empty() ? std::string("?") : state.modified;
  };
  std::string text;
  if (before.size != now.size) text = size(before) + " -> " + size(now) + " bytes";
  if (before.modified != now.modified) {
    text +=
        (text.empty() ? "" : ", ") + std::string("modified ") + time(before) + " -> " + time(now);
  }
  return text;
}

struct Change {
  std::string path;
  std::string detail;
};

}  // namespace

Snapshot takeSnapshot(const json& root, const std::string& folder, const std::string& filter) {
  Snapshot snapshot;
  snapshot.folder = folder;
  snapshot.filter = filter;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  snapshot.taken = isoTime(now);
  // The slash keeps a neighbour with a longer name out: for the folder "/t", "/t/a/b.docx" becomes
  // "a/b.docx", but "/tx/b.docx" does not match and keeps its whole path.
  const std::string prefix = folder + "/";
  forEachCategory(root, [&](const json& node, size_t) {
    for (const json& unit : arrayOf(node, Listing::kTemplates)) {
      const std::string file = Core::base64::decode(textOf(unit.value(Listing::kUrl, json())));
      if (file.empty()) continue;
      const std::string image = textOf(unit.value(Listing::kImage, json()));
      TemplateState state;
      state.file = stateOf(file);
      // A preview whose status cannot be read is still present here, with an unknown state, so it
      // counts as changed and not as lost.
      if (hasPreview(image, false)) state.preview = stateOf(Core::base64::decode(image));
      // The size test keeps the key from becoming empty, which readSnapshot would refuse.
      const bool below = file.compare(0, prefix.size(), prefix) == 0 && file.size() > prefix.size();
      // emplace keeps the first entry when a path is listed twice.
      snapshot.templates.emplace(below ? file.substr(prefix.size()) : file, std::move(state));
    }
  });
  return snapshot;
}

std::string snapshotText(const Snapshot& snapshot) {
  // One template a line, so that a snapshot kept under version control gives
  // diffs that name the templates.
  std::string text = "{\n";
  // Each member ends in a comma, which is valid only because "templates" always follows.
  const auto member = [&text](const char* key, const json& value) {
    text += "  " + json(key).dump() + ": " + value.dump() + ",\n";
  };
  member("format", kFormat);
  member("version", kVersion);
  // dump() throws on text that is not UTF-8, so a name's raw bytes must not reach it; the exact
  // bytes go into the Base64 member.
  member("folder", asText(snapshot.folder));
  member("folder_base64", Core::base64::encode(snapshot.folder));
  member("taken", snapshot.taken);
  member("filter", snapshot.filter);
  text += "  \"templates\": [";
  bool first = true;
  for (const auto& [path, state] : snapshot.templates) {
    json item = stateJson(state.file);
    item["path"] = asText(path);
    item["path_base64"] = Core::base64::encode(path);
    // null means no preview, while an empty object means a preview of unknown state; readSnapshot
    // tells them apart.
    item["preview"] = state.preview ? stateJson(*state.preview) : json();
    text += (first ? "\n    " : ",\n    ") + item.dump();
    first = false;
  }
  // Without templates the array closes on its own line as "[]".
  text += first ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

Snapshot readSnapshot(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError("cannot read " + file + ": " + std::strerror(errno));
  struct stat info {};
  // Only a regular file has a size worth judging before reading; anything else is read without
  // this limit.
  if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > kLargestSnapshot) {
    notASnapshot(file, "larger than any snapshot");
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw UsageError("cannot read " + file + ": " + std::strerror(errno));
  // Without exceptions a syntax error gives a discarded value, which is no object, so broken and
  // empty files are refused by the next check.
  const json data = json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) notASnapshot(file, "no JSON object");
  if (data.value("format", json()) != kFormat) notASnapshot(file, "no \"format\" of its own");
  const json version = data.value("version", json());
  if (!version.is_number_integer()) notASnapshot(file, "no version");
  // Checked before any other member is read, so that a file of another version is named as such
  // and not reported as malformed.
  if (version != kVersion) {
    throw UsageError(file + " is a snapshot of version " + version.dump() +
                     ", which this vetra-host cannot read (it reads version " +
                     std::to_string(kVersion) + ")");
  }
  Snapshot snapshot;
  // The readable "folder" and "path" are ignored: they may hold U+FFFD in place of bytes and would
  // not match a listing.
  snapshot.folder = bytesOf(data, "folder_base64", file);
  snapshot.taken = textOf(data.value("taken", json()));
  snapshot.filter = textOf(data.value("filter", json()));
  const auto templates = data.find("templates");
  if (templates == data.end() || !templates->is_array()) notASnapshot(file, "no templates");
  for (const json& item : *templates) {
    if (!item.is_object()) notASnapshot(file, "a template is not an object");
    TemplateState state;
    state.file = stateFrom(item, file);
    const auto preview = item.find("preview");
    if (preview != item.end() && !preview->is_null()) state.preview = stateFrom(*preview, file);
    const std::string path = bytesOf(item, "path_base64", file);
    if (path.empty()) notASnapshot(file, "a template without a path");
    snapshot.templates.emplace(path, std::move(state));
  }
  return snapshot;
}

void printChanges(std::FILE* out, const Snapshot& before, const Snapshot& now,
                  const std::string& file) {
  // In the order they are printed.
  std::vector<Change> added, removed, changed, previewAdded, previewLost, previewChanged;
  auto old = before.templates.begin();
  auto current = now.templates.begin();
  // Walks both sorted maps at once, always advancing the side with the smaller path. With a, c
  // before and a, b now: a is compared, b is added, and c is removed once the new side has run
  // out. A renamed template thus shows as one removed and one added.
  while (old != before.templates.end() || current != now.templates.end()) {
    if (current == now.templates.end() ||
        (old != before.templates.end() && old->first < current->first)) {
      removed.push_back({old->first, std::string()});
      ++old;
      continue;
    }
    if (old == before.templates.end() || current->first < old->first) {
      added.push_back({current->first, current->second.preview ? "with a preview" : ""});
      ++current;
      continue;
    }
    // Neither side has ended and neither path is smaller, so both entries are the same template.
    // It can land in a file group and a preview group at once.
    const TemplateState& was = old->second;
    const TemplateState& is = current->second;
    if (was.file != is.file) changed.push_back({current->first, difference(was.file, is.file)});
    if (!was.preview && is.preview) previewAdded.push_back({current->first, std::string()});
    if (was.preview && !is.preview) previewLost.push_back({current->first, std::string()});
    if (was.preview && is.preview && *was.preview != *is.preview) {
      previewChanged.push_back({current->first, difference(*was.preview, *is.preview)});
    }
    ++old;
    ++current;
  }

  std::fprintf(out, "Templates folder: %s\n", printable(now.folder).c_str());
  // "2026-12-24 18:00:00 UTC" for a person, from the snapshot's TIME.
  std::string taken = before.taken.substr(0, before.taken.find('.'));
  // The time is whatever text the file held, perhaps empty, so its length is checked before the
  // character after the ten of the date is touched.
  if (taken.size() > 10 && taken[10] == 'T') taken[10] = ' ';
  std::fprintf(out, "Changes since %s, taken %s UTC", printable(file).c_str(),
               printable(taken).c_str());
  if (before.folder != now.folder) {
    std::fprintf(out, " of %s", printable(before.folder).c_str());
  }
  std::fputs(":\n", out);
  // The groups refer to the vectors filled above and set the order of the sections; the counts
  // below follow the same order.
  const struct {
    const char* heading;
    const std::vector<Change>& changes;
  } groups[] = {
      {"Templates added", added},     {"Templates removed", removed},
      {"Templates changed", changed}, {"Previews added", previewAdded},
      {"Previews lost", previewLost}, {"Previews changed", previewChanged},
  };
  for (const auto& group : groups) {
    if (group.changes.empty()) continue;
    std::fprintf(out, "\n%s (%zu):\n", group.heading, group.changes.size());
    for (const Change& change : group.changes) {
      std::fprintf(out, "  %s%s%s\n", printable(change.path).c_str(),
                   change.detail.empty() ? "" : ": ", change.detail.c_str());
    }
  }
  std::string counts;
  // Skips zero counts and joins the rest: two added and one preview lost give "2 added, 1 preview
  // lost".
  const auto count = [&counts](size_t n, const char* one, const char* many) {
    if (n == 0) return;
    counts += (counts.empty() ? "" : ", ") + counted(n, one, many);
  };
  count(added.size(), "added", "added");
  count(removed.size(), "removed", "removed");
  count(changed.size(), "changed", "changed");
  count(previewAdded.size(), "preview added", "previews added");
  count(previewLost.size(), "preview lost", "previews lost");
  count(previewChanged.size(), "preview changed", "previews changed");
  std::fprintf(out, "\n%s.\n", counts.empty() ? "No changes" : counts.c_str());
}

}  // namespace Vetra::Host
