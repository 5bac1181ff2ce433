#!/usr/bin/env python3
"""End-to-end host benchmarks: XMLServer against bare C programs (and PHP-FPM) over HTTP.

Three workloads, each run with its peers taken in turn in every round, so that other load on
the machine falls on all of them alike; wrk -t4 at 16, 32, 64, 256 and 1,024 connections (front:
16, 64 and 1,024), 10 s a run, three rounds:

page  XMLServer with bench/HostPage/ (one action: a gram builds 20 rows, a cached style sheet
      renders about 3 KB of HTML; 8 collections with a worker each, 1 I/O thread) beside
      bench/host/BarePage.c (the same document built in C and rendered by libxslt in a bare
      epoll server). Goals: XMLServer at least 0.8 of the best floor's requests per second,
      its CPU per request at most 1.2 times the floor's, its p99 at most twice the floor's.
list  GET /list?start=N (50 rows of a table of 100,000 vehicles in a PostgreSQL the script
      starts, rendered to a table) by XMLServer with bench/ListPage/ (1 I/O thread, 14
      collections with a worker each), bench/host/ListPage.c (the bare epoll server, each
      thread with its own libpq connection and prepared statement) and bench/host/list.php on
      php8.2-fpm (pm static 16) behind nginx (4 workers), with a random start. Goals:
      XMLServer at least 0.95 of the best floor's requests per second, its CPU per request at
      most 1.2 times the floor's; up to 256 connections also at least 1.5 times PHP's rate,
      its p99 no worse than PHP's.
front BarePage.c's page (the same document, style sheet and body) over four models of a
      server's front end, each at 4, 8, 12 and 16 threads: "epoll" (BarePage.c itself: one
      epoll set, connections armed one-shot, a free thread serving a ready connection in
      place), "hand-over" (HandOverPage.cpp: XMLServer's own front end, THttpServer, with 2 I/O
      threads as the page application has and N workers that build the page: each request is
      suspended, queued, built on a worker and resumed, two wake-ups a page; none of the
      framework), "mhd" (MHDInPlacePage.c: libmicrohttpd's pool of N threads, each with its
      epoll set, answering in the access handler) and "asio" (AsioPage.cpp: one Asio io_context
      run by N threads, each connection read, built and written in its handlers). No goals:
      at each connection count each model is taken at its fastest thread count, and the report
      gives its rate and CPU per page against the hand-over's and which model wins on each.
      None of them allocates with mimalloc (XMLServer does), so the allocator is the same for
      all four.

The bare C programs are the floor: in their bare epoll server any free thread takes the next
connection with a request ready (one epoll set, connections armed one-shot), so no connection
waits on a busy thread while another idles, and they take libxml2's shared locks as XMLServer
does. Each runs at 4, 8, 12 and 16 threads, a peer each ("bare 12", "C floor 16"), taken in
turn with the others; at each connection count the floor is the one of them with the most
requests a second (among those that answered no error), named beside each ratio. XMLServer
must answer no error (a non-2xx answer or a socket error) at any count.

Before measuring, every workload checks that its peers answer the same body. Each figure is the
median over the rounds; the report gives, per connection count and peer, req/s, p99, errors,
CPU per request (user and system time of all the peer's processes, the one the script starts
and every one below it, over the requests it answered) and the load average (one minute) as
its runs ended, then the goals met or missed, and the load average before and after the run.

Measured on this machine (15 processors, shared with other engineers' builds and tests: load
average 7-14 during the runs), 2026-12-25, with the server's own front end (each request served
on the thread that read it, one I/O thread beyond the workers), three rounds of 6 s
(--duration 6), medians; each cell: XMLServer's req/s, the best floor and its req/s, then
XMLServer's rate and CPU per request against it, and the cell's load average. The page with 8
collections; the list with 14. No peer answered an error.

    page  c=16    40,358  bare 8     47,530  rate 0.85  CPU 1.26  load  7.8
          c=32    44,565  bare 8     47,599  rate 0.94  CPU 1.11  load  7.9
          c=64    45,759  bare 8     49,695  rate 0.92  CPU 1.17  load  7.8
          c=256   46,498  bare 8     49,261  rate 0.94  CPU 1.14  load  8.8
          c=1024  42,263  bare 8     48,174  rate 0.88  CPU 1.23  load  9.4
    list  c=16    14,573  C floor 16 22,741  rate 0.64  CPU 1.37  load 12.9
          c=32    17,041  C floor 16 24,923  rate 0.68  CPU 1.29  load 13.0
          c=64    23,747  C floor 16 27,690  rate 0.86  CPU 1.14  load 12.9
          c=256   24,568  C floor 16 23,777  rate 1.03  CPU 0.91  load 12.7
          c=1024  22,542  C floor 16 23,035  rate 0.98  CPU 0.99  load 13.6

Goals met: the page's rate at every count (goal 0.8), its CPU at 32, 64 and 256 connections, its
p99 everywhere (0.91-1.15 of the floor's); the list's rate and CPU at 256 and 1,024, its CPU at
64; no error anywhere. Missed: the page's CPU at 16 and 1,024 (1.26, 1.23: 0.20 and 0.19 ms a page
against bare 8's 0.16); the list's rate (goal 0.95) up to 64 connections and its CPU at 16 and
32. The page with 12 collections, the same day: rate 0.80-1.10 but CPU 1.01-1.82 (0.22-0.29 ms a
page), each thread more on the epoll set costing every page. An earlier run the same day (load
8-14), with 2 I/O threads for the page and 4 for the list: page rate 0.86-1.03, CPU 1.10-1.36;
list rate 0.60-0.98, CPU 1.02-1.50. Before this front end (libmicrohttpd's I/O threads handing
each request to a worker; load 16-23): page rate 0.48-1.09, CPU 1.18-1.36; list rate 0.65-1.03,
CPU 1.07-1.37. The list against PHP-FPM: 1.53-2.71 times its rate, its p99 below PHP's at every
count.

Later the same day, after the timing records' lock stopped writing, at every unlock, a counter
that every thread shares (the library's atomic notify: 1.0-1.3% of the page's samples, 0.2%
since), two runs of each workload, three rounds of 6 s each: the page (load 7.8-9.5, then
8.0-10.4) at CPU 1.16, 1.04, 0.96, 0.98, 1.02 and 1.06, 1.06, 1.12, 0.99, 1.07 from 16 to 1,024
connections (goal met everywhere in both), rate 0.73, 0.81, 0.85, 0.84, 0.90 and 0.77, 0.77,
0.72, 0.83, 0.76, against bare 12 as the best floor at every count (missed at 16 in the first
run, at all but 256 in the second: 25,291-28,134 pages a second against 32,811-35,555; bare 8,
with the server's thread count, served 27,294-33,258; in the second, bare 4's processes took no
processor time while its port answered the same page, so another program served it, most likely
another run of this script on the shared machine: its figures are left out, and the script now
ends a run whose peer has ended); the list (load 12-14 in both) at rate 0.59, 0.79, 0.91, 0.93,
0.86 and 0.61, 0.65, 0.81, 0.83, 0.94 (goal 0.95: missed everywhere), CPU 1.47, 1.11, 1.06,
1.02, 1.13 and 1.46, 1.34, 1.18, 1.14, 1.06 (missed at 16, and at 32 in the second) against C
floor 16, 1.39-2.15 and 1.52-1.97 times PHP's rate (goal 1.5: missed at 16 in the first) with a
lower p99 everywhere. At 16 connections the list's server spends 0.80-0.89 ms a page where it
spends 0.67-0.71 at 32 (the C floor 0.61 at both): there, 15 threads (14 workers and the I/O
thread) share 14 collections with the load too small to keep them all busy, and about one
request in five takes a collection that another thread ran last (one in thirty at 32), so that
it frees that thread's documents of the run before and works on data in another processor's
cache; a collection that keeps its first thread and is only lent to the others measured the same
(one in five lent). Another part of the gap is the extract's transaction, committed after the
page: a second round trip to PostgreSQL a page (3.1-3.3 task switches a page against the floor's
1.9-2.5), which the gram's transaction frame asks for.

The next night, on another machine of the same kind (15 processors, AMD EPYC at 2.0 GHz), one
run of three rounds of 6 s (load 8.4-10.4 for the page, 11.3-14.5 for the list), no peer
answering an error: every peer spends more a page there, bare 12 0.46-0.50 ms and C floor 16
1.0-1.2 ms, and the framework more again. The page with 8 collections: 13,749-14,570 pages a
second against bare 12's 22,775-23,753, rate 0.58-0.63, CPU 1.15 at 16 connections and 1.23-1.31
from 32 (0.57-0.60 ms a page): its 9 threads at that cost serve no more. With 12 collections,
the same night (load 9.6-10.7): rate 0.68, 0.87, 0.80, 0.90, 0.85 and CPU 1.55, 1.20, 1.32,
1.13, 1.27 from 16 to 1,024 connections (0.55-0.70 ms a page) against bare 12, bare 16 at 256.
The list: rate 0.51, 0.70, 0.81, 0.74, 0.84, CPU 1.54, 1.30, 1.15, 1.26, 1.12 against C floor 16
(5,730-9,504 pages a second against 10,325-12,264), 1.43-2.27 times PHP's rate (missed at 16)
with a lower p99 everywhere. A trial build whose PostgreSQL connection ran each statement on its
own, with no transaction begun or committed around it, served the list there at 1.09-1.20 times
the rate of the server as it stands and 0.87-0.98 of its processor time a page (two rounds of
six seconds at 16, 32 and 64 connections, load 1-15): the commit's round trip is a part of the
gap, not the whole of it. A profile of the page at 16 connections there (perf, ten seconds of
the server's threads): libxml2 35% of the samples (the documents built, searched, written), the
framework's own code 24%, mimalloc 15% (7% in its allocation's fast path, most of it on one load
that misses the cache), the C library 11%, the kernel 8%, libxslt 5%.

The front workload chose the server's front end. Against libmicrohttpd's hand-over (its I/O
threads read each request and handed it to a worker and back, two wake-ups a page), in two runs
of three rounds of 6 s on 15 processors (load 7-13), the one epoll set served in place at
1.21-1.43x the hand-over's rate at 16 connections, 1.09-1.28x at 64 and 1.14-1.29x at 1,024, at
0.69-0.91x its CPU per page (0.23-0.27 ms against 0.28-0.34); libmicrohttpd in place and Asio
each lost a cell (libmicrohttpd's rate at 1,024, 0.97x, with the worst p99 there, since each of
its threads serves its own connections; Asio's CPU at 64, 1.02x). Under load 17-21 the hand-over
kept up in rate from 64 connections, never in processor time.

With the server's own front end in place (one round of 6 s, 2026-12-25, load 8-12, the server
then running 2 I/O threads beyond its workers), at each model's fastest thread count, against
THttpServer's:

    c=16    server 8      31,007  1.00x  0.265 ms  1.00x
            epoll 12      36,605  1.18x  0.269 ms  1.02x
            mhd 16        33,808  1.09x  0.216 ms  0.82x
            asio 12       35,162  1.13x  0.270 ms  1.02x
    c=64    server 8      36,661  1.00x  0.224 ms  1.00x
            epoll 12      38,414  1.05x  0.255 ms  1.14x
            mhd 12        34,991  0.95x  0.279 ms  1.25x
            asio 12       36,086  0.98x  0.277 ms  1.24x
    c=1024  server 12     33,067  1.00x  0.307 ms  1.00x
            epoll 12      37,013  1.12x  0.268 ms  0.87x
            mhd 12        34,941  1.06x  0.282 ms  0.92x
            asio 12       41,307  1.25x  0.231 ms  0.75x

At the same thread count the server costs what the bare epoll server costs at 64 connections
(8 threads: 0.224 ms against 0.223) and 0.03-0.05 ms more a page at 16 and 1,024 (0.265 against
0.233, 0.291 against 0.241). Measured alone at 16 connections, the server at 10 workers and 2
I/O threads and the bare server at 12 threads, the same 12 threads, served 44,002 and 41,188
pages a second at 208 and 198 us of processor time and 1.06 and 1.15 context switches a page;
at 12 workers and 2 I/O threads, 252 us and 1.65: each thread more costs every page. So the
server now runs one I/O thread beyond its workers by default.

    bench/HostPageBench.py [--workloads page list front] [--rounds N] [--duration S]
                           [--connections 16 32 64 256 1024] [--build build-bench]
                           [--collections 8] [--list-collections 14]
                           [--front-threads 4 8 12 16]
                           [--peer page|list NAME 'COMMAND {port}' URL] ...

--peer adds a program to a workload: COMMAND is started with {port} replaced by a free port
(and, for list, {pg} by the libpq connection string) and URL (with {port}) is measured.
Without the programs in --build it builds them there in Release with -DZOLT_BENCH=ON.
Needs wrk, and for list nginx-light, php8.2-fpm, php8.2-xml, php8.2-pgsql, locales (XMLServer
runs with en_US numbers, compiled by localedef into the run folder) and PostgreSQL 15, and for
front libasio-dev (scripts/packages-bench.txt: installed when missing; CI installs none
of them). Standard library only.
"""

import argparse
import collections
import glob
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
PG_BIN = "/usr/lib/postgresql/15/bin"
PAGE_GOAL_RPS, PAGE_GOAL_P99 = 0.8, 2.0
LIST_GOAL_PHP, LIST_GOAL_FLOOR = 1.5, 0.95
CPU_GOAL = 1.2
# Each bare server runs once per thread count, a peer each: which is fastest changes with the
# connection count and the machine's load, and the floor is the fastest at each count.
FLOOR_THREADS = (4, 8, 12, 16)
# The front workload's models of a server, each the same page's program (bench/host/) named by
# how it takes a request to the thread that builds the page.
FRONT_MODELS = (("epoll", "bare", "one epoll set, connections armed one-shot, served in place"),
                ("server", "server_front", "THttpServer, XMLServer's own: one epoll set, served "
                 "in place (1 I/O thread beyond the workers)"),
                ("mhd", "mhd_in_place", "libmicrohttpd's thread pool, answered in its handler"),
                ("asio", "asio", "one Asio io_context run by the threads, served in place"))
SERVER = "server"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
LIST_ROWS = 100_000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(url, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with urllib.request.urlopen(url, timeout=2) as answer:
                if answer.status == 200:
                    return
        except OSError:
            time.sleep(0.1)
    raise SystemExit(f"HostPageBench: {url} does not answer")


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read()


def tree_cpu_seconds(root):
    """User and system time of the process root and all its descendants (php-fpm's master and
    children leave its session but stay below it), each with its ended children that it has
    waited for."""
    children, times = collections.defaultdict(list), {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        pid = int(stat.split("/")[2])
        children[int(fields[1])].append(pid)
        times[pid] = sum(int(fields[i]) for i in (11, 12, 13, 14))
    total, pending = 0, [root]
    while pending:
        pid = pending.pop()
        total += times.get(pid, 0)
        pending += children[pid]
    return total / CLOCK_TICKS


class Peer:
    """One program answering the workload's URL; started by the script, stopped at the end."""

    def __init__(self, name, command, url, cwd=None, env=None, stop=None):
        self.name, self.command, self.url, self.cwd, self.env = name, command, url, cwd, env
        self.stop_command, self.process = stop, None

    def start(self, log_folder):
        path = os.path.join(log_folder, self.name.replace(" ", "_") + ".log")
        with open(path, "wb") as log:
            self.process = subprocess.Popen(self.command, cwd=self.cwd, env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        try:
            wait_for(self.url.replace("{start}", "0"))
        except SystemExit as failure:
            with open(path, encoding="utf-8", errors="replace") as log:
                output = log.read()[-2000:]
            raise SystemExit(f"{failure}: {self.name}'s output ends with\n{output}") from None
        self.check_running()

    def check_running(self):
        """Ends the run once the peer's process has ended: a peer that could not take its port
        ends, and what answers its URL is then another program (on a shared machine, another run
        of this script), whose figures these would be."""
        if self.process.poll() is not None:
            raise SystemExit(f"HostPageBench: {self.name} has ended (status "
                             f"{self.process.returncode}); what answers {self.url} is another "
                             "program")

    def cpu_seconds(self):
        """User and system time of the peer's processes (tree_cpu_seconds)."""
        return tree_cpu_seconds(self.process.pid)

    def stop(self):
        if self.stop_command:
            subprocess.run(self.stop_command, check=False, capture_output=True)
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


# One peer's figures at one connection count: req/s, p99 in ms, errors, CPU ms a request and
# the machine's load average (one minute) as the run ended.
Figures = collections.namedtuple("Figures", "rps p99 errors cpu load")


def run_wrk(url, connections, duration, script=None, headers=()):
    """Figures of one wrk run, its CPU column left at 0, and the count of requests answered."""
    command = ["wrk", "-t4", f"-c{connections}", f"-d{duration}s", "--latency", "--timeout", "5s"]
    if script:
        command += ["-s", script]
    for header in headers:
        command += ["-H", header]
    output = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", output).groups()
    p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    requests = int(re.search(r"(\d+) requests in", output).group(1))
    errors = sum(int(n) for line in re.findall(r"(?:Non-2xx or 3xx responses|Socket errors):.*",
                                                output) for n in re.findall(r"\d+", line))
    return Figures(rps, p99, errors, 0.0, os.getloadavg()[0]), requests


def measure(peers, connections, duration, rounds, script=None):
    """{(peer, connections): Figures}: medians over the rounds (errors summed), the peers taken
    in turn in each round."""
    figures = {}
    for round_number in range(1, rounds + 1):
        for c in connections:
            for peer in peers:
                url = peer.url.replace("{start}", "0") if not script else peer.url.split("?")[0]
                peer.check_running()
                cpu_before = peer.cpu_seconds()
                run, requests = run_wrk(url, c, duration, script)
                peer.check_running()
                cpu = (peer.cpu_seconds() - cpu_before) * 1000 / max(requests, 1)
                run = run._replace(cpu=cpu)
                figures.setdefault((peer.name, c), []).append(run)
                print(f"  round {round_number} c={c:<4} {peer.name:<12} {run.rps:9.0f} req/s  "
                      f"p99 {run.p99:7.2f} ms  {run.errors} errors  {cpu:.3f} ms CPU/req  "
                      f"load {run.load:.1f}", flush=True)
    return {key: Figures(statistics.median(r.rps for r in runs),
                         statistics.median(r.p99 for r in runs), sum(r.errors for r in runs),
                         statistics.median(r.cpu for r in runs),
                         statistics.median(r.load for r in runs))
            for key, runs in figures.items()}


def report(title, peers, connections, medians, goals):
    """Prints each connection count's medians, peer by peer, then its goals; True when all are
    met."""
    print(f"\n{title} (medians; load: the load average as the runs ended)")
    print(f"  {'':<7}{'peer':<12}{'req/s':>9}{'p99 ms':>9}{'errors':>8}{'CPU ms':>8}{'load':>6}")
    met = True
    for c in connections:
        for peer in peers:
            f = medians[(peer.name, c)]
            print(f"  {'c=' + str(c):<7}{peer.name:<12}{f.rps:9.0f}{f.p99:9.2f}{f.errors:8d}"
                  f"{f.cpu:8.3f}{f.load:6.1f}")
        for text, passed in goals(c):
            met &= passed
            print(f"  c={c}: {text} {'ok' if passed else 'MISSED'}")
    return met


def no_errors(medians, c, peers):
    return [(f"{name} answers no error ({medians[(name, c)].errors})",
             medians[(name, c)].errors == 0) for name in peers]


def floor_peers(label, command, path):
    """The bare server at each of FLOOR_THREADS, a peer each named by its count; command(port)
    is its command line, the thread count put last."""
    peers = []
    for threads in FLOOR_THREADS:
        port = free_port()
        peers.append(Peer(f"{label} {threads}", command(port) + [str(threads)],
                          f"http://127.0.0.1:{port}{path}"))
    return peers


def fastest(medians, c, names):
    """The peer of names with the most requests a second at c connections, among those that
    answered no error (among all when each answered one)."""
    answered = [name for name in names if medians[(name, c)].errors == 0] or names
    return max(answered, key=lambda name: medians[(name, c)].rps)


def floor_goals(medians, c, floors, rate_goal):
    """The best floor at c connections and XMLServer's goals against it: its rate at least
    rate_goal of the floor's, its CPU per request at most CPU_GOAL times, no error."""
    floor = fastest(medians, c, floors)
    server, best = medians[("XMLServer", c)], medians[(floor, c)]
    named = f"XMLServer/{floor} (the best floor)"
    return best, [(f"{named} req/s {server.rps / best.rps:.2f} (goal >= {rate_goal})",
                   server.rps >= rate_goal * best.rps),
                  (f"{named} CPU per request {server.cpu / best.cpu:.2f} (goal <= {CPU_GOAL})",
                   server.cpu <= CPU_GOAL * best.cpu)] + no_errors(medians, c, ["XMLServer"])


def check_same_bodies(peers, starts):
    for start in starts:
        bodies = {peer.name: fetch(peer.url.replace("{start}", str(start))) for peer in peers}
        reference = peers[0].name
        for name, body in bodies.items():
            if body != bodies[reference]:
                with open(os.path.join(tempfile.gettempdir(), "hostbench-" + name.replace(" ", "_")
                                       + ".html"), "wb") as f:
                    f.write(body)
                with open(os.path.join(tempfile.gettempdir(), "hostbench-" + reference + ".html"),
                          "wb") as f:
                    f.write(bodies[reference])
                raise SystemExit(f"HostPageBench: {name} answers another body than {reference} "
                                 f"(start {start}): {len(body)} against "
                                 f"{len(bodies[reference])} bytes")
        print(f"  start {start}: the same {len(bodies[reference])}-byte body from "
              + ", ".join(bodies))


def configure_release(build, *options):
    # ccache where the machine has it; an empty launcher also undoes one that an earlier
    # configuration on another machine left in the cache.
    launcher = "ccache" if shutil.which("ccache") else ""
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZOLT_SANITIZE=OFF", f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}",
                    f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}", *options],
                   check=True, stdout=subprocess.DEVNULL)


def build_programs(build):
    if all(os.path.exists(p) for p in programs(build).values()):
        return
    configure_release(build, "-DZOLT_BENCH=ON")
    targets = [os.path.basename(p) for p in programs(build).values()]
    subprocess.run(["cmake", "--build", build, "--target", *targets, "-j4"], check=True)


def programs(build):
    return {"server": os.path.join(build, "server", "XMLServer"),
            "list": os.path.join(build, "bench", "bench_list_page"),
            **{program: os.path.join(build, "bench", f"bench_{program}_page")
               for _, program, _ in FRONT_MODELS}}


def application(source, run, port, collections, replacements=None):
    """A copy of a bench application's folder with its port and settings filled in."""
    shutil.copytree(source, run)
    config = os.path.join(run, "XMLServer.xml")
    with open(config, encoding="utf-8") as f:
        text = f.read()
    for key, value in {"PORT": str(port), "COLLECTIONS": str(collections),
                       **(replacements or {})}.items():
        text = text.replace(f"@{key}@", value)
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    return config


def extra_peers(arguments, workload, pg=""):
    peers = []
    for kind, name, command, url in arguments.peer or []:
        if kind != workload:
            continue
        port = free_port()
        peers.append(Peer(name, ["sh", "-c", command.replace("{port}", str(port))
                                 .replace("{pg}", pg)], url.replace("{port}", str(port))))
    return peers


def run_page(arguments, binaries, work):
    port, bare_port = free_port(), free_port()
    config = application(os.path.join(BENCH, "HostPage"), os.path.join(work, "HostPage"), port,
                         arguments.collections)
    floors = floor_peers("bare", lambda bare_port: [
        binaries["bare"], str(bare_port), os.path.join(BENCH, "HostPage", "Page.xsl")], "/page")
    peers = [Peer("XMLServer", [binaries["server"], "--config", config],
                  f"http://127.0.0.1:{port}/page", cwd=os.path.dirname(config))] + floors + \
        extra_peers(arguments, "page")
    return run_workload("page", peers, arguments, work, [0], None,
                        page_goals([floor.name for floor in floors]))


def page_goals(floors):
    def goals(medians, c):
        best, to_floor = floor_goals(medians, c, floors, PAGE_GOAL_RPS)
        server = medians[("XMLServer", c)]
        return to_floor + [(f"XMLServer's p99 against the best floor's {server.p99 / best.p99:.2f} "
                            f"(goal <= {PAGE_GOAL_P99})", server.p99 <= PAGE_GOAL_P99 * best.p99)]
    return goals


def list_goals(floors):
    """The goals against PHP hold up to 256 connections; those against the floor at every
    count."""
    def goals(medians, c):
        to_floor = floor_goals(medians, c, floors, LIST_GOAL_FLOOR)[1]
        if c > 256:
            return to_floor
        server, php = medians[("XMLServer", c)], medians[("PHP-FPM", c)]
        return to_floor + [
            (f"XMLServer/PHP req/s {server.rps / php.rps:.2f} (goal >= {LIST_GOAL_PHP})",
             server.rps >= LIST_GOAL_PHP * php.rps),
            (f"XMLServer p99 {server.p99:.2f} ms against PHP's {php.p99:.2f} ms "
             "(goal: no worse)", server.p99 <= php.p99)]
    return goals


def run_workload(name, peers, arguments, work, starts, script, goals,
                 connections=(16, 32, 64, 256, 1024), verdict=None):
    """Measures the peers; goals(medians, c) are checked and verdict(medians, connections), when
    given, prints what the figures say. True when every goal is met."""
    connections = arguments.connections or connections
    started = []
    try:
        for peer in peers:
            peer.start(work)
            started.append(peer)
        print(f"\n{name}: checking the bodies")
        check_same_bodies(peers, starts)
        load_before = os.getloadavg()
        print(f"{name}: measuring (load average {load_before[0]:.1f} {load_before[1]:.1f} "
              f"{load_before[2]:.1f}, {os.cpu_count()} processors)")
        medians = measure(peers, connections, arguments.duration, arguments.rounds, script)
        load_after = os.getloadavg()
        met = report(f"{name}: {', '.join(p.name for p in peers)}", peers, connections, medians,
                     lambda c: goals(medians, c))
        if verdict:
            verdict(medians, connections)
        print(f"  load average at the end {load_after[0]:.1f} {load_after[1]:.1f} "
              f"{load_after[2]:.1f}")
        return met
    finally:
        for peer in reversed(started):
            peer.stop()


def run_front(arguments, binaries, work):
    """The page over each front-end model at each of arguments.front_threads."""
    sheet = os.path.join(BENCH, "HostPage", "Page.xsl")
    peers, models = [], {}
    for model, program, how in FRONT_MODELS:
        print(f"front: {model:<9} {how}")
        if not os.path.exists(binaries[program]):
            raise SystemExit(f"HostPageBench: {binaries[program]} is missing (libasio-dev?)")
        for threads in arguments.front_threads:
            port = free_port()
            peers.append(Peer(f"{model} {threads}", [binaries[program], str(port), sheet,
                                                     str(threads)],
                              f"http://127.0.0.1:{port}/page"))
            models.setdefault(model, []).append(peers[-1].name)
    return run_workload("front", peers, arguments, work, [0], None, lambda medians, c: [],
                        (16, 64, 1024), lambda medians, connections:
                        front_verdict(medians, connections, models))


def front_verdict(medians, connections, models):
    """Prints, at each connection count, each model at its fastest thread count against
    XMLServer's own front end, and which model wins on rate and which on CPU per page."""
    print("\nfront: each model at its fastest thread count (no error), against THttpServer")
    for c in connections:
        best = {model: fastest(medians, c, names) for model, names in models.items()}
        server = medians[(best[SERVER], c)]
        for model, name in best.items():
            f = medians[(name, c)]
            print(f"  c={c:<5} {name:<13} {f.rps:9.0f} req/s {f.rps / server.rps:5.2f}x  "
                  f"CPU {f.cpu:.3f} ms/page {f.cpu / server.cpu:5.2f}x  p99 {f.p99:7.2f} ms  "
                  f"errors {f.errors}  load {f.load:.1f}")
        by_rate = max(best, key=lambda model: medians[(best[model], c)].rps)
        by_cpu = min(best, key=lambda model: medians[(best[model], c)].cpu)
        print(f"  c={c}: the fastest is {best[by_rate]}, the cheapest in CPU {best[by_cpu]}")


# --- the list page's PostgreSQL, PHP-FPM and nginx


def as_postgres():
    return ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []


def start_postgres(work):
    folder = tempfile.mkdtemp(prefix="zolt-bench-pg.")
    if os.getuid() == 0:
        shutil.chown(folder, "postgres")
    data, port = os.path.join(folder, "data"), free_port()
    subprocess.run(as_postgres() + [f"{PG_BIN}/initdb", "-D", data, "-U", "postgres", "-A",
                                    "trust", "-E", "UTF8", "--locale=C.UTF-8"],
                   check=True, capture_output=True)
    with open(os.path.join(data, "postgresql.conf"), "a") as f:
        f.write(f"listen_addresses = '127.0.0.1'\nport = {port}\n"
                f"unix_socket_directories = '{folder}'\nfsync = off\nmax_connections = 200\n"
                "shared_buffers = 128MB\n")
    # A throw-away cluster on loopback for the benchmark only: trust, as its data is generated.
    with open(os.path.join(data, "pg_hba.conf"), "w") as f:
        f.write("local all all trust\nhost all all 127.0.0.1/32 trust\n")
    subprocess.run(as_postgres() + [f"{PG_BIN}/pg_ctl", "-D", data, "-l",
                                    os.path.join(folder, "server.log"), "-w", "start"],
                   check=True, capture_output=True)
    sql = f"""
CREATE TABLE vehicles (id integer PRIMARY KEY, make text, model text, version text,
                       price numeric(10,2), km integer, first_reg date);
INSERT INTO vehicles
SELECT i, (ARRAY['Renault','Peugeot','Citroen','Volkswagen','Toyota'])[i % 5 + 1],
       (ARRAY['Clio','308','C3','Golf','Yaris','Megane','2008'])[i % 7 + 1],
       'Version ' || (i % 13), 4990 + (i * 37 % 30000) + (i % 100) / 100.0, i * 7 % 200000,
       DATE '2005-01-01' + (i * 11 % 6500)
FROM generate_series(1, {LIST_ROWS}) AS i;
ANALYZE vehicles;
"""
    subprocess.run(["psql", "-q", "-h", folder, "-p", str(port), "-U", "postgres", "-d",
                    "postgres", "-v", "ON_ERROR_STOP=1"], input=sql, text=True, check=True)
    return folder, data, port


def stop_postgres(data):
    subprocess.run(as_postgres() + [f"{PG_BIN}/pg_ctl", "-D", data, "-m", "fast", "-w", "stop"],
                   check=False, capture_output=True)


def php_peer(work, pg):
    """list.php on php8.2-fpm (pm static 16) behind nginx with 4 workers."""
    folder, port = os.path.join(work, "php"), free_port()
    os.makedirs(folder)
    socket_path = os.path.join(folder, "fpm.sock")
    user = "root" if os.getuid() == 0 else os.environ.get("USER", "nobody")
    with open(os.path.join(folder, "fpm.conf"), "w") as f:
        f.write(f"""[global]
pid = {folder}/fpm.pid
error_log = {folder}/fpm.log
daemonize = no
[list]
user = {user}
listen = {socket_path}
listen.mode = 0666
pm = static
pm.max_children = 16
clear_env = yes
""")
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(f"""worker_processes 4;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {folder}/body;
  fastcgi_temp_path {folder}/fastcgi;
  proxy_temp_path {folder}/proxy;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  server {{
    listen 127.0.0.1:{port};
    keepalive_requests 1000000;
    location = /list {{
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME {BENCH}/host/list.php;
      fastcgi_param LIST_PG "{pg}";
      fastcgi_param LIST_XSL {BENCH}/ListPage/List.xsl;
      # One FastCGI connection per request, as the packaged configuration has it: a kept
      # connection would hold one of the 16 children while it idles.
      fastcgi_pass unix:{socket_path};
    }}
  }}
}}
""")
    fpm = glob.glob("/usr/sbin/php-fpm8*")
    if not fpm or not shutil.which("nginx"):
        raise SystemExit("HostPageBench: nginx or php-fpm is missing")
    command = ["sh", "-c", f"{fpm[0]} --nodaemonize --allow-to-run-as-root --fpm-config "
                           f"{folder}/fpm.conf & exec nginx -p {folder} -c {folder}/nginx.conf"]
    # php-fpm leaves the process group in which it starts, so it is stopped by its pid file.
    stop = ["sh", "-c", f"[ -f {folder}/fpm.pid ] && kill $(cat {folder}/fpm.pid)"]
    return Peer("PHP-FPM", command, f"http://127.0.0.1:{port}/list?start={{start}}", stop=stop)


def numeric_locale(work):
    """The environment of a process whose regional settings write numbers with a decimal point.

    No locale but C may be installed; en_US is compiled into the run folder (LOCPATH) from the
    definitions of the locales package, and chosen for the numbers only (LC_NUMERIC)."""
    folder = os.path.join(work, "locale")
    os.makedirs(folder)
    subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8",
                    os.path.join(folder, "en_US.UTF-8")], check=True, capture_output=True)
    return {**os.environ, "LOCPATH": folder, "LC_NUMERIC": "en_US.UTF-8"}


def random_start_script(work):
    """wrk's script asking a random page of the list, different in each thread."""
    script = os.path.join(work, "random-start.lua")
    with open(script, "w") as f:
        f.write(f"""-- a random page of the list, different in each thread
local seeded = false
request = function()
  if not seeded then math.randomseed(os.time() + tonumber(tostring({{}}):sub(8), 16)); seeded = true end
  return wrk.format("GET", "/list?start=" .. math.random(0, {LIST_ROWS - 50}))
end
""")
    return script


def run_list(arguments, binaries, work):
    folder, data, pg_port = start_postgres(work)
    pg = f"host=127.0.0.1 port={pg_port} dbname=postgres user=postgres"
    # XMLServer writes dates in the system's short date format (dd/mm/yyyy by default); the
    # other peers get the same text from the server itself.
    pg_dmy = pg + " options='-c datestyle=SQL,DMY'"
    try:
        port = free_port()
        config = application(os.path.join(BENCH, "ListPage"), os.path.join(work, "ListPage"),
                             port, arguments.list_collections,
                             {"PGHOST": "127.0.0.1", "PGPORT": str(pg_port),
                              "PGDATABASE": "postgres", "PGUSER": "postgres"})
        floors = floor_peers("C floor", lambda floor_port: [
            binaries["list"], str(floor_port), os.path.join(BENCH, "ListPage", "List.xsl"),
            pg_dmy], "/list?start={start}")
        # Its prices come with a decimal point, as the other peers read them from the server.
        peers = [Peer("XMLServer", [binaries["server"], "--config", config],
                      f"http://127.0.0.1:{port}/list?start={{start}}",
                      cwd=os.path.dirname(config), env=numeric_locale(work))] + floors + \
            [php_peer(work, pg_dmy)] + extra_peers(arguments, "list", pg_dmy)
        script = random_start_script(work)
        starts = [0, random.randint(1, LIST_ROWS - 100), LIST_ROWS - 20]
        return run_workload("list", peers, arguments, work, starts, script,
                            list_goals([floor.name for floor in floors]))
    finally:
        stop_postgres(data)
        shutil.rmtree(folder, ignore_errors=True)


def install_bench_packages():
    """Installs what scripts/packages-bench.txt lists and dpkg does not know yet."""
    with open(os.path.join(ROOT, "scripts", "packages-bench.txt")) as f:
        wanted = " ".join(line.split("#")[0] for line in f).split()
    missing = [p for p in wanted if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout
        != "install ok installed"]
    if missing:
        print("HostPageBench: installing " + " ".join(missing))
        sudo = [] if os.getuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                               *missing], check=True,
                       env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workloads", nargs="+", default=["page", "list"],
                        choices=["page", "list", "front"])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, nargs="+",
                        help="default: 16 32 64 256 1024 (front: 16 64 1024)")
    parser.add_argument("--front-threads", type=int, nargs="+", default=list(FLOOR_THREADS),
                        help="thread counts of each model in the front workload")
    # The simple page's cheapest at the floor's rate, measured against 12 with the front end in
    # place (12: 0.95-1.07 of the floor's rate at 1.28-1.51 its CPU a page; 8: 0.90-1.03 at
    # 1.03-1.18): each thread more on the epoll set costs every page.
    parser.add_argument("--collections", type=int, default=8,
                        help="collections of XMLServer's User pool for the page")
    # The list page's, measured against 12 and 16 (and earlier 8 and 24): its workers wait on
    # PostgreSQL, so fewer leave pages waiting at 32 connections and more, and more sleep and
    # wake between pages at 16 (16: 0.8-0.85 of the C floor there, 12: 0.83-0.98 from 32 on).
    parser.add_argument("--list-collections", type=int, default=14,
                        help="collections of XMLServer's User pool for the list")
    parser.add_argument("--build", type=os.path.abspath, default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--peer", nargs=4, action="append",
                        metavar=("WORKLOAD", "NAME", "COMMAND", "URL"))
    arguments = parser.parse_args()
    install_bench_packages()
    build_programs(arguments.build)
    binaries = programs(arguments.build)
    met = True
    with tempfile.TemporaryDirectory(prefix="zolt-hostbench.") as work:
        os.chmod(work, 0o755)
        if "page" in arguments.workloads:
            met &= run_page(arguments, binaries, work)
        if "list" in arguments.workloads:
            met &= run_list(arguments, binaries, work)
        if "front" in arguments.workloads:
            met &= run_front(arguments, binaries, work)
    print("\nall goals met" if met else "\nsome goals missed")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
