"""Loads a WSDL file with zeep and builds the SOAP request of one operation.

Usage: zeep_call.py WSDL_FILE [OPERATION [NAME=VALUE ...]]
Prints the service, port and binding style, the operations in the binding's order, each
operation's input parts, then (with OPERATION) the SOAPAction and the request envelope zeep
builds with the given string arguments.
"""
import sys

from lxml import etree
import zeep


def main(argv):
    client = zeep.Client(wsdl=argv[1])
    for service in client.wsdl.services.values():
        for port in service.ports.values():
            binding = port.binding
            style = "document" if isinstance(binding, zeep.wsdl.bindings.soap.Soap11Binding) and \
                all(op.style == "document" for op in binding._operations.values()) else "rpc"
            print("service", service.name, "port", port.name, "style", style,
                  "location", port.binding_options["address"])
            for name, operation in binding._operations.items():
                print("operation", name, "input", operation.input.signature(as_output=False))
    if len(argv) > 2:
        name = argv[2]
        args = dict(pair.split("=", 1) for pair in argv[3:])
        operation = next(iter(client.wsdl.services.values())).ports
        binding = next(iter(operation.values())).binding
        print("soapAction", binding._operations[name].soapaction)
        envelope = client.create_message(client.service, name, **args)
        print(etree.tostring(envelope, encoding="unicode"))


if __name__ == "__main__":
    main(sys.argv)
