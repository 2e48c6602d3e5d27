#!/usr/bin/env python3
"""Runs the README's commands as a person pasting them would: every block marked runnable for the
given setting, in the order written, in one shell at the top of the clone, stopping at the first
command that fails. HOME and the XDG folders are a scratch folder, so nothing of the machine's own
changes.

  readme_test.py README SETTING      SETTING: clone (a fresh clone after scripts/setup) or packages
                                     (the packages installed; PATH and pkg-config set by the caller)

A block is marked by a comment line right before its fence:
  <!-- runnable: clone, packages -->   a shell block, run in the settings listed
  <!-- file: ~/host.cpp -->            a block written to that file before the blocks after it run
"""
import os
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- (runnable|file): (.+) -->$")


def blocks(readme):
    """(kind, argument, first line number, text) of each marked block."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        mark = MARK.match(line.strip())
        if not mark:
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            sys.exit("%s:%d: a mark without a fenced block after it" % (readme, i + 1))
        end = next((j for j in range(i + 2, len(lines)) if lines[j].startswith("```")), None)
        if end is None:
            sys.exit("%s:%d: a block that never ends" % (readme, i + 2))
        found.append((mark.group(1), mark.group(2), i + 3, "\n".join(lines[i + 2:end]) + "\n"))
    return found


def main():
    readme, setting = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="readme-test-")
    environment = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"):
        environment[name] = os.path.join(scratch, name.lower())
        os.makedirs(environment[name])
    environment.pop("BRIMLOW_REGISTRY_DIR", None)  # the README names its own

    script = ["set -euo pipefail", "trap 'echo \"FAIL: $BASH_COMMAND\" >&2' ERR"]
    ran = 0
    for kind, argument, line, text in blocks(readme):
        if kind == "file":
            path = argument.replace("~", environment["HOME"], 1) if argument.startswith("~") else argument
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
            continue
        if setting not in [s.strip() for s in argument.split(",")]:
            continue
        ran += 1
        script.append("echo 'README line %d' >&2" % line)
        script.append(text)
    if ran == 0:
        sys.exit("no block of the README is marked runnable for %s" % setting)
    result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=os.path.dirname(os.path.abspath(readme)),
                            env=environment, stderr=subprocess.PIPE, text=True)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        sys.exit("the README's commands stopped with status %d (the failing command is shown above)"
                 % result.returncode)
    # A command that succeeds says nothing on standard error.
    noise = [l for l in result.stderr.splitlines() if not re.fullmatch(r"README line \d+", l)]
    if noise:
        sys.exit("the README's commands succeeded but wrote to standard error: %s" % noise[:5])
    subprocess.run(["rm", "-rf", scratch])
    print("%d runnable blocks of the README ran" % ran)


if __name__ == "__main__":
    main()
