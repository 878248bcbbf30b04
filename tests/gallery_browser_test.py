#!/usr/bin/python3
"""Uses the gallery page in headless Chromium, as a curator would.

  gallery_browser_test.py --host BUILD/bin/vetra-host --source-dir S --artefacts DIR

Writes the page with `vetra-host gallery` for a copy of examples/templates
with a hostile file name and a hostile folder name added, opens it in a
headless Chromium with no network (driven over the DevTools pipe), and
compares what it shows with the plug-in's answer: the cards and categories in
folder order and by name, the summary, the hostile names as text only, the
pictures given to the cards near the window only, and only the cards near
the window built, each card a link to its file, the heading at the top of
the window naming the sections around it, the header the folder and the
date, and the templates that "check" calls broken marked. Then it searches (typing
after "/"), filters by kind, moves the keyboard focus onto the cards, and
switches to the dark theme. Last, a generated folder of 10,000 templates, a
third of them with one and the same preview: its page beside the page as
vetra-host wrote it before (tests/support/gallery_baseline.py), in size and
load time, in the same browser. Keeps the pages and a screenshot of each
state in DIR.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import urllib.parse
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import cdp  # noqa: E402
import gallery_baseline  # noqa: E402
import integration as it  # noqa: E402

HOSTILE_FOLDER = "<svg onload=alert(2)>"
KIND_NAMES = {"docx": "Document", "dotx": "Document", "xlsx": "Spreadsheet", "xltx": "Spreadsheet",
              "pptx": "Presentation", "potx": "Presentation"}

# What the page shows, read in the page: cards that are laid out (not in a
# closed or hidden section), in document order.
SHOWN = """(() => {
  const laidOut = e => e.getClientRects().length > 0;
  const cards = [...document.querySelectorAll('.card')].filter(laidOut);
  return {
    cards: cards.map(c => ({title: c.querySelector('figcaption').textContent, path: c.title, href: c.href,
                            broken: c.querySelector('.flag') && c.querySelector('.flag').title,
                            kind: c.className.split(' ')[1], badge: c.querySelector('.badge').textContent})),
    categories: [...document.querySelectorAll('details.category')].filter(d => !d.hidden)
                  .map(d => d.querySelector('.name').textContent),
    open: [...document.querySelectorAll('details.category')].filter(d => d.open).length,
    built: document.querySelectorAll('.card').length,
    matches: document.getElementById('matches').textContent,
    summary: document.getElementById('summary').textContent,
  };
})()"""

PICTURES = """(() => {
  const imgs = [...document.querySelectorAll('.card img')];
  const loaded = imgs.filter(i => i.hasAttribute('src'));
  return {images: imgs.length, loaded: loaded.length,
          farthest: Math.max(0, ...loaded.map(i => i.getBoundingClientRect().top)),
          height: innerHeight};
})()"""

HOSTILE_MARKUP = """[...document.querySelectorAll('*')].filter(e => e.namespaceURI !== 'http://www.w3.org/1999/xhtml'
  || [...e.attributes].some(a => a.name.startsWith('on'))).map(e => e.outerHTML.slice(0, 80))"""


def expected(answer):
    """Category names in folder order, and the templates (title, path, kind)."""
    names, cards = [], []
    for node, depth in it.walk_categories(answer["data"]["template_struct"]):
        if depth:
            names.append(it.unb64(node["category"]).decode() or "(no name)")
        for unit in node["templates"]:
            path = it.unb64(unit["url"]).decode()
            cards.append((it.unb64(unit["title"]).decode() or "(no title)", path,
                          KIND_NAMES.get(path[-4:].lower(), "Document")))
    return names, cards


def by_name(node):
    """Category names, each level sorted by name (case-blind), depth first."""
    names = []
    for child in sorted(node["subcategory"], key=lambda c: it.unb64(c["category"]).decode().casefold()):
        names.append(it.unb64(child["category"]).decode() or "(no name)")
        names += by_name(child)
    return names


def choose_sort(page, order):
    page.eval("(() => { const s = document.getElementById('sort'); s.value = %s;"
              " s.dispatchEvent(new Event('change')); })()" % json.dumps(order))
    page.settle()


def luminance(css_colour):
    r, g, b = [int(v) for v in re.findall(r"\d+", css_colour)[:3]]
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255


def example_page(args, browser, scratch, shots):
    """The example folder: content, search, kinds, keyboard, dark theme."""
    problems = []
    folder = os.path.join(scratch.path, "templates")
    shutil.copytree(os.path.join(args.source_dir, "examples", "templates"), folder)
    home = scratch.sub("home")
    html = os.path.join(scratch.path, "gallery.html")

    # The example folder as it is, in both themes, for the README.
    out, err, status = it.run_host(args.host, ["gallery", folder, "-o", html], home)
    assert status == 0, "vetra-host gallery failed (%d):\n%s\n%s" % (status, out, err)
    page = browser.page(1280, 800)
    for theme in ("light", "dark"):
        page.dark(theme == "dark")
        page.open("file://" + html)
        page.settle()
        page.screenshot(os.path.join(shots, "gallery-%s.png" % theme))
    page.dark(False)

    it.write(os.path.join(folder, it.HOSTILE_NAME + ".docx"), b"docx")
    it.write(os.path.join(folder, HOSTILE_FOLDER, "Quote.xlsx"), b"xlsx")
    out, err, status = it.run_host(args.host, ["gallery", folder, "-o", html], home)
    assert status == 0, "vetra-host gallery failed (%d):\n%s\n%s" % (status, out, err)
    [answer] = it.requests(args.host, [it.listing_request(True)], home)
    assert answer["error"] is None, answer
    templates, categories, bare = it.count_listing(answer)
    assert templates >= 8 and categories >= 4 and 0 < bare < templates, (
        "the example folder lost its mix: %s" % (it.count_listing(answer),))
    line = "%d templates, %d categories, %d without a preview" % (templates, categories, bare)
    assert out.strip() == "%s: %s" % (html, line), out
    names, cards = expected(answer)

    page.open("file://" + html)
    page.settle()
    shown = page.eval(SHOWN)
    if shown["summary"] != line:
        problems.append("summary %r, expected %r" % (shown["summary"], line))
    where = page.eval("document.getElementById('where').textContent")
    if not re.fullmatch(re.escape(folder) + r", written \d{4}-\d\d-\d\d \d\d:\d\d", where):
        problems.append("the header names %r, not the folder and the date" % where)
    if shown["categories"] != by_name(answer["data"]["template_struct"]):
        problems.append("categories by name %s" % shown["categories"])
    if shown["open"] != categories:
        problems.append("%d of %d small-folder categories open" % (shown["open"], categories))
    page.screenshot(os.path.join(shots, "gallery-hostile.png"))

    choose_sort(page, "folder")
    shown = page.eval(SHOWN)
    if shown["categories"] != names:
        problems.append("categories in folder order %s, answer %s" % (shown["categories"], names))
    got = [(c["title"], c["path"], c["badge"]) for c in shown["cards"]]
    if got != cards:
        problems.append("cards %s\nanswer %s" % (got, cards))
    if any(c["kind"] != c["badge"].lower() for c in shown["cards"]):
        problems.append("a badge differs from its card's kind: %s" % shown["cards"])
    # The two files written above are not zip containers: "check" calls them
    # broken, and so do their cards.
    broken = sorted(c["title"] for c in shown["cards"] if c["broken"])
    if broken != sorted([it.HOSTILE_NAME, "Quote"]):
        problems.append("cards marked broken: %s" % [(c["title"], c["broken"]) for c in shown["cards"]])
    links = [urllib.parse.urlsplit(c["href"]) for c in shown["cards"]]
    if [(u.scheme, u.netloc, urllib.parse.unquote(u.path)) for u in links] != [("file", "", c[1]) for c in cards]:
        problems.append("the cards do not link to their files: %s" % [c["href"] for c in shown["cards"]])
    if page.eval(HOSTILE_MARKUP):
        problems.append("markup from a file name: %s" % page.eval(HOSTILE_MARKUP))
    if it.HOSTILE_NAME not in [c["title"] for c in shown["cards"]] or HOSTILE_FOLDER not in names:
        problems.append("the hostile names are not shown as text")

    # Pictures: one <img> per card, given its picture only near the window.
    pictures = page.eval(PICTURES)
    if pictures["images"] != templates or not 0 < pictures["loaded"] < templates:
        problems.append("pictures before scrolling: %s" % pictures)
    elif pictures["farthest"] > pictures["height"] + 800:
        problems.append("a picture far below the window was given: %s" % pictures)
    page.eval("window.scrollTo(0, document.body.scrollHeight)")
    page.settle()
    page.eval("window.scrollTo(0, 0)")
    page.settle()
    pictures = page.eval(PICTURES)
    if pictures["loaded"] != templates:
        problems.append("pictures after scrolling through: %s" % pictures)
    decoded = page.eval("[...document.querySelectorAll('.card img')].every(i => i.complete && i.naturalWidth > 0)")
    if not decoded:
        problems.append("a picture does not decode")

    # Search: "/" focuses the field; each key filters the cards.
    page.key("/", "Slash", "/")
    if page.eval("document.activeElement.id") != "search":
        problems.append("'/' does not focus the search field")
    page.type("report")
    page.settle()
    shown = page.eval(SHOWN)
    want = [c for c in cards if "report" in c[0].lower() or "report" in c[1][len(folder):].rsplit("/", 1)[0].lower()]
    got = [(c["title"], c["path"], c["badge"]) for c in shown["cards"]]
    if got != want or shown["matches"] != "%d matches" % len(want) or len(want) < 2:
        problems.append("search 'report': %s (%r), expected %s" % (got, shown["matches"], want))
    page.screenshot(os.path.join(shots, "gallery-search.png"))
    page.key("Escape")
    page.settle()
    if len(page.eval(SHOWN)["cards"]) != templates:
        problems.append("Escape does not clear the search")

    # Kind filter.
    for kind in ("Spreadsheet", "Presentation", "Document"):
        page.eval("document.querySelector('#kinds button[data-kind=\"%d\"]').click()" % (
            ["Document", "Spreadsheet", "Presentation"].index(kind)))
        page.settle()
        shown = page.eval(SHOWN)
        want = [c for c in cards if c[2] == kind]
        got = [(c["title"], c["path"], c["badge"]) for c in shown["cards"]]
        if got != want or shown["matches"] != "%d match%s" % (len(want), "" if len(want) == 1 else "es"):
            problems.append("kind %s: %s (%r), expected %s" % (kind, got, shown["matches"], want))
        if kind == "Spreadsheet":
            page.screenshot(os.path.join(shots, "gallery-spreadsheets.png"))
    page.eval("document.querySelector('#kinds button[data-kind=\"-1\"]').click()")
    page.settle()

    # Keyboard: Tab from the search field reaches the cards, and the card
    # with the focus shows its location.
    page.eval("document.getElementById('search').focus()")
    seen = []
    for _ in range(30):
        page.key("Tab")
        if page.eval("document.activeElement.classList.contains('card')"):
            page.settle()
            seen.append((page.eval("document.activeElement.title"),
                         page.eval("document.getElementById('location').hidden ? null : "
                                   "document.getElementById('location').textContent")))
            if len(seen) == 3:
                break
    if len(seen) != 3 or any(where != path for path, where in seen) or \
            [p for p, _ in seen] != [c[1] for c in cards[:3]]:
        problems.append("keyboard focus: %s, expected the locations of %s" % (seen, cards[:3]))
    page.screenshot(os.path.join(shots, "gallery-focus.png"))
    # The pointer on a card shows its location too.
    box = page.eval("(() => { const r = document.querySelectorAll('.card')[1].getBoundingClientRect();"
                    " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    page.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": box[0], "y": box[1]})
    page.settle()
    if page.eval("document.getElementById('location').textContent") != cards[1][1]:
        problems.append("hover does not show the location of %s" % cards[1][1])
    page.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": 5, "y": 5})
    page.eval("document.activeElement.blur()")

    # The dark theme follows the system's setting.
    colours = "[getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]"
    light = [luminance(c) for c in page.eval(colours)]
    page.dark(True)
    page.settle()
    dark = [luminance(c) for c in page.eval(colours)]
    if not (light[0] > 0.8 > 0.3 > light[1] and dark[0] < 0.2 < 0.7 < dark[1]):
        problems.append("luminance of background and text: light %s, dark %s" % (light, dark))
    page.dark(False)

    # Nothing from outside the page, and no script errors.
    loads = [e["request"]["url"][:60] for e in page.events("Network.requestWillBeSent")
             if not e["request"]["url"].startswith(("file://", "data:"))]
    logged = [e["entry"]["text"] for e in page.events("Log.entryAdded")]
    errors = [e["exceptionDetails"].get("text") for e in page.events("Runtime.exceptionThrown")]
    if loads or logged or errors:
        problems.append("loads %s, log %s, errors %s" % (loads, logged, errors))
    # The policy lets the page's own script run and no other.
    injected = page.eval("(() => { const s = document.createElement('script');"
                         " s.textContent = 'window.injected = 1'; document.body.appendChild(s);"
                         " return window.injected === undefined; })()")
    if not injected:
        problems.append("a script put into the page ran")
    shutil.copy(html, os.path.join(shots, "gallery.html"))
    return problems


def make_large_tree(root, preview):
    """10,000 templates in 100 teams of 10 departments, the kinds in turn,
    every third with the same preview."""
    endings = ["docx", "xlsx", "pptx", "dotx", "xltx", "potx"]
    n = 0
    for a in range(10):
        for b in range(10):
            folder = os.path.join(root, "Department %02d" % a, "Team %02d" % b)
            os.makedirs(folder)
            for _ in range(100):
                stem = os.path.join(folder, "Template %05d" % n)
                open(stem + "." + endings[n % 6], "wb").close()
                if n % 3 == 0:
                    with open(stem + ".png", "wb") as f:
                        f.write(preview)
                n += 1
    return n


def load_time(page, path):
    """Milliseconds from the start of the navigation to the end of the load
    event, from a blank page so that no page before is being torn down."""
    page.open("about:blank")
    page.open("file://" + path)
    page.settle()
    return page.eval("performance.getEntriesByType('navigation')[0].loadEventEnd")


def large_page(args, browser, scratch, shots):
    """10,000 templates: size and load time beside the page of before."""
    problems = []
    folder = os.path.join(scratch.path, "large")
    with open(os.path.join(args.source_dir, "examples", "templates", "Budgets", "Household Budget.png"), "rb") as f:
        preview = f.read()
    count = make_large_tree(folder, preview)
    home = scratch.sub("home-large")
    html = os.path.join(scratch.path, "large.html")
    out, err, status = it.run_host(args.host, ["gallery", folder, "-o", html], home)
    assert status == 0, (status, out, err)
    [answer] = it.requests(args.host, [it.listing_request(True)], home)
    before = os.path.join(scratch.path, "large-before.html")
    with open(before, "w", encoding="utf-8") as f:
        f.write(gallery_baseline.page(answer["data"]))
    with open(html, encoding="utf-8") as f:
        text = f.read()
    size, size_before = os.path.getsize(html), os.path.getsize(before)
    # The preview, larger than a card shows it, is in the page once as its
    # thumbnail; the default, small enough already, once as it is.
    picture = it.b64(preview)
    default = answer["data"]["defaults"]["document_default_image"]
    pictures = json.loads(text[text.index('"pictures":[') + len('"pictures":'):].split("]", 1)[0] + "]")
    thumbnails = [p for p in pictures if p.startswith("UklGR")]
    if text.count(picture) != 0 or text.count(default) != 1 or len(thumbnails) != 1 or len(pictures) != 2:
        problems.append("the preview is in the page %d times, the default %d times, %d thumbnails of %d" % (
            text.count(picture), text.count(default), len(thumbnails), len(pictures)))
    if size * 5 > size_before:
        problems.append("%d bytes, not 5x fewer than %d" % (size, size_before))

    page = browser.page(1280, 900)
    times, times_before = [], []
    for _ in range(3):
        times_before.append(load_time(page, before))
        times.append(load_time(page, html))
    load, load_before = statistics.median(times), statistics.median(times_before)
    if not load < load_before:
        problems.append("loads in %.0f ms, the page of before in %.0f ms" % (load, load_before))

    shown = page.eval(SHOWN)
    if shown["open"] or shown["built"] or len(shown["categories"]) != 110:
        problems.append("a large folder opens folded, with no card built: %s" % {
            k: shown[k] for k in ("open", "built")})
    page.screenshot(os.path.join(shots, "gallery-large.png"))
    page.key("/", "Slash", "/")
    page.type("template 04242")
    page.eval("new Promise(r => setTimeout(r, 300))")
    page.settle()
    shown = page.eval(SHOWN)
    if [c["title"] for c in shown["cards"]] != ["Template 04242"] or shown["matches"] != "1 match" or \
            shown["open"] != 2:
        problems.append("search in the large folder: %s" % {k: shown[k] for k in ("cards", "matches", "open")})
    page.screenshot(os.path.join(shots, "gallery-large-search.png"))
    page.key("Escape")
    page.eval("document.getElementById('expand').click()")
    page.settle()
    # All open: only the cards near the window are built, and only those
    # nearer still are given their pictures; at the end of the page are the
    # last cards.
    pictures = page.eval(PICTURES)
    if not 0 < pictures["images"] <= 1000 or pictures["loaded"] > 300:
        problems.append("all open: %s" % pictures)
    # Deep in the page, the heading at the top of the window names where its
    # cards sit.
    page.eval("window.scrollTo(0, document.body.scrollHeight / 2)")
    page.settle()
    heading = page.eval("(() => { const y = document.querySelector('header').getBoundingClientRect().bottom;"
                        " const s = document.elementFromPoint(640, y + 4).closest('summary');"
                        " return s && [s.textContent, s.closest('details').querySelector('.card figcaption')"
                        ".textContent]; })()")
    where = heading and re.fullmatch(r"Department (\d\d) / Team (\d\d) 100", heading[0])
    if not where or int(heading[1][-5:]) // 100 != int(where[1]) * 10 + int(where[2]):
        problems.append("the heading at the top of the window halfway down: %s" % heading)
    page.eval("window.scrollTo(0, document.body.scrollHeight)")
    page.settle()
    last = [c["title"] for c in page.eval(SHOWN)["cards"]][-3:]
    if last != ["Template %05d" % n for n in range(count - 3, count)]:
        problems.append("the last cards at the end of the page: %s" % last)
    shutil.copy(html, os.path.join(shots, "gallery-large.html"))
    figures = {"templates": count, "page_bytes": size, "page_bytes_before": size_before,
               "load_ms": round(load), "load_ms_before": round(load_before),
               "pictures_given_when_all_open": pictures["loaded"],
               "cards_built_when_all_open": pictures["images"]}
    return problems, figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()
    assert os.access(args.chromium, os.X_OK), "chromium not found: %s (scripts/install-deps installs it)" % (
        args.chromium)
    os.makedirs(args.artefacts, exist_ok=True)
    with it.Workspace("vetra-gallery-") as scratch:
        with cdp.Browser(args.chromium, scratch.path) as browser:
            problems = example_page(args, browser, scratch, args.artefacts)
            more, figures = large_page(args, browser, scratch, args.artefacts)
    assert not problems + more, "\n".join(problems + more)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
