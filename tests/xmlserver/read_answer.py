"""Reads an answer's body as a client does and prints its text in UTF-8.

    read_answer.py BODY-FILE CONTENT-TYPE

XML (an XML content type) is parsed from its bytes, so its own declaration decides; the charset
of the content type must name the same encoding. HTML must name in its meta element the charset
of its content type. Any other text is read in the content type's charset. Exits 1, saying why,
when the encodings disagree or the text cannot be read.
"""
import codecs
import re
import sys
import xml.etree.ElementTree as ElementTree


def charset_of(content_type):
    found = re.search(r";\s*charset=\"?([^\";\s]+)", content_type, re.I)
    return found.group(1) if found else None


def same(a, b):
    return a is not None and b is not None and codecs.lookup(a).name == codecs.lookup(b).name


def main():
    body = open(sys.argv[1], "rb").read()
    content_type = sys.argv[2]
    charset = charset_of(content_type)
    if charset is None:
        sys.exit("no charset in " + content_type)
    if "xml" in content_type:
        declared = re.match(rb"<\?xml[^>]*encoding=[\"']([^\"']+)", body)
        declared = declared.group(1).decode("ascii") if declared else "utf-8"
        if not same(declared, charset):
            sys.exit("declared %s, sent as %s" % (declared, charset))
        text = "".join(ElementTree.fromstring(body).itertext())
    else:
        text = body.decode(charset)
        if "html" in content_type:
            meta = re.search(r"<meta[^>]*charset=\"?([^\";\s>]+)", text, re.I)
            if meta is None or not same(meta.group(1), charset):
                sys.exit("meta %s, sent as %s" % (meta and meta.group(1), charset))
    sys.stdout.write(text)


main()
