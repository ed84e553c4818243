#!/usr/bin/python3
"""pyftpdlib server for tests: one user, plain or TLS (explicit or implicit), optionally
without MLSD, answering LIST in the Windows layout, never answering one command, or
advertising another address for passive data connections (then without EPSV, so that a
client must read PASV replies), closing an upload's data connection part way, sending
downloads at a set rate or refusing to delete a file of one name, with a log of every command.
Prints the port it listens on (127.0.0.1, chosen by the system) as its first line."""
import argparse
import ctypes
import datetime
import os
import signal

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--tls", choices=["none", "explicit", "implicit"], default="none")
parser.add_argument("--cert")
parser.add_argument("--no-mlsd", action="store_true")
parser.add_argument("--windows-list", action="store_true")
parser.add_argument("--stall-on", help="a command the server never answers")
parser.add_argument("--pasv-address", help="the address PASV replies name")
parser.add_argument("--drop-upload-after", type=int, help="closes an upload's data connection after this many bytes")
parser.add_argument("--log")
parser.add_argument("--anonymous", action="store_true", help="also let anonymous users read")
parser.add_argument("--raw-names", action="store_true", help="send names as their bytes, not UTF-8 or '?'")
parser.add_argument("--listings", help="a folder of scripted listings: NAME.list answers LIST and MLSD of a folder NAME")
parser.add_argument("--send-rate", type=int, help="downloads go out at this many bytes a second")
parser.add_argument("--refuse-delete", help="deleting a file of this name is refused")
args = parser.parse_args()

# The server goes with the test that started it, even when the test dies first.
ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG

base = FTPHandler
if args.tls != "none":
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class FixedDTP(TLS_DTPHandler):
        def readable(self):
            return self._ssl_accepting or super().readable()

    base = TLS_FTPHandler

log = open(args.log, "a", buffering=1) if args.log else None


def dropping(dtp):
    """The data handler, closing an upload's connection once it has read the bytes asked for
    (the rest still on the way) and answering 426 on the control connection."""

    class Dropping(dtp):
        # DTPHandler reads in handle_read_event (bound to its own handle_read).
        def handle_read_event(self):
            super().handle_read_event()
            if self.receive and not self._closed and self.tot_bytes_received >= args.drop_upload_after:
                self._resp = ("426 Connection closed; transfer aborted.", lambda *a: None)
                self.close()

    return Dropping



class Handler(base):
    if args.tls != "none":
        dtp_handler = FixedDTP
        certfile = args.cert
        tls_control_required = args.tls == "explicit"
        tls_data_required = args.tls == "explicit"
    if args.drop_upload_after:
        dtp_handler = dropping(FixedDTP if args.tls != "none" else base.dtp_handler)
    if args.send_rate:
        dtp_handler = ThrottledDTPHandler
        dtp_handler.write_limit = args.send_rate

    def handle(self):
        if args.tls == "implicit":
            # TLS from the first byte: the greeting goes out over it.
            self.secure_connection(self.ssl_context)
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        if log:
            shown = "PASS ****" if cmd == "PASS" else line
            log.write(shown + "\n")
        if cmd == args.stall_on:
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_DELE(self, path):
        if args.refuse_delete and os.path.basename(path) == args.refuse_delete:
            self.respond("550 Not enough privileges.")
            return
        return super().ftp_DELE(path)

    # A download's end is logged, whole or cut short: a witness that the client let go of it.
    def on_file_sent(self, file):
        if log:
            log.write("-- sent\n")

    def on_incomplete_file_sent(self, file):
        if log:
            log.write("-- sent in part\n")

    def scripted(self, path, cmd):
        """Answers a listing with the bytes of a scripted listing for the folder, if there is one."""
        if not args.listings:
            return False
        script = os.path.join(args.listings, os.path.basename(path.rstrip("/")) + ".list")
        if not os.path.isfile(script):
            return False
        with open(script, "rb") as f:
            self.push_dtp_data(f.read(), cmd=cmd)
        return True

    def ftp_MLSD(self, path):
        if self.scripted(path, "MLSD"):
            return path
        return super().ftp_MLSD(path)

    def ftp_LIST(self, path):
        if self.scripted(path, "LIST"):
            return path
        if not args.windows_list:
            return super().ftp_LIST(path)
        try:
            names = sorted(os.listdir(path)) if os.path.isdir(path) else [os.path.basename(path)]
            folder = path if os.path.isdir(path) else os.path.dirname(path)
        except OSError as error:
            self.respond("550 %s." % error.strerror)
            return
        lines = []
        for name in names:
            st = os.lstat(os.path.join(folder, name))
            when = datetime.datetime.fromtimestamp(st.st_mtime).strftime("%m-%d-%y  %I:%M%p")
            kind = "<DIR>" if os.path.isdir(os.path.join(folder, name)) else str(st.st_size)
            lines.append("%s  %14s %s\r\n" % (when, kind, name))
        self.push_dtp_data("".join(lines).encode("utf-8", "surrogateescape"), cmd="LIST")
        return path


refused = set()
if args.no_mlsd:
    refused |= {"MLSD", "MLST"}
if args.pasv_address:
    refused.add("EPSV")
if refused:
    Handler.proto_cmds = {k: v for k, v in base.proto_cmds.items() if k not in refused}

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
if args.anonymous:
    authorizer.add_anonymous(args.root)
Handler.authorizer = authorizer
Handler.use_encoding = "utf8"
if args.raw_names:
    Handler.unicode_errors = "surrogateescape"
Handler.banner = "test server ready"
Handler.auth_failed_timeout = 0
Handler.masquerade_address = args.pasv_address or "127.0.0.1"

server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever(handle_exit=True)
