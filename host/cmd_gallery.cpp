// gallery [DIR] -o FILE.html: lists the templates with their pictures and
// writes them as one self-contained web page.
#include <cstdio>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/commands.h"
#include "host/gallery_page.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

constexpr char kUsage[] = "usage: vetra-host gallery [DIR] -o FILE.html\n";

// Sends `request` and returns the parsed answer; null, after a message, when
// the plug-in's text is not an answer object.
json ask(const PluginSession& plugin, const json& request) {
  bool ok = false;
  const std::string text = plugin.request(request.dump(), ok);
  json answer = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || !answer.contains("data") || !answer.contains("error")) {
    std::fprintf(stderr, "vetra-host: gallery: malformed answer: %s\n", text.c_str());
    return nullptr;
  }
  return answer;
}

}  // namespace

int runGallery(const PluginSession& plugin, const Args& args) {
  std::string folder;
  std::string output;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
      output = args[++i];
    } else if (folder.empty() && !args[i].empty() && args[i][0] != '-') {
      folder = args[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // DIR becomes the stored templates folder, as with set-path.
  if (!folder.empty()) {
    const int status = runSetPath(plugin, Args{folder});
    if (status != 0) return status;
  }

  const json answer =
      ask(plugin, {{"method", "get_templates"}, {"args", {{"imageAsBase64", true}}}});
  if (answer.is_null()) return 1;
  if (!answer["error"].is_null()) {
    std::fprintf(stderr, "vetra-host: gallery: listing failed: %s\n", errorMessage(answer).c_str());
    return 1;
  }

  GallerySummary summary;
  std::string page;
  try {
    page = renderGalleryPage(answer["data"], &summary);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vetra-host: gallery: unexpected listing: %s\n", e.what());
    return 1;
  }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "vetra-host: gallery: cannot write %s\n", output.c_str());
    return 1;
  }
  std::fprintf(answerStream(), "%s: %s\n", output.c_str(), describe(summary).c_str());
  return 0;
}

}  // namespace Vetra::Host
