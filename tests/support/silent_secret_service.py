#!/usr/bin/python3
"""Runs a command against a Secret Service that never answers.

usage: silent_secret_service.py [--silent-service | --locked-keyring | --unlocked-keyring] -- COMMAND [ARG...]

Starts a private D-Bus session bus and runs COMMAND with
DBUS_SESSION_BUS_ADDRESS pointing at it, then stops what it started and
exits with COMMAND's exit code. On that bus:

- with --silent-service (the default), this script takes the Secret Service's bus name
  (org.freedesktop.secrets) and never reads a message, so that every call
  to the service waits for an answer that does not come;
- with --locked-keyring, gnome-keyring serves the Secret Service with a
  locked login keyring, and this script takes the bus name of the prompter
  that would ask for its password (org.gnome.keyring.SystemPrompter) and
  never answers: whatever needs the keyring unlocked waits for good;
- with --unlocked-keyring, gnome-keyring serves the Secret Service with an
  unlocked login keyring, as on a desktop: a store of the command's own that
  answers, gone with the bus when the command has ended.

HOME should be a scratch folder: gnome-keyring keeps its keyring there.
"""
import os
import subprocess
import sys
import time

import dbus

SECRETS = "org.freedesktop.secrets"
PROMPTER = "org.gnome.keyring.SystemPrompter"


def take_name(bus, name):
    reply = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        raise RuntimeError("could not take " + name)


def owner_pid(bus, name):
    """The process that owns `name`, once it does (waits up to 5 s)."""
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for _ in range(50):
        if bus.name_has_owner(name):
            return int(daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus"))
        time.sleep(0.1)
    raise RuntimeError(name + " has no owner")


def start_keyring(env, password):
    """Starts gnome-keyring's Secret Service; with `password`, unlocked by it."""
    command = ["gnome-keyring-daemon", "--components=secrets", "--daemonize"]
    if password is not None:
        command.insert(1, "--unlock")
    subprocess.run(command, env=env, input=(password or "").encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main(argv):
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    options, command = argv[:argv.index("--")], argv[argv.index("--") + 1:]
    locked = "--locked-keyring" in options
    unlocked = "--unlocked-keyring" in options
    daemon = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    keyring = None
    try:
        address = daemon.stdout.readline().decode().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        bus = dbus.bus.BusConnection(address)
        if locked:
            # The first start makes the login keyring, the second one finds it
            # locked.
            start_keyring(env, "pw")
            os.kill(owner_pid(bus, SECRETS), 15)
            while bus.name_has_owner(SECRETS):
                time.sleep(0.05)
            start_keyring(env, None)
            keyring = owner_pid(bus, SECRETS)
            take_name(bus, PROMPTER)
        elif unlocked:
            start_keyring(env, "pw")
            keyring = owner_pid(bus, SECRETS)
        else:
            take_name(bus, SECRETS)
        return subprocess.run(command, env=env).returncode
    finally:
        if keyring is not None:
            os.kill(keyring, 15)
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
