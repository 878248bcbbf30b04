#!/usr/bin/python3
"""Runs a command against a Secret Service that never answers.

Starts a private D-Bus session bus, takes the Secret Service's bus name
(org.freedesktop.secrets) on it and never reads a message, so that every
call to the service waits for an answer that does not come. Then runs the
command given after "--" with DBUS_SESSION_BUS_ADDRESS pointing at that bus,
stops the bus and exits with the command's exit code.
"""
import os
import subprocess
import sys

import dbus


def main(argv):
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        print("usage: silent_secret_service.py -- COMMAND [ARG...]", file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]
    daemon = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        address = daemon.stdout.readline().decode().strip()
        bus = dbus.bus.BusConnection(address)
        reply = bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("could not take org.freedesktop.secrets", file=sys.stderr)
            return 2
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        return subprocess.run(command, env=env).returncode
    finally:
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
