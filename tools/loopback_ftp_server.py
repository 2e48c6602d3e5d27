#!/usr/bin/python3
"""A loopback FTP server for ftppush's tests and demo (tools/ftppush_job.py demo), on pyftpdlib.

Prints "PORT <n>" once it listens, then serves until killed. Faults to provoke on request:
  --read-only     the user may list but not write (STOR and MKD answer 550)
  --no-passive    EPSV and PASV are refused (502), so clients must use active mode
  --stall-after N a data connection stops reading after N bytes and never answers again
  --throttle N    data connections read at most N bytes a second through a 128 KB receive buffer,
                  as over a slow link (keeps a transfer visible)
  --drop-once N   the first data connection to reach N bytes is closed mid-file
  --truncate N    every stored file keeps only its first N bytes, yet the transfer is answered 226
  --store-nothing every stored file is removed at once, yet the transfer is answered 226
  --no-size       SIZE is refused (502), as by servers without RFC 3659
  --final-reply R R (for example "451 Disk error.") instead of 226 at the end of every upload
  --refuse-after N, --refuse-reply R  the data connection is reset after N bytes, with the reply R
                  (for example "552 Quota exceeded.") sent before the reset
  --pasv-address A  PASV names the address A (EPSV is refused), as a server behind NAT does
  --foreign-data F  on PORT or EPRT a stranger at 127.0.0.2 connects to the client's data port
                  first; what it receives goes to the file F
  --hostile H     no FTP at all: "silent" accepts and says nothing, "endless" sends one multi-line
                  reply that never ends (64 MB, then silence), "blank" one whose lines after the first
                  are bare line feeds, without end, "drip" sends a reply one byte every half second
                  for a minute, "waiting" a "120 Ready in a moment." every half second for a minute
FTPS with --tls explicit (AUTH TLS) or --tls implicit (TLS from the first byte), certificate and key
in one PEM file given with --cert; TLS is then required on both channels.
"""
import argparse
import os
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def serve_hostile(kind, port):
    """A server that never completes a reply, one thread per client."""
    listener = socket.create_server(("127.0.0.1", port))
    print("PORT", listener.getsockname()[1], flush=True)

    def client(connection):
        with connection:
            try:
                if kind == "endless":
                    line = b"220-" + b"x" * 1000 + b"\r\n"
                    for _ in range(64 * 1024):
                        connection.sendall(line)
                    time.sleep(60)
                elif kind == "blank":
                    connection.sendall(b"220-ready\r\n")
                    while True:
                        connection.sendall(b"\n" * 65536)
                elif kind == "waiting":
                    for _ in range(120):
                        connection.sendall(b"120 Ready in a moment.\r\n")
                        time.sleep(0.5)
                elif kind == "drip":
                    connection.sendall(b"220-ready")
                    for _ in range(120):
                        time.sleep(0.5)
                        connection.sendall(b"x")
                else:
                    time.sleep(600)
            except OSError:
                pass

    while True:
        connection, _ = listener.accept()
        threading.Thread(target=client, args=(connection,), daemon=True).start()


def take_stranger_data(port, path):
    """Connects from another loopback address to the client's data port and keeps what arrives."""
    stranger = socket.socket()
    stranger.bind(("127.0.0.2", 0))
    stranger.connect(("127.0.0.1", port))

    def keep():
        with stranger, open(path, "ab") as out:
            while True:
                data = stranger.recv(65536)
                if not data:
                    return
                out.write(data)
    threading.Thread(target=keep, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="anna")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--address", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--read-only", action="store_true")
    parser.add_argument("--no-passive", action="store_true")
    parser.add_argument("--stall-after", type=int, default=0)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--drop-once", type=int, default=0)
    parser.add_argument("--truncate", type=int, default=-1)
    parser.add_argument("--store-nothing", action="store_true")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--final-reply")
    parser.add_argument("--refuse-after", type=int, default=0)
    parser.add_argument("--refuse-reply", default="552 Quota exceeded.")
    parser.add_argument("--pasv-address")
    parser.add_argument("--foreign-data")
    parser.add_argument("--hostile", choices=["silent", "endless", "blank", "drip", "waiting"])
    parser.add_argument("--tls", choices=["explicit", "implicit"])
    parser.add_argument("--cert")
    options = parser.parse_args()
    if options.hostile:
        return serve_hostile(options.hostile, options.port)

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

            def __init__(self, sock, cmd_channel):
                # A slow link's window, not loopback's megabytes of buffer.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 128 * 1024)
                super().__init__(sock, cmd_channel)

            def _throttle_bandwidth(self, len_chunk, max_speed):
                # A twentieth of the rate every 50 ms, not the whole of it in a burst each second:
                # the pace holds over short spans too.
                self._datacount += len_chunk
                if self._datacount < max_speed / 20:
                    return
                self._datacount = 0
                now = time.monotonic()
                self._timenext = max(self._timenext, now) + 0.05
                if self._timenext - now > 0.05:
                    self.del_channel()
                    self._cancel_throttler()
                    self._throttler = self.ioloop.call_later(
                        self._timenext - now - 0.05, lambda: self.add_channel(events=self.ioloop.READ),
                        _errback=self.handle_error)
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
    if options.final_reply:
        class FinalReply(dtp):
            def close(self):
                if self.receive and self._resp and self._resp[0].startswith("226"):
                    self._resp = (options.final_reply, self._resp[1])
                super().close()
        dtp = FinalReply
    if options.refuse_after:
        class Refusing(dtp):
            def handle_read(self):
                super().handle_read()
                if not self._closed and self.tot_bytes_received >= options.refuse_after:
                    self.cmd_channel.respond(options.refuse_reply)
                    self._resp = None
                    # A reset, not an orderly close: the client's next send fails.
                    self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                    self.close()
            handle_read_event = handle_read
        dtp = Refusing

    class Handler(TLS_FTPHandler if options.tls else FTPHandler):
        if options.tls == "implicit":
            def handle(self):
                self.secure_connection(self.ssl_context)
                super().handle()
        if options.truncate >= 0 or options.store_nothing:
            def on_file_received(self, file):
                if options.store_nothing:
                    os.remove(file)
                else:
                    os.truncate(file, min(options.truncate, os.path.getsize(file)))
        if options.no_size:
            def ftp_SIZE(self, path):
                self.respond("502 Command not implemented.")
        if options.foreign_data:
            def _make_eport(self, ip, port):
                take_stranger_data(port, options.foreign_data)
                super()._make_eport(ip, port)
    if options.tls:
        Handler.certfile = options.cert
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    Handler.authorizer = authorizer
    Handler.dtp_handler = dtp
    Handler.banner = "ftppush test server ready."
    if options.pasv_address:
        Handler.masquerade_address = options.pasv_address
        Handler.ftp_EPSV = lambda self, line: self.respond("502 EPSV is not allowed here.")
    if options.no_passive:
        def refuse(self, line):
            self.respond("502 Passive mode is not allowed here.")
        Handler.ftp_PASV = refuse
        Handler.ftp_EPSV = refuse

    server = FTPServer((options.address, options.port), Handler)
    print("PORT", server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
