#!/usr/bin/env python3
"""Run an ftppush job by hand.

ftppush takes a mode number and hex-encoded UTF-16 arguments, the way the host application starts
it. This script builds that command line from readable options (and, for uploads, the binary
file-list file), then runs ftppush or, with --print, prints the command for a shell.

The password is never taken from this script's own command line: set FTPPUSH_PASSWORD or use
--ask-password. Note that ftppush's command line itself carries it (hex is no protection); ftppush
blanks its arguments before its libraries start, but until then (the 0.1 to 0.3 s the dynamic loader
takes) they are readable in /proc/<pid>/cmdline.

It says what happened and exits with 0 when the job did what was asked (an upload: every file
sent), 1 when it did not (ftppush's own box said why), 2 for a wrong command line.

Examples (the loopback server first: tools/loopback_ftp_server.py --port 2121 --user anna
--password secret --root /tmp/ftp-root):
  ftppush_job.py demo       # a sample folder to the project's own loopback server
  FTPPUSH_PASSWORD=secret ftppush_job.py test --host 127.0.0.1 --port 2121 --user anna
  FTPPUSH_PASSWORD=secret ftppush_job.py upload --host 127.0.0.1 --port 2121 --user anna \\
      --remote-dir site README.md
"""

import argparse
import base64
import getpass
import os
import secrets
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

MODES = {"upload": 0, "upload-ftps": 2, "test": 3, "test-ftps": 4, "mail": 1}


def hex_arg(text):
    """Each UTF-16 code unit as 4 hex digits: the encoding ftppush decodes."""
    data = text.encode("utf-16-le", "surrogatepass")
    return "".join("%04X" % unit for (unit,) in struct.iter_unpack("<H", data))


def write_file_list(path, files):
    """Records of a 32-bit little-endian length, the UTF-16LE path and a NUL code unit."""
    with open(path, "wb") as out:
        for name in files:
            data = name.encode("utf-16-le", "surrogatepass")
            out.write(struct.pack("<I", len(data) // 2) + data + b"\0\0")


def default_program():
    """Beside this script when installed or staged, else the source tree's staged build."""
    here = Path(__file__).resolve().parent
    for candidate in (here / "ftppush", here.parent / "build" / "stage" / "bin" / "ftppush"):
        if candidate.exists():
            return str(candidate)
    return shutil.which("ftppush") or str(here.parent / "build" / "stage" / "bin" / "ftppush")


def password(options):
    if options.ask_password:
        return getpass.getpass("Password: ")
    return os.environ.get("FTPPUSH_PASSWORD", "")


def upload_arguments(options, list_path):
    files = [os.path.abspath(f) for f in options.files]
    write_file_list(list_path, files)
    base = options.base_dir or os.path.commonpath([os.path.dirname(f) for f in files])
    arguments = [str(list_path), options.host, options.remote_dir, str(options.port),
                 options.user, password(options), base]
    if options.translation:
        arguments.append(options.translation)
    return [hex_arg(a) for a in arguments]


def test_arguments(options):
    arguments = [options.host, str(options.port), options.user, password(options)]
    if options.translation:
        arguments.append(options.translation)
    return [str(options.owner_window)] + [hex_arg(a) for a in arguments]


def mail_arguments(options):
    # ftppush names the recipient only when it has a name too: the address stands in for one.
    arguments = [os.path.abspath(options.attach), options.name or os.path.basename(options.attach),
                 options.subject, options.text, options.to, options.to_name or options.to]
    if options.translation:
        arguments.append(options.translation)
    return [hex_arg(a) for a in arguments]


LOOPBACK_SERVER = Path(__file__).resolve().parent / "loopback_ftp_server.py"
# A 1x1 PNG for the sample site.
SAMPLE_PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def make_sample_folder(folder):
    """A small web site, plus one larger file so the progress dialog has something to show."""
    files = {
        "index.html": b"<!doctype html><title>ftppush demo</title><p>Uploaded by ftppush.</p>\n",
        "css/site.css": b"body { font-family: sans-serif; }\n",
        "img/logo.png": base64.b64decode(SAMPLE_PNG),
        "media/video.bin": os.urandom(16 * 1024 * 1024),
    }
    for name, data in files.items():
        path = Path(folder) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return [str(Path(folder) / name) for name in files]


def run_demo(options):
    """Starts the loopback server with a scratch account, uploads a sample folder with the real
    progress dialog and shows where the files landed."""
    work = tempfile.mkdtemp(prefix="ftppush-demo-")
    site = os.path.join(work, "site")
    server_root = os.path.join(work, "server")
    os.makedirs(server_root)
    files = make_sample_folder(site)
    secret = secrets.token_hex(8)
    # Throttled to 8 MB/s so the dialog stays up for a couple of seconds.
    server = subprocess.Popen(["/usr/bin/python3", str(LOOPBACK_SERVER), "--root", server_root,
                               "--user", "demo", "--password", secret, "--throttle", "8000000"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            print("the loopback FTP server did not start (is python3-pyftpdlib installed?)", file=sys.stderr)
            return 1
        port = line[1]
        print("loopback FTP server on 127.0.0.1:%s, user demo, serving %s" % (port, server_root))
        os.environ["FTPPUSH_PASSWORD"] = secret
        job = ["--ftppush", options.ftppush] + (["--translation", options.translation] if options.translation else [])
        code = main(job + ["upload", "--host", "127.0.0.1", "--port", port, "--user", "demo",
                           "--remote-dir", "www", "--base-dir", site] + files)
    finally:
        server.terminate()
        server.wait()
    print("files on the server:")
    for root, _, names in sorted(os.walk(server_root)):
        for name in sorted(names):
            path = os.path.join(root, name)
            print("  %s (%d bytes)" % (path, os.path.getsize(path)))
    print("(remove %s when done)" % work)
    return code


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ftppush", default=default_program(), help="the ftppush program (default: the staged one)")
    parser.add_argument("--print", action="store_true", help="print the command instead of running it")
    parser.add_argument("--translation", default="", help="translation file (default: ftppush's own)")
    modes = parser.add_subparsers(dest="mode", required=True)

    def server(sub):
        sub.add_argument("--host", required=True)
        sub.add_argument("--port", type=int, default=21)
        sub.add_argument("--user", default="")
        sub.add_argument("--ask-password", action="store_true", help="prompt for the password")
        sub.add_argument("--secure", action="store_true", help="FTPS instead of plain FTP")

    upload = modes.add_parser("upload", help="upload files with the progress dialog")
    server(upload)
    upload.add_argument("--remote-dir", default="", help="directory on the server (default: the login directory)")
    upload.add_argument("--base-dir", default="", help="local directory the remote paths are relative to "
                        "(default: the files' common directory)")
    upload.add_argument("--list-file", default="", help="where to write the file list (default: a temporary file)")
    upload.add_argument("files", nargs="+")

    test = modes.add_parser("test", help="connect and log in, then show the result")
    server(test)
    test.add_argument("--owner-window", type=int, default=0, help="X11 id of the window that owns the result box")

    modes.add_parser("demo", help="upload a sample folder to the project's own loopback FTP server")

    mail = modes.add_parser("mail", help="hand a file to the mail program")
    mail.add_argument("--attach", required=True)
    mail.add_argument("--name", default="", help="attachment name (default: the file's name)")
    mail.add_argument("--subject", default="")
    mail.add_argument("--text", default="")
    mail.add_argument("--to", required=True, help="recipient address")
    mail.add_argument("--to-name", default="")
    return parser.parse_args(argv)


def main(argv):
    options = parse(argv)
    if options.mode == "demo":
        return run_demo(options)
    mode = options.mode + ("-ftps" if getattr(options, "secure", False) else "")
    scratch = None
    if options.mode == "upload":
        list_path = options.list_file
        if not list_path:
            scratch = tempfile.mkdtemp(prefix="ftppush-job-")
            list_path = os.path.join(scratch, "files.lst")
        arguments = upload_arguments(options, list_path)
    elif options.mode == "test":
        arguments = test_arguments(options)
    else:
        arguments = mail_arguments(options)
    command = [options.ftppush, str(MODES[mode])] + arguments

    if options.print:
        if scratch:
            print("file list kept in " + list_path, file=sys.stderr)
        print(shlex.join(command))
        return 0
    if not os.access(options.ftppush, os.X_OK):
        print("no ftppush program at %s: build it (cmake --build build --target ftppush) or name it with "
              "--ftppush" % options.ftppush, file=sys.stderr)
        return 1
    try:
        code = subprocess.run(command).returncode
    finally:
        if scratch:
            shutil.rmtree(scratch)
    return report(options, code)


def report(options, code):
    """Says what ftppush's exit status means for the mode that ran; 0 when the job did what was asked."""
    if code < 0:
        print("ftppush was ended by signal %d" % -code, file=sys.stderr)
        return 1
    if options.mode == "upload":
        where = "%s:%d/%s" % (options.host, options.port, options.remote_dir)
        outcomes = {1: (0, "upload done: %d file(s) sent to %s" % (len(options.files), where)),
                    2: (1, "upload to %s cancelled or failed (ftppush's message box said why)" % where),
                    255: (1, "ftppush could not make its progress dialog (is there a display?)")}
    elif options.mode == "test":
        outcomes = {0: (0, "connection test of %s:%d over; ftppush's message box showed its result"
                        % (options.host, options.port))}
    else:
        outcomes = {0: (0, "mail handed on: the mail program's compose window has %s attached, unless "
                        "ftppush's warning box said otherwise" % os.path.basename(options.attach))}
    result, text = outcomes.get(code, (1, "ftppush ended with the unexpected exit status %d" % code))
    print(text, file=sys.stdout if result == 0 else sys.stderr)
    return result


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
