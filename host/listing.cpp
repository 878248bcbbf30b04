#include "host/listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <locale>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/fstools.h"
#include "host/commands.h"
#include "host/requests.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {
namespace {

using nlohmann::json;

// The user's collation; the classic one when the environment names a
// locale that is not installed.
const std::collate<char>& collation() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::collate<char>>(locale);
}

bool before(const std::string& a, const std::string& b) {
  const int order =
      collation().compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  return order != 0 ? order < 0 : a < b;
}

void sortMembers(json& node, const char* list, const char* key) {
  const auto it = node.find(list);
  if (it == node.end() || !it->is_array()) return;
  std::vector<std::pair<std::string, json>> named;
  for (json& member : *it) {
    named.emplace_back(Core::base64::decode(textOf(member.value(key, json()))), std::move(member));
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return before(a.first, b.first); });
  it->clear();
  for (auto& member : named) it->push_back(std::move(member.second));
}

}  // namespace

std::string textOf(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

const Listing::KindFormat* templateKind(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 2, "~$") == 0) return nullptr;
  std::string last4 = name.substr(name.size() - 4);
  for (char& c : last4) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Listing::kindOfEnding(last4);
}

bool hasPreview(const std::string& image, bool asData) {
  if (asData) {
    constexpr std::string_view prefix = Listing::kDataUriPrefix;
    return image.size() > prefix.size() && image.compare(0, prefix.size(), prefix) == 0;
  }
  if (image.empty()) return false;
  const std::string path = Core::base64::decode(image);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
         static_cast<std::uintmax_t>(info.st_size) <= Core::fstools::kMaxFileBytes &&
         ::access(path.c_str(), R_OK) == 0;
}

const json& arrayOf(const json& node, const char* key) {
  static const json kEmpty = json::array();
  if (!node.is_object()) return kEmpty;
  const auto it = node.find(key);
  return it != node.end() && it->is_array() ? *it : kEmpty;
}

void forEachCategory(const json& root, const std::function<void(const json&, size_t)>& visit) {
  std::vector<std::pair<const json*, size_t>> pending = {{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    visit(*node, depth);
    const json& children = arrayOf(*node, Listing::kSubcategory);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.emplace_back(&*child, depth + 1);
    }
  }
}

void sortByName(json& root) {
  std::vector<json*> pending = {&root};
  while (!pending.empty()) {
    json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object()) continue;
    sortMembers(node, Listing::kTemplates, Listing::kTitle);
    sortMembers(node, Listing::kSubcategory, Listing::kCategory);
    const auto children = node.find(Listing::kSubcategory);
    if (children == node.end() || !children->is_array()) continue;
    for (json& child : *children) pending.push_back(&child);
  }
}

bool sortOption(const Invocation& invocation) {
  if (!invocation.has("--sort")) return false;
  const std::string order = invocation.value("--sort");
  if (order != "name") throw UsageError("unknown order '" + order + "' (name)");
  return true;
}

FolderProblem folderProblem(const std::string& folder, bool create, const std::string& name,
                            bool canCreate) {
  boost::system::error_code error;
  const auto status = boost::filesystem::status(folder, error);
  if (status.type() == boost::filesystem::file_not_found) {
    if (!create) {
      return {FolderProblem::kUnusable,
              name + " does not exist" + (canCreate ? " (--create makes it)" : "")};
    }
    boost::filesystem::create_directories(folder, error);
    if (error) return {FolderProblem::kUnusable, "cannot create " + name + ": " + error.message()};
    return {};
  }
  if (error) return {FolderProblem::kUnusable, "cannot reach " + name + ": " + error.message()};
  if (status.type() != boost::filesystem::directory_file) {
    return {FolderProblem::kUnusable, name + " is not a folder"};
  }
  if (::access(folder.c_str(), R_OK | X_OK) != 0) {
    return {FolderProblem::kUnreadable, "cannot read " + name + ": " + std::strerror(errno)};
  }
  return {};
}

int prepareFolder(const Invocation& invocation, bool create, std::string& folder) {
  if (!invocation.operands().empty()) {
    folder = folderToStore(invocation.operands()[0]);
    const FolderProblem problem = folderProblem(folder, create, folder);
    if (problem.kind != FolderProblem::kNone) return fail(problem.message);
    return invocation.has("--no-store") ? lookWithoutStoring(folder) : storeFolder(folder);
  }
  const int status = storedFolder(folder);
  if (status != kSuccess) return status;
  if (folder.empty()) return nothingStored();
  const FolderProblem problem =
      folderProblem(folder, create, "the stored templates folder " + folder);
  return problem.kind == FolderProblem::kNone ? kSuccess : fail(problem.message);
}

namespace {

// The kinds as the plug-in spells them; the command takes them in any case.
constexpr const char* kKinds[] = {Listing::kAllKinds,
                                  Listing::format(Listing::Kind::Document).filter,
                                  Listing::format(Listing::Kind::Spreadsheet).filter,
                                  Listing::format(Listing::Kind::Presentation).filter};

}  // namespace

std::string kindOption(const Invocation& invocation) {
  if (!invocation.has("--filter")) return "All";
  const std::string wanted = invocation.value("--filter");
  for (const char* kind : kKinds) {
    if (boost::algorithm::iequals(wanted, kind)) return kind;
  }
  throw UsageError("unknown kind '" + wanted + "' (All, Documents, Spreadsheet or Presentation)");
}

int listingFailed(const std::string& folder, const std::string& message) {
  if (folder.empty()) {
    fail("no templates folder is stored; run vetra-host set-path DIR");
    return fail("the plug-in answered: " + message);
  }
  fail("the listing of " + folder + " failed: " + message);
  // What a listing trips over is in the folder: a picture that is a folder,
  // a file that vanished; the check names it.
  return fail("'vetra-host check " + folder + "' tells what in the folder is amiss");
}

}  // namespace Vetra::Host
