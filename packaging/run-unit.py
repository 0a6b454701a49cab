#!/usr/bin/env python3
"""Runs an orvel-node@ instance as its unit would, from an unpacked root.

    run-unit.py ROOT INSTANCE [CONTROL-LINE ...]

Reads ROOT/lib/systemd/system/orvel-node@.service and .socket, the
instance's EnvironmentFile (ROOT/etc/orvel/<instance>.env), builds the
ExecStart command line by the unit's rules (${VAR} one word, $VAR split at
blanks, %i the instance), with programs under /usr taken from ROOT, and runs
it with its standard input on the socket unit's FIFO, opened for reading and
writing without blocking as systemd opens it. Once the runtime says "ready"
the control lines are written to the FIFO, then the unit's ExecStop runs
(its FIFO and $MAINPID those of this run) and must see the runtime end with
status 0. Prints what the runtime printed.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading

root, instance, lines = sys.argv[1], sys.argv[2], sys.argv[3:]
units = os.path.join(root, "lib/systemd/system")


def unit(name):
    """The unit's settings: key -> list of values, %i the instance."""
    settings = {}
    with open(os.path.join(units, name)) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", "[")):
                key, _, value = line.partition("=")
                settings.setdefault(key, []).append(value.replace("%i", instance))
    return settings


def environment(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                env[key] = value
    return env


def command(line, env):
    """A command line of the unit, its variables put in as systemd does."""
    words = []
    for word in shlex.split(line):
        if re.fullmatch(r"\$[A-Za-z_][A-Za-z0-9_]*", word):
            words += env.get(word[1:], "").split()
        else:
            words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m.group(1), ""), word))
    return words


def rooted(path):
    return os.path.join(root, path.lstrip("/")) if path.startswith("/usr/") else path


service, socket = unit("orvel-node@.service"), unit("orvel-node@.socket")
assert service["StandardInput"] == ["socket"], "the runtime reads its control lines from the socket unit"
[env_file] = service["EnvironmentFile"]
env = environment(os.path.join(root, env_file.lstrip("-/")))
[fifo_path] = socket["ListenFIFO"]

with tempfile.TemporaryDirectory() as run:
    fifo = os.path.join(run, os.path.basename(fifo_path))
    os.mkfifo(fifo, 0o600)
    held = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # as systemd holds it
    [start] = service["ExecStart"]
    argv = command(start, env)
    after = argv.index("--")
    argv = [rooted(argv[0])] + argv[1:after + 1] + [rooted(argv[after + 1])] + argv[after + 2:]
    child_env = {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_")}
    child_env.update(env)
    node = subprocess.Popen(argv, stdin=held, stdout=subprocess.PIPE, env=child_env, text=True)
    os.close(held)
    said, ready = [], threading.Event()

    def read():
        for line in node.stdout:
            said.append(line.rstrip("\n"))
            if line.startswith("ready "):
                ready.set()
        ready.set()
        node.wait()  # reaped at once, as systemd reaps its services

    reader = threading.Thread(target=read)
    reader.start()
    if not ready.wait(30):
        node.kill()
        sys.exit("run-unit: the runtime did not say ready in 30 s")
    with open(fifo, "w") as control:
        for line in lines:
            control.write(line + "\n")
    # ExecStop, as the unit has it: "quit" into the FIFO, then wait for the runtime.
    [stop] = service["ExecStop"]
    stop_env = dict(env, MAINPID=str(node.pid))
    stop_argv = command(stop.lstrip("-").replace(fifo_path, fifo), stop_env)
    # systemd gives ExecStop the main process's id in MAINPID.
    stopped = subprocess.run(stop_argv, timeout=60, env=dict(os.environ, MAINPID=str(node.pid)))
    reader.join(timeout=5)
    status = node.wait(timeout=5)
    print("\n".join(said))
    if stopped.returncode != 0 or status != 0:
        sys.exit(f"run-unit: ExecStop ended with {stopped.returncode}, the runtime with {status}")
