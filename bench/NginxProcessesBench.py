#!/usr/bin/env python3
"""The example behind nginx as the README's recipe sets it up: what 1, 2 and 4 processes serve.

For each process count, copies of examples/webapp on one PostgreSQL database made from
schema.PostgreSQL.sql and vehicles.sql, each with the README's data source block (the native
driver) and its nginx block (one server line per process), one security file and one profile
folder for all, and GeneratorURL naming NextId through nginx. wrk -t4 at --connections, --duration
seconds a run, the process counts in turn in every round, the median of --rounds rounds, on three
pages:

list   /List?Vehicles_StartingRow=100 as a visitor;
staff  /Vehicle?id=42 as a logged-in member of the staff (the page with the note form), the
       session's cookies sent with every request;
ids    /NextId?Name=GENERAL&Increment=1, the counter every process draws from.

Each line gives req/s, p99 and errors, and where the processors went: the processor time per
request of the XMLServer processes, of nginx and of PostgreSQL (every process below the
postmaster), with the load average. No goal but the ids' rate, which the README sets at 3,000 a
second through four processes (twenty times the earlier counter service's 150).

    bench/NginxProcessesBench.py [--processes 1 2 4] [--connections 64] [--duration S]
                                 [--rounds N] [--build build-bench]

Needs what HostPageBench.py's list workload needs (scripts/packages-bench.txt, installed when
missing; CI installs none of it). Standard library only.
"""

import argparse
import http.cookiejar
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

from HostPageBench import (ROOT, Peer, build_programs, free_port,
                           install_bench_packages, programs, run_wrk, start_postgres,
                           stop_postgres, tree_cpu_seconds)

EXAMPLE = os.path.join(ROOT, "examples", "webapp")
SECTION = "\n### Several processes behind nginx\n"
STAFF = ("bench@garage.example", "banc d'essai à 12 €")
PAGES = {"list": "List?Vehicles_StartingRow=100", "staff": "Vehicle?id=42",
         "ids": "NextId?Name=GENERAL&Increment=1"}
IDS_GOAL = 3000


def readme_block(opening):
    """The indented block of the README's recipe that opens with `opening`, unindented."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        lines = f.read().split(SECTION, 1)[1].split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("    " + opening))
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block) + "\n"


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;")


def make_database(pg_folder, pg_port):
    psql = ["psql", "-q", "-h", pg_folder, "-p", str(pg_port), "-U", "postgres",
            "-v", "ON_ERROR_STOP=1"]
    subprocess.run(psql + ["-d", "postgres", "-c", "CREATE DATABASE dealer"], check=True)
    subprocess.run(psql + ["-d", "dealer", "-f", os.path.join(EXAMPLE, "schema.PostgreSQL.sql"),
                           "-f", os.path.join(EXAMPLE, "vehicles.sql")], check=True)


def copy_example(run, port, pg_port, front_port, shared):
    """A copy of the example configured as the recipe's steps 2 and 3 say."""
    shutil.copytree(EXAMPLE, run)
    config = os.path.join(run, "XMLServer.xml")
    with open(config, encoding="utf-8") as f:
        text = f.read()
    source = readme_block("<DataSource>")
    for key, value in {"port": str(pg_port), "dbname": "dealer", "user": "postgres"}.items():
        source = re.sub(rf"(<Name>{key}</Name><Value>)[^<]*", rf"\g<1>{value}", source)
    begin, end = text.index("<DataSource>"), text.index("</DataSource>") + len("</DataSource>")
    text = text[:begin] + source + text[end:]
    text = text.replace("<Port>8080</Port>", f"<Port>{port}</Port>"
                        "<ConnectionsPerAddress>0</ConnectionsPerAddress><GeneratorURL>" +
                        xml_text(f"http://127.0.0.1:{front_port}/NextId?Name=%s&Increment=%s") +
                        "</GeneratorURL>", 1)
    text = text.replace("<Value>Security.xml</Value>",
                        f"<Value>{xml_text(os.path.join(shared, 'Security.xml'))}</Value>", 1)
    text = text.replace("<Value>Profiles</Value>",
                        f"<Value>{xml_text(os.path.join(shared, 'Profiles'))}</Value>", 1)
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    return config


def nginx_peer(folder, port, upstream_ports):
    os.makedirs(folder)
    site = readme_block("upstream zolt").replace("listen 80;", f"listen 127.0.0.1:{port};")
    servers = "".join(f"    server 127.0.0.1:{p};\n" for p in upstream_ports)
    site = re.sub(r"(?:    server 127\.0\.0\.1:\d+;\n)+", lambda _: servers, site, count=1)
    user = "user root root;\n" if os.getuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(f"daemon off;\nworker_processes 4;\n{user}pid {folder}/nginx.pid;\n"
                f"error_log {folder}/error.log;\nevents {{ worker_connections 4096; }}\n"
                f"http {{\naccess_log off;\nclient_body_temp_path {folder}/body;\n"
                f"proxy_temp_path {folder}/proxy;\n{site}}}\n")
    return Peer("nginx", ["nginx", "-p", folder, "-e", f"{folder}/error.log", "-c",
                          f"{folder}/nginx.conf"], f"http://127.0.0.1:{port}/")


def staff_cookie(front):
    """The Cookie header of a staff member logged in through the front."""
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    form = urllib.parse.urlencode({"UserName": STAFF[0], "Password": STAFF[1],
                                   "ZOLT_BaseHREF": "/"}).encode()
    opener.open(front + "ZOLT_Login", form, timeout=30).read()
    page = opener.open(front + PAGES["staff"], timeout=30).read().decode("utf-8")
    if 'id="note-form"' not in page:
        sys.exit("NginxProcessesBench: the staff login did not hold")
    return "; ".join(f"{c.name}={c.value}" for c in jar)


class Site:
    """count processes of the example and nginx in front, started; stop() ends them."""

    def __init__(self, count, server, work, pg_port, shared):
        self.count, self.front_port = count, free_port()
        self.processes, ports = [], []
        for i in range(count):
            port = free_port()
            config = copy_example(os.path.join(work, f"site{count}-{i}"), port, pg_port,
                                  self.front_port, shared)
            process = Peer(f"process{count}-{i}", [server, "--config", config],
                           f"http://127.0.0.1:{port}/", cwd=os.path.dirname(config))
            process.start(work)
            self.processes.append(process)
            ports.append(port)
        self.front = nginx_peer(os.path.join(work, f"nginx{count}"), self.front_port, ports)
        self.front.start(work)
        self.url = f"http://127.0.0.1:{self.front_port}/"

    def cpu_seconds(self):
        return (sum(p.cpu_seconds() for p in self.processes), self.front.cpu_seconds())

    def stop(self):
        for peer in [self.front] + self.processes:
            peer.stop()


def postmaster_pid(data):
    with open(os.path.join(data, "postmaster.pid")) as f:
        return int(f.readline())


def measure(sites, cookie, connections, duration, rounds, postmaster):
    """{(page, processes): [runs]}, each run (req/s, p99, errors, CPU ms a request of the
    servers, of nginx, of PostgreSQL)."""
    runs = {}
    for round_number in range(1, rounds + 1):
        for page, path in PAGES.items():
            for site in sites:
                servers0, nginx0 = site.cpu_seconds()
                pg0 = tree_cpu_seconds(postmaster)
                headers = [f"Cookie: {cookie}"] if page == "staff" else []
                figures, requests = run_wrk(site.url + path, connections, duration, headers=headers)
                servers1, nginx1 = site.cpu_seconds()
                pg1 = tree_cpu_seconds(postmaster)
                per = 1000 / max(requests, 1)
                run = (figures.rps, figures.p99, figures.errors, (servers1 - servers0) * per,
                       (nginx1 - nginx0) * per, (pg1 - pg0) * per)
                runs.setdefault((page, site.count), []).append(run)
                print(f"  round {round_number} {page:<6} {site.count} process(es) "
                      f"{run[0]:9.0f} req/s  p99 {run[1]:7.2f} ms  {run[2]} errors  CPU ms/req "
                      f"servers {run[3]:.3f} nginx {run[4]:.3f} PostgreSQL {run[5]:.3f}  "
                      f"load {os.getloadavg()[0]:.1f}", flush=True)
    return runs


def report(runs, arguments):
    print(f"\nThe example behind nginx on one PostgreSQL, c={arguments.connections}, medians of "
          f"{arguments.rounds} rounds of {arguments.duration} s")
    print(f"  {'page':<6}{'processes':>10}{'req/s':>10}{'p99 ms':>9}{'errors':>8}"
          f"{'CPU ms/req: servers':>22}{'nginx':>8}{'PostgreSQL':>12}")
    met = True
    for (page, count), page_runs in runs.items():
        median = [statistics.median(r[i] for r in page_runs) for i in range(6)]
        errors = sum(r[2] for r in page_runs)
        print(f"  {page:<6}{count:>10}{median[0]:10.0f}{median[1]:9.2f}{errors:8d}"
              f"{median[3]:22.3f}{median[4]:8.3f}{median[5]:12.3f}")
        met &= errors == 0
        if page == "ids" and count == max(arguments.processes):
            met &= median[0] >= IDS_GOAL
            print(f"        ids through {count} processes: {median[0]:.0f}/s "
                  f"(goal >= {IDS_GOAL})")
    return met


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--duration", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", type=os.path.abspath, default=os.path.join(ROOT, "build-bench"))
    arguments = parser.parse_args()
    install_bench_packages()
    build_programs(arguments.build)
    server = programs(arguments.build)["server"]
    sites = []
    with tempfile.TemporaryDirectory(prefix="zolt-nginx-bench.") as work:
        pg_folder, data, pg_port = start_postgres(work)
        try:
            make_database(pg_folder, pg_port)
            shared = os.path.join(work, "shared")
            os.makedirs(shared)
            subprocess.run([os.path.join(ROOT, "scripts", "staff-accounts"),
                            os.path.join(shared, "Security.xml")], check=True,
                           env={**os.environ, "ZOLT_STAFF_ACCOUNTS": ":".join(STAFF)})
            for count in arguments.processes:
                sites.append(Site(count, server, work, pg_port, shared))
            cookie = staff_cookie(sites[0].url)
            runs = measure(sites, cookie, arguments.connections, arguments.duration,
                           arguments.rounds, postmaster_pid(data))
        finally:
            for site in sites:
                site.stop()
            stop_postgres(data)
            shutil.rmtree(pg_folder, ignore_errors=True)
    return 0 if report(runs, arguments) else 1


if __name__ == "__main__":
    sys.exit(main())
