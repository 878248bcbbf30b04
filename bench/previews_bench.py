#!/usr/bin/python3
"""Times `vetra-host previews` beside a batch conversion by hand.

  previews_bench.py --host BUILD/bin/vetra-host [--before OTHER/bin/vetra-host]
                    [--templates 40] [--jobs 4] [--runs 5]

Makes a folder of --templates templates (copies of the example folder's, under
names of their own, without previews) and, in interleaved runs, times:
  - vetra-host previews --jobs N on that folder (and the --before build's),
    each run with no previews there and a fresh scratch folder (so a fresh
    LibreOffice profile for each worker, as in a curator's run);
  - the reference: N LibreOffice processes, each with a fresh profile of its
    own, converting an equal share of the templates to PDF at once, then
    pdftoppm rendering the first page of each PDF, N at a time.
Prints the minimum and the median of each, and the ratio of the minima to the
reference. Run it under `taskset -c 0,1` for the figures at 2 cores.

With --long LINES it times instead a folder of one long document (LINES lines
of text, made into a .docx by LibreOffice first; 200000 give about 3,200
pages), where printing only the first page counts, beside the reference of
LibreOffice printing the whole document to PDF.
"""

import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENDINGS = (".docx", ".dotx", ".xlsx", ".xltx", ".pptx", ".potx")


def example_templates():
    found = []
    for top, _, files in os.walk(os.path.join(ROOT, "examples", "templates")):
        found += [os.path.join(top, n) for n in sorted(files) if n.lower().endswith(ENDINGS)]
    return sorted(found)


def make_folder(folder, count):
    sources = example_templates()
    for i in range(count):
        source = sources[i % len(sources)]
        stem, ending = os.path.splitext(os.path.basename(source))
        target = os.path.join(folder, "Set %d" % (i // len(sources)), "%s %d%s" % (stem, i, ending))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(source, target)


def remove_previews(folder):
    for top, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".png"):
                os.remove(os.path.join(top, name))


def time_host(host, folder, jobs, scratch, home):
    remove_previews(folder)
    tmp = tempfile.mkdtemp(dir=scratch)
    env = dict(os.environ, HOME=home, TMPDIR=tmp)
    begun = time.monotonic()
    run = subprocess.run([host, "previews", folder, "--jobs", str(jobs), "--quiet"], env=env,
                         capture_output=True, text=True)
    took = time.monotonic() - begun
    shutil.rmtree(tmp, ignore_errors=True)
    if run.returncode != 0:
        sys.exit("%s previews failed (%d):\n%s" % (host, run.returncode, run.stderr))
    return took


def make_long_document(folder, lines, scratch):
    text = os.path.join(scratch, "Long.txt")
    with open(text, "w") as f:
        for i in range(lines):
            f.write("Line %d of a long document, with words enough to fill the width of a page.\n" % i)
    os.makedirs(folder)
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(scratch, "long-profile"),
                    "--headless", "--convert-to", "docx:MS Word 2007 XML", "--outdir", folder, text],
                   check=True, capture_output=True)


def time_reference(templates, jobs, scratch):
    work = tempfile.mkdtemp(dir=scratch)
    shares = [share for share in (templates[i::jobs] for i in range(jobs)) if share]
    begun = time.monotonic()
    converting = []
    for i, share in enumerate(shares):
        profile, out = os.path.join(work, "profile-%d" % i), os.path.join(work, "out-%d" % i)
        os.makedirs(out)
        converting.append(subprocess.Popen(
            ["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
             "--nolockcheck", "--convert-to", "pdf", "--outdir", out] + share,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, TMPDIR=work)))
    for proc in converting:
        proc.wait()
    pdfs = [os.path.join(top, n) for top, _, files in os.walk(work) for n in files if n.endswith(".pdf")]

    def render(pdf):
        subprocess.run(["pdftoppm", "-png", "-singlefile", "-f", "1", "-l", "1", "-scale-to", "256",
                        pdf, pdf[:-4]], check=True)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(render, pdfs))
    took = time.monotonic() - begun
    shutil.rmtree(work, ignore_errors=True)
    if len(pdfs) != len(templates):
        sys.exit("the reference made %d PDFs of %d templates" % (len(pdfs), len(templates)))
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--before", help="another build's vetra-host, timed beside it")
    parser.add_argument("--templates", type=int, default=40)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--long", type=int, metavar="LINES", help="time one long document instead")
    args = parser.parse_args()
    if not (shutil.which("soffice") and shutil.which("pdftoppm")):
        sys.exit("LibreOffice or pdftoppm is not installed")

    scratch = tempfile.mkdtemp(prefix="vetra-previews-bench-")
    try:
        folder, home = os.path.join(scratch, "templates"), os.path.join(scratch, "home")
        os.makedirs(home)
        if args.long:
            make_long_document(folder, args.long, scratch)
        else:
            make_folder(folder, args.templates)
        templates = sorted(os.path.join(top, n) for top, _, files in os.walk(folder) for n in files)
        contenders = [("vetra-host previews", lambda: time_host(os.path.abspath(args.host), folder,
                                                                 args.jobs, scratch, home))]
        if args.before:
            contenders.append(("before", lambda: time_host(os.path.abspath(args.before), folder,
                                                            args.jobs, scratch, home)))
        contenders.append(("reference: by hand", lambda: time_reference(templates, args.jobs, scratch)))
        times = {name: [] for name, _ in contenders}
        for _ in range(args.runs):
            for name, measure in contenders:
                times[name].append(measure())
        cores = len(os.sched_getaffinity(0))
        reference = min(times["reference: by hand"])
        print("%s, --jobs %d, %d cores, %d runs each, interleaved" % (
            "one document of %d lines" % args.long if args.long else "%d templates" % args.templates,
            args.jobs, cores, args.runs))
        print("%-22s %9s %9s %13s" % ("", "min s", "median s", "x reference"))
        for name, _ in contenders:
            print("%-22s %9.2f %9.2f %13.2f" % (name, min(times[name]), statistics.median(times[name]),
                                                 min(times[name]) / reference))
        if args.before:
            print("vetra-host previews / before: %.2f" % (min(times["vetra-host previews"]) / min(times["before"])))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
