// The gallery page of a listing with many templates: one category for every
// 50 templates, three levels deep, half of the templates with a 4 KiB preview.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base64.h"
#include "host/gallery_page.h"

using nlohmann::json;

namespace {

// Every category object gets all three keys, with empty arrays where it holds nothing, so the at()
// calls below find them and don't throw.
json makeListing(int templates) {
  const std::string preview =
      "data:image/png;base64," + Vetra::Core::base64::encode(std::string(4096, 'p'));
  const std::string picture = Vetra::Core::base64::encode(std::string(2640, 'd'));
  json root = {{"category", ""}, {"templates", json::array()}, {"subcategory", json::array()}};
  json* category = nullptr;
  for (int i = 0; i < templates; ++i) {
    if (i % 50 == 0) {
      // Folder numbers divisible by 3 go under the root, the others under the folder made just
      // before: template 150 opens folder 3 at the root, 200 opens folder 4 inside it.
      json* parent = (i / 50) % 3 == 0 || category == nullptr ? &root : category;
      parent->at("subcategory")
          .push_back({{"category", Vetra::Core::base64::encode("Folder " + std::to_string(i / 50))},
                      {"templates", json::array()},
                      {"subcategory", json::array()}});
      // Must be taken again after each push_back: growing the root's array can move its elements
      // and leave the old pointer dangling.
      category = &parent->at("subcategory").back();
    }
    // Puts <, > and &, which HTML treats as markup, into every title and url.
    const std::string name = "Template <" + std::to_string(i) + "> & more";
    category->at("templates")
        .push_back({{"title", Vetra::Core::base64::encode(name)},
                    {"url", Vetra::Core::base64::encode("/home/user/Templates/" + name + ".docx")},
                    {"image", i % 2 ? preview : std::string()}});
  }
  return {{"defaults",
           {{"document_default_image", picture},
            {"presentation_default_image", picture},
            {"spreadsheet_default_image", picture}}},
          {"template_struct", root}};
}

void BM_RenderGallery(benchmark::State& state) {
  // Built before the loop, so that only the rendering is timed.
  const json listing = makeListing(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = Vetra::Host::renderGalleryPage(listing);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_MiB"] = static_cast<double>(bytes) / (1 << 20);
  // Counts templates, not pages, so the rates at the three sizes compare directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// At 50 templates a folder these make 2, 20 and 200 folders.
BENCHMARK(BM_RenderGallery)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
