#!/usr/bin/python3
"""An FTP server for the upload tests and the bench: Debian's pyftpdlib on
127.0.0.1 at a port of the system's choosing, written to --port-file once it
listens. Every command it receives is logged at DEBUG ("... <- CWD /") to
--log, so tests can check what our client sent. Run it with /usr/bin/python3:
the first python3 on PATH may lack Debian's modules."""

import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="home directory of every user")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", action="append", default=[], help="name:password:permissions")
    parser.add_argument("--banner")
    parser.add_argument("--idle-timeout", type=float, help="seconds before an idle session is closed")
    parser.add_argument("--masquerade", help="address announced in PASV replies")
    parser.add_argument("--end-with-stdin", action="store_true",
                        help="exit when standard input ends, so the server never outlives its test")
    args = parser.parse_args()

    if args.end_with_stdin:
        def watch():
            sys.stdin.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    logging.basicConfig(filename=args.log, level=logging.DEBUG,
                        format="%(asctime)s.%(msecs)03d %(message)s", datefmt="%H:%M:%S")

    authorizer = DummyAuthorizer()
    for entry in args.user:
        name, password, permissions = entry.split(":", 2)
        authorizer.add_user(name, password, args.root, perm=permissions)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    # pyftpdlib waits 3 s before it answers a wrong password; tests need no such pause.
    Handler.auth_failed_timeout = 0.1
    if args.banner:
        Handler.banner = args.banner
    if args.idle_timeout:
        Handler.timeout = args.idle_timeout
    if args.masquerade:
        Handler.masquerade_address = args.masquerade

    server = FTPServer(("127.0.0.1", 0), Handler)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % server.socket.getsockname()[1])
    os.rename(temporary, args.port_file)
    # A bounded poll, so that the idle time-out fires also while nothing moves.
    server.serve_forever(timeout=0.1, handle_exit=True)


if __name__ == "__main__":
    main()
