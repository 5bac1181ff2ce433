#!/usr/bin/env python3
"""Several XMLServer processes behind nginx on one PostgreSQL: the list page's requests per second.

The list page of bench/ListPage/ (GET /list?start=N, 50 rows of 100,000 vehicles, a random
start) served by 1, 2 and 4 XMLServer processes behind nginx, configured with the README's own
block (section "Several processes behind nginx", its upstream given one server line per
process), beside one process alone, all on the one PostgreSQL the script starts. Each process
runs bench/ListPage/ as it stands (4 I/O threads, --collections collections and workers) with
ConnectionsPerAddress 0; nginx runs 4 workers. wrk -t4 at 64 and 256 connections, --duration
seconds each, the configurations in turn in every round, the median of --rounds rounds taken.
No goal: the table says what a second and a fourth process give on this machine.

Measured on the 15-processor development machine, shared (load 14 to 41), 3 rounds of 8 s, the README's
upstream keeping 64 connections: alone 8,820 and 8,813 req/s at 64 and 256 connections;
behind nginx 1 process 8,352 and 8,892, 2 processes 12,556 and 12,615, 4 processes 10,920 and
12,058 (p99 12 to 54 ms). Without the kept connections one process behind nginx gave
0.6 to 0.7 of one alone.

    bench/NginxProcessesBench.py [--connections 64 256] [--duration S] [--rounds N]
                                 [--collections 16] [--build build-bench]

Needs what HostPageBench.py's list workload needs (scripts/packages-bench.txt, installed when
missing; CI installs none of it). Standard library only.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

from HostPageBench import (BENCH, ROOT, Peer, application, build_programs, free_port,
                           install_bench_packages, measure, numeric_locale, programs,
                           random_start_script, start_postgres, stop_postgres)

PROCESS_COUNTS = (1, 2, 4)


def readme_block():
    """The README's nginx block (the indented block that opens with "upstream zolt"), unindented."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n### Several processes behind nginx\n", 1)[1].split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("    upstream zolt"))
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block) + "\n"


def nginx_peer(name, work, upstream_ports):
    folder, port = os.path.join(work, name.replace(" ", "_")), free_port()
    os.makedirs(folder)
    site = readme_block().replace("listen 80;", f"listen 127.0.0.1:{port};")
    # The block's two server lines become one line per process.
    servers = "".join(f"    server 127.0.0.1:{p};\n" for p in upstream_ports)
    site = re.sub(r"(?:    server 127\.0\.0\.1:\d+;\n)+", lambda _: servers, site, count=1)
    user = "user root root;\n" if os.getuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(f"""daemon off;
worker_processes 4;
{user}pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 4096; }}
http {{
access_log off;
client_body_temp_path {folder}/body;
proxy_temp_path {folder}/proxy;
{site}}}
""")
    return Peer(name, ["nginx", "-p", folder, "-e", f"{folder}/error.log", "-c",
                       f"{folder}/nginx.conf"], f"http://127.0.0.1:{port}/list?start={{start}}")


def server_peer(name, server, work, pg_port, collections, env):
    port = free_port()
    config = application(os.path.join(BENCH, "ListPage"), os.path.join(work, name), port,
                         collections, {"PGHOST": "127.0.0.1", "PGPORT": str(pg_port),
                                       "PGDATABASE": "postgres", "PGUSER": "postgres"})
    with open(config, encoding="utf-8") as f:
        text = f.read()
    with open(config, "w", encoding="utf-8") as f:
        f.write(text.replace("<IOThreads>", "<ConnectionLimit>2048</ConnectionLimit>"
                             "<ConnectionsPerAddress>0</ConnectionsPerAddress><IOThreads>", 1))
    return Peer(name, [server, "--config", config], f"http://127.0.0.1:{port}/list?start={{start}}",
                cwd=os.path.dirname(config), env=env), port


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--connections", type=int, nargs="+", default=[64, 256])
    parser.add_argument("--duration", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--collections", type=int, default=16)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    arguments = parser.parse_args()
    install_bench_packages()
    build_programs(arguments.build)
    server = programs(arguments.build)["server"]
    started = []  # stopped at the end, a peer that did not come up included
    with tempfile.TemporaryDirectory(prefix="zolt-nginx-bench.") as work:
        folder, data, pg_port = start_postgres(work)
        try:
            env = numeric_locale(work)
            alone, _ = server_peer("alone", server, work, pg_port, arguments.collections, env)
            started.append(alone)
            alone.start(work)
            measured = [alone]
            for count in PROCESS_COUNTS:
                ports = []
                for i in range(count):
                    process, port = server_peer(f"behind{count}-{i}", server, work, pg_port,
                                                arguments.collections, env)
                    started.append(process)
                    process.start(work)
                    ports.append(port)
                front = nginx_peer(f"{count} behind nginx", work, ports)
                started.append(front)
                front.start(work)
                measured.append(front)
            script = random_start_script(work)
            medians = measure(measured, arguments.connections, arguments.duration,
                              arguments.rounds, script)
        finally:
            for peer in reversed(started):
                peer.stop()
            stop_postgres(data)
            shutil.rmtree(folder, ignore_errors=True)
    print(f"\nThe list page on one PostgreSQL (medians of {arguments.rounds} rounds)")
    print(f"  {'processes':<18}" + "".join(f"{'c=' + str(c) + ' req/s':>14}{'p99 ms':>9}"
                                          for c in arguments.connections))
    for peer in measured:
        print(f"  {peer.name:<18}" + "".join(
            f"{medians[(peer.name, c)][0]:14.0f}{medians[(peer.name, c)][1]:9.2f}"
            for c in arguments.connections))
    return 0


if __name__ == "__main__":
    sys.exit(main())
