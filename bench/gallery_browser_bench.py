#!/usr/bin/python3
"""The gallery page of a large folder in headless Chromium, beside a page
with the same data that only parses it.

  gallery_browser_bench.py --host BUILD/bin/vetra-host [--templates 100000] [--runs 5] [--distinct]

Makes a folder of TEMPLATES templates (100 departments of 10 teams, the kinds
in turn, each a small office container, every third with one and the same
preview, titles "Template NNNNN"
so that typing "1" matches 40.951% of them and "t" all), writes its page with
`vetra-host gallery`, and opens it and the reference page in turn in one
browser (DevTools protocol over a pipe). With --distinct, as in a real
folder, every template has a preview of its own: a first page of 200 pixels
wide drawn with its title, headings, text lines and tables (about 4 KB each,
as `vetra-host previews` makes them), and a third page is timed beside the
two: the same page with the previews embedded as the folder holds them, as
the gallery wrote it before it made thumbnails. Prints, as the minimum of
RUNS interleaved runs:
  - load: milliseconds from the start of the navigation to the end of the
    load event (the page's script has built the page by then), for the page
    and the reference (and the page with full previews);
  - keystroke: milliseconds from the key down of one character typed into
    the search field to the end of the first frame that shows its result
    ("1", then "t" with every template matching, each from an empty field;
    the part of it that the page's input handler takes in brackets),
    beside a plain filter over the same data in the reference page.
"""

import argparse
import io
import json
import multiprocessing
import os
import random
import re
import shutil
import sys
import time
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


WORDS = ("the quick brown fox jumps over lazy dog replace this text with your own styles margins and "
         "headings are set up for you summary results outlook quarter revenue costs dear sir madam yours "
         "faithfully signature name street town").split()
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONTS = {}


def realistic_preview(n):
    """The preview of template `n` as a rendered first page: a letter or
    report (text in paragraphs under blue headings, at times a table), a
    spreadsheet (a table under a coloured header row) or a slide (a coloured
    title band over bullets), 200 pixels wide, different for every `n`."""
    from PIL import Image, ImageDraw, ImageFont
    if not FONTS:
        FONTS.update({size: ImageFont.truetype(FONT, size) for size in (5, 6, 7, 8, 11)})
    fonts = FONTS
    r = random.Random(n)
    title = "Template %05d" % n
    kind = ENDINGS[n % 6]
    words = lambda low, high: " ".join(r.choice(WORDS) for _ in range(r.randrange(low, high)))  # noqa: E731
    if kind in ("pptx", "potx"):
        image = Image.new("RGB", (200, 113), "white")
        draw = ImageDraw.Draw(image)
        draw.rectangle((0, 0, 200, 30), fill=(r.randrange(150, 240), r.randrange(180, 240), r.randrange(200, 256)))
        draw.text((12, 8), title, fill=(20, 30, 60), font=fonts[11])
        y = 40
        for _ in range(r.randrange(3, 6)):
            draw.ellipse((14, y + 3, 18, y + 7), fill=(60, 60, 60))
            draw.text((24, y), words(3, 7), fill=(50, 50, 50), font=fonts[7])
            y += 13
    else:
        image = Image.new("RGB", (200, 283), "white")
        draw = ImageDraw.Draw(image)
        draw.text((28, 28), title, fill=(35, 80, 160), font=fonts[8])
        y = 42
        if kind in ("xlsx", "xltx"):
            columns = r.randrange(3, 6)
            width = 144 // columns
            draw.rectangle((28, y, 28 + width * columns, y + 7), fill=(68, 114, 196))
            for c in range(columns):
                draw.text((30 + c * width, y), r.choice(WORDS).title(), fill="white", font=fonts[5])
            for _ in range(r.randrange(5, 14)):
                y += 8
                draw.text((30, y), r.choice(WORDS).title(), fill=(30, 30, 30), font=fonts[5])
                for c in range(1, columns):
                    draw.text((38 + c * width, y), str(r.randrange(10, 9999)), fill=(30, 30, 30), font=fonts[5])
        else:
            for _ in range(r.randrange(3, 6)):
                draw.text((28, y), r.choice(WORDS).title(), fill=(35, 80, 160), font=fonts[6])
                y += 10
                for _ in range(r.randrange(2, 4)):
                    draw.text((28, y), words(8, 12), fill=(40, 40, 40), font=fonts[5])
                    y += 7
                y += 5
            if r.random() < 0.5:
                for _ in range(3):
                    for c in range(3):
                        draw.rectangle((28 + c * 48, y, 76 + c * 48, y + 7), outline=(68, 114, 196))
                    draw.text((30, y), r.choice(WORDS), fill=(30, 30, 30), font=fonts[5])
                    y += 7
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", compress_level=9)
    return buffer.getvalue()


def make_tree(root, templates, preview, distinct=False):
    per_team = -(-templates // (len(DEPARTMENTS) * len(TEAMS)))
    containers = {ending: container(ending) for ending in ENDINGS}
    pictures = None
    if distinct:
        with multiprocessing.Pool() as pool:
            pictures = pool.map(realistic_preview, range(templates), chunksize=64)
    n = 0
    for department in DEPARTMENTS:
        for team in TEAMS:
            folder = os.path.join(root, department, team)
            os.makedirs(folder)
            for _ in range(per_team):
                if n == templates:
                    return pictures
                stem = os.path.join(folder, "Template %05d" % n)
                with open(stem + "." + ENDINGS[n % 6], "wb") as f:
                    f.write(containers[ENDINGS[n % 6]])
                if distinct or n % 3 == 0:
                    with open(stem + ".png", "wb") as f:
                        f.write(pictures[n] if distinct else preview)
                n += 1
    return pictures


PNG_URI = "data:image/png;base64,"


def full_pictures_page(page, answer):
    """The page with the pictures of `answer` (a "get_templates" result with
    pictures) embedded as the folder holds them, in place of the thumbnails:
    the pictures in the order the page numbers them (the defaults of the
    kinds, then the previews in the order of the tree), each once."""
    pictures, seen = [], set()

    def add(picture):
        if picture and picture not in seen:
            seen.add(picture)
            pictures.append(picture)

    for key in ("document_default_image", "spreadsheet_default_image", "presentation_default_image"):
        add(answer["defaults"][key])

    def walk(node):
        for unit in node["templates"]:
            if unit["image"].startswith(PNG_URI):
                add(unit["image"][len(PNG_URI):])
        for child in node["subcategory"]:
            walk(child)

    walk(answer["template_struct"])
    start = page.index('"pictures":[') + len('"pictures":')
    end = page.index("]", start) + 1
    assert len(json.loads(page[start:end])) == len(pictures), "the pictures are not those of the answer"
    return page[:start] + json.dumps(pictures, separators=(",", ":")) + page[end:]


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
    parser.add_argument("--distinct", action="store_true", help="a preview of its own for every template")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()
    source = os.path.join(here, "..")
    with open(os.path.join(source, "examples", "templates", "Budgets", "Household Budget.png"), "rb") as f:
        preview = f.read()
    with it.Workspace("vetra-gallery-bench-") as scratch:
        folder = os.path.join(scratch.path, "templates")
        originals = make_tree(folder, args.templates, preview, args.distinct)
        html = os.path.join(scratch.path, "gallery.html")
        home = scratch.sub("home")
        started = time.monotonic()
        out, err, status = it.run_host(args.host, ["gallery", folder, "-o", html], home, timeout=600)
        written = time.monotonic() - started
        assert status == 0, (status, out, err)
        reference = os.path.join(scratch.path, "reference.html")
        with open(html, encoding="utf-8") as f:
            text = f.read()
        with open(reference, "w", encoding="utf-8") as f:
            f.write(reference_page(text))
        full = os.path.join(scratch.path, "full-pictures.html")
        if args.distinct:
            [answer] = it.requests(args.host, [it.listing_request(True)], home)
            with open(full, "w", encoding="utf-8") as f:
                f.write(full_pictures_page(text, answer["data"]))
            del answer, originals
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
                if args.distinct:
                    figures.setdefault("load_full_pictures", []).append(load(page, full))
                figures["load"].append(load(page, html))
                for word in ("1", "t"):
                    took, handler, shown = keystroke(page, word)
                    figures.setdefault("keystroke_" + word, []).append(took)
                    figures.setdefault("handler_" + word, []).append(handler)
                    figures["shown_" + word] = shown
        best = {k: round(min(v), 1) if isinstance(v, list) else v for k, v in figures.items()}
        best["bytes"] = os.path.getsize(html)
        best["written_s"] = round(written, 2)
        print("gallery of %d templates%s, %d bytes, written in %.2f s, %d cores, minimum of %d runs" % (
            args.templates, " with distinct previews" if args.distinct else "", best["bytes"], written,
            os.cpu_count(), args.runs))
        print("  load to interactive   %8.1f ms   reference (data only) %8.1f ms   ratio %.2f" % (
            best["load"], best["load_reference"], best["load"] / best["load_reference"]))
        if args.distinct:
            best["bytes_full_pictures"] = os.path.getsize(full)
            print("  with full previews    %8.1f ms   %d bytes (the page before thumbnails)" % (
                best["load_full_pictures"], best["bytes_full_pictures"]))
        for word in ("1", "t"):
            print("  keystroke %r (%s)  %8.1f ms (%.1f ms of it in the page's handler)   plain filter (%d found) %6.1f ms" % (
                word, best["shown_" + word], best["keystroke_" + word], best["handler_" + word],
                best["found_" + word], best["plain_filter_" + word]))
        print(json.dumps(best))


if __name__ == "__main__":
    main()
