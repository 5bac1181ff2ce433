#!/usr/bin/python3
"""FTP server for the tests, on loopback only (pyftpdlib).

Reads its accounts from a configuration file (one account a line: user, password, home folder,
an optional per-file quota in bytes and optional pyftpdlib permissions, separated by TABs),
binds a free port on 127.0.0.1, writes the port to --port-file once it listens and serves until
it is terminated. A quota makes an upload fail mid-transfer, as a full disk on a real server
does; permissions without "f" make a server that refuses to rename (RNFR).
"""
import argparse
import errno
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import MultiprocessFTPServer

QUOTAS = {}


class QuotaFile:
    """A file opened for writing that refuses bytes past its owner's quota."""

    def __init__(self, inner, quota):
        self._inner = inner
        self._left = quota

    def write(self, data):
        if len(data) > self._left:
            raise OSError(errno.EDQUOT, os.strerror(errno.EDQUOT))
        self._left -= len(data)
        return self._inner.write(data)

    def __getattr__(self, name):
        return getattr(self._inner, name)


class QuotaFS(AbstractedFS):
    def open(self, filename, mode):
        opened = super().open(filename, mode)
        quota = QUOTAS.get(self.cmd_channel.username)
        if quota is not None and any(flag in mode for flag in "wa"):
            return QuotaFile(opened, quota)
        return opened


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--accounts", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    with open(args.accounts, encoding="utf-8") as accounts:
        for line in accounts:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            user, password, home = fields[:3]
            perm = fields[4] if len(fields) > 4 and fields[4] else "elradfmw"
            authorizer.add_user(user, password, home, perm=perm)
            if len(fields) > 3 and fields[3]:
                QUOTAS[user] = int(fields[3])

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = QuotaFS
    handler.banner = "Zolt test FTP server ready."
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")

    # One process per session: in one shared event loop, sessions that come and go quickly can
    # lose each other's sockets and stall.
    server = MultiprocessFTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="ascii") as port_file:
        port_file.write("%d\n" % port)
    os.replace(temporary, args.port_file)

    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
