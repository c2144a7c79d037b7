"""An FTP server on 127.0.0.1 for the FTP client's tests.

Serves ROOT to the user given with --user NAME:PASSWORD (every right) and to
anonymous (read only). Prints "listening on PORT" once it accepts connections, and
appends one line per event to the --events file: "connect" for every control
connection, "login NAME" for every accepted login, "command LINE" for every
command received followed by "tls CMD" or "clear CMD" (how it crossed the wire), so that a test can count the control connections a list operation
used and see the paths as the client sent them.

A file whose name starts with "CUT" is sent only half: the server announces its
full size and then ends the data connection early, as a line that breaks does.

With --tls CERT KEY the server offers explicit TLS (AUTH TLS) with that certificate
and key, without requiring it.
"""

import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    name, password = args.user.split(":", 1)
    authorizer = DummyAuthorizer()
    authorizer.add_user(name, password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root, perm="elr")

    def note(line):
        with open(args.events, "a") as out:
            out.write(line + "\n")

    base = TLS_FTPHandler if args.tls else FTPHandler

    class Handler(base):
        def on_connect(self):
            note("connect")

        def on_login(self, username):
            note("login " + username)

        def pre_process_command(self, line, cmd, arg):
            note("command " + line)
            # How the command crossed the wire: "tls PASS" or "clear PASS".
            secure = getattr(self, "_ssl_established", False)
            note(("tls " if secure else "clear ") + cmd)
            return base.pre_process_command(self, line, cmd, arg)

        def ftp_RETR(self, file):
            if not os.path.basename(file).startswith("CUT"):
                return base.ftp_RETR(self, file)
            with open(file, "rb") as f:
                data = f.read()
            self.push_dtp_data(data[: len(data) // 2], isproducer=False, cmd="RETR")
            return file

    if args.tls:
        Handler.certfile, Handler.keyfile = args.tls

        class DataHandler(TLS_DTPHandler):
            # A data connection still in its handshake must stay readable, else the
            # server drops it at the client's hello (fixed in pyftpdlib after 1.5.7).
            def readable(self):
                return self._ssl_accepting or TLS_DTPHandler.readable(self)

        Handler.dtp_handler = DataHandler
    Handler.authorizer = authorizer
    Handler.banner = "velora test server"
    Handler.auth_failed_timeout = 0.1  # a refused login answers at once
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("listening on %d" % server.address[1], flush=True)
    sys.stdout.close()
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
