#!/usr/bin/python3
"""The gallery page of a large folder in headless Chromium, beside a page
with the same data that only parses it.

  gallery_browser_bench.py --host BUILD/bin/vetra-host [--templates 100000] [--runs 5]

Makes a folder of TEMPLATES templates (100 departments of 10 teams, the kinds
in turn, each a small office container, every third with one and the same
preview, titles "Template NNNNN"
so that typing "1" matches 40.951% of them and "t" all), writes its page with
`vetra-host gallery`, and opens it and the reference page in turn in one
browser (DevTools protocol over a pipe). Prints, as the minimum of RUNS
interleaved runs:
  - load: milliseconds from the start of the navigation to the end of the
    load event (the page's script has built the page by then), for the page
    and the reference;
  - keystroke: milliseconds from the key down of one character typed into
    the search field to the end of the first frame that shows its result
    ("1", then "t" with every template matching, each from an empty field;
    the part of it that the page's input handler takes in brackets),
    beside a plain filter over the same data in the reference page.
"""

import argparse
import io
import json
import os
import re
import shutil
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
import cdp  # noqa: E402
import integration as it  # noqa: E402

# Promises the milliseconds from the next key pressed to the end of the
# frame after the match count changed, and to the end of the input handlers.
ARM = """window.vetraFrame = new Promise(resolve => {
  let start = 0, handled = 0;
  window.addEventListener('keydown', () => { start = performance.now(); }, {capture: true, once: true});
  window.addEventListener('input', () => { handled = performance.now(); }, {once: true});
  new MutationObserver((records, observer) => {
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => resolve([performance.now() - start, handled - start]), 0));
  }).observe(document.getElementById('matches'), {childList: true, characterData: true, subtree: true});
}); true"""

# A plain filter over the reference page's data: the templates whose folded
# title or category holds the word.
PLAIN_FILTER = """(() => {
  const fold = t => t.normalize('NFD').replace(/[\\u0300-\\u036f]/g, '').toLowerCase();
  if (!window.flat) {
    window.flat = [];
    const walk = (c, key) => { c[2].forEach(t => flat.push({key: fold(t[0]), category: key}));
                               c[3].forEach(s => walk(s, key + ' / ' + fold(s[0]))); };
    walk(window.listing.root, '');
  }
  const start = performance.now();
  const found = flat.filter(t => t.key.indexOf(%s) >= 0 || t.category.indexOf(%s) >= 0).length;
  return [performance.now() - start, found];
})()"""

DEPARTMENTS = ["Department " + a + b for a in "ABCDEFGHIJ" for b in "abcdefghij"]
TEAMS = ["Team " + a for a in "ABCDEFGHIJ"]
ENDINGS = ["docx", "xlsx", "pptx", "dotx", "xltx", "potx"]
MAIN_PARTS = {"docx": "wordprocessingml.document", "dotx": "wordprocessingml.template",
              "xlsx": "spreadsheetml.sheet", "xltx": "spreadsheetml.template",
              "pptx": "presentationml.presentation", "potx": "presentationml.template"}


def container(ending):
    """The smallest office container that "check" takes for a template of
    its ending: a zip with the content types of its main part."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("[Content_Types].xml", '<Types><Override PartName="/main.xml" ContentType='
                         '"application/vnd.openxmlformats-officedocument.%s.main+xml"/></Types>'
                         % MAIN_PARTS[ending])
    return buffer.getvalue()


def make_tree(root, templates, preview):
    per_team = -(-templates // (len(DEPARTMENTS) * len(TEAMS)))
    containers = {ending: container(ending) for ending in ENDINGS}
    n = 0
    for department in DEPARTMENTS:
        for team in TEAMS:
            folder = os.path.join(root, department, team)
            os.makedirs(folder)
            for _ in range(per_team):
                if n == templates:
                    return
                stem = os.path.join(folder, "Template %05d" % n)
                with open(stem + "." + ENDINGS[n % 6], "wb") as f:
                    f.write(containers[ENDINGS[n % 6]])
                if n % 3 == 0:
                    with open(stem + ".png", "wb") as f:
                        f.write(preview)
                n += 1


def reference_page(page):
    """The page with its script replaced by one that only parses the data,
    and no security policy (which names the page's own script)."""
    page = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>\n', "", page, count=1)
    start = page.rindex("<script>") + len("<script>")
    end = page.rindex("</script>")
    return page[:start] + ('\n"use strict";\nwindow.listing = JSON.parse('
                           'document.getElementById("listing").textContent);\n') + page[end:]


def load(page, path):
    page.open("about:blank")
    page.open("file://" + path)
    return page.eval("performance.getEntriesByType('navigation')[0].loadEventEnd")


def keystroke(page, character):
    """Milliseconds to the frame that shows what typing `character` into an
    empty search field finds, and that match count."""
    page.eval("(() => { const s = document.getElementById('search'); s.focus(); s.value = ''; })()")
    page.eval(ARM)
    page.call("Input.dispatchKeyEvent", {"type": "keyDown", "key": character, "text": character})
    page.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": character})
    took, handler = page.eval("window.vetraFrame")
    found = page.eval("document.getElementById('matches').textContent")
    page.key("Escape")
    page.settle()
    return took, handler, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--templates", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()
    source = os.path.join(here, "..")
    with open(os.path.join(source, "examples", "templates", "Budgets", "Household Budget.png"), "rb") as f:
        preview = f.read()
    with it.Workspace("vetra-gallery-bench-") as scratch:
        folder = os.path.join(scratch.path, "templates")
        make_tree(folder, args.templates, preview)
        html = os.path.join(scratch.path, "gallery.html")
        out, err, status = it.run_host(args.host, ["gallery", folder, "-o", html], scratch.sub("home"), timeout=600)
        assert status == 0, (status, out, err)
        reference = os.path.join(scratch.path, "reference.html")
        with open(html, encoding="utf-8") as f:
            text = f.read()
        with open(reference, "w", encoding="utf-8") as f:
            f.write(reference_page(text))
        shutil.rmtree(folder)

        figures = {"load": [], "load_reference": [], "plain_filter_1": [], "plain_filter_t": []}
        with cdp.Browser(args.chromium, scratch.path, timeout=300) as browser:
            page = browser.page(1280, 900)
            for _ in range(args.runs):
                figures["load_reference"].append(load(page, reference))
                for word in ("1", "t"):
                    took, found = page.eval(PLAIN_FILTER % (json.dumps(word), json.dumps(word)))
                    figures["plain_filter_" + word].append(took)
                    figures["found_" + word] = found
                figures["load"].append(load(page, html))
                for word in ("1", "t"):
                    took, handler, shown = keystroke(page, word)
                    figures.setdefault("keystroke_" + word, []).append(took)
                    figures.setdefault("handler_" + word, []).append(handler)
                    figures["shown_" + word] = shown
        best = {k: round(min(v), 1) if isinstance(v, list) else v for k, v in figures.items()}
        print("gallery of %d templates, %d bytes, %d cores, minimum of %d runs" % (
            args.templates, os.path.getsize(html), os.cpu_count(), args.runs))
        print("  load to interactive   %8.1f ms   reference (data only) %8.1f ms   ratio %.2f" % (
            best["load"], best["load_reference"], best["load"] / best["load_reference"]))
        for word in ("1", "t"):
            print("  keystroke %r (%s)  %8.1f ms (%.1f ms of it in the page's handler)   plain filter (%d found) %6.1f ms" % (
                word, best["shown_" + word], best["keystroke_" + word], best["handler_" + word],
                best["found_" + word], best["plain_filter_" + word]))
        print(json.dumps(best))


if __name__ == "__main__":
    main()
