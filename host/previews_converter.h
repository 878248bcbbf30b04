// The converter of the previews command: one worker's LibreOffice (headless)
// over batches of templates, each first page printed alone into a PDF,
// rendered by pdftoppm and cropped to its content, and the preview put in
// place beside its template. A Converter belongs to one worker thread; many
// run at once, each with its own scratch folder and LibreOffice profile,
// sharing only the FontGaps (which locks) and the options (read only).
#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/previews_font_gaps.h"
#include "host/previews_job.h"

namespace Vetra::Host::Previews {

// LibreOffice's PDF export of the first page only: laying out and writing
// the rest of a long document would take most of the time.
std::string firstPageFilter(const std::string& ending);

// One conversion worker: its own scratch folder and LibreOffice profile.
class Converter {
 public:
  Converter(fs::path scratch, std::string soffice, std::string pdftoppm, std::string pdftotext,
            std::string realRoot, const Options& options, mode_t mode, FontGaps& gaps);

  // Converts `batch` (templates of one family: see firstPageFilter) and
  // hands each outcome to `report` as it comes. One LibreOffice process
  // works through the batch, which spares a start for each template; each
  // template still has the time limit of its own: the limit counts from the
  // last PDF that LibreOffice finished. A process that hangs on a template,
  // or dies on it, is ended; that template fails, and the rest of the batch
  // goes on in a new process.
  void convertBatch(const std::vector<const Job*>& batch,
                    const std::function<void(Outcome)>& report);

 private:
  // A template copied into a conversion's folder.
  struct Input {
    const Job* job;
    std::string stem;  // "3": its name there is "3.docx", its PDF's "3.pdf"
    mode_t mode;       // of its preview
    bool done = false;
  };

  // One LibreOffice process over the templates of `pending`, in order:
  // takes those it settles out of `pending` and leaves those it did not
  // reach.
  void runOnce(std::deque<const Job*>& pending, const std::function<void(Outcome)>& report);

  // Copies the template of `job` to `input`, so that whatever its name
  // holds, LibreOffice sees a plain path, and the PDF's name is known; `mode`
  // gets its preview's permissions. False, with `reason` set, when it cannot.
  bool copyIn(const Job& job, const fs::path& input, mode_t& mode, std::string& reason);

  // The preview of `input` from its PDF, put in place.
  Outcome finish(const Input& input, const fs::path& pdf, const fs::path& here,
                 const fs::path& log);

  // Notes the scripts of the first page's text that no installed font
  // covers: the preview shows boxes in their place.
  void noteMissingFonts(const Job& job, const fs::path& pdf, const fs::path& here,
                        const std::vector<std::string>& environment);

  // Renders the first page of `pdf` into `png`, cropped to its content (see
  // previewArea), through `folder`: a grey picture of the page, kProbeSide
  // pixels on its longer side whatever the page's size, shows where the
  // content lies; the preview is then rendered from that part of the page
  // alone, at the scale that gives it kPreviewSide pixels on its longer
  // side.
  bool renderPage(const fs::path& pdf, const fs::path& folder, const fs::path& log,
                  const std::string& ending, const std::vector<std::string>& environment,
                  std::string& png, std::string& reason);

  // Writes the picture through a temporary file beside the preview and
  // renames it into place, so that nobody sees half a picture. A preview that
  // appeared meanwhile is not replaced unless it is remade.
  Outcome& place(const Job& job, const std::string& png, mode_t mode, Outcome& outcome);

  fs::path scratch_;
  std::string soffice_;
  std::string pdftoppm_;
  std::string pdftotext_;  // empty when it is not installed: no look for missing fonts
  FontGaps& gaps_;
  std::string realRoot_;
  const Options& options_;
  mode_t mode_;
  bool ownTmp_;  // LibreOffice runs with a /tmp of its own
  std::vector<std::string> environment_;
};

}  // namespace Vetra::Host::Previews
