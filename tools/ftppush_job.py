#!/usr/bin/env python3
"""Run an ftppush job by hand.

ftppush takes a mode number and hex-encoded UTF-16 arguments, the way the host application starts
it. This script builds that command line from readable options (and, for uploads, the binary
file-list file), then runs ftppush or, with --print, prints the command for a shell.

The password is never taken from this script's own command line: set FTPPUSH_PASSWORD or use
--ask-password. Note that ftppush's command line itself carries it (hex is no protection); ftppush
blanks its arguments as soon as it has read them.

Examples:
  tools/ftppush_job.py test --host 127.0.0.1 --port 2121 --user anna --ask-password
  tools/ftppush_job.py upload --host ftp.example.com --user anna --ask-password \\
      --remote-dir site ~/site/index.html ~/site/img/logo.png
"""

import argparse
import getpass
import os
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
    staged = Path(__file__).resolve().parent.parent / "build" / "stage" / "bin" / "ftppush"
    return str(staged) if staged.exists() else (shutil.which("ftppush") or str(staged))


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
    arguments = [os.path.abspath(options.attach), options.name or os.path.basename(options.attach),
                 options.subject, options.text, options.to, options.to_name]
    if options.translation:
        arguments.append(options.translation)
    return [hex_arg(a) for a in arguments]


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
    try:
        code = subprocess.run(command).returncode
    finally:
        if scratch:
            shutil.rmtree(scratch)
    print("ftppush exited with %d" % code, file=sys.stderr)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
