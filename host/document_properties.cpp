#include "host/document_properties.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace Vetra::Host {
namespace {

constexpr char kCoreProperties[] = "docProps/core.xml";
constexpr char kDublinCore[] = "http://purl.org/dc/elements/1.1/";

// The part `index` of `archive`, whole, when it inflates to at most `limit`
// bytes; false otherwise. Reads at most limit + 1 bytes whatever the zip
// claims of the part's size.
bool readPart(zip_t* archive, zip_uint64_t index, size_t limit, std::string& out) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0) return false;
  if ((info.valid & ZIP_STAT_SIZE) != 0 && info.size > limit) return false;
  if ((info.valid & ZIP_STAT_COMP_SIZE) != 0 && info.comp_size > limit) return false;
  zip_file_t* part = zip_fopen_index(archive, index, 0);
  if (!part) return false;
  out.assign(limit + 1, '\0');
  size_t got = 0;
  bool ok = true;
  while (got < out.size()) {
    const zip_int64_t n = zip_fread(part, out.data() + got, out.size() - got);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  zip_fclose(part);
  out.resize(got);
  return ok && got <= limit;
}

// GMarkup, GLib's small XML parser, reads the part: it knows only the five
// predefined entities, so no entity can expand, and it refuses what is not
// well-formed. The title is the text of the element named "title" in the
// Dublin Core namespace, under any prefix the part binds to it.
struct TitleParse {
  std::vector<std::string> prefixes;  // bound to the Dublin Core namespace
  int depth = 0;
  int titleDepth = 0;  // the depth of the title element being read; 0 outside
  bool found = false;
  std::string title;
};

void startElement(GMarkupParseContext*, const gchar* name, const gchar** attributes,
                  const gchar** values, gpointer data, GError**) {
  auto* parse = static_cast<TitleParse*>(data);
  ++parse->depth;
  for (size_t i = 0; attributes[i]; ++i) {
    if (std::strcmp(values[i], kDublinCore) != 0) continue;
    if (std::strcmp(attributes[i], "xmlns") == 0) parse->prefixes.emplace_back();
    if (std::strncmp(attributes[i], "xmlns:", 6) == 0)
      parse->prefixes.emplace_back(attributes[i] + 6);
  }
  if (parse->found || parse->titleDepth != 0) return;
  const char* colon = std::strchr(name, ':');
  const std::string prefix = colon ? std::string(name, colon) : std::string();
  if (std::strcmp(colon ? colon + 1 : name, "title") != 0) return;
  for (const std::string& bound : parse->prefixes) {
    if (bound == prefix) parse->titleDepth = parse->depth;
  }
}

void endElement(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
  auto* parse = static_cast<TitleParse*>(data);
  if (parse->titleDepth == parse->depth) {
    parse->titleDepth = 0;
    parse->found = true;
  }
  --parse->depth;
}

void text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
  auto* parse = static_cast<TitleParse*>(data);
  if (parse->titleDepth == parse->depth && parse->titleDepth != 0)
    parse->title.append(text, length);
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string coreTitle(zip_t* archive) {
  const zip_int64_t index = zip_name_locate(archive, kCoreProperties, ZIP_FL_NOCASE);
  std::string xml;
  if (index < 0 ||
      !readPart(archive, static_cast<zip_uint64_t>(index), kLargestCoreProperties, xml)) {
    return std::string();
  }
  static const GMarkupParser kParser = {startElement, endElement, text, nullptr, nullptr};
  TitleParse parse;
  GMarkupParseContext* context =
      g_markup_parse_context_new(&kParser, GMarkupParseFlags{}, &parse, nullptr);
  const bool wellFormed =
      g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), nullptr) &&
      g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  return wellFormed && parse.found ? trimmed(parse.title) : std::string();
}

std::string documentTitle(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::string();
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);  // owns fd from here on
  if (!archive) {
    ::close(fd);
    return std::string();
  }
  std::string title = coreTitle(archive);
  zip_discard(archive);
  return title;
}

}  // namespace Vetra::Host
