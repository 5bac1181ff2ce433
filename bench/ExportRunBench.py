#!/usr/bin/env python3
"""Whole-program benchmark of the three portal exports against a bare libxml2 parse and save.

For each portal and each size it generates the portal's listing (6 photo links per vehicle,
equipment lists, accented text), then runs, in pairs:
  - `xmllint --output` on the listing (a bare libxml2 parse and save: the floor), and
  - `FennixNew <portal>` with the photo-site check off and the gateway on a loopback FTP server
    (scripts/services.d/ftp.sh), timed from its start to its final log line,
and reports for each portal and size the median time of both, the peak memories (VmHWM of the
export at its final line, the maximum resident size of xmllint as GNU time measures it, each
process on its own) and the ratios, the time ratio being the median of the paired runs' ratios,
so that other load on the machine weighs less.
The tool closes itself 30 ticks after its run; the benchmark stops it once it has read the
final line.

    bench/ExportRunBench.py [--sizes 10000 40000 160000] [--repeat 5] [--portals ParuVendu ...]
                            [--program build-bench/export/FennixNew]

Without --program it builds FennixNew in Release into build-bench/. Goal: each export at most 2.0
times the floor's time and 1.2 times its memory at every size, and the ratios of the largest size
within 1.2 times those of the smallest. The machine may be shared: each size's line and the table
give the load average (one minute) read before and after its runs. Standard library only, with
xmllint and /usr/bin/time (Debian's libxml2-utils and time).

Figures of 25 December 2026 (late evening), after ParuVendu found the elements it renames in one
walk over the raw tree (a handle made only for the 70,000 it renames at 10k, not for each of the
800,000 nodes: 28 ms less of processor time at 10k), the day's earlier changes in place (the
photo slots kept for the vehicle at hand only, AutoScout24's dated copy written on a thread of
its own, the memo written out at most twenty times a second, the window a module loaded only
with a display, this script reading the tool's log from a pipe of 1 MiB): three runs of
--repeat 3 on the shared 15-core machine, one-minute load 0.1-0.9 in run 1, 0.9-1.5 in run 2,
1.3-1.5 in run 3; time and memory ratios, run 1 / run 2 / run 3:

| time | 10k | 40k | 160k |
| --- | --- | --- | --- |
| ParuVendu | 1.76 1.77 1.99 | 1.95 1.83 1.89 | 2.11 1.83 1.76 |
| AutoScout24 | 1.87 1.77 1.66 | 1.72 1.56 1.32 | 1.65 1.84 1.60 |
| SitAutoPro | 2.29 1.95 1.90 | 1.97 2.10 2.11 | 1.74 1.95 2.33 |

| memory | 10k | 40k | 160k |
| --- | --- | --- | --- |
| ParuVendu | 1.17 1.17 1.17 | 1.17 1.17 1.17 | 1.16 1.16 1.16 |
| AutoScout24 | 1.17 1.17 1.16 | 1.11 1.11 1.11 | 1.10 1.10 1.10 |
| SitAutoPro | 1.15 1.15 1.15 | 1.11 1.11 1.11 | 1.10 1.10 1.10 |

The time goal holds in 22 of the 27 cells (7, 8 and 7 of the 9 of each run; earlier the same
day 17 of 27): AutoScout24 everywhere, ParuVendu but once at 160k (2.11), SitAutoPro in 5 of
its 9 (its program unchanged since the earlier runs, where it held in 3: the ratios of one
program move by up to 0.4 from run to run on this machine, by 0.8 at 160k). The earlier runs of
the day (load 0.5-1.4):

| time | 10k | 40k | 160k |
| --- | --- | --- | --- |
| ParuVendu | 2.03 2.03 1.94 | 2.13 1.98 1.91 | 1.47 2.02 1.87 |
| AutoScout24 | 1.87 1.71 1.83 | 1.92 2.16 1.79 | 1.74 1.81 1.59 |
| SitAutoPro | 2.28 2.22 2.28 | 2.00 1.91 2.22 | 2.00 2.13 1.84 |

The memory goal holds at every size for every portal in every run (before the same day:
1.11-1.21, ParuVendu at 10k over by 1.5 MB): the photo slots of every vehicle are no longer held
while the links are placed (1.7 MB at 10k, at the run's peak), and the program starts with 9 MB
resident where it had 11.4. Where SitAutoPro's 10k run goes, beside xmllint's (samples of the
main thread to the final line, against xmllint's whole run): loading the listing as xmllint
parses it (31%), placing the photo links (17%), rewriting the vehicles (10%), writing the text
(9%, xmllint's save), checking and reshaping the tree (13%); the scheduler's events give the
main thread off the processor for 27 ms of 418 (12 of them while this script reads the log's
14 MB line), so that no step waits on another that could run beside it. Tried and left: the text
made in pieces on eight threads (the same bytes; 2% faster, 14 MB more at the peak), the
transfer library loaded ahead on a thread of its own (no time won, the peak 5 MB higher), the
zip deflated on six threads instead of three, and in a rolling set of pieces rather than in
rounds (alone 25-40% faster, no time won: the archive is made while the main thread logs the
text and copies the file), the listing read through a 64 KiB buffer (the parse's best time the
same), mimalloc for the exports (3.5% faster and 4.9 MB more at the peak, or the same peak and
8% slower with its pages given back at once), ParuVendu's tree freed after the upload rather
than before it (4.7 MB more at the peak, as the transfer libraries come in beside the tree), the
tool's log written to a file instead of a pipe, and large pages for the heap (some runs 25%
faster, others 40% slower, as the kernel compacts memory for them).

The next night, on another machine of the same kind (15 processors, AMD EPYC at 2.0 GHz), one
run of --repeat 3 (load 1.5-5.5), the programs unchanged: time ratios ParuVendu 1.94, 1.84, 1.99
and AutoScout24 1.74, 1.75, 1.68 at 10k, 40k and 160k (the goal met at every size), SitAutoPro
2.40, 2.02, 2.15 (missed at every size; 2.26 at 10k in a second run, load 0.9); memory 1.10-1.17
for all three.
"""

import argparse
import fcntl
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from HostPageBench import configure_release

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FINAL_LINE = "Fichier VO actualisé transmis sur site FTP"
PHOTOS = 6
PIPE_BYTES = 1 << 20
TIME_GOAL, MEMORY_GOAL, GROWTH_GOAL = 2.0, 1.2, 1.2


def document(parts):
    return "".join(parts).encode("iso-8859-1")


def photo_links(vehicles, collection_attributes=""):
    parts = [f"  <LiensImagesS{collection_attributes}>\n"]
    for i in range(vehicles):
        for n in range(1, PHOTOS + 1):
            parts.append(f"    <LiensImages><idNVO>{i}</idNVO><NomImage>{i:06d}_{n}</NomImage>"
                         "</LiensImages>\n")
    parts.append("  </LiensImagesS>\n")
    return parts


def producer_lists(collection_attributes=""):
    parts = [f"  <LiensEquipementsS{collection_attributes}>\n"]
    for abbreviation, label in [("CLIM", "Climatisation"), ("RADCD", "Radio CD"),
                                ("TOITOUVR", "Toit ouvrant"), ("JANTALL", "Jantes alliage"),
                                ("ATTREM", "Attelage"), ("ABS", "ABS"),
                                ("AIRBAGCOND", "Airbag conducteur"), ("ESP", "ESP"),
                                ("VNF", "Véhicule non fumeur")]:
        parts.append(f"    <LiensEquipements><AbbrEquip>{abbreviation}</AbbrEquip>"
                     f"<LibelleEquipement>{label}</LibelleEquipement></LiensEquipements>\n")
    parts.append("  </LiensEquipementsS>\n  <Aliases><Alias><Name>VO</Name></Alias></Aliases>\n")
    return parts


def paruvendu_listing(vehicles):
    """An ExpDatasParuVendu document: about 8 MB for 10,000 vehicles."""
    parts = ['<?xml version="1.0" encoding="ISO-8859-1"?>\n<document>\n  <DataVOS>\n']
    for i in range(vehicles):
        parts.append(
            f"    <DataVO><idNVO>{i:06d}</idNVO><SousRubrique>Mégane</SousRubrique>"
            f"<ModeleVersion>Mégane 1.9 dCi Privilège</ModeleVersion>"
            "<EqutInterieur>;CLIM;RADCD;TOITOUVR;</EqutInterieur>"
            "<EqutExterieur>;JANTALL;ATTREM;</EqutExterieur>"
            "<EqutSecurite>;ABS;AIRBAGCOND;ESP;</EqutSecurite><InfoComplement>;VNF;</InfoComplement>"
            f"<Kilometrage>{i * 7 % 200000}</Kilometrage><Prix>{9000 + i % 5000}</Prix>"
            "<NomPhoto1></NomPhoto1><NomPhoto2></NomPhoto2><NomPhoto3></NomPhoto3>"
            "<NomPhoto4></NomPhoto4><NomPhoto5></NomPhoto5><NomPhoto6></NomPhoto6></DataVO>\n")
    parts.append("  </DataVOS>\n")
    parts += photo_links(vehicles)
    parts += producer_lists()
    parts.append("</document>\n")
    return document(parts)


def autoscout24_listing(vehicles):
    """An ExpDatasAutoScout24 document: the 21 fields the CSV line reads."""
    parts = ['<?xml version="1.0" encoding="ISO-8859-1"?>\n<document>\n  <DataVOS>\n']
    for i in range(vehicles):
        parts.append(
            f"    <DataVO><idNVO>{i:06d}</idNVO>"
            "<InfoEquiInterieur>;Clim;RadCD;DirAss;</InfoEquiInterieur>"
            "<InfoEquiExterieur>;JantAll;AttRem;</InfoEquiExterieur>"
            "<InfoEquiSecurite>;ABS;AirbagCond;ESP;</InfoEquiSecurite>"
            "<IRarizu>Renault</IRarizu><IModele>Mégane</IModele>"
            "<IVersion>Mégane 1.9 dCi Privilège</IVersion>"
            "<TypeBoiteVitesse>Manuelle</TypeBoiteVitesse><TypeCarrosserie>Break</TypeCarrosserie>"
            "<Couleur>Gris métallisé</Couleur><Energie>Diesel</Energie>"
            f"<MoisMEC>{1 + i % 12}</MoisMEC><AnneeMEC>{2000 + i % 20}</AnneeMEC>"
            f"<Kilometrage>{i * 7 % 200000}</Kilometrage><PrixDuBien>{9000 + i % 5000}</PrixDuBien>"
            "<NombreDePortes>5 portes</NombreDePortes><NbPlaces>5</NbPlaces>"
            "<Puissance>130</Puissance><Garantie>12</Garantie>"
            f"<NChassis>VF1KM1B0H{i:08d}</NChassis><Immatriculation>CD-456-EF</Immatriculation>"
            "</DataVO>\n")
    parts.append("  </DataVOS>\n")
    parts += photo_links(vehicles)
    parts.append("</document>\n")
    return document(parts)


def sitautopro_listing(vehicles):
    """An ExpDatasSitAutoPro document: the dealer's record, then the vehicles."""
    parts = ['<?xml version="1.0" encoding="ISO-8859-1"?>\n<document>\n',
             '  <COORDONNEESS EOF="True" RecordName="COORDONNEES"><COORDONNEES>'
             "<CODECLIENT>DEMO01</CODECLIENT><RAISONSOCIALE>Garage de la Gare &amp; Fils"
             "</RAISONSOCIALE><VILLE>Saint-Étienne</VILLE></COORDONNEES></COORDONNEESS>\n"
             '  <DataVOS EOF="True" RecordName="DataVO">\n']
    categories = ["Coupé", "Société", "Berline", "Break", "Citadine"]
    for i in range(vehicles):
        parts.append(
            f"    <DataVO><REFERENCE>{i:06d}</REFERENCE>"
            f"<CATEGORIE>{categories[i % len(categories)]}</CATEGORIE>"
            "<GARANTIE>12 mois</GARANTIE><NB_PORTES>5 portes avec hayon</NB_PORTES>"
            "<EQUTINTERIEUR>;RadCD;Clim;ClimAuto;</EQUTINTERIEUR>"
            "<EQUTEXTERIEUR>;JantAll;RetrElec;</EQUTEXTERIEUR>"
            "<EQUTSECURITE>;ABS;VerCent;AirbagCond;</EQUTSECURITE><INFOCOMPLEMENT>;VNF;"
            "</INFOCOMPLEMENT><MODELE>Mégane</MODELE><VERSION>Megane 1.9 dCi Privilège</VERSION>"
            "<NOMPHOTO1></NOMPHOTO1><NOMPHOTO2></NOMPHOTO2><NOMPHOTO3></NOMPHOTO3>"
            "<NOMPHOTO4></NOMPHOTO4><NOMPHOTO5></NOMPHOTO5><NOMPHOTO6></NOMPHOTO6></DataVO>\n")
    parts.append("  </DataVOS>\n")
    parts += photo_links(vehicles, ' EOF="True" RecordName="LiensImages"')
    parts += producer_lists(' EOF="True" RecordName="LiensEquipements"')
    parts.append("</document>\n")
    return document(parts)


# Portal: (listing, the ini lines of its section besides the gateway connection).
PORTALS = {
    "ParuVendu": (paruvendu_listing, "FlgInfoEquip=1\n"),
    "AutoScout24": (autoscout24_listing, "PathTemp=\\Temp\\AS24\nidClient=123456\n"),
    "SitAutoPro": (sitautopro_listing, "FileResult=DEMO01.xml\nFileResultZip=DEMO01.zip\n"),
}


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_xmllint(source, target, work):
    """Seconds and peak memory in kB of one xmllint run. The peak comes from GNU time, the
    parent of xmllint: a child's maximum resident size as wait4 gives it also holds what its
    parent had resident when it forked, here this script's own memory."""
    peak_file = os.path.join(work, "xmllint.peak")
    start = time.monotonic()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file,
                             "xmllint", "--output", target, source]).returncode
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit(f"xmllint failed on {source}")
    with open(peak_file) as f:
        return elapsed, int(f.read().split()[-1])


def log_pipe():
    """A pipe for the tool's log that the reading end of this script never holds up: the
    result's text goes to the log in one line of 10 to 200 MB, and a pipe of the default 64 kB
    read by Python's buffered line reader would make the export wait for this script rather
    than measure it (xmllint writes to a file)."""
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except OSError:
        pass  # a lower /proc/sys/fs/pipe-max-size: the default size
    return read_end, write_end


def run_fennix(program_folder, windir, portal):
    """Seconds from start to the final log line, and the peak memory in kB at that point."""
    environment = dict(os.environ, Windir=windir)
    environment.pop("DISPLAY", None)
    read_end, write_end = log_pipe()
    start = time.monotonic()
    process = subprocess.Popen(["./FennixNew", portal], cwd=program_folder,
                               env=environment, stdin=subprocess.PIPE,
                               stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    try:
        with open(read_end, "rb", buffering=PIPE_BYTES) as log:
            for raw in log:
                if FINAL_LINE.encode() in raw:
                    elapsed = time.monotonic() - start
                    peak = peak_kb(process.pid)
                    last = raw.decode("utf-8", "replace").strip()
                    if "Transfert FTP OK" not in last:
                        sys.exit(f"the upload failed: {last}")
                    return elapsed, peak
        sys.exit(f"FennixNew {portal} ended without its final log line:\n" +
                 process.stderr.read().decode("utf-8", "replace"))
    finally:
        process.kill()  # it would close itself 30 ticks later
        process.wait()


def build_program():
    build = os.path.join(ROOT, "build-bench")
    configure_release(build)
    subprocess.run(["cmake", "--build", build, "--target", "FennixNew", "-j4"], check=True)
    return os.path.join(build, "export", "FennixNew")


def start_ftp(services):
    os.makedirs(services, exist_ok=True)
    open(os.path.join(services, "env"), "w").close()
    environment = dict(os.environ, ZOLT_SERVICES_DIR=services)
    subprocess.run(["bash", os.path.join(ROOT, "scripts/services.d/ftp.sh"), "start"],
                   env=environment, check=True)
    values = {}
    with open(os.path.join(services, "env")) as env:
        for line in env:
            name, _, value = line.strip().partition("=")
            values[name] = value
    return values


def stop_ftp(services):
    subprocess.run(["bash", os.path.join(ROOT, "scripts/services.d/ftp.sh"), "stop"],
                   env=dict(os.environ, ZOLT_SERVICES_DIR=services))


def prepare(work, ftp, program, portal, vehicles):
    """The program's and %WINDIR%'s folders of one portal and size, with the listing."""
    settings = PORTALS[portal][1]
    windir = os.path.join(work, f"Windows-{portal}-{vehicles}")
    program_folder = os.path.join(work, f"Program-{portal}-{vehicles}")
    os.makedirs(os.path.join(windir, "TEMP", "Fennix"))
    os.makedirs(os.path.join(program_folder, "photos"))
    shutil.copy(program, os.path.join(program_folder, "FennixNew"))
    source = os.path.join(windir, "TEMP", "Fennix", f"ExpDatas{portal}.xml")
    # Written by a child, so that this process stays small: a child started from it begins
    # with its peak memory, which would count as xmllint's.
    subprocess.run([sys.executable, os.path.abspath(__file__), "--generate", portal,
                    str(vehicles), source], check=True)
    gateway = f"bench-{portal}-{vehicles}"
    os.makedirs(os.path.join(ftp["ZOLT_FTP_GATEWAY_DIR"], gateway), exist_ok=True)
    with open(os.path.join(program_folder, "Fennix.ini"), "w", encoding="cp1252") as ini:
        ini.write("[Options]\nPathImages=photos\nURLImages=http://127.0.0.1/pixtra\n"
                  f"[{portal.upper()}]\nServeurFTP={ftp['ZOLT_FTP_HOST']}:{ftp['ZOLT_FTP_PORT']}\n"
                  f"User={ftp['ZOLT_FTP_GATEWAY_USER']}\n"
                  f"PassWord={ftp['ZOLT_FTP_GATEWAY_PASSWORD']}\n"
                  f"PathFTP={gateway}\nTestFTPPixtra=0\n" + settings)
    return windir, program_folder, source


def load_average():
    return os.getloadavg()[0]


def measure(work, ftp, program, portal, vehicles, repeat):
    """The time and memory ratios, and the load average before and after the runs."""
    windir, program_folder, source = prepare(work, ftp, program, portal, vehicles)
    load_before = load_average()
    lint_runs, fennix_runs = [], []
    for _ in range(repeat):
        lint_runs.append(run_xmllint(source, os.path.join(work, f"lint-{portal}-{vehicles}.xml"),
                                     work))
        fennix_runs.append(run_fennix(program_folder, windir, portal))
    lint_time = statistics.median(t for t, _ in lint_runs)
    run_time = statistics.median(t for t, _ in fennix_runs)
    time_ratio = statistics.median(f / l for (f, _), (l, _) in zip(fennix_runs, lint_runs))
    lint_peak = statistics.median(m for _, m in lint_runs)
    run_peak = max(m for _, m in fennix_runs)
    load = f"{load_before:.1f}-{load_average():.1f}"
    size = os.path.getsize(source) / 1e6
    print(f"{portal}, {vehicles} vehicles, {PHOTOS * vehicles} photo links, {size:.1f} MB,"
          f" load {load}:")
    print(f"  xmllint --output  {lint_time:6.3f} s  {lint_peak / 1024:6.1f} MB")
    print(f"  FennixNew         {run_time:6.3f} s  {run_peak / 1024:6.1f} MB"
          f"   time x{time_ratio:.2f}, memory x{run_peak / lint_peak:.2f}", flush=True)
    return time_ratio, run_peak / lint_peak, load


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10000, 40000, 160000])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--portals", nargs="+", choices=list(PORTALS), default=list(PORTALS))
    parser.add_argument("--program")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--generate", nargs=3, metavar=("PORTAL", "VEHICLES", "FILE"),
                        help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.generate:
        portal, vehicles, target = arguments.generate
        with open(target, "wb") as out:
            out.write(PORTALS[portal][0](int(vehicles)))
        return
    program = os.path.abspath(arguments.program or build_program())

    work = tempfile.mkdtemp(prefix="fennix-bench.")
    services = os.path.join(work, "services")
    ftp = start_ftp(services)
    try:
        results = {}
        for portal in arguments.portals:
            for vehicles in arguments.sizes:
                results[portal, vehicles] = measure(work, ftp, program, portal, vehicles,
                                                    arguments.repeat)
        small, large = min(arguments.sizes), max(arguments.sizes)
        print("\n| export | " + " | ".join(f"{n // 1000}k time | {n // 1000}k memory"
                                            f" | {n // 1000}k load" for n in arguments.sizes)
              + " | growth |")
        print("| --- " * (2 + 3 * len(arguments.sizes)) + "|")
        failed = False
        for portal in arguments.portals:
            cells = []
            for vehicles in arguments.sizes:
                time_ratio, memory_ratio, load = results[portal, vehicles]
                failed |= time_ratio > TIME_GOAL or memory_ratio > MEMORY_GOAL
                cells += [f"{time_ratio:.2f}x", f"{memory_ratio:.2f}x", load]
            growth = results[portal, large][0] / results[portal, small][0]
            failed |= growth > GROWTH_GOAL
            print(f"| {portal} | " + " | ".join(cells) + f" | {growth:.2f} |")
        print("goal: time at most x%.1f, memory at most x%.1f, growth at most %.1f: %s"
              % (TIME_GOAL, MEMORY_GOAL, GROWTH_GOAL, "missed" if failed else "met"))
    finally:
        stop_ftp(services)
        if arguments.keep:
            print(f"work folder kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
