#!/usr/bin/python3
"""SMTP sinks for the mail client's tests (aiosmtpd under Debian's own interpreter).

Each --sink HOST:PORT:FOLDER:MODE serves one sink that stores every message it accepts in
FOLDER as N.eml (the data as received, transparency undone) and N.env (the envelope: sender,
then one recipient a line). MODE is
  plain            no TLS, no login
  tls              STARTTLS with --cert/--key, AUTH LOGIN required after it
  plainauth        AUTH LOGIN offered and required without TLS
  accept-tempfail  as plain, but "tempfail" recipients are accepted

Replies are chosen by the local part of the addresses, so that tests can ask for each failure:
  MAIL FROM refused...     553
  RCPT TO   tempfail...    451 (always, except on an accept-tempfail sink)
            greylist...    451 the first time this sink sees the address, then accepted
            reject...      550
            datafail...    DATA answered 451
            endfail...     the final "." answered 554
            circular...    the final "." answered 554 with "Circular Relaying Detected"

Once every sink listens, "ready" is written to --ready-file. Runs until terminated.
"""
import argparse
import asyncio
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def local_part(address):
    return address.split("@", 1)[0].lower()


class Handler:
    def __init__(self, folder, accept_tempfail):
        self.folder = folder
        self.accept_tempfail = accept_tempfail
        self.greylisted = set()
        self.lock = threading.Lock()
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if local_part(address).startswith("refused"):
            return "553 5.7.1 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        part = local_part(address)
        if part.startswith("tempfail") and not self.accept_tempfail:
            return "451 4.3.0 try again later"
        if part.startswith("greylist") and address.lower() not in self.greylisted:
            self.greylisted.add(address.lower())
            return "451 4.7.1 greylisted, come back later"
        if part.startswith("reject"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        parts = [local_part(r) for r in envelope.rcpt_tos]
        if any(p.startswith("circular") for p in parts):
            return "554 5.4.6 Circular Relaying Detected"
        if any(p.startswith("endfail") for p in parts):
            return "554 5.6.0 message refused"
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, str(self.count))
        with open(name + ".env.tmp", "w", encoding="utf-8") as env:
            env.write(envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                env.write(rcpt + "\n")
        with open(name + ".eml.tmp", "wb") as eml:
            eml.write(envelope.original_content or envelope.content)
        os.rename(name + ".env.tmp", name + ".env")
        os.rename(name + ".eml.tmp", name + ".eml")
        return "250 OK stored"


class SinkSMTP(SMTP):
    async def smtp_DATA(self, arg):
        if any(local_part(r).startswith("datafail") for r in self.envelope.rcpt_tos):
            await self.push("451 4.3.2 data refused for now")
            return
        await super().smtp_DATA(arg)


class SinkController(Controller):
    def factory(self):
        return SinkSMTP(self.handler, **self.SMTP_kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sink", action="append", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password-file")
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()

    password = b""
    if args.password_file:
        with open(args.password_file, "rb") as f:
            password = f.read().rstrip(b"\n")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login == args.user.encode()
            and auth_data.password == password
        )
        return AuthResult(success=ok, handled=False)

    controllers = []
    for spec in args.sink:
        host, port, folder, mode = spec.split(":", 3)
        os.makedirs(folder, exist_ok=True)
        options = dict(decode_data=False, enable_SMTPUTF8=False)
        if mode == "tls":
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.cert, args.key)
            options.update(tls_context=context, require_starttls=True,
                           authenticator=authenticator, auth_required=True,
                           auth_require_tls=True)
        elif mode == "plainauth":
            options.update(authenticator=authenticator, auth_required=True,
                           auth_require_tls=False)
        handler = Handler(folder, mode == "accept-tempfail")
        controller = SinkController(handler, hostname=host, port=int(port),
                                      server_hostname="sink.zolt.test", **options)
        controller.start()
        controllers.append(controller)

    with open(args.ready_file + ".tmp", "w") as ready:
        ready.write("ready\n")
    os.rename(args.ready_file + ".tmp", args.ready_file)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    for controller in controllers:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
