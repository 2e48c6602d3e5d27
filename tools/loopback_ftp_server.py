#!/usr/bin/python3
"""A loopback FTP server for ftppush's tests and demo (tools/ftppush_job.py demo), on pyftpdlib.

Prints "PORT <n>" once it listens, then serves until killed. Faults to provoke on request:
  --read-only     the user may list but not write (STOR and MKD answer 550)
  --no-passive    EPSV and PASV are refused (502), so clients must use active mode
  --stall-after N a data connection stops reading after N bytes and never answers again
  --throttle N    data connections read at most N bytes a second (keeps a transfer visible)
  --drop-once N   the first data connection to reach N bytes is closed mid-file
FTPS with --tls explicit (AUTH TLS) or --tls implicit (TLS from the first byte), certificate and key
in one PEM file given with --cert; TLS is then required on both channels.
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="anna")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--read-only", action="store_true")
    parser.add_argument("--no-passive", action="store_true")
    parser.add_argument("--stall-after", type=int, default=0)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--drop-once", type=int, default=0)
    parser.add_argument("--tls", choices=["explicit", "implicit"])
    parser.add_argument("--cert")
    options = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root,
                        perm="elr" if options.read_only else "elradfmwMT")

    class TlsData(TLS_DTPHandler):
        # pyftpdlib 1.5.7 closes a data connection whose TLS handshake arrives before the transfer
        # command (curl 7.88 says "Bad PASV/EPSV response"); the upstream fix lets it be read.
        def readable(self):
            return self._ssl_accepting or super().readable()
    dtp = TlsData if options.tls else DTPHandler
    if options.throttle:
        class Throttled(*([dtp] if options.tls else []), ThrottledDTPHandler):
            read_limit = options.throttle
        dtp = Throttled
    if options.stall_after:
        class Stalling(dtp):
            def handle_read(self):
                super().handle_read()
                if self.tot_bytes_received >= options.stall_after:
                    self.del_channel()  # the socket stays open; nothing is read any more
            handle_read_event = handle_read
        dtp = Stalling
    if options.drop_once:
        dropped = []

        class Dropping(dtp):
            def handle_read(self):
                super().handle_read()
                if not dropped and self.tot_bytes_received >= options.drop_once:
                    dropped.append(True)
                    self.socket.shutdown(2)  # both ways, under TLS too: the peer sees the connection end
            handle_read_event = handle_read
        dtp = Dropping

    class Handler(TLS_FTPHandler if options.tls else FTPHandler):
        if options.tls == "implicit":
            def handle(self):
                self.secure_connection(self.ssl_context)
                super().handle()
    if options.tls:
        Handler.certfile = options.cert
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    Handler.authorizer = authorizer
    Handler.dtp_handler = dtp
    Handler.banner = "ftppush test server ready."
    if options.no_passive:
        def refuse(self, line):
            self.respond("502 Passive mode is not allowed here.")
        Handler.ftp_PASV = refuse
        Handler.ftp_EPSV = refuse

    server = FTPServer(("127.0.0.1", options.port), Handler)
    print("PORT", server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
