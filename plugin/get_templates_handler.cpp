// "get_templates": the templates folder scanned afresh into a category tree,
// with one default preview picture for each document kind; a default picture
// missing from the folder is written there from the built-in one first.
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "catalogue/json_writer.h"
#include "catalogue/picture_store.h"
#include "catalogue/providers/fs_provider.h"
#include "catalogue/template_tree_text.h"
#include "catalogue/template_unit.h"
#include "core/base64.h"
#include "core/fstools.h"
#include "core/large_buffer.h"
#include "logging/logger.h"
#include "plugin/handlers.h"
#include "settings/default_image.h"
#include "settings/dt_settings.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::DocumentTemplate {
namespace {

// Writes the built-in picture to `path`, replacing what is there and creating
// missing parent folders. A file that cannot be opened is logged and left
// alone; a parent folder that cannot be created throws. True when written.
bool saveDefaultImageTo(boost::filesystem::path& path) {
  static const std::string defaultImagePng(kDefaultImageBase64);
  return Core::fstools::saveFileFromBase64(path, defaultImagePng);
}

// Replaces `answer` with the success answer
//   {"data":{"defaults":{...},"template_struct":<tree>},"error":null}
// put together from the tree's text, in a text of its exact size with the
// pictures of `pictures` encoded straight into their places on as many
// threads as the process has cores, or (with no pictures) inside the
// tree's largest text where it can be.
void writeListingAnswer(std::string& answer, const std::string (&defaults)[3],
                        TemplateTreeText& tree, PictureStore& pictures) {
  const auto appendKey = [](std::string& text, const char* key) {
    text += '"';
    text += key;
    text += "\":";
  };
  // The keys of "defaults" in sorted order: document, presentation, spreadsheet.
  constexpr Listing::Kind kSorted[] = {Listing::Kind::Document, Listing::Kind::Presentation,
                                       Listing::Kind::Spreadsheet};
  std::string before = "{\"data\":{";
  appendKey(before, Listing::kDefaults);
  before += '{';
  for (const Listing::Kind kind : kSorted) {
    if (kind != kSorted[0]) before += ',';
    appendKey(before, Listing::format(kind).defaultKey);
    appendPlainString(before, defaults[static_cast<int>(kind)]);
  }
  before += "},";
  appendKey(before, Listing::kTemplateStruct);
  constexpr std::string_view kAfter = "},\"error\":null}";
  if (tree.takeAsText(answer, before, kAfter)) return;

  std::string text;
  const size_t length = before.size() + tree.size(&pictures) + kAfter.size();
  text.reserve(length);
  Core::adviseHugePages(text.data(), text.capacity());
  text += before;
  // The pictures are encoded behind the writer, each as soon as its room
  // is made; the text never moves, as it was reserved in full.
  pictures.startEncoding(text.data(), length, PictureStore::coresAvailable());
  try {
    tree.appendTo(text, &pictures);
  } catch (...) {
    pictures.finishEncoding();
    throw;
  }
  pictures.finishEncoding();
  text += kAfter;
  answer.swap(text);
}

}  // namespace

void parseGetTemplates(const json& request, std::string& answer) {
  LOGV << "[F] parseGetTemplates";
  DTSettings& settings = DTSettings::instance();
  const json args = request.at("args");

  bool imageAsBase64 = false;
  if (args.is_object() && args.contains("imageAsBase64")) {
    imageAsBase64 = args.at("imageAsBase64").get<bool>();
  }
  SearchFilter filter;
  filter.searchTypes = DocumentTypes::All;
  if (args.is_object() && args.contains("filter")) from_json(args.at("filter"), filter);

  const auto provider = std::make_shared<Providers::FSProvider>(settings.templatesPath);
  TemplateTreeText tree;
  PictureStore pictures;
  provider->getAllTemplates(tree, filter, imageAsBase64, pictures);
  if (pictures.leftOut() > 0) {
    LOGW << "Pictures left out: " << pictures.leftOut()
         << " previews sent without their picture, as the previews of one answer may take at "
            "most "
         << Listing::kPictureTextBudget << " bytes of Base64 text";
  }

  boost::filesystem::path paths[3] = {
      settings.templatesPath / settings.documentDefaultImageName,
      settings.templatesPath / settings.spreadsheetDefaultImageName,
      settings.templatesPath / settings.presentationDefaultImageName};
  bool existing[3] = {false, false, false};
  // One at a time: a file written for the first path exists for a later
  // path that names the same file, which is then not asked for again.
  for (size_t i = 0; i < 3; ++i) {
    bool known = false;
    for (size_t k = 0; k < i && !known; ++k) known = existing[k] && paths[k] == paths[i];
    existing[i] = known || boost::filesystem::exists(boost::filesystem::status(paths[i])) ||
                  saveDefaultImageTo(paths[i]);
  }

  std::string defaults[3];
  for (size_t i = 0; i < 3; ++i) {
    if (imageAsBase64) {
      Core::fstools::readFileAsBase64(paths[i], defaults[i]);
    } else {
      defaults[i] = Core::base64::encode(paths[i].string());
    }
  }
  writeListingAnswer(answer, defaults, tree, pictures);
}

}  // namespace Vetra::DocumentTemplate
