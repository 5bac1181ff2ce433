#!/usr/bin/env python3
"""XMLServer under more connections than it has workers: the example application's pages.

A Release XMLServer serves a copy of examples/webapp (its SQLite database made from its schema)
with the example's own settings, but for the connections one client may hold: wrk is one
address, so ConnectionLimit is 2048 and ConnectionsPerAddress 0 (no share). wrk -t4 asks the
home page, list pages and vehicle pages in turn at 64, 256 and 1,024 connections, --duration
seconds each (--rounds rounds, the median taken). Goal: no error (no socket error, no answer
other than 200) and a p99 within the wait the settings allow (RequestTimeout for a worker plus
the 2 s MaxWaitingTime for a collection).

    bench/OverloadBench.py [--connections 64 256 1024] [--duration S] [--rounds N]
                           [--build build-bench]

Measured on the 15-processor development machine, shared (load about 30), 3 rounds of 15 s:
2,357, 2,322 and 2,319 req/s at 64, 256 and 1,024 connections, no error, p50 26, 107 and
429 ms, p99 272, 160 and 576 ms. A server that refused what its workers' queue of 4 requests
each could not hold answered 99% of the requests 503 at 256 connections and more.

Without XMLServer in --build it builds it there in Release. Needs wrk and sqlite3 (wrk is in
scripts/packages-bench.txt and installed when missing; CI installs none of it). Standard library
only.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

from HostPageBench import ROOT, configure_release, free_port, wait_for

REQUEST_TIMEOUT, MAX_WAITING_TIME = 30.0, 2.0  # seconds, the example's (the defaults)
PAGES = """
counter = 0
request = function()
  counter = counter + 1
  local n = counter % 5
  if n == 0 then return wrk.format("GET", "/") end
  if n == 1 then return wrk.format("GET", "/List?Vehicles_StartingRow=" .. (counter % 180)) end
  return wrk.format("GET", "/Vehicle?id=" .. (1 + counter % 200))
end
"""


def build_server(build):
    server = os.path.join(build, "server", "XMLServer")
    if not os.path.exists(server):
        configure_release(build)
        subprocess.run(["cmake", "--build", build, "--target", "XMLServer", "-j4"], check=True)
    return server


def install_wrk():
    if shutil.which("wrk"):
        return
    print("OverloadBench: installing wrk")
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "wrk"],
                   check=True, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def example(work, port):
    run = os.path.join(work, "webapp")
    shutil.copytree(os.path.join(ROOT, "examples", "webapp"), run)
    with open(os.path.join(run, "schema.sql"), "rb") as schema, \
            open(os.path.join(run, "vehicles.sql"), "rb") as vehicles:
        subprocess.run(["sqlite3", os.path.join(run, "dealer.db")], stdin=schema, check=True)
        subprocess.run(["sqlite3", os.path.join(run, "dealer.db")], stdin=vehicles, check=True)
    config = os.path.join(run, "XMLServer.xml")
    with open(config, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("<Port>8080</Port>", f"<Port>{port}</Port><ConnectionLimit>2048"
                        "</ConnectionLimit><ConnectionsPerAddress>0</ConnectionsPerAddress>")
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    return config


def milliseconds(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def run_wrk(url, connections, duration, script):
    output = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{duration}s", "--latency",
                             "--timeout", f"{int(REQUEST_TIMEOUT + MAX_WAITING_TIME) + 1}s",
                             "-s", script, url], check=True, capture_output=True,
                            text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    p50 = milliseconds(*re.search(r"50%\s+([\d.]+)(us|ms|s|m)\b", output).groups())
    p99 = milliseconds(*re.search(r"99%\s+([\d.]+)(us|ms|s|m)\b", output).groups())
    errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", output))
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    errors += int(non2xx.group(1)) if non2xx else 0
    return rps, errors, p50, p99


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--connections", type=int, nargs="+", default=[64, 256, 1024])
    parser.add_argument("--duration", type=int, default=15)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", type=os.path.abspath, default=os.path.join(ROOT, "build-bench"))
    arguments = parser.parse_args()
    install_wrk()
    server = build_server(arguments.build)
    met = True
    with tempfile.TemporaryDirectory(prefix="zolt-overload.") as work:
        port = free_port()
        config = example(work, port)
        script = os.path.join(work, "pages.lua")
        with open(script, "w") as f:
            f.write(PAGES)
        with open(os.path.join(work, "server.log"), "wb") as log:
            process = subprocess.Popen([server, "--config", config], stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        try:
            url = f"http://127.0.0.1:{port}/"
            wait_for(url)
            figures = {}
            for round_number in range(1, arguments.rounds + 1):
                for c in arguments.connections:
                    rps, errors, p50, p99 = run_wrk(url, c, arguments.duration, script)
                    figures.setdefault(c, []).append((rps, errors, p50, p99))
                    print(f"  round {round_number} c={c:<5} {rps:9.0f} req/s  errors {errors}  "
                          f"p50 {p50:8.2f} ms  p99 {p99:8.2f} ms  load "
                          f"{os.getloadavg()[0]:.1f}", flush=True)
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(60)
    allowed = (REQUEST_TIMEOUT + MAX_WAITING_TIME) * 1000
    print("\nXMLServer, the example's pages (medians; errors summed over the rounds)")
    print(f"  {'connections':>11}{'req/s':>10}{'errors':>8}{'p50 ms':>10}{'p99 ms':>10}")
    for c, rows in figures.items():
        errors = sum(row[1] for row in rows)
        p99 = statistics.median(row[3] for row in rows)
        print(f"  {c:>11}{statistics.median(row[0] for row in rows):10.0f}{errors:8}"
              f"{statistics.median(row[2] for row in rows):10.2f}{p99:10.2f}")
        passed = errors == 0 and p99 <= allowed
        met &= passed
        print(f"  c={c}: no error and p99 within {allowed:.0f} ms {'ok' if passed else 'MISSED'}")
    print("\nall goals met" if met else "\nsome goals missed")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
