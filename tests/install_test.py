#!/usr/bin/python3
"""Installs the built project and runs a listing through the installed host and
plug-in only.

  install_test.py install --build-dir B --source-dir S --modules-dir M --cmake CMAKE
      `cmake --install B --prefix TMP`, then checks the layout, the run paths
      and a listing through TMP/bin/vetra-host.
  install_test.py package --build-dir B --source-dir S --modules-dir M --cpack CPACK
                          --host H [--cmake CMAKE] [--sanitized]
      `cpack` (.tar.gz and a .deb per component) into a temporary folder,
      checks the archive's and the packages' contents and control fields, and
      runs a listing out of the unpacked archive (in a folder whose name has
      blanks) and of the .debs unpacked into one scratch root, never into
      the system. Unless the tree is built with sanitizers: lints the .debs
      (when lintian is installed: no error, warning or hardening tag),
      checks the pkg-config files and that the installed documents name
      installed files, finds the CMake package by both prefix routes of a
      merged /usr, builds the installed example hosts from the scratch
      root's share/doc with CMake and with make (pkg-config), runs them and
      the Python one and compares their answers with those of the build
      tree's host H; builds a C++14 host, a host with the old string ABI and
      a host whose standard output is a document (the log echo switch, the
      version function); and validates answers offline with the installed
      schema example.

A listing counts only when every library the dynamic loader opens lies in the
installed tree or in the system's folders: nothing from the build or source
tree, and no run path that points there.
"""

import argparse
import glob
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import integration as it  # noqa: E402

PLUGIN = "libVetraDocumentTemplate.so"
CORE = "libVetraCore.so"
# vetra-host's private library, in a folder of its own beside the modules
# folder; loaded only by the commands that read files, pictures or fonts.
HOST_LIBRARY = os.path.join("vetra-host", "libvetra-host-formats.so")
SYSTEM_LIBRARY_DIRS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/")
PACKAGES = {"runtime": "vetra-document-template", "core": "vetra-core",
            "dev": "vetra-document-template-dev"}
HEADERS = ("c_api.h", "plugin_api.h")


def run(cmd, text=True, **kw):
    proc = subprocess.run(cmd, capture_output=True, text=text, **kw)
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
    def __init__(self, build_dir, source_dir, modules_dir):
        self.forbidden = sorted({os.path.realpath(build_dir), os.path.realpath(source_dir)})
        self.modules_dir = modules_dir

    def outside_trees(self, path):
        real = os.path.realpath(path)
        return not any(real == f or real.startswith(f + os.sep) for f in self.forbidden)

    def check_layout(self, prefix):
        """The installed files, their run paths and what they link."""
        host = os.path.join(prefix, "bin", "vetra-host")
        plugin = os.path.join(prefix, self.modules_dir, PLUGIN)
        core = os.path.join(prefix, self.modules_dir, CORE)
        lib_dir = os.path.dirname(self.modules_dir)
        host_library = os.path.join(prefix, lib_dir, HOST_LIBRARY)
        dev = [os.path.join(prefix, "include", "vetra", h) for h in HEADERS] + [
            os.path.join(prefix, lib_dir, "pkgconfig", "vetra-document-template.pc"),
            os.path.join(prefix, lib_dir, "cmake", "VetraDocumentTemplate",
                         "VetraDocumentTemplateConfig.cmake")]
        for path in [host, plugin, core, host_library] + dev:
            assert os.path.isfile(path), "not installed: " + path
        # A loadable module, not a library to link against: no SONAME, and
        # no link-time name beside it.
        assert "(SONAME)" not in run(["readelf", "-d", plugin]), "the plug-in has a SONAME"
        assert "(SONAME)" not in run(["readelf", "-d", host_library]), "the host's library has a SONAME"
        assert os.access(host, os.X_OK), "not executable: " + host
        docs = glob.glob(os.path.join(prefix, "share", "doc", "*", "protocol.md"))
        schemas = glob.glob(os.path.join(prefix, "share", "doc", "*", "schemas", "*.schema.json"))
        assert docs and schemas, "protocol reference or schemas missing under " + prefix
        for path in (os.path.join(prefix, "share", "man", "man1", "vetra-host.1.gz"),
                     os.path.join(prefix, "share", "bash-completion", "completions", "vetra-host")):
            assert os.path.isfile(path), "not installed: " + path

        needed, runpath = dynamic_section(plugin)
        assert CORE in needed, "the plug-in does not link %s: %s" % (CORE, needed)
        assert runpath == ["$ORIGIN"], "run path of the installed plug-in: %s" % runpath
        for path in (host, core, host_library):
            _, runpath = dynamic_section(path)
            assert not runpath, "installed %s keeps a run path: %s" % (path, runpath)
        for path in (host, plugin, core, host_library):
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
        # The check loads the host's private library.
        out, err, status = it.run_host(host, ["check", templates], home, extra_env={
            "LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": os.path.join(scratch.path, "ld")})
        assert status in (0, 1) and "templates" in out, "check (%d): %s %s" % (status, out, err)

        tried, opened = set(), set()
        traces = glob.glob(os.path.join(scratch.path, "ld.*"))
        assert traces, "the loader wrote no trace"
        for trace in traces:
            with open(trace, errors="replace") as f:
                for line in f:
                    m = re.search(r"(calling init: |trying file=)(.+?)\s*$", line)
                    if m:
                        (opened if m.group(1).startswith("calling") else tried).add(m.group(2))
        for path in sorted(tried | opened):
            assert self.outside_trees(path), "the loader reached into the build tree: " + path
        real_prefix = os.path.realpath(prefix)
        opened = {os.path.realpath(p) for p in opened}
        for want in [os.path.join(real_prefix, self.modules_dir, lib) for lib in (PLUGIN, CORE)] + [
                os.path.join(real_prefix, os.path.dirname(self.modules_dir), HOST_LIBRARY)]:
            assert want in opened, "%s was not loaded from the installed tree; loaded: %s" % (
                want, sorted(opened))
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
        debs = {deb_field(d, "Package"): d for d in glob.glob(os.path.join(out, "*.deb"))}
        assert len(tgz) == 1 and sorted(debs) == sorted(PACKAGES.values()), (
            "packages made: %s" % os.listdir(out))

        with tarfile.open(tgz[0]) as tar:
            tops = {m.name.split("/")[0] for m in tar.getmembers()}
            assert len(tops) == 1, "the archive has more than one top folder: %s" % tops
            # Blanks in the folder's name: the relocatable pkg-config file
            # and the CMake package must carry them to the compiler.
            tar.extractall(scratch.sub("tgz with blanks"))
        tgz_prefix = prefix = os.path.join(scratch.path, "tgz with blanks", tops.pop())
        with it.Workspace("vetra-package-run-") as run_dir:
            checker.check_listing(checker.check_layout(prefix), prefix, run_dir)

        # The .debs unpacked into one scratch root, as dpkg would lay them out.
        root = scratch.sub("root")
        for deb in debs.values():
            run(["dpkg-deb", "-x", deb, root])
        prefix = os.path.join(root, "usr")
        with it.Workspace("vetra-package-run-") as run_dir:
            checker.check_listing(checker.check_layout(prefix), prefix, run_dir)

        check_control(debs, prefix, checker)
        if args.sanitized:
            # Sanitized binaries load only into sanitized hosts, and lintian
            # judges the binaries as they ship: both are for the plain tree.
            print("sanitized tree: lintian and the example hosts are left to the plain tree")
            return
        check_lintian(list(debs.values()))
        check_pkg_config(prefix, tgz_prefix, args)
        check_installed_documents(root, prefix)
        check_example_hosts(args, root, prefix, scratch)
        check_tgz_host(args, tgz_prefix, scratch)


def check_control(debs, prefix, checker):
    """The packages' control fields: names, maintainer, the dependencies
    between them and on every system library their binaries link, and no
    maintainer scripts."""
    runtime, core, dev = (debs[PACKAGES[c]] for c in ("runtime", "core", "dev"))
    for deb in debs.values():
        assert re.match(r".+ <[^@> ]+@[^> ]+>$", deb_field(deb, "Maintainer")), "maintainer"
        scripts = run(["dpkg-deb", "--ctrl-tarfile", deb], text=False)
        names = sorted(os.path.basename(n) for n in tarfile.open(
            fileobj=io.BytesIO(scripts)).getnames() if os.path.basename(n))
        assert names == ["control", "md5sums"], "%s: control files %s" % (deb, names)
    # The plug-in needs a core library, which an editor's own may provide.
    assert re.search(r"(^|, )vetra-core($|,)", deb_field(runtime, "Depends")), deb_field(
        runtime, "Depends")
    assert "vetra-document-template (= " in deb_field(dev, "Depends"), deb_field(dev, "Depends")
    for deb, multi_arch in ((runtime, "no"), (core, "same"), (dev, "no")):
        assert deb_field(deb, "Multi-Arch") == multi_arch, "%s: Multi-Arch %r" % (
            deb, deb_field(deb, "Multi-Arch"))
        assert deb_field(deb, "Homepage").startswith("https://"), deb
        assert deb_field(deb, "Section") in ("libs", "libdevel"), deb_field(deb, "Section")
    # The documents for host developers are in the -dev package only.
    for deb, want in ((runtime, False), (dev, True)):
        names = run(["dpkg-deb", "-c", deb])
        for doc in ("/host-guide.md", "/protocol.md", "/schemas/", "/examples/CMakeLists.txt",
                    "/man3/vetra_dt_execute.3.gz"):
            assert (doc in names) == want, "%s %s %s" % (deb, "lacks" if want else "has", doc)
    # Every system library the installed binaries link must come with a
    # dependency on the Debian package that ships it.
    for deb, binaries in ((runtime, [os.path.join(prefix, "bin", "vetra-host"),
                                     os.path.join(prefix, checker.modules_dir, PLUGIN),
                                     os.path.join(prefix, os.path.dirname(checker.modules_dir),
                                                  HOST_LIBRARY)]),
                          (core, [os.path.join(prefix, checker.modules_dir, CORE)])):
        depends = deb_field(deb, "Depends")
        for binary in binaries:
            for lib, path in resolved_libraries(binary).items():
                if lib == CORE or lib.startswith("ld-linux"):
                    continue
                owner = package_of(path)
                # The dependency may name the package or a name it provides
                # (libspdlog1.10 provides libspdlog1.10-fmt9).
                names = [owner] + provided_by(owner) if owner else []
                assert any(re.search(r"(^|[ ,|])%s([ ,|(]|$)" % re.escape(n), depends)
                           for n in names), (
                    "%s links %s (%s, from %s), which its .deb does not depend on: %s" % (
                        os.path.basename(binary), lib, path, owner, depends))


def check_lintian(debs):
    lintian = shutil.which("lintian")
    if not lintian:
        print("lintian is not installed: the packages are not linted")
        return
    # Information tags shown too: the hardening ones are of that severity.
    cmd = [lintian, "--no-cfg", "--display-info"] + debs
    proc = subprocess.run(cmd, capture_output=True, text=True)
    tags = [line for line in proc.stdout.splitlines()
            if re.match(r"^[EW]: ", line) or re.match(r"^\w: \S+: hardening-", line)]
    assert not tags and proc.returncode == 0, "lintian (%d):\n%s\n%s" % (
        proc.returncode, proc.stdout, proc.stderr)


def pc_file(prefix, args):
    return os.path.join(prefix, os.path.dirname(args.modules_dir), "pkgconfig",
                        "vetra-document-template.pc")


def check_pkg_config(prefix, tgz_prefix, args):
    """The .deb's pkg-config file names the install prefix plainly, with no
    ".." that would reach hosts' compiler lines and run paths; the
    archive's finds its folder (blanks included) from its own place."""
    with open(pc_file(prefix, args)) as f:
        deb_pc = f.read()
    assert re.search(r"^prefix=/usr$", deb_pc, re.M) and ".." not in deb_pc, deb_pc
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc_file(tgz_prefix, args)))
    env.pop("PKG_CONFIG_SYSROOT_DIR", None)
    plugin = run(["pkg-config", "--variable=plugin", "vetra-document-template"], env=env).strip()
    # pkg-config writes a blank as "\ ", which a shell turns back.
    plugin = run(["sh", "-c", "printf %s " + plugin]).strip()
    assert os.path.samefile(plugin, os.path.join(tgz_prefix, args.modules_dir, PLUGIN)), plugin


def check_installed_documents(root, prefix):
    """The installed man pages, headers and guide name installed files, not
    places of the source tree."""
    texts = {}
    for path in glob.glob(os.path.join(prefix, "share", "man", "man*", "*.gz")):
        if not os.path.islink(path):
            with gzip.open(path, "rt") as f:
                texts[path] = f.read().replace("\\-", "-")
    for path in glob.glob(os.path.join(prefix, "include", "vetra", "*.h")) + glob.glob(
            os.path.join(prefix, "share", "doc", "*", "host-guide.md")):
        with open(path) as f:
            texts[path] = f.read()
    assert len(texts) >= 6, sorted(texts)
    for path, text in texts.items():
        for wrong in ("docs/schemas", "of the source tree", "or link it"):
            assert wrong not in text, "%s says %r" % (path, wrong)
        for named in re.findall(r"(/usr/share/doc/[\w./-]*\w/?)", text):
            assert os.path.exists(root + named), "%s names %s, which is not installed" % (
                path, named)


def build_cmake(args, source, build, prefix_path, extra=()):
    """Configures and builds the CMake project `source`; returns the output."""
    env = {k: v for k, v in os.environ.items() if k != "CMAKE_PREFIX_PATH"}
    out = run([args.cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_PREFIX_PATH=" + prefix_path] + list(extra), env=env)
    return out + run([args.cmake, "--build", build, "-j2"], env=env)


def check_example_hosts(args, root, prefix, scratch):
    """Builds the installed example hosts from the scratch root's share/doc,
    with CMake by both prefix routes and with make (pkg-config), runs them
    and the Python one on one templates folder, and compares every answer
    with the build tree's host; then the other hosts and the schema
    example."""
    examples = os.path.join(prefix, "share", "doc", PACKAGES["dev"], "examples")
    plugin = os.path.join(prefix, args.modules_dir, PLUGIN)
    # The .deb's pkg-config file names /usr: moved to the scratch root.
    pkg_config = "pkg-config --define-variable=prefix=" + prefix.replace(" ", "\\ ")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc_file(prefix, args)))
    env.pop("PKG_CONFIG_SYSROOT_DIR", None)
    assert os.path.realpath(run(pkg_config.split() + ["--variable=plugin",
                                                      "vetra-document-template"],
                                env=env).strip()) == os.path.realpath(plugin)

    # CMake through the prefix /usr, and through the root of a merged /usr,
    # where the package is reached as lib/<triplet>/cmake/... by the link
    # lib -> usr/lib.
    os.symlink("usr/lib", os.path.join(root, "lib"))
    hosts = {}
    for route, prefix_path in (("usr", prefix), ("merged root", root)):
        build = scratch.sub("hosts-cmake-" + route.replace(" ", "-"))
        out = build_cmake(args, examples, build, prefix_path)
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        found = re.search(r"^VetraDocumentTemplate_DIR:PATH=(.*)$", cache, re.M).group(1)
        assert found.startswith(os.path.join(prefix_path, "lib")), (route, found, out)
        hosts["c (CMake, %s)" % route] = [os.path.join(build, "c_host")]
        hosts["c++ (CMake, %s)" % route] = [os.path.join(build, "cpp_host")]

    built = scratch.sub("hosts-make")
    run(["make", "-f", os.path.join(examples, "Makefile"), "PKG_CONFIG=" + pkg_config],
        cwd=built, env=env)
    hosts["c (make)"] = [os.path.join(built, "c_host")]
    hosts["c++ (make)"] = [os.path.join(built, "cpp_host")]
    hosts["python"] = [sys.executable, os.path.join(examples, "python_host.py")]

    templates = scratch.sub("templates")
    shutil.rmtree(templates)
    shutil.copytree(os.path.join(args.source_dir, "examples", "templates"), templates)
    requests = [it.set_path_request(templates), {"method": "get_templates_path", "args": None},
                it.listing_request(False)]
    # The build tree's host first: the first listing writes default.png.
    home = scratch.sub("home-reference")
    expected, err, _ = it.run_host(args.host, [json.dumps(r) for r in requests], home)
    assert len(expected.splitlines()) == len(requests), "reference host:\n%s\n%s" % (
        expected, err)
    assert it.count_listing(json.loads(expected.splitlines()[2])) == (10, 9, 4), expected
    for name, cmd in hosts.items():
        home = scratch.sub("home-" + re.sub(r"\W+", "-", name))
        proc = subprocess.run(cmd + [templates, plugin], env=it.host_env(home), cwd=home,
                              capture_output=True, timeout=120)
        answers = proc.stdout.decode(errors="replace")
        assert proc.returncode == 0 and answers == expected, (
            "example host %s (exit %d) answered:\n%s\nnot as the build tree's host:\n%s\n%s" % (
                name, proc.returncode, answers, expected, proc.stderr.decode(errors="replace")))

    check_other_hosts(args, prefix, plugin, pkg_config, env, scratch)
    check_schema_example(examples, prefix, expected.splitlines())


def check_other_hosts(args, prefix, plugin, pkg_config, env, scratch):
    """A C++14 host: built with CMake it gets C++17 from the imported target;
    compiled by hand with -std=c++14 it gets a clear message. A host with the
    old string ABI runs a request through the plug-in object. A host whose
    standard output is a document finds it unchanged once it has switched
    the log echo off or elsewhere, and sees the plug-in's version."""
    source = scratch.sub("cxx14-host")
    with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(Cxx14Host LANGUAGES CXX)\n"
                "set(CMAKE_CXX_STANDARD 14)\nfind_package(VetraDocumentTemplate 1.0 REQUIRED)\n"
                "add_executable(host host.cpp)\n"
                "target_link_libraries(host PRIVATE VetraDocumentTemplate::VetraDocumentTemplate)\n")
    with open(os.path.join(source, "host.cpp"), "w") as f:
        f.write("#include <vetra/plugin_api.h>\n#include <vetra/listing_format.h>\n"
                "int main() { return Vetra::Listing::kUrl[0] == 'u' ? 0 : 1; }\n")
    build_cmake(args, source, scratch.sub("cxx14-build"), prefix)
    cflags = run(pkg_config.split() + ["--cflags", "vetra-document-template"], env=env).split()
    proc = subprocess.run(["c++", "-std=c++14", "-fsyntax-only"] + cflags +
                          [os.path.join(source, "host.cpp")], capture_output=True, text=True)
    assert proc.returncode != 0 and "<vetra/plugin_api.h> needs C++17 or later" in proc.stderr, (
        proc.stderr)

    built = scratch.sub("hosts-test")
    jobs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT) for cmd in (
        # The binary rule of the host guide: the plug-in object needs no
        # particular string ABI.
        ["c++", "-std=c++17", "-Wall", "-Werror", "-D_GLIBCXX_USE_CXX11_ABI=0"] + cflags +
        [os.path.join(args.source_dir, "tests", "support", "old_abi_host.cpp"), "-o",
         os.path.join(built, "old_abi_host"), "-ldl"],
        ["cc", "-std=c11", "-Wall", "-Wextra", "-Werror"] + cflags +
        [os.path.join(args.source_dir, "tests", "support", "echo_host.c"), "-o",
         os.path.join(built, "echo_host"), "-ldl"])]
    for job in jobs:
        output = job.communicate()[0].decode(errors="replace")
        assert job.returncode == 0, "%s failed:\n%s" % (job.args, output)
    home = scratch.sub("home-old-abi")
    proc = subprocess.run([os.path.join(built, "old_abi_host"), plugin], env=it.host_env(home),
                          cwd=home, capture_output=True, timeout=60)
    assert proc.returncode == 0 and proc.stdout == b'{"data":"1.0.0","error":null}\n', (
        "old-ABI host (exit %d): %r %r" % (proc.returncode, proc.stdout, proc.stderr[-2000:]))

    content = b"The user's document.\n" * 100
    for mode, variable, kept in (("default", None, False), ("off", None, True),
                                 ("file", None, True), ("default", "off", True)):
        home = scratch.sub("home-echo-%s-%s" % (mode, variable))
        document, echo = os.path.join(home, "document.txt"), os.path.join(home, "echo.log")
        it.write(document, content)
        it.write(echo, b"")
        extra = {"VETRA_DT_LOG_ECHO": variable} if variable else None
        proc = subprocess.run([os.path.join(built, "echo_host"), plugin, mode, document, echo],
                              env=it.host_env(home, extra), cwd=home, capture_output=True,
                              timeout=60)
        err = proc.stderr.decode(errors="replace")
        assert proc.returncode == 0 and "headers 1.0.0 1 plugin 1.0.0 1\n" in err, (mode, err)
        with open(document, "rb") as f:
            assert (f.read() == content) == kept, "echo %s %s: the document was %s" % (
                mode, variable, "changed" if kept else "left as it was")
        with open(echo, "rb") as f:
            assert (b"VetraDocumentTemplate call." in f.read()) == (mode == "file"), mode


# Runs a script with every network connection refused, so that a schema
# store that misses a $ref fails instead of fetching it.
OFFLINE = """
import runpy, socket, sys
def refuse(*args, **kwargs):
    raise OSError("network access in an offline validation")
socket.socket.connect = socket.create_connection = socket.getaddrinfo = refuse
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def check_schema_example(examples, prefix, answers):
    """The installed schema example validates real answers offline, against
    the installed schemas, and refuses one that does not fit; the guide's
    five lines are its lines."""
    example = os.path.join(examples, "validate_answer.py")
    schemas = os.path.join(prefix, "share", "doc", PACKAGES["dev"], "schemas")
    env = dict(os.environ, SCHEMAS=schemas)
    cases = [("set_templates_path.answer.schema.json", answers[0], 0),
             ("get_templates_path.answer.schema.json", answers[1], 0),
             ("get_templates.answer.schema.json", answers[2], 0),
             ("version.answer.schema.json", '{"data":"1.0","error":null}', 1)]
    for schema, answer, status in cases:
        proc = subprocess.run(["/usr/bin/python3", "-W", "error::DeprecationWarning", "-c", OFFLINE,
                               example, schema], input=answer, env=env, capture_output=True,
                              text=True, timeout=60)
        assert proc.returncode == status, "%s (exit %d):\n%s" % (schema, proc.returncode,
                                                                 proc.stderr)
    with open(os.path.join(prefix, "share", "doc", PACKAGES["dev"], "host-guide.md")) as f:
        guide = f.read()
    block = re.search(r"```python\n(.*?)```", guide, re.S).group(1).splitlines()
    with open(example) as f:
        lines = [line.strip() for line in f]
    for line in block:
        if line and not line.startswith(("import", "folder")):
            assert line.strip() in lines, "the guide's line is not in %s: %s" % (example, line)


def check_tgz_host(args, tgz_prefix, scratch):
    """The C example built with make against the archive unpacked into a
    folder whose name has blanks, through its relocatable pkg-config file
    (the examples copied out first: make cannot name a file in such a
    folder)."""
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc_file(tgz_prefix, args)))
    env.pop("PKG_CONFIG_SYSROOT_DIR", None)
    built = os.path.join(scratch.path, "hosts-tgz")
    shutil.copytree(os.path.join(tgz_prefix, "share", "doc", PACKAGES["dev"], "examples"), built)
    run(["make", "c_host"], cwd=built, env=env)
    templates = it.make_tree(scratch.sub("templates-tgz"))
    home = scratch.sub("home-tgz")
    proc = subprocess.run([os.path.join(built, "c_host"), templates], env=it.host_env(home),
                          cwd=home, capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    assert len(proc.stdout.splitlines()) == 3, proc.stdout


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
    parser.add_argument("--modules-dir", required=True, help="modules folder below the prefix")
    parser.add_argument("--host", help="the build tree's vetra-host")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    checker = Checker(args.build_dir, args.source_dir, args.modules_dir)
    {"install": test_install, "package": test_package}[args.mode](args, checker)
    print("%s test passed" % args.mode)


if __name__ == "__main__":
    main()
