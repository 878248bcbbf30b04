// The format of the answer to "get_templates", as the plug-in writes it and a
// host reads it:
//   {"data":{"defaults":{<kind's default key>:<picture>,...},
//            "template_struct":<category>},"error":null}
// where a category is {"category":..., "subcategory":[<category>...],
// "templates":[<template>...]} and a template {"image":..., "title":...,
// "url":...}. Names, titles and paths are Base64 text; a picture sent as data
// is the data-URI prefix followed by the Base64 text of the file.
#pragma once

// Nested namespaces, std::string_view and inline variables: C++17. A C host
// includes <vetra/c_api.h> alone.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "<vetra/listing_format.h> needs C++17 or later (-std=c++17)"
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vetra::Listing {

// Members of the answer's "data".
inline constexpr char kDefaults[] = "defaults";
inline constexpr char kTemplateStruct[] = "template_struct";

// Members of a category.
inline constexpr char kCategory[] = "category";
inline constexpr char kSubcategory[] = "subcategory";
inline constexpr char kTemplates[] = "templates";

// Members of a template.
inline constexpr char kImage[] = "image";
inline constexpr char kTitle[] = "title";
inline constexpr char kUrl[] = "url";

// What a picture sent as data starts with.
inline constexpr char kDataUriPrefix[] = "data:image/png;base64,";

// The most Base64 text that the previews of one answer may take together:
// 1 GiB. A folder of 100,000 templates with 4 KB previews takes about half
// of it (546 MB), and ordinary folders far less; yet a few hundred pictures
// near the 4 MiB that one may have (links to one large file, say) can no
// longer make an answer of gigabytes, which the host would have to hold, and
// parse, on top of the plug-in's own copy. The answer stays well below
// 2 GiB, the most that many hosts' string types can hold. Past the budget,
// the remaining previews are sent as unreadable ones are: the prefix alone.
// The three default pictures come on top (kMaxFileBytes at most each).
inline constexpr size_t kPictureTextBudget = size_t{1} << 30;

// The largest picture file that the plug-in reads: 4 MiB. Previews and
// default pictures are thumbnails, far below a megabyte; a larger file counts
// as one that cannot be read (it is sent as the data-URI prefix alone), so
// that one stray file cannot make an answer of gigabytes or exhaust the
// host's memory.
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} << 20;

// The request's filter value that selects every kind.
inline constexpr char kAllKinds[] = "All";

// The three kinds of template, in the order of the settings' default
// pictures: text documents, spreadsheets, presentations.
enum class Kind { Document, Spreadsheet, Presentation };

struct KindFormat {
  Kind kind;
  const char* filter;      // the request's filter value that selects it
  const char* defaultKey;  // its member of "defaults"
  // The last four characters, lower-cased, of the names of its files.
  std::string_view endings[2];
};

inline constexpr KindFormat kKinds[] = {
    {Kind::Document, "Documents", "document_default_image", {"docx", "dotx"}},
    {Kind::Spreadsheet, "Spreadsheet", "spreadsheet_default_image", {"xlsx", "xltx"}},
    {Kind::Presentation, "Presentation", "presentation_default_image", {"pptx", "potx"}},
};

inline constexpr const KindFormat& format(Kind kind) { return kKinds[static_cast<int>(kind)]; }

// The kind whose endings hold `last4`, the last four characters of a file
// name lower-cased; null when it is no template's.
inline constexpr const KindFormat* kindOfEnding(std::string_view last4) {
  for (const KindFormat& format : kKinds) {
    for (std::string_view ending : format.endings) {
      if (last4 == ending) return &format;
    }
  }
  return nullptr;
}

// The kind of template a file called `name` (the last part of its path) is,
// as the plug-in selects templates: by the last four characters of the name,
// their ASCII letters lower-cased. Null for a name shorter than that and for
// the lock file of an open document ("~$...").
inline constexpr const KindFormat* kindOfName(std::string_view name) {
  if (name.length() < 4 || (name[0] == '~' && name[1] == '$')) return nullptr;
  const std::string_view ending = name.substr(name.length() - 4);
  char last4[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    const char c = ending[i];
    last4[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return kindOfEnding(std::string_view(last4, 4));
}

}  // namespace Vetra::Listing
