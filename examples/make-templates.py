#!/usr/bin/python3
"""Makes the example templates folder examples/templates.

Real template files of the three document kinds in a few categories, some
nested two deep, some with a preview picture of their first page (a PNG of
the same name beside the file), some without; a text file that is no
template; one title beyond ASCII.

The files are committed; run this only to change them:
  apt-get install python3-docx python3-openpyxl python3-odf \
      libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui \
      poppler-utils
  examples/make-templates.py            # rewrites examples/templates

Text documents are made with python3-docx, spreadsheets with
python3-openpyxl, presentations with python3-odf and converted by LibreOffice
(headless); previews are LibreOffice's PDF of each file, first page, rendered
by pdftoppm.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import docx
import openpyxl
from docx.shared import Pt
from odf.draw import Frame, Page, Rect, TextBox
from odf.opendocument import OpenDocumentPresentation
from odf.style import (GraphicProperties, MasterPage, PageLayout, PageLayoutProperties, Style,
                       TextProperties)
from odf.text import P
from openpyxl.styles import Font, PatternFill

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "templates")
PREVIEW_WIDTH = 200  # pixels; the height follows the page


def document(path, title, paragraphs, table=None):
    """A text document (.docx) or template (.dotx)."""
    doc = docx.Document()
    doc.add_heading(title, level=1)
    for text in paragraphs:
        doc.add_paragraph(text).runs[0].font.size = Pt(11)
    if table:
        grid = doc.add_table(rows=len(table), cols=len(table[0]))
        grid.style = "Light Grid Accent 1"
        for r, row in enumerate(table):
            for c, cell in enumerate(row):
                grid.cell(r, c).text = cell
    doc.core_properties.title = title
    doc.save(path)
    if path.endswith(".dotx"):
        mark_as_template(path, "wordprocessingml.document.main+xml",
                         "wordprocessingml.template.main+xml")


def mark_as_template(path, document_type, template_type):
    """Gives a saved package the content type of a template."""
    with zipfile.ZipFile(path) as source:
        parts = [(info, source.read(info)) for info in source.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for info, data in parts:
            if info.filename == "[Content_Types].xml":
                data = data.replace(document_type.encode(), template_type.encode())
            target.writestr(info, data)


def spreadsheet(path, title, header, rows):
    """A spreadsheet (.xlsx) or template (.xltx) with a total row."""
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = title[:31]
    sheet["A1"] = title
    sheet["A1"].font = Font(bold=True, size=14)
    sheet.append([])
    sheet.append(header)
    for cell in sheet[3]:
        cell.font = Font(bold=True, color="FFFFFF")
        cell.fill = PatternFill("solid", fgColor="4472C4")
    for row in rows:
        sheet.append(row)
    last = sheet.max_row
    sheet.append(["Total"] + [f"=SUM({col}4:{col}{last})" for col in "BCDEFG"[:len(header) - 1]])
    sheet.column_dimensions["A"].width = 24
    book.template = path.endswith(".xltx")
    book.save(path)


def presentation(odp_path, title, slides):
    """A presentation in OpenDocument form; LibreOffice converts it."""
    pres = OpenDocumentPresentation()
    layout = PageLayout(name="Screen")
    layout.addElement(PageLayoutProperties(pagewidth="28cm", pageheight="15.75cm",
                                           printorientation="landscape"))
    pres.automaticstyles.addElement(layout)
    master = MasterPage(name="Default", pagelayoutname=layout)
    pres.masterstyles.addElement(master)
    heading = Style(name="Heading", family="presentation")
    heading.addElement(TextProperties(fontsize="32pt", fontweight="bold", color="#1F3864"))
    heading.addElement(GraphicProperties(fill="none", stroke="none"))
    body = Style(name="Body", family="presentation")
    body.addElement(TextProperties(fontsize="20pt", color="#333333"))
    body.addElement(GraphicProperties(fill="none", stroke="none"))
    band = Style(name="Band", family="graphic")
    band.addElement(GraphicProperties(fill="solid", fillcolor="#DEEAF6", stroke="none"))
    pres.automaticstyles.addElement(heading)
    pres.automaticstyles.addElement(body)
    pres.automaticstyles.addElement(band)
    for number, (caption, points) in enumerate([(title, [])] + slides, 1):
        page = Page(name=f"Slide{number}", masterpagename=master)
        page.addElement(Rect(stylename=band, width="28cm", height="4cm", x="0cm", y="0.5cm"))
        frame = Frame(stylename=heading, width="25cm", height="3cm", x="1.5cm", y="1cm")
        box = TextBox()
        box.addElement(P(text=caption))
        frame.addElement(box)
        page.addElement(frame)
        if points:
            frame = Frame(stylename=body, width="25cm", height="10cm", x="1.5cm", y="4.5cm")
            box = TextBox()
            for point in points:
                box.addElement(P(text="\u2022 " + point))
            frame.addElement(box)
            page.addElement(frame)
        pres.presentation.addElement(page)
    pres.save(odp_path)


def soffice(args, workdir):
    profile = "file://" + os.path.join(workdir, "profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--norestore",
                    *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   cwd=workdir)


def convert(source, target, filter_name, workdir):
    """Converts `source` into `target` with a LibreOffice export filter."""
    ending = os.path.splitext(target)[1][1:]
    soffice(["--convert-to", f"{ending}:{filter_name}", "--outdir", workdir, source], workdir)
    made = os.path.join(workdir, os.path.splitext(os.path.basename(source))[0] + "." + ending)
    shutil.move(made, target)


def preview(path, workdir):
    """Writes the first page of `path` as a PNG beside it, named by its stem."""
    soffice(["--convert-to", "pdf", "--outdir", workdir, path], workdir)
    stem = os.path.splitext(os.path.basename(path))[0]
    pdf = os.path.join(workdir, stem + ".pdf")
    target = os.path.join(os.path.dirname(path), stem)
    subprocess.run(["pdftoppm", "-png", "-singlefile", "-f", "1", "-l", "1",
                    "-scale-to-x", str(PREVIEW_WIDTH), "-scale-to-y", "-1", pdf, target],
                   check=True)
    os.remove(pdf)


LOREM = ("The quick brown fox jumps over the lazy dog. Replace this text with your own; "
         "the styles, margins and headings are set up for you.")


def main():
    if os.path.exists(OUT):
        shutil.rmtree(OUT)
    workdir = tempfile.mkdtemp(prefix="make-templates-")
    try:
        made = []  # (path, with preview)

        def at(*parts):
            path = os.path.join(OUT, *parts)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            return path

        path = at("Blank Document.dotx")
        document(path, "Untitled", ["Start writing here."])
        made.append((path, True))

        path = at("Letters", "Business", "Formal Letter.dotx")
        document(path, "Formal Letter", ["[Your name]\n[Street]\n[Town]", "Dear Sir or Madam,",
                                         LOREM, "Yours faithfully,", "[Signature]"])
        made.append((path, True))
        path = at("Letters", "Business", "Offer.docx")
        document(path, "Offer", ["Thank you for your enquiry. We are pleased to offer:", LOREM],
                 table=[["Item", "Quantity", "Price"], ["Consulting", "10 h", "950.00"],
                        ["Travel", "1", "120.00"]])
        made.append((path, False))
        path = at("Letters", "Private", "Carte de v\u0153ux.docx")
        document(path, "Meilleurs v\u0153ux", ["Cher ami,", "Je te souhaite une belle ann\u00e9e.",
                                               "Bien amicalement,"])
        made.append((path, True))

        path = at("Reports", "Annual Report.dotx")
        document(path, "Annual Report", ["Summary", LOREM, "Results", LOREM, "Outlook", LOREM],
                 table=[["Quarter", "Revenue", "Costs"], ["Q1", "1.2 M", "0.9 M"],
                        ["Q2", "1.4 M", "1.0 M"]])
        made.append((path, True))
        path = at("Reports", "Weekly", "Project Status.docx")
        document(path, "Project Status", ["Done this week", "Planned next week", "Risks"])
        made.append((path, False))

        path = at("Budgets", "Household Budget.xltx")
        spreadsheet(path, "Household Budget", ["Item", "January", "February", "March"],
                    [["Rent", 900, 900, 900], ["Food", 420, 390, 450], ["Transport", 80, 95, 70]])
        made.append((path, True))
        path = at("Budgets", "Projects", "Project Budget.xlsx")
        spreadsheet(path, "Project Budget", ["Task", "Hours", "Rate", "Amount"],
                    [["Design", 40, 85, "=B4*C4"], ["Build", 120, 80, "=B5*C5"],
                     ["Test", 30, 75, "=B6*C6"]])
        made.append((path, False))

        odp = os.path.join(workdir, "pitch.odp")
        presentation(odp, "Pitch Deck", [("The problem", ["Who has it", "Why it matters"]),
                                         ("Our answer", ["What we offer", "How it works"])])
        path = at("Presentations", "Pitch Deck.potx")
        convert(odp, path, "Impress MS PowerPoint 2007 XML Template", workdir)
        made.append((path, True))
        odp = os.path.join(workdir, "workshop.odp")
        presentation(odp, "Workshop", [("Agenda", ["Welcome", "Exercises", "Wrap-up"])])
        path = at("Presentations", "Training", "Workshop.pptx")
        convert(odp, path, "Impress MS PowerPoint 2007 XML", workdir)
        made.append((path, False))

        with open(at("README.txt"), "w") as f:
            f.write("Example templates. Files ending in .docx, .dotx, .xlsx, .xltx, .pptx and\n"
                    ".potx are templates; a PNG of the same name beside one is its preview.\n")

        for path, with_preview in made:
            if with_preview:
                preview(path, workdir)
    finally:
        shutil.rmtree(workdir)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(OUT) for f in fs)
    print(f"{OUT}: {total} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
