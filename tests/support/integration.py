"""Helpers of the script tests: run vetra-host in a HOME of its own, build
template folders, and read the answers.

Each function raises AssertionError (with the command's output) when the
program it runs does something unexpected, so that the failing test shows why.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile

# A 1x1 PNG, enough for a preview that the plug-in sends as data.
TINY_PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")

HOSTILE_NAME = "<img src=x onerror=alert(1)>"


def b64(data):
    """Base64 text of `data` (bytes, or text taken as UTF-8)."""
    if isinstance(data, str):
        data = data.encode()
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text.encode("ascii"))


class Workspace:
    """A temporary folder (in `folder`, else in the temporary folder) removed
    at the end of a `with` block."""

    def __init__(self, prefix="vetra-test-", folder=None):
        self.path = tempfile.mkdtemp(prefix=prefix, dir=folder)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def sub(self, *parts):
        path = os.path.join(self.path, *parts)
        os.makedirs(path, exist_ok=True)
        return path


def host_env(home, extra=None):
    """The environment of a host run: the caller's, with HOME at `home` and
    no library search path that could pick up libraries from elsewhere."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}
    env["HOME"] = home
    if extra:
        env.update(extra)
    return env


def run_host(host, args, home, extra_env=None, timeout=120, cwd=None, stdin=b""):
    """Runs `host` with `args` and `stdin` (bytes) on standard input; returns
    (stdout text, stderr text, exit status)."""
    proc = subprocess.run([os.path.abspath(host)] + list(args), env=host_env(home, extra_env), cwd=cwd or home,
                          input=stdin, capture_output=True, timeout=timeout)
    return (proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"),
            proc.returncode)


def requests(host, reqs, home, extra_env=None):
    """Sends each request (JSON values) through `host` in one process and
    returns the parsed answers, one per request."""
    out, err, _ = run_host(host, [json.dumps(r) for r in reqs], home, extra_env)
    lines = out.splitlines()
    assert len(lines) == len(reqs), (
        "expected %d answers, got %d\nstdout:\n%s\nstderr:\n%s" % (len(reqs), len(lines), out, err))
    return [json.loads(line) for line in lines]


def set_path_request(folder):
    return {"method": "set_templates_path", "args": {"search_path": b64(os.fsencode(folder))}}


def listing_request(images, kind=None):
    args = {"imageAsBase64": images}
    if kind is not None:
        args["filter"] = {"search_types": kind}
    return {"method": "get_templates", "args": args}


def listing(host, folder, home, images=True, extra_env=None):
    """Stores `folder` as the templates folder and lists it; returns the
    "get_templates" answer."""
    answers = requests(host, [set_path_request(folder), listing_request(images)], home, extra_env)
    answer = answers[1]
    assert answer.get("error") is None, "listing failed: %r" % (answer,)
    return answer


def write(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def make_tree(root):
    """A templates folder with every shape a listing has: templates at the
    top and nested three deep, previews present and missing, all three kinds,
    names outside ASCII, a folder with no template, a hostile file name."""
    write(os.path.join(root, "Report.docx"), b"docx")
    write(os.path.join(root, "Report.png"), TINY_PNG)
    write(os.path.join(root, "Budget.xlsx"), b"xlsx")
    write(os.path.join(root, "Letters", "Business", "Offer.dotx"), b"dotx")
    write(os.path.join(root, "Letters", "Business", "Offer.png"), TINY_PNG)
    write(os.path.join(root, "Letters", "Private", "Grüße.docx"), b"docx")
    write(os.path.join(root, "Slides", "Pitch.pptx"), b"pptx")
    write(os.path.join(root, "Slides", "Deep", "Deeper", "Plan.2024.potx"), b"potx")
    write(os.path.join(root, "Slides", "Deep", "Deeper", "Plan.2024.png"), TINY_PNG)
    write(os.path.join(root, "Empty", "notes.txt"), b"not a template")
    write(os.path.join(root, "Hostile", HOSTILE_NAME + ".docx"), b"docx")
    return root


def walk_categories(node, depth=0):
    """Yields (node, depth) for `node` and every category below it, in order."""
    yield node, depth
    for child in node["subcategory"]:
        yield from walk_categories(child, depth + 1)


def count_listing(answer):
    """(templates, categories below the root, templates without a preview)
    of a "get_templates" answer."""
    root = answer["data"]["template_struct"]
    templates = categories = bare = 0
    for node, depth in walk_categories(root):
        if depth:
            categories += 1
        for unit in node["templates"]:
            templates += 1
            if unit["image"] in ("", "data:image/png;base64,"):
                bare += 1
    return templates, categories, bare
