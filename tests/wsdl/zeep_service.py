"""Calls one operation of a SOAP service described by its WSDL, with zeep.

Usage: zeep_service.py WSDL_URL OPERATION [NAME=VALUE ...]
The arguments are the operation's input parts (strings, UTF-8). Prints each value of the answer
as a NAME=VALUE line in UTF-8 and exits 0; for a SOAP fault prints "Fault: " and the fault's
message and exits 3.
"""
import sys

import zeep
import zeep.exceptions


def output_names(client, operation):
    """The names of the operation's answer values, in the answer's order."""
    binding = next(iter(client.wsdl.services.values())).ports
    output = next(iter(binding.values())).binding._operations[operation].output
    return [name for name, _ in output.body.type.elements] if output.body is not None else []


def lines(result, names):
    """The NAME=VALUE lines of an answer: zeep gives the value itself for an answer of one."""
    if result is None:
        return []
    if hasattr(result, "__values__"):
        result = dict(result.__values__)
    if not isinstance(result, dict):
        result = {names[0] if names else "": result}
    return ["%s=%s" % (name, "" if value is None else value) for name, value in result.items()]


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    client = zeep.Client(wsdl=argv[1])
    arguments = dict(pair.split("=", 1) for pair in argv[3:])
    out = open(sys.stdout.fileno(), "w", encoding="utf-8", closefd=False)
    try:
        result = client.service[argv[2]](**arguments)
    except zeep.exceptions.Fault as fault:
        out.write("Fault: %s\n" % fault.message)
        out.flush()
        return 3
    for line in lines(result, output_names(client, argv[2])):
        out.write(line + "\n")
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
