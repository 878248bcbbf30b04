#!/usr/bin/python3
"""An example host in Python: loads the installed document-template plug-in
with ctypes, stores a templates folder and lists its templates through the C
entry point, printing each answer on a line of its own.

  python_host.py TEMPLATES-FOLDER [PLUGIN]

PLUGIN defaults to the installed plug-in, found with pkg-config (the "plugin"
variable of vetra-document-template).
"""

import base64
import ctypes
import json
import os
import subprocess
import sys

ANSWERED, NO_ANSWER = 1, 0


class Plugin:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.vetra_dt_execute.argtypes = [
            ctypes.c_char_p, ctypes.c_size_t,
            ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
        self.lib.vetra_dt_execute.restype = ctypes.c_int
        self.lib.vetra_dt_free.argtypes = [ctypes.c_void_p]
        self.lib.vetra_dt_free.restype = None

    def send(self, request):
        """(result code, answer bytes) of one request (a JSON value)."""
        text = json.dumps(request, separators=(",", ":")).encode()
        answer, length = ctypes.c_void_p(), ctypes.c_size_t()
        code = self.lib.vetra_dt_execute(text, len(text), ctypes.byref(answer),
                                         ctypes.byref(length))
        if code < 0:
            raise RuntimeError("no answer (%d)" % code)
        try:
            return code, ctypes.string_at(answer, length.value)
        finally:
            self.lib.vetra_dt_free(answer)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: python_host.py TEMPLATES-FOLDER [PLUGIN]")
    plugin = sys.argv[2] if len(sys.argv) == 3 else subprocess.run(
        ["pkg-config", "--variable=plugin", "vetra-document-template"],
        check=True, capture_output=True, text=True).stdout.strip()

    lib = Plugin(plugin)
    # The plug-in echoes its log lines to standard output, where the answers
    # go: the echo goes to standard error instead, from the first request.
    if lib.lib.vetra_dt_set_log_echo(2) != 0:
        sys.exit("the plug-in cannot echo to standard error")
    answers = sys.stdout.buffer
    folder = base64.b64encode(os.fsencode(sys.argv[1])).decode("ascii")
    failed = False
    for request, expected in (
            # A stored folder is no answer of its own: "Nothing for do.", 0.
            ({"method": "set_templates_path", "args": {"search_path": folder}}, NO_ANSWER),
            ({"method": "get_templates_path", "args": None}, ANSWERED),
            ({"method": "get_templates", "args": {"imageAsBase64": False}}, ANSWERED)):
        code, answer = lib.send(request)
        answers.write(answer + b"\n")
        failed |= code != expected
    answers.flush()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
