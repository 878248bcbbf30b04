#!/usr/bin/python3
"""Tests `vetra-host previews`.

  previews_test.py render --host BUILD/bin/vetra-host --source-dir S
  previews_test.py choose --host BUILD/bin/vetra-host

"render" runs the command with the real LibreOffice and pdftoppm on a copy of
the example folder with a damaged .docx added, and checks the pictures it
makes, that it leaves the existing previews alone, and that a second run makes
nothing. It exits 77 (skipped) when LibreOffice is not installed.

"choose" needs no LibreOffice: which templates get a preview (--dry-run, with
and without --force), the message when LibreOffice is missing, and a stand-in
for LibreOffice that hangs, which must be killed on time with everything it
started.
"""

import argparse
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import integration as it  # noqa: E402

SKIPPED = 77
MARK = ("Software", "vetra-host previews")
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "templates")
# A real file of each kind, from the example folder.
KINDS = {"docx": "Letters/Business/Offer.docx", "xlsx": "Budgets/Projects/Project Budget.xlsx",
         "pptx": "Presentations/Training/Workshop.pptx"}


def real_template(kind):
    """The bytes of a real template of `kind` ("docx", "xlsx" or "pptx", or
    their template forms), which the check passes."""
    with open(os.path.join(EXAMPLES, KINDS[{"dotx": "docx", "xltx": "xlsx", "potx": "pptx"}.get(
            kind, kind)]), "rb") as f:
        return f.read()


def titled(title):
    """A real letter (a .docx) whose heading is `title`."""
    import io
    import zipfile
    source, made = zipfile.ZipFile(io.BytesIO(real_template("docx"))), io.BytesIO()
    with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as target:
        for entry in source.infolist():
            data = source.read(entry.filename)
            if entry.filename == "word/document.xml":
                assert b">Offer<" in data, "the example letter lost its heading"
                data = data.replace(b">Offer<", (">%s<" % title).encode(), 1)
            target.writestr(entry, data)
    return made.getvalue()


def png_with(path, text=None, colour=(200, 30, 30)):
    """Writes a 4x4 PNG, with a text chunk when `text` is a (key, value) pair."""
    from PIL import Image, PngImagePlugin
    info = PngImagePlugin.PngInfo()
    if text:
        info.add_text(*text)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.new("RGB", (4, 4), colour).save(path, pnginfo=info)


def snapshot(folder):
    """The bytes of every PNG below `folder`, by path relative to it."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".png"):
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


def leftovers(folder):
    return [os.path.join(top, n) for top, _, files in os.walk(folder) for n in files
            if n.startswith(".vetra-preview-")]


def processes_mentioning(text):
    """Live processes (not zombies) whose command line holds `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text in line and state != "Z":
            found.append((pid, line))
    return found


def started(pids):
    """The process numbers that the stand-in wrote down."""
    try:
        with open(pids) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def running(pids, grace=10.0):
    """Those of `pids` that still run (zombies do not count) once `grace`
    seconds have passed. A process killed a moment ago may still be on its way
    out on a loaded machine; one that was left running is still there then."""
    deadline = time.monotonic() + grace
    while True:
        alive = []
        for pid in pids:
            try:
                with open("/proc/%s/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        alive.append(pid)
            except OSError:
                pass
        if not alive or time.monotonic() >= deadline:
            return alive
        time.sleep(0.05)


def host(args, words, home, tmp, extra=None, timeout=600):
    env = {"TMPDIR": tmp}
    env.update(extra or {})
    return it.run_host(args.host, ["previews"] + list(words), home, env, timeout=timeout)


def render(args):
    if not (shutil.which("soffice") and shutil.which("pdftoppm")):
        print("SKIPPED: LibreOffice or pdftoppm is not installed (scripts/install-deps installs them)")
        sys.exit(SKIPPED)
    from PIL import Image

    with it.Workspace("vetra-previews-") as scratch:
        folder = os.path.join(scratch.path, "templates")
        shutil.copytree(os.path.join(args.source_dir, "examples", "templates"), folder)
        # A document cut short: the start of a real one, its zip directory lost.
        with open(os.path.join(folder, "Letters", "Business", "Offer.docx"), "rb") as f:
            it.write(os.path.join(folder, "Damaged.docx"), f.read(4000))
        # A document only its owner may read: so is its preview.
        shutil.copy(os.path.join(folder, "Letters", "Business", "Offer.docx"),
                    os.path.join(folder, "Private.docx"))
        os.chmod(os.path.join(folder, "Private.docx"), 0o600)
        # Files that the check calls broken get no picture (LibreOffice would
        # draw one of garbage text, a blank page, or the sheet), each failing
        # with the check's reason.
        it.write(os.path.join(folder, "Garbage.docx"), os.urandom(3000))
        it.write(os.path.join(folder, "Empty.dotx"), b"")
        it.write(os.path.join(folder, "Sheet.docx"), real_template("xlsx"))
        broken = {"Damaged.docx": "not a zip container", "Garbage.docx": "not a zip container",
                  "Empty.dotx": "an empty file", "Sheet.docx": "a spreadsheet, not a text document"}
        # Two templates that would share one preview: none is made until the
        # curator says whose it is.
        it.write(os.path.join(folder, "Clash", "Budget.xltx"), real_template("xltx"))
        it.write(os.path.join(folder, "Clash", "Budget.potx"), real_template("potx"))
        clash = ["skipped %s: Budget.potx and Budget.xltx would share the preview Budget.png "
                 "(--prefer ENDING says whose it is)" % os.path.join(folder, "Clash", name)
                 for name in ("Budget.potx", "Budget.xltx")]
        # Previews that are there but that the dialog cannot show: left as they
        # are, with the reason.
        it.write(os.path.join(folder, "Left", "Notes.docx"), real_template("docx"))
        it.write(os.path.join(folder, "Left", "Notes.png"), b"")
        it.write(os.path.join(folder, "Left", "Photo.docx"), real_template("docx"))
        it.write(os.path.join(folder, "Left", "Photo.png"), b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" * 8)
        left = ["left %s as it is, though the dialog cannot show it (%s); remove it and run previews "
                "again for a new one" % (os.path.join(folder, "Left", name), why)
                for name, why in (("Notes.png", "an empty file"), ("Photo.png", "no PNG signature"))]
        # Titles in Japanese and Chinese render with the fonts installed for
        # them; cuneiform, which no installed font covers, would show boxes:
        # one warning for the run, however many templates use it.
        it.write(os.path.join(folder, "International", "見積書.docx"), titled("見積書 报价单"))
        cuneiform = not subprocess.run(["fc-list", ":charset=12000"], capture_output=True,
                                       text=True).stdout.strip()
        for name in ("Tablet.docx", "Tablet 2.docx"):
            it.write(os.path.join(folder, "International", name), titled("\U00012000\U00012001 Tablet"))
        home, tmp = scratch.sub("home"), scratch.sub("tmp")
        before = snapshot(folder)
        templates = [os.path.join(top, n) for top, _, files in os.walk(folder) for n in files
                     if n.lower()[-4:] in ("docx", "dotx", "xlsx", "xltx", "pptx", "potx")]
        missing = sorted(os.path.relpath(os.path.splitext(t)[0] + ".png", folder) for t in templates
                         if not os.path.exists(os.path.splitext(t)[0] + ".png")
                         and os.path.basename(t) not in broken and "Clash" not in t)
        assert len(missing) >= 3 and len(before) >= 5, "the example folder lost its mix: %s" % missing

        out, err, status = host(args, [folder, "--jobs", "2", "--timeout", "240"], home, tmp)
        assert status == 1, "expected exit 1 (four templates fail), got %d:\n%s\n%s" % (status, out, err)
        for name, why in broken.items():
            assert "cannot render %s: %s" % (os.path.join(folder, name), why) in err, (name, err)
        assert "LibreOffice" not in err, err
        for line in clash + left:
            assert "vetra-host: previews: " + line in err.splitlines(), (line, err)
        fonts = [line for line in err.splitlines() if "no installed font covers" in line]
        assert "Han" not in err and "Hiragana" not in err, "no CJK font: %s" % fonts
        if cuneiform:
            assert len(fonts) == 1 and "previews of 2 templates" in fonts[0] and "Cuneiform (U+12000)" in fonts[0], (
                fonts, err)
        else:
            print("the warning of a script without font not checked: a font here covers cuneiform")
        summary = "%d previews made, 4 failed, %d templates already had one, 2 skipped" % (
            len(missing), len(before))
        assert out.splitlines()[-1] == summary, out

        after = snapshot(folder)
        problems = []
        for name, data in before.items():
            if after.get(name) != data:
                problems.append("%s changed" % name)
        made = sorted(set(after) - set(before))
        if made != missing:
            problems.append("made %s, expected %s" % (made, missing))
        for name in made:
            picture = Image.open(os.path.join(folder, name))
            picture.load()
            if max(picture.size) != 256 or min(picture.size) < 64:
                problems.append("%s is %dx%d, not 256 on its longest side" % ((name,) + picture.size))
            if picture.info.get(MARK[0]) != MARK[1]:
                problems.append("%s does not say it was made here: %s" % (name, picture.info))
            low, high = picture.convert("L").getextrema()
            if low == high:
                problems.append("%s is all one colour" % name)
            if picture.convert("L").getpixel((0, 0)) != 255:
                problems.append("%s is not on a white page" % name)
            mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
            if name == "Private.png" and mode & 0o044:
                problems.append("%s is readable by others, its template is not: %o" % (name, mode))
            elif name != "Private.png" and mode & 0o044 != 0o044:
                problems.append("%s is not readable by others: %o" % (name, mode))
        # Cropped to the content: a sheet's small table fills its preview
        # (not a corner of a white A4 page), a letter loses its margins and
        # keeps its page's proportions (US letter: 612 x 792 points).
        for name, kind in (("Budgets/Projects/Project Budget.png", "sheet"),
                           ("Letters/Business/Offer.png", "letter")):
            picture = Image.open(os.path.join(folder, name)).convert("L")
            left, top, right, bottom = picture.point(lambda v: 255 if v < 240 else 0).getbbox()
            width, height = picture.size
            filled = ((right - left) / width, (bottom - top) / height)
            if filled[0] < 0.85 or (kind == "sheet" and filled[1] < 0.5):
                problems.append("%s is not cropped to its content: it fills %.0f%% x %.0f%% of %dx%d" % (
                    name, 100 * filled[0], 100 * filled[1], width, height))
            if kind == "letter" and abs(width / height - 612 / 792) > 0.01:
                problems.append("%s lost its page's proportions: %dx%d" % (name, width, height))
        if leftovers(folder):
            problems.append("temporary files left: %s" % leftovers(folder))
        if os.listdir(tmp):
            problems.append("scratch folders left: %s" % os.listdir(tmp))
        if processes_mentioning(tmp):
            problems.append("processes left: %s" % processes_mentioning(tmp))
        assert not problems, "\n".join(problems)

        # A second run makes only the preview whose template the curator now
        # names, and touches nothing else; the broken files are reported again.
        out, err, status = host(args, [folder, "--jobs", "2", "--timeout", "240", "--prefer", "potx"],
                                home, tmp)
        assert status == 1 and "Damaged.docx" in err and "Budget" not in err, (status, out, err)
        assert out.splitlines()[-1] == "1 preview made, 4 failed, %d templates already had one" % (
            len(before) + len(missing)), out
        again = snapshot(folder)
        budget = again.pop(os.path.join("Clash", "Budget.png"), None)
        assert budget is not None and again == after, "the second run changed previews"
        picture = Image.open(os.path.join(folder, "Clash", "Budget.png"))
        assert picture.size[0] > picture.size[1], "Budget.png is not of the slides: %s" % (picture.size,)

        # --force would make again exactly the previews made here.
        out, err, status = host(args, [folder, "--force", "--dry-run"], home, tmp)
        assert status == 0, (status, out, err)
        remade = sorted(os.path.relpath(l.split(" ", 2)[2], folder) for l in out.splitlines()
                        if l.startswith("would remake "))
        assert remade == missing, (remade, missing)
        print("made %d previews: %s" % (len(made), ", ".join(made)))


def choose(args):
    with it.Workspace("vetra-previews-") as scratch:
        home, tmp = scratch.sub("home"), scratch.sub("tmp")
        folder = scratch.sub("templates")
        for name in ["Plain.docx", "Upper.DOTX", "Sheet.xltx", "Deep/Slides.pptx", "Plan.2024.xlsx",
                     ".docx", "mydocx", "Foreign.docx", "Ours.potx", "Dangling.docx", "~$Locked.docx"]:
            it.write(os.path.join(folder, name), real_template(name.lower()[-4:]))
        for name in ["notes.txt", "Folder.docx/inside.txt"]:
            it.write(os.path.join(folder, name), b"x")
        png_with(os.path.join(folder, "Foreign.png"))
        png_with(os.path.join(folder, "Ours.png"), MARK)
        os.symlink("nowhere", os.path.join(folder, "Dangling.png"))
        # A link to a template of the folder is one like any other; a link
        # leading out of it, to a private document, is skipped unless the
        # curator asks for it.
        private = scratch.sub("private")
        it.write(os.path.join(private, "review.docx"), real_template("docx"))
        os.chmod(private, 0o700)
        os.symlink(os.path.join(private, "review.docx"), os.path.join(folder, "Notes.docx"))
        os.symlink("Plain.docx", os.path.join(folder, "Alias.docx"))
        os.symlink("nowhere.docx", os.path.join(folder, "Gone.docx"))
        gone = "cannot render %s: cannot be read: No such file or directory" % os.path.join(folder, "Gone.docx")
        wanted = {"Plain.png", "Upper.png", "Sheet.png", "Deep/Slides.png", "Plan.2024.png", ".png",
                  "mydocx.png", "Alias.png"}
        outside = "skipped %s: a link to %s, outside the folder (--follow-links renders it)" % (
            os.path.join(folder, "Notes.docx"), os.path.realpath(os.path.join(private, "review.docx")))

        cases = [
            ([], {n: "make" for n in wanted},
             "8 previews to make, 3 templates already had one, 1 skipped, 2 cannot be rendered"),
            (["--force"], dict({n: "make" for n in wanted}, **{"Ours.png": "remake"}),
             "9 previews to make, 2 templates already had one, 1 skipped, 2 cannot be rendered"),
            (["--follow-links"], dict({n: "make" for n in wanted}, **{"Notes.png": "make"}),
             "9 previews to make, 3 templates already had one, 2 cannot be rendered"),
        ]
        for words, expect, summary in cases:
            out, err, status = host(args, [folder, "--dry-run"] + words, home, tmp)
            assert status == 0, (words, status, out, err)
            assert (outside in err) == ("--follow-links" not in words), (words, err)
            assert gone in err, (words, err)
            seen = {}
            for line in out.splitlines()[:-1]:
                verb, _, path = line.partition(" /")
                seen[os.path.relpath("/" + path, folder)] = verb.split()[-1]
            assert seen == expect, "%s: %s, expected %s" % (words, seen, expect)
            assert out.splitlines()[-1] == summary, (words, out)

        # A tree deeper than there are descriptors: the walk holds a bounded
        # number of them, whatever the depth.
        deep = scratch.sub("deep")
        for _ in range(1500):
            deep = os.path.join(deep, "d")
            os.mkdir(deep)
        it.write(os.path.join(deep, "Deep.docx"), real_template("docx"))
        try:
            limited = subprocess.run(
                [os.path.abspath(args.host), "previews", "--dry-run", scratch.sub("deep")],
                env=it.host_env(home, {"TMPDIR": tmp}), capture_output=True, timeout=120,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024)))
        finally:
            # Level by level: shutil.rmtree recurses once per level.
            os.remove(os.path.join(deep, "Deep.docx"))
            for level in range(1500):
                os.rmdir(os.path.join(scratch.path, "deep", *(["d"] * (1500 - level))))
        assert limited.returncode == 0, (limited.returncode, limited.stderr)
        assert limited.stdout.decode().splitlines() == [
            "would make %s" % os.path.join(deep, "Deep.png"),
            "1 preview to make, 0 templates already had one"], limited.stdout

        # No LibreOffice: the packages to install, exit 2, nothing written.
        empty = scratch.sub("empty-bin")
        out, err, status = host(args, [folder], home, tmp, {"PATH": empty})
        assert status == 2 and "libreoffice-writer-nogui" in err and "poppler-utils" in err, (status, err)

        # Usage errors.
        for words in (["--jobs", "0"], ["--timeout", "x"], ["--bogus"], [folder, folder],
                      ["--prefer", "doc"], ["--prefer", "potx,"]):
            out, err, status = host(args, words, home, tmp)
            assert status == 2 and err, (words, status, err)

        # A LibreOffice that hangs, leaves a temporary file, and starts a
        # process of its own: each template fails on time, nothing it started
        # is left running, and its file goes with the scratch folder.
        bin_dir = scratch.sub("bin")
        pids = os.path.join(scratch.path, "pids")
        it.write(os.path.join(bin_dir, "soffice"),
                 "#!/bin/sh\necho $$ >>'%s'\ntouch \"$TMPDIR/lu$$.tmp\"\nsleep 300 &\necho $! >>'%s'\nwait\n" % (
                     pids, pids))
        os.chmod(os.path.join(bin_dir, "soffice"), 0o755)
        os.symlink(shutil.which("pdftoppm") or "/bin/true", os.path.join(bin_dir, "pdftoppm"))
        hang = scratch.sub("hang")
        for name in ("A.docx", "B.xlsx", "C.pptx"):
            it.write(os.path.join(hang, name), real_template(name[-4:]))
        begun = time.monotonic()
        out, err, status = host(args, [hang, "--jobs", "2", "--timeout", "1"], home, tmp,
                                {"PATH": bin_dir + ":/usr/bin:/bin"}, timeout=60)
        took = time.monotonic() - begun
        assert status == 1, (status, out, err)
        assert err.count("LibreOffice took longer than 1 s") == 3, err
        assert out.splitlines()[-1] == "0 previews made, 3 failed, 0 templates already had one", out
        assert took < 30, "the time-outs took %.1f s" % took
        assert len(started(pids)) == 6, started(pids)
        left = running(started(pids))
        assert not left, "left running: %s" % left
        assert not os.listdir(tmp), "scratch folders left: %s" % os.listdir(tmp)
        assert not [n for n in os.listdir(hang) if n.endswith(".png")], os.listdir(hang)

        # Stopped by a signal while LibreOffice hangs: the conversions end at
        # once, with everything they started; SIGTERM also removes the scratch
        # folder, SIGKILL leaves nothing running either.
        for stop in (signal.SIGTERM, signal.SIGKILL):
            if os.path.exists(pids):
                os.remove(pids)
            proc = subprocess.Popen([os.path.abspath(args.host), "previews", hang, "--jobs", "2"],
                                    env=it.host_env(home, {"TMPDIR": tmp, "PATH": bin_dir + ":/usr/bin:/bin"}),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 30
            while len(started(pids)) < 4 and time.monotonic() < deadline:
                time.sleep(0.05)
            proc.send_signal(stop)
            out, err = proc.communicate(timeout=30)
            left = running(started(pids))
            assert not left, "%s: left running: %s" % (stop.name, left)
            if stop == signal.SIGTERM:
                assert proc.returncode == 1 and b"interrupted" in err, (proc.returncode, out, err)
                assert not os.listdir(tmp), "scratch folders left: %s" % os.listdir(tmp)
            shutil.rmtree(tmp)
            os.mkdir(tmp)

        batches(args, scratch, home, tmp)
        private_tmp(args, home, tmp)
        print("choose: ok")


def tiny_pdf():
    """A one-page PDF of 200 x 100 points with a black box on it."""
    page = b"0 0 0 rg 20 20 160 60 re f"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(page), page)]
    pdf, offsets = b"%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    return pdf + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)


def batches(args, scratch, home, tmp):
    """One LibreOffice process converts a batch of templates, each within the
    time limit of its own: a stand-in that takes 0.8 s a document, longer in
    all than the limit of 2 s, finishes its batch; one that hangs on a
    document is ended, that document fails, and the rest of the batch goes on
    in a new process."""
    import zipfile
    bin_dir = scratch.sub("batch-bin")
    pdf, calls = os.path.join(scratch.path, "page.pdf"), os.path.join(scratch.path, "calls")
    it.write(pdf, tiny_pdf())
    it.write(os.path.join(bin_dir, "soffice"), """#!/bin/sh
echo "$*" >>'%s'
while [ $# -gt 0 ]; do
  case "$1" in
    --outdir) out="$2"; shift 2; continue ;;
    --convert-to) shift 2; continue ;;
    -*) shift; continue ;;
  esac
  if grep -q HANG-HERE "$1"; then sleep 300; fi
  sleep 0.8
  name="$(basename "$1")"; cp '%s' "$out/${name%%.*}.pdf"; shift
done
""" % (calls, pdf))
    os.chmod(os.path.join(bin_dir, "soffice"), 0o755)
    os.symlink(shutil.which("pdftoppm") or "/bin/true", os.path.join(bin_dir, "pdftoppm"))
    folder = scratch.sub("batch")
    for name in ("A.docx", "B.docx", "C.docx", "D.docx"):
        it.write(os.path.join(folder, name), real_template("docx"))
    with zipfile.ZipFile(os.path.join(folder, "B.docx"), "a") as hanging:
        hanging.writestr("HANG-HERE", "LibreOffice hangs on this one")
    out, err, status = host(args, [folder, "--jobs", "1", "--timeout", "2"], home, tmp,
                            {"PATH": bin_dir + ":/usr/bin:/bin"}, timeout=60)
    assert status == 1 and err.count("took longer than") == 1, (status, out, err)
    assert "cannot render %s: LibreOffice took longer than 2 s" % os.path.join(folder, "B.docx") in err, err
    assert out.splitlines()[-1] == "3 previews made, 1 failed, 0 templates already had one", out
    assert sorted(n for n in os.listdir(folder) if n.endswith(".png")) == ["A.png", "C.png", "D.png"]
    with open(calls) as f:
        inputs = [[w for w in line.split() if w.endswith(".docx")] for line in f.read().splitlines()]
    assert [len(words) for words in inputs] == [4, 2], "not one process a batch: %s" % inputs
    assert not os.listdir(tmp), "scratch folders left: %s" % os.listdir(tmp)


def namespaces_possible():
    """True when a process may get a mount namespace of its own here."""
    words = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    return subprocess.run(words + ["true"], capture_output=True).returncode == 0


def private_tmp(args, home, tmp):
    """Each conversion has a /tmp of its own (where LibreOffice leaves its
    socket whatever TMPDIR says), gone when the conversion ends. The stand-in
    must lie outside /tmp to be found from inside: it lies in a scratch folder
    in the current folder (the build tree)."""
    here = os.path.realpath(os.getcwd())
    if not namespaces_possible() or here == "/tmp" or here.startswith("/tmp/"):
        print("private /tmp not checked: no mount namespace here, or the build tree lies in /tmp")
        return
    real = os.stat("/tmp")
    with it.Workspace("vetra-previews-bin-", folder=here) as outside:
        seen = os.path.join(outside.path, "seen")
        soffice = os.path.join(outside.sub("bin"), "soffice")
        # It notes which /tmp it sees and what is in it, and leaves its socket
        # there, unless that is the host's /tmp.
        it.write(soffice, "#!/bin/sh\n{ stat -c %%d:%%i /tmp; ls -A /tmp | tr '\\n' ' '; echo; } >>'%s'\n"
                 "[ \"$(stat -c %%d:%%i /tmp)\" = %d:%d ] || : >/tmp/OSL_PIPE_stand_in\n"
                 "sleep 300\n" % (seen, real.st_dev, real.st_ino))
        os.chmod(soffice, 0o755)
        os.symlink(shutil.which("pdftoppm") or "/bin/true", os.path.join(outside.path, "bin", "pdftoppm"))
        folder = os.path.join(outside.path, "templates")
        it.write(os.path.join(folder, "A.docx"), real_template("docx"))
        it.write(os.path.join(folder, "B.docx"), real_template("docx"))
        out, err, status = host(args, [folder, "--jobs", "1", "--timeout", "1"], home, tmp,
                                {"PATH": os.path.dirname(soffice) + ":/usr/bin:/bin"}, timeout=60)
        assert status == 1 and err.count("LibreOffice took longer than 1 s") == 2, (status, err)
        with open(seen) as f:
            lines = f.read().splitlines()
        folders, contents = lines[0::2], [line.split() for line in lines[1::2]]
        assert len(folders) == 2, lines
        assert "%d:%d" % (real.st_dev, real.st_ino) not in folders, "LibreOffice saw the host's /tmp"
        # The second conversion does not find the first one's socket.
        assert all("OSL_PIPE_stand_in" not in names and any(n.endswith(".docx") for n in names)
                   for names in contents), (
            "not one fresh /tmp per conversion: %s" % contents)
        assert not os.path.exists("/tmp/OSL_PIPE_stand_in")
        assert not os.listdir(tmp), "scratch folders left: %s" % os.listdir(tmp)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["render", "choose"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--source-dir")
    args = parser.parse_args()
    render(args) if args.case == "render" else choose(args)


if __name__ == "__main__":
    main()
