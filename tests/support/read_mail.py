"""Reads one stored message as a mail reader does (Python's email parser, default policy) and
writes what a reader shows: the subject, the sender's name and address, each recipient of To
Cc and Reply-To as "name <address>" joined by " | ", then the body's text.

    read_mail.py MESSAGE.eml OUTPUT
"""
import sys
from email import policy
from email.parser import BytesParser


def mailboxes(message, name):
    header = message[name]
    if header is None:
        return ""
    return " | ".join(f"{a.display_name} <{a.addr_spec}>" for a in header.addresses)


with open(sys.argv[1], "rb") as source:
    message = BytesParser(policy=policy.default).parse(source)
body = message.get_body(preferencelist=("plain", "html"))
sender = message["From"].addresses[0]
with open(sys.argv[2], "w", encoding="utf-8", newline="") as out:
    out.write(str(message["Subject"]) + "\n")
    out.write(sender.display_name + "\n")
    out.write(sender.addr_spec + "\n")
    out.write(mailboxes(message, "To") + "\n")
    out.write(mailboxes(message, "Cc") + "\n")
    out.write(mailboxes(message, "Reply-To") + "\n")
    out.write(body.get_content())
