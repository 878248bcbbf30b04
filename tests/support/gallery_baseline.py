"""The gallery page as vetra-host wrote it before categories folded, search
and the one-copy pictures: every card in the markup, each preview embedded
in its own card, every category open. Kept only as the baseline that the
browser test loads beside today's page to compare size and load time; it is
the old renderer's output byte for byte for well-formed listings (the names
in the example folder and in generated trees), not a second implementation
of the page.
"""

import base64
import html

PREFIX = "data:image/png;base64,"
KINDS = [("document", "document_default_image", ("docx", "dotx")),
         ("spreadsheet", "spreadsheet_default_image", ("xlsx", "xltx")),
         ("presentation", "presentation_default_image", ("pptx", "potx"))]

STYLE = """
:root { color-scheme: light; font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
body { margin: 0; background: #eef0f3; color: #1f2328; }
header { position: sticky; top: 0; z-index: 1; display: flex; align-items: baseline; gap: 1.5em;
         flex-wrap: wrap; padding: 0.8em 1.5em; background: #ffffff; border-bottom: 1px solid #d0d4da; }
h1 { margin: 0; font-size: 1.3em; font-weight: 600; }
.summary { margin: 0; color: #57606a; }
.tools { margin-left: auto; }
button { font: inherit; font-size: 0.9em; padding: 0.2em 0.8em; margin-left: 0.4em; border: 1px solid #c4c9d0;
         border-radius: 4px; background: #f6f8fa; cursor: pointer; }
main { padding: 1em 1.5em 2em; }
details.category { margin: 0.6em 0 0.6em 0; border: 1px solid #d0d4da; border-radius: 6px; background: #f8f9fb; }
details.category details.category { margin-left: 1.2em; margin-right: 0.6em; }
summary { padding: 0.45em 0.8em; cursor: pointer; font-weight: 600; }
summary .count { margin-left: 0.4em; padding: 0 0.5em; border-radius: 0.8em; background: #dde1e6;
                 color: #57606a; font-size: 0.8em; font-weight: normal; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 0.8em; padding: 0.6em 0.8em 0.9em; }
.card { margin: 0; padding: 0.6em; border: 1px solid #d8dce1; border-radius: 6px; background: #ffffff;
        display: flex; flex-direction: column; align-items: center; }
.card:hover { border-color: #4a90d9; box-shadow: 0 0 0 2px #4a90d933; }
.thumb { width: 128px; height: 128px; display: flex; align-items: center; justify-content: center; }
img.preview { max-width: 128px; max-height: 128px; background: #ffffff; border: 1px solid #d0d4da;
              box-shadow: 0 1px 3px rgba(0, 0, 0, 0.18); }
div.preview { width: 128px; height: 128px; background: center / contain no-repeat; }
.preview.none { border: 1px dashed #c4c9d0; border-radius: 4px; }
.title { margin-top: 0.5em; max-width: 100%; text-align: center; font-size: 0.9em; overflow-wrap: anywhere;
         display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; }
.empty { color: #57606a; }
"""

SCRIPT = """
document.getElementById("expand").addEventListener("click", function () {
  document.querySelectorAll("details.category").forEach(function (d) { d.open = true; });
});
document.getElementById("collapse").addEventListener("click", function () {
  document.querySelectorAll("details.category").forEach(function (d) { d.open = false; });
});
"""


def _text(data):
    return html.escape(base64.b64decode(data).decode("utf-8", "replace"), quote=True).replace("&#x27;", "&#39;")


def _kind(path):
    ending = path.rsplit("/", 1)[-1][-4:].lower()
    for kind in KINDS:
        if ending in kind[2]:
            return kind
    return KINDS[0]


def _total(node):
    return len(node["templates"]) + sum(_total(c) for c in node["subcategory"])


def page(data):
    """The old page of a "get_templates" result with pictures as data."""
    defaults = data["defaults"]
    counts = {"templates": 0, "categories": 0, "bare": 0}
    out = []

    def card(unit):
        path = base64.b64decode(unit["url"]).decode("utf-8", "replace")
        kind = _kind(path)
        counts["templates"] += 1
        out.append('<figure class="card %s" title="%s"><div class="thumb">' % (kind[0], _text(unit["url"])))
        if unit["image"].startswith(PREFIX) and len(unit["image"]) > len(PREFIX):
            out.append('<img class="preview" alt="" src="%s">' % unit["image"])
        else:
            counts["bare"] += 1
            shown = "default-" + kind[0] if defaults[kind[1]] else "none"
            out.append('<div class="preview %s" role="img" aria-label="default picture"></div>' % shown)
        title = _text(unit["title"])
        out.append('</div><figcaption class="title">%s</figcaption></figure>\n' % (title or "<i>(no title)</i>"))

    def content(node):
        if node["templates"]:
            out.append('<div class="cards">\n')
            for unit in node["templates"]:
                card(unit)
            out.append("</div>\n")
        for child in node["subcategory"]:
            counts["categories"] += 1
            name = _text(child["category"]) or "<i>(no name)</i>"
            out.append('<details class="category" open><summary><span class="name">%s</span> '
                       '<span class="count">%d</span></summary>\n' % (name, _total(child)))
            content(child)
            out.append("</details>\n")

    content(data["template_struct"])
    head = ['<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data:; '
            'style-src \'unsafe-inline\'; script-src \'unsafe-inline\'">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            '<title>Document templates</title>\n<style>', STYLE]
    for kind in KINDS:
        if defaults[kind[1]]:
            head.append('.preview.default-%s { background-image: url("%s%s"); }\n' % (kind[0], PREFIX, defaults[kind[1]]))
    head.append('</style>\n</head>\n<body>\n<header><h1>Document templates</h1>\n<p class="summary" id="summary">')
    head.append("%d templates, %d categories, %d without a preview" % (
        counts["templates"], counts["categories"], counts["bare"]))
    head.append('</p>\n<div class="tools"><button type="button" id="expand">Expand all</button>'
                '<button type="button" id="collapse">Collapse all</button></div>\n</header>\n<main>\n')
    if counts["templates"] == 0:
        head.append('<p class="empty">The templates folder holds no templates.</p>\n')
    return "".join(head + out) + "</main>\n<script>" + SCRIPT + "</script>\n</body>\n</html>\n"
