#!/usr/bin/python3
"""Installs the built project and runs a listing through the installed host and
plug-in only.

  install_test.py install --build-dir B --source-dir S --cmake CMAKE
      `cmake --install B --prefix TMP`, then checks the layout, the run paths
      and a listing through TMP/bin/vetra-host.
  install_test.py package --build-dir B --source-dir S --cpack CPACK
      `cpack` (.tar.gz and .deb) into a temporary folder, then checks both
      packages' contents and the .deb's control fields, and runs a listing out
      of each unpacked package.

A listing counts only when every library the dynamic loader opens lies in the
installed tree or in the system's folders: nothing from the build or source
tree, and no run path that points there.
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import integration as it  # noqa: E402

MODULES_DIR = os.path.join("lib", "VetraModules")
PLUGIN = "libVetraDocumentTemplate.so"
CORE = "libVetraCore.so"
SYSTEM_LIBRARY_DIRS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/")


def run(cmd, **kw):
    proc = subprocess.run(cmd, capture_output=True, text=True, **kw)
    assert proc.returncode == 0, "%s failed (%d):\n%s\n%s" % (cmd, proc.returncode, proc.stdout,
                                                             proc.stderr)
    return proc.stdout


def dynamic_section(path):
    """(NEEDED libraries, run path entries) of an ELF file."""
    text = run(["readelf", "-d", path])
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)
    paths = []
    for entries in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", text):
        paths += [p for p in entries.split(":") if p]
    return needed, paths


class Checker:
    def __init__(self, build_dir, source_dir):
        self.forbidden = sorted({os.path.realpath(build_dir), os.path.realpath(source_dir)})

    def outside_trees(self, path):
        real = os.path.realpath(path)
        return not any(real == f or real.startswith(f + os.sep) for f in self.forbidden)

    def check_layout(self, prefix):
        """The installed files, their run paths and what they link."""
        host = os.path.join(prefix, "bin", "vetra-host")
        plugin = os.path.join(prefix, MODULES_DIR, PLUGIN)
        core = os.path.join(prefix, MODULES_DIR, CORE)
        for path in (host, plugin, core):
            assert os.path.isfile(path), "not installed: " + path
        assert os.access(host, os.X_OK), "not executable: " + host
        docs = glob.glob(os.path.join(prefix, "share", "doc", "*", "protocol.md"))
        schemas = glob.glob(os.path.join(prefix, "share", "doc", "*", "schemas", "*.schema.json"))
        assert docs and schemas, "protocol reference or schemas missing under " + prefix

        needed, runpath = dynamic_section(plugin)
        assert CORE in needed, "the plug-in does not link %s: %s" % (CORE, needed)
        assert runpath == ["$ORIGIN"], "run path of the installed plug-in: %s" % runpath
        for path in (host, core):
            _, runpath = dynamic_section(path)
            assert not runpath, "installed %s keeps a run path: %s" % (path, runpath)
        for path in (host, plugin, core):
            # Debug information may name source files; the strings the
            # loader reads (names, run paths) may not name either tree.
            dynstr = run(["readelf", "-p", ".dynstr", path])
            for tree in self.forbidden:
                assert tree not in dynstr, "%s names %s in its dynamic strings" % (path, tree)
        return host

    def check_listing(self, host, prefix, scratch):
        """A listing through the installed host, traced by the loader."""
        home = scratch.sub("home")
        templates = it.make_tree(scratch.sub("templates"))
        answer = it.listing(host, templates, home, images=True,
                            extra_env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": os.path.join(
                                scratch.path, "ld")})
        counts = it.count_listing(answer)
        assert counts == (7, 7, 4), "unexpected listing of the installed plug-in: %s %r" % (
            counts, answer)
        assert os.path.isfile(os.path.join(templates, "default.png")), "no default picture written"

        tried, opened = set(), set()
        traces = glob.glob(os.path.join(scratch.path, "ld.*"))
        assert traces, "the loader wrote no trace"
        for trace in traces:
            with open(trace, errors="replace") as f:
                for line in f:
                    m = re.search(r"(calling init: |trying file=)(\S+)", line)
                    if m:
                        (opened if m.group(1).startswith("calling") else tried).add(m.group(2))
        for path in sorted(tried | opened):
            assert self.outside_trees(path), "the loader reached into the build tree: " + path
        real_prefix = os.path.realpath(prefix)
        opened = {os.path.realpath(p) for p in opened}
        for lib in (PLUGIN, CORE):
            want = os.path.join(real_prefix, MODULES_DIR, lib)
            assert want in opened, "%s was not loaded from the installed tree; loaded: %s" % (
                lib, sorted(opened))
        for path in opened:
            assert path.startswith(real_prefix + os.sep) or path.startswith(SYSTEM_LIBRARY_DIRS), (
                "library from an unexpected place: " + path)


def test_install(args, checker):
    with it.Workspace("vetra-install-") as scratch:
        prefix = scratch.sub("prefix")
        run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
        host = checker.check_layout(prefix)
        checker.check_listing(host, prefix, scratch)


def deb_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).strip()


def test_package(args, checker):
    with it.Workspace("vetra-package-") as scratch:
        out = scratch.sub("out")
        run([args.cpack, "-G", "TGZ;DEB", "-B", out, "--config",
             os.path.join(args.build_dir, "CPackConfig.cmake")], cwd=args.build_dir)
        tgz = glob.glob(os.path.join(out, "*.tar.gz"))
        deb = glob.glob(os.path.join(out, "*.deb"))
        assert len(tgz) == 1 and len(deb) == 1, "packages made: %s" % os.listdir(out)

        with tarfile.open(tgz[0]) as tar:
            tops = {m.name.split("/")[0] for m in tar.getmembers()}
            assert len(tops) == 1, "the archive has more than one top folder: %s" % tops
            tar.extractall(scratch.sub("tgz"))
        prefix = os.path.join(scratch.path, "tgz", tops.pop())
        with it.Workspace("vetra-package-run-") as run_dir:
            checker.check_listing(checker.check_layout(prefix), prefix, run_dir)

        run(["dpkg-deb", "-x", deb[0], scratch.sub("deb")])
        prefix = os.path.join(scratch.path, "deb", "usr")
        with it.Workspace("vetra-package-run-") as run_dir:
            checker.check_listing(checker.check_layout(prefix), prefix, run_dir)

        assert deb_field(deb[0], "Package") == "vetra-document-template"
        assert re.match(r".+ <[^@> ]+@[^> ]+>$", deb_field(deb[0], "Maintainer")), "maintainer"
        depends = deb_field(deb[0], "Depends")
        # Every system library the installed binaries link must come with a
        # dependency on the Debian package that ships it.
        for binary in (os.path.join(prefix, "bin", "vetra-host"),
                       os.path.join(prefix, MODULES_DIR, PLUGIN),
                       os.path.join(prefix, MODULES_DIR, CORE)):
            for lib, path in resolved_libraries(binary).items():
                if lib == CORE or lib.startswith("ld-linux"):
                    continue
                owner = package_of(path)
                # The dependency may name the package or a name it provides
                # (libspdlog1.10 provides libspdlog1.10-fmt9).
                names = [owner] + provided_by(owner) if owner else []
                assert any(re.search(r"(^|[ ,|])%s([ ,|(]|$)" % re.escape(n), depends)
                           for n in names), (
                    "%s links %s (%s, from %s), which the .deb does not depend on: %s" % (
                        os.path.basename(binary), lib, path, owner, depends))


def resolved_libraries(binary):
    """{NEEDED name: the file the loader picks} of an ELF file."""
    needed, _ = dynamic_section(binary)
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", binary]), re.M))
    return {lib: found.get(lib, "") for lib in needed}


def provided_by(package):
    text = run(["dpkg-query", "-W", "-f", "${Provides}", package])
    return [p.split("(")[0].strip() for p in text.split(",") if p.strip()]


def package_of(path):
    """The installed Debian package that ships the file at `path`, without
    its architecture; None when no package does."""
    if not path:
        return None
    real = os.path.realpath(path)
    candidates = [path, real]
    for p in (path, real):  # merged /usr: the package may name either form
        candidates.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    for candidate in candidates:
        proc = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if proc.returncode == 0:
            return proc.stdout.split(":")[0].split(",")[0].strip()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install", "package"])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    checker = Checker(args.build_dir, args.source_dir)
    {"install": test_install, "package": test_package}[args.mode](args, checker)
    print("%s test passed" % args.mode)


if __name__ == "__main__":
    main()
