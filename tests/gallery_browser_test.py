#!/usr/bin/python3
"""Opens the gallery page of the bundled example folder in headless Chromium.

  gallery_browser_test.py --host BUILD/bin/vetra-host --source-dir S --artefacts DIR

Writes the page with `vetra-host gallery` for a copy of examples/templates
with a hostile file name and a hostile folder name added, renders it in a
headless Chromium with no network, and compares the rendered DOM with the
plug-in's answer: one card per template, one section per category, in the
answer's order, one picture per template with a preview, the summary line,
and the hostile names present as text only. Keeps the page and a screenshot
in DIR (gallery.html, gallery.png).
"""

import argparse
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import integration as it  # noqa: E402

HOSTILE_FOLDER = "<svg onload=alert(2)>"


class Dom(html.parser.HTMLParser):
    """What the test needs of the rendered DOM."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cards = 0
        self.categories = []  # names, in document order
        self.images = 0
        self.handlers = []  # elements carrying an event-handler attribute
        self.tags = set()
        self.captions = []
        self.summary = ""
        self._capture = None  # "name", "caption" or "summary" while inside one

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        self.tags.add(tag)
        if any(name.startswith("on") for name in attrs):
            self.handlers.append((tag, attrs))
        if tag == "figure" and "card" in classes:
            self.cards += 1
        if tag == "img":
            self.images += 1
        if tag == "span" and "name" in classes:
            self._capture, self._text = "name", ""
        if tag == "figcaption":
            self._capture, self._text = "caption", ""
        if tag == "p" and attrs.get("id") == "summary":
            self._capture, self._text = "summary", ""

    def handle_data(self, data):
        if self._capture:
            self._text += data

    def handle_endtag(self, tag):
        if self._capture and tag in ("span", "figcaption", "p"):
            if self._capture == "name":
                self.categories.append(self._text)
            elif self._capture == "caption":
                self.captions.append(self._text)
            else:
                self.summary = self._text
            self._capture = None


def chromium(binary, scratch, url, *mode):
    """Runs headless Chromium on `url` with no network and a fresh profile."""
    args = [binary, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-extensions",
            "--no-default-browser-check", "--disable-dev-shm-usage", "--host-resolver-rules=MAP * ~NOTFOUND",
            "--proxy-server=127.0.0.1:9",
            "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=scratch.path)]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run its sandbox as root
    env = dict(os.environ, HOME=scratch.sub("chromium-home"))
    proc = subprocess.run(args + list(mode) + [url], env=env, capture_output=True, timeout=180,
                          stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, "chromium failed (%d):\n%s" % (
        proc.returncode, proc.stderr.decode(errors="replace")[-3000:])
    return proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8", "replace")


def expected(answer):
    """Category names in document order and captions, from the answer."""
    names, captions = [], []
    for node, depth in it.walk_categories(answer["data"]["template_struct"]):
        if depth:
            names.append(it.unb64(node["category"]).decode() or "(no name)")
        captions += [it.unb64(u["title"]).decode() or "(no title)" for u in node["templates"]]
    return names, captions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()
    assert os.access(args.chromium, os.X_OK), "chromium not found: %s (scripts/install-deps installs it)" % (
        args.chromium)

    with it.Workspace("vetra-gallery-") as scratch:
        folder = os.path.join(scratch.path, "templates")
        shutil.copytree(os.path.join(args.source_dir, "examples", "templates"), folder)
        it.write(os.path.join(folder, it.HOSTILE_NAME + ".docx"), b"docx")
        it.write(os.path.join(folder, HOSTILE_FOLDER, "Quote.xlsx"), b"xlsx")
        home = scratch.sub("home")
        page = os.path.join(scratch.path, "gallery.html")

        out, err, status = it.run_host(args.host, ["gallery", folder, "-o", page], home)
        assert status == 0, "vetra-host gallery failed (%d):\n%s\n%s" % (status, out, err)
        [answer] = it.requests(args.host, [it.listing_request(True)], home)
        assert answer["error"] is None, answer
        templates, categories, bare = it.count_listing(answer)
        assert templates >= 3 and categories >= 2, "the example folder is too small: %s" % (
            it.count_listing(answer),)
        line = "%d templates, %d categories, %d without a preview" % (templates, categories, bare)
        assert out.strip() == "%s: %s" % (page, line), out

        url = "file://" + page
        dom = Dom()
        # The console log shows every load that the page's content security
        # policy blocked: anything the page tries to fetch from outside itself.
        text, log = chromium(args.chromium, scratch, url, "--dump-dom", "--enable-logging=stderr", "--v=0")
        dom.feed(text)
        names, captions = expected(answer)
        problems = []
        if dom.cards != templates:
            problems.append("%d cards for %d templates" % (dom.cards, templates))
        if dom.categories != names:
            problems.append("categories %s, answer %s" % (dom.categories, names))
        if dom.captions != captions:
            problems.append("captions %s, answer %s" % (dom.captions, captions))
        if dom.images != templates - bare:
            problems.append("%d pictures for %d templates with a preview" % (dom.images, templates - bare))
        if dom.summary != line:
            problems.append("summary %r, expected %r" % (dom.summary, line))
        if dom.handlers or "svg" in dom.tags:
            problems.append("markup from a file name: %s %s" % (dom.handlers, sorted(dom.tags)))
        blocked = [l for l in log.splitlines() if "Content Security Policy" in l]
        if blocked:
            problems.append("the page reaches outside itself:\n" + "\n".join(blocked))
        if it.HOSTILE_NAME not in dom.captions or HOSTILE_FOLDER not in dom.categories:
            problems.append("the hostile names are not shown as text")
        assert not problems, "\n".join(problems)

        os.makedirs(args.artefacts, exist_ok=True)
        shot = os.path.join(args.artefacts, "gallery.png")
        if os.path.exists(shot):
            os.remove(shot)
        chromium(args.chromium, scratch, url, "--screenshot=" + shot, "--window-size=1280,1000",
                 "--hide-scrollbars")
        with open(shot, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG"
        assert os.path.getsize(shot) > 10000, "the screenshot is nearly empty"
        shutil.copy(page, os.path.join(args.artefacts, "gallery.html"))
        print(json.dumps({"cards": dom.cards, "categories": len(dom.categories), "pictures": dom.images,
                          "screenshot": shot}))


if __name__ == "__main__":
    main()
