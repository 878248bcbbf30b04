// gallery [DIR] -o FILE.html: lists the templates with their pictures and
// writes them as one self-contained web page ("-o -": standard output).
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/commands.h"
#include "host/console.h"
#include "host/formats.h"
#include "host/gallery_page.h"
#include "host/listing.h"
#include "host/printable.h"
#include "host/requests.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

// The local date and time, as the page's header shows when it was written.
std::string writtenNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  // localtime_r gives null when the time cannot be converted; the text then stays empty instead of
  // showing a made-up date. A normal result such as "2024-05-01 09:30" takes 16 characters and its
  // NUL, well within the 32 bytes.
  if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Options are checked before the folder is prepared, and the whole page is built in memory before
// the output is opened, so a bad option, a failed listing or a rendering error leaves an existing
// FILE as it was.
int runGallery(const Invocation& invocation) {
  const std::string output = invocation.value("--output");
  if (output.empty()) throw UsageError("-o needs a file name");
  const bool sorted = sortOption(invocation);
  const std::string kind = kindOption(invocation);

  // Thumbnails and the check of broken templates are the private library's.
  const Formats& library = formats();
  std::string folder;
  const int status = prepareFolder(invocation, invocation.has("--create"), folder);
  if (status != kSuccess) return status;
  Answer answer =
      ask(json{{"method", "get_templates"},
               {"args", {{"imageAsBase64", true}, {"filter", {{"search_types", kind}}}}}});
  if (!answer.succeeded) return listingFailed(folder, answer.message);
  if (!answer.json.contains("data")) return fail("malformed answer: " + answer.text);

  json data = std::move(answer.json["data"]);  // the pictures, once in memory
  // Indexing by name throws on an array or a string, and here that would happen outside the try
  // below, so data that is no object goes to the renderer unsorted.
  if (sorted && data.is_object()) sortByName(data[Listing::kTemplateStruct]);
  GallerySummary summary;
  std::string page;
  try {
    page = renderGalleryPage(data, &summary, {folder, writtenNow(), library.templateFileProblem});
  } catch (const std::exception& e) {
    return fail(std::string("unexpected listing: ") + e.what());
  }

  // The page takes the answer stream here, so the summary goes to standard error; mixed into the
  // same stream it would end up inside the HTML.
  if (output == "-") {
    std::FILE* out = answerStream();
    std::fwrite(page.data(), 1, page.size(), out);
    if (std::fflush(out) != 0) return fail("cannot write the page to standard output");
    std::fprintf(stderr, "%s\n", describe(summary).c_str());
    return kSuccess;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  // Closing before the test writes out what is still buffered, so the one check below covers a
  // failed open, write or close.
  out.close();
  if (!out) return fail("cannot write " + output);
  std::fprintf(answerStream(), "%s: %s\n", printable(output).c_str(), describe(summary).c_str());
  return kSuccess;
}

}  // namespace

// runGallery looks up "--output" and "--create" by these exact spellings, so a renamed option has
// to change in both places.
const CommandSpec kGalleryCommand = {
    "gallery",
    "[DIR]",
    0,
    1,
    {{"--output", 'o', "FILE", "write the page to FILE (\"-\": standard output)", true},
     {"--create", 0, nullptr, "make DIR (or the stored folder) when it does not exist"},
     {"--filter", 0, "KIND", "All, Documents, Spreadsheet or Presentation"},
     {"--sort", 0, "name", "order categories and templates by name"},
     {"--no-store", 0, nullptr, "look at DIR without storing it or writing into it"}},
    "write the templates as one self-contained web page",
    "The page needs no network and no other file. A preview larger than the\n"
    "128 pixels a card shows goes into the page as a thumbnail of that size\n"
    "(WebP), made when the page is written; smaller pictures, and files that\n"
    "are no PNG that decodes, go in as the folder holds them. Every card links\n"
    "to its file; templates that check finds broken are marked.\n",
    runGallery,
};

}  // namespace Vetra::Host
