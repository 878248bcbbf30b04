#!/usr/bin/python3
"""Validates real requests and answers of the plug-in against the JSON Schemas
in docs/schemas, and checks that the schemas refuse answers of the wrong shape.

  schema_test.py --host BUILD/bin/vetra-host --source-dir S

Every request goes through vetra-host and the built plug-in, each group in a
HOME of its own. Listings cover the bundled example folder and a generated
tree, with and without pictures, with each filter, and the error cases.
"""

import argparse
import copy
import glob
import json
import os
import shutil
import sys

from jsonschema import Draft202012Validator, RefResolver

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import integration as it  # noqa: E402


# Every schema names itself by a URI below this one, so that a validator
# resolves the references between the files by URI, wherever they lie.
SCHEMA_BASE = "https://schemas.vetra.invalid/document-template/1.0/"


class Schemas:
    def __init__(self, folder):
        self.store = {}
        self.base = SCHEMA_BASE
        for path in sorted(glob.glob(os.path.join(folder, "*.schema.json"))):
            with open(path) as f:
                schema = json.load(f)
            Draft202012Validator.check_schema(schema)
            name = os.path.basename(path)
            assert schema.get("$id") == self.base + name, "%s: $id %r" % (name, schema.get("$id"))
            self.store[schema["$id"]] = schema
        assert len(self.store) >= 12, "schemas found: %s" % sorted(self.store)

    def validator(self, name, pointer=""):
        uri = self.base + name
        assert uri in self.store, "no schema " + name
        resolver = RefResolver(base_uri=uri, referrer=self.store[uri], store=self.store)
        return Draft202012Validator({"$ref": uri + ("#" + pointer if pointer else "")},
                                    resolver=resolver)

    def errors(self, name, document, pointer=""):
        return [e.message[:300] for e in self.validator(name, pointer).iter_errors(document)]


class Run:
    """Collects (request, answer) pairs and validates them all at the end."""

    def __init__(self, host, schemas):
        self.host = host
        self.schemas = schemas
        self.failures = []
        self.checked = 0

    def session(self, home, requests, well_formed=True):
        answers = it.requests(self.host, requests, home)
        for request, answer in zip(requests, answers):
            self.check(request, answer, well_formed)
        return answers

    def expect(self, name, document, context, pointer=""):
        errors = self.schemas.errors(name, document, pointer)
        if errors:
            self.failures.append("%s%s refuses %s:\n  %s" % (
                name, "#" + pointer if pointer else "", context, "\n  ".join(errors[:5])))

    def check(self, request, answer, well_formed):
        context = "request %s -> answer %s" % (json.dumps(request)[:200], json.dumps(answer)[:300])
        self.checked += 1
        self.expect("answer.schema.json", answer, context)
        method = request.get("method") if isinstance(request, dict) else None
        known = method in ("version", "get_templates", "set_templates_path", "get_templates_path",
                           "get_password_storage")
        if well_formed:
            self.expect("request.schema.json", request, context)
            if known:
                self.expect(method + ".request.schema.json", request, context)
        if known:
            self.expect(method + ".answer.schema.json", answer, context)
        if method == "get_templates" and answer.get("error") is None:
            args = request.get("args")
            images = isinstance(args, dict) and args.get("imageAsBase64") is True
            variant = "/$defs/listingWithImages" if images else "/$defs/listingWithPaths"
            self.expect("get_templates.answer.schema.json", answer, context, variant)


def listings(run, scratch, source_dir):
    """Listings of the example folder and of a generated tree."""
    folders = []
    examples = os.path.join(source_dir, "examples", "templates")
    assert os.path.isdir(examples), "the bundled example folder is missing: " + examples
    # The listing writes the default picture into the folder: work on a copy.
    folders.append(shutil.copytree(examples, os.path.join(scratch.path, "examples")))
    folders.append(it.make_tree(scratch.sub("generated")))
    results = {}
    for folder in folders:
        reqs = [it.set_path_request(folder)]
        for images in (True, False):
            for kind in (None, "All", "Documents", "Spreadsheet", "Presentation"):
                reqs.append(it.listing_request(images, kind))
        reqs.append({"method": "get_templates", "args": None})
        reqs.append({"method": "get_templates", "args": {}})
        home = scratch.sub("home-" + os.path.basename(folder))
        answers = run.session(home, reqs)
        # Lenient forms the plug-in accepts though the schema does not ask for them.
        answers += run.session(home, [
            it.listing_request(True, "spreadsheet"),
            {"method": "get_templates", "args": {"imageAsBase64": False, "filter": "Documents"}},
            {"method": "get_templates", "args": [1]},
        ], well_formed=False)
        for answer in answers[1:]:
            assert answer["error"] is None, "listing of %s failed: %s" % (folder, answer)
        results[folder] = answers[1]  # with pictures, every kind
    generated = results[folders[1]]
    assert it.count_listing(generated) == (7, 7, 4), it.count_listing(generated)
    examples_answer = results[folders[0]]
    assert it.count_listing(examples_answer)[0] > 0, "the example folder lists no template"
    return generated


def error_cases(run, scratch):
    home = scratch.sub("home-errors")
    # Requests a host should not send: each still gets an answer in the envelope.
    run.session(home, [
        {"method": "version"},
        [1, 2],
        "version",
        {"method": 7, "args": None},
        {"method": "Version", "args": None},
        {"method": "get_templates", "args": {"imageAsBase64": "true"}},
        {"method": "set_templates_path", "args": None},
        {"method": "set_templates_path", "args": {"search_path": 5}},
        {"method": "set_templates_path", "args": {"user": "u"}},
    ], well_formed=False)
    out, err, _ = it.run_host(run.host, [], home,
                              stdin=b'\n{\n{"method":"version","args":null} x\n')
    for line in out.splitlines():
        run.check({}, json.loads(line), well_formed=False)
    # Well-formed requests with error answers: no folder stored yet, then a
    # folder that is a file.
    fresh = scratch.sub("home-fresh")
    answers = run.session(fresh, [
        {"method": "version", "args": None},
        {"method": "get_templates_path", "args": {}},
        it.listing_request(True),
        {"method": "get_password_storage", "args": None},
    ])
    assert answers[1] == {"data": "", "error": None}, answers[1]
    not_a_folder = os.path.join(scratch.path, "file.docx")
    it.write(not_a_folder, b"x")
    answers = run.session(fresh, [
        {"method": "set_templates_path", "args": {"search_path": it.b64(not_a_folder)}},
        {"method": "get_templates_path", "args": None},
        it.listing_request(False),
    ])
    assert answers[0]["error"] == ["Nothing for do."], answers[0]
    assert it.unb64(answers[1]["data"]) == os.fsencode(not_a_folder), answers[1]
    assert answers[2]["error"] is not None, answers[2]


def check_reports(run, scratch, source_dir):
    """Reports of "vetra-host check --json": the example folder (no problem)
    and a folder with problems of several kinds."""
    examples = os.path.abspath(os.path.join(source_dir, "examples", "templates"))
    troubled = it.make_tree(scratch.sub("troubled"))
    it.write(os.path.join(troubled, "Letters", "Lonely.png"), it.TINY_PNG)
    it.write(os.path.join(troubled, "Letters", "~$Offer.dotx"), b"lock")
    it.write(os.path.join(os.fsencode(troubled), b"Caf\xe9.docx"), b"")
    home = scratch.sub("home-check")
    reports = []
    for folder, status in ((examples, 0), (troubled, 1)):
        out, err, code = it.run_host(run.host, ["check", "--json", folder], home)
        assert code == status, "check of %s exited %d:\n%s%s" % (folder, code, out, err)
        report = json.loads(out)
        run.checked += 1
        run.expect("check.report.schema.json", report, "check of " + folder)
        reports.append(report)
    # Full paths, and problems marked accepted as --write-accept lists them.
    accepted = os.path.join(home, "accepted.txt")
    out, err, code = it.run_host(
        run.host, ["check", "--json", "--absolute", "--write-accept", accepted, troubled], home)
    assert code == 0, "check --write-accept exited %d:\n%s%s" % (code, out, err)
    report = json.loads(out)
    run.checked += 1
    run.expect("check.report.schema.json", report, "check --write-accept of " + troubled)
    assert report["problems"] and all(p["accepted"] for p in report["problems"]), report
    assert reports[0]["problems"] == [] and reports[0]["templates"] > 0, reports[0]
    kinds = {p["kind"] for p in reports[1]["problems"]}
    assert {"not_a_template", "preview_without_template", "lock_file", "name_not_utf8"} <= kinds, kinds
    return reports[1]


def list_snapshot(run, scratch):
    """The file of "vetra-host list --snapshot FILE" of a folder of every shape."""
    folder = it.make_tree(scratch.sub("snapshot-tree"))
    home = scratch.sub("home-snapshot")
    state = os.path.join(home, "state.json")
    out, err, code = it.run_host(run.host, ["list", "--no-store", "--snapshot", state, folder], home)
    assert code == 0, "list --snapshot exited %d:\n%s%s" % (code, out, err)
    with open(state, "rb") as f:
        snapshot = json.load(f)
    run.checked += 1
    run.expect("list.snapshot.schema.json", snapshot, "list --snapshot of " + folder)
    assert any(t["preview"] for t in snapshot["templates"]), snapshot


def refused(schemas, generated, report):
    """Documents of the wrong shape, many made from a real answer."""
    def mutated(change):
        doc = copy.deepcopy(generated)
        change(doc["data"])
        return doc

    def deepest(data):
        node = data["template_struct"]
        while node["subcategory"]:
            node = node["subcategory"][-1]
        return node

    def deepest_unit(data):
        for node, _ in reversed(list(it.walk_categories(data["template_struct"]))):
            if node["templates"]:
                return node["templates"][0]
        raise AssertionError("no template in the generated answer")

    cases = [
        ("answer.schema.json", {"data": None, "error": []}, ""),
        ("answer.schema.json", {"data": None, "error": ["a", "b"]}, ""),
        ("answer.schema.json", {"data": None, "error": [3]}, ""),
        ("answer.schema.json", {"data": "1.0.0", "error": None, "extra": 1}, ""),
        ("answer.schema.json", {"data": "1.0.0"}, ""),
        ("answer.schema.json", {"data": 1, "error": ["both"]}, ""),
        ("version.answer.schema.json", {"data": 1, "error": None}, ""),
        ("get_templates_path.answer.schema.json", {"data": "/not/base64", "error": None}, ""),
        ("get_password_storage.answer.schema.json", {"data": "keyring", "error": None}, ""),
        ("set_templates_path.answer.schema.json", {"data": True, "error": None}, ""),
        ("request.schema.json", {"method": "version"}, ""),
        ("request.schema.json", {"method": 1, "args": None}, ""),
        ("version.request.schema.json", {"method": "get_templates", "args": None}, ""),
        ("set_templates_path.request.schema.json", {"method": "set_templates_path", "args": {"user": "u"}}, ""),
        ("set_templates_path.request.schema.json",
         {"method": "set_templates_path", "args": {"search_path": "L3Q=", "pass": 5}}, ""),
        ("get_templates.request.schema.json",
         {"method": "get_templates", "args": {"imageAsBase64": "true"}}, ""),
        ("get_templates.request.schema.json",
         {"method": "get_templates", "args": {"filter": {"search_types": 2}}}, ""),
        ("get_templates.answer.schema.json",
         mutated(lambda d: d["defaults"].pop("spreadsheet_default_image")), ""),
        ("get_templates.answer.schema.json", mutated(lambda d: d.pop("template_struct")), ""),
        ("get_templates.answer.schema.json", mutated(lambda d: deepest_unit(d).pop("url")), ""),
        ("get_templates.answer.schema.json",
         mutated(lambda d: deepest_unit(d).update(title="not base64!")), ""),
        ("get_templates.answer.schema.json",
         mutated(lambda d: deepest(d).update(category="Letters")), ""),
        ("get_templates.answer.schema.json", mutated(lambda d: deepest(d).pop("subcategory")), ""),
        ("get_templates.answer.schema.json",
         mutated(lambda d: deepest(d)["subcategory"].append({"category": ""})), ""),
        ("get_templates.answer.schema.json",
         mutated(lambda d: d["template_struct"].update(extra=[])), ""),
        # A picture where the path form is expected, and the other way round.
        ("get_templates.answer.schema.json", generated, "/$defs/listingWithPaths"),
        ("get_templates.answer.schema.json",
         mutated(lambda d: deepest_unit(d).update(image=it.b64("/t/a.png"))),
         "/$defs/listingWithImages"),
        ("get_templates.answer.schema.json",
         mutated(lambda d: d["defaults"].update(document_default_image="data:image/png;base64,")),
         "/$defs/listingWithImages"),
    ]
    def changed(change):
        doc = copy.deepcopy(report)
        change(doc)
        return doc

    cases += [
        ("check.report.schema.json", changed(lambda r: r.pop("notes")), ""),
        ("check.report.schema.json", changed(lambda r: r["problems"][0].update(kind="odd")), ""),
        ("check.report.schema.json",
         changed(lambda r: r["problems"][0].update(kind="template_without_preview")), ""),
        ("check.report.schema.json", changed(lambda r: r["notes"][0].update(kind="lock_file")), ""),
        ("check.report.schema.json", changed(lambda r: r["problems"][0].pop("path_base64")), ""),
        ("check.report.schema.json", changed(lambda r: r.update(templates=-1)), ""),
    ]
    failures = []
    for name, document, pointer in cases:
        if not schemas.errors(name, document, pointer):
            failures.append("%s%s accepts %s" % (name, "#" + pointer if pointer else "",
                                                 json.dumps(document)[:300]))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    schemas = Schemas(os.path.join(args.source_dir, "docs", "schemas"))
    run = Run(args.host, schemas)
    with it.Workspace("vetra-schema-") as scratch:
        generated = listings(run, scratch, args.source_dir)
        error_cases(run, scratch)
        report = check_reports(run, scratch, args.source_dir)
        list_snapshot(run, scratch)
    failures = run.failures + refused(schemas, generated, report)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d answers validated, %d failures" % (run.checked, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
