"""A SOAP 1.1 service made with spyne, on loopback, for the SOAP request tests.

Usage: spyne_echo.py
Prints the port it listens on, then serves until it is killed. Its one rpc operation
Describe(Name) answers with the characters of Name as spyne read them, every one beyond ASCII
written as a Python escape ("M\\xe9gane"), so that the reply itself is plain ASCII.
"""
import sys
from wsgiref.simple_server import WSGIRequestHandler, make_server

from spyne import Application, ServiceBase, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication


class Echo(ServiceBase):
    @rpc(Unicode, _returns=Unicode)
    def Describe(ctx, Name):
        return (Name or "").encode("ascii", "backslashreplace").decode("ascii")


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


application = Application([Echo], tns="urn:zolt-test", in_protocol=Soap11(),
                          out_protocol=Soap11())
server = make_server("127.0.0.1", 0, WsgiApplication(application), handler_class=QuietHandler)
print(server.server_port, flush=True)
server.serve_forever()
