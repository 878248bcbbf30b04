#!/usr/bin/python3
"""Validates answers of the document-template plug-in against the installed
JSON Schemas, offline: every schema goes into the validator's store under its
$id, so no $ref is fetched from the network (the $ids are names, not places).

  python3 validate_answer.py SCHEMA-FILE-NAME [ANSWER-FILE]

reads one answer (JSON text) from ANSWER-FILE or standard input, and exits 0
when it fits the schema, 1 with the validator's message when it does not.
SCHEMAS (environment) names another schema folder.
"""
import glob, json, os, sys
import jsonschema  # Debian: python3-jsonschema

folder = os.environ.get("SCHEMAS", "/usr/share/doc/vetra-document-template-dev/schemas")
name, source = sys.argv[1], open(sys.argv[2]) if len(sys.argv) > 2 else sys.stdin
answer = json.load(source)

# The five lines of the host guide:
store = {s["$id"]: s for s in (json.load(open(f)) for f in glob.glob(folder + "/*.schema.json"))}
schema = next(s for s in store.values() if s["$id"].endswith("/" + name))
resolver = jsonschema.RefResolver.from_schema(schema, store=store)
try:
    jsonschema.validate(answer, schema, resolver=resolver)
except jsonschema.ValidationError as e:
    sys.exit("%s does not fit %s: %s" % (sys.argv[2] if len(sys.argv) > 2 else "the answer", name, e.message))
