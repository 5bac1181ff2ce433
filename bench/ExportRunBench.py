#!/usr/bin/env python3
"""Whole-program benchmark of a ParuVendu run against a bare libxml2 parse and save.

Generates listings of N and 2N vehicles (6 photo links each, equipment lists, accented text),
then for each size runs, side by side:
  - `xmllint --output` on the listing (a bare libxml2 parse and save), and
  - `FennixNew ParuVendu` with the photo-site check off and the gateway on a loopback FTP server
    (scripts/services.d/ftp.sh), timed from its start to its final log line.
and reports both times, both peak memories (VmHWM) and the ratios. Each figure is the best of
--repeat runs, alternating the two programs, so that other load on the machine weighs less. The
tool closes itself 30 ticks after its run; the benchmark stops it once it has read the final
line.

    bench/ExportRunBench.py [--vehicles 10000] [--repeat 5] [--program build-bench/export/FennixNew]

Without --program it builds FennixNew in Release into build-bench/. Standard library only.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FINAL_LINE = "Fichier VO actualisé transmis sur site FTP"


def listing(vehicles):
    """An ExpDatasParuVendu document of `vehicles` records with 6 photo links each: about 8 MB
    for 10,000 vehicles."""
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
    parts.append("  </DataVOS>\n  <LiensImagesS>\n")
    for i in range(vehicles):
        for n in range(1, 7):
            parts.append(f"    <LiensImages><idNVO>{i}</idNVO><NomImage>{i:06d}_{n}</NomImage>"
                         "</LiensImages>\n")
    parts.append("  </LiensImagesS>\n  <LiensEquipementsS>\n")
    for abbreviation, label in [("CLIM", "Climatisation"), ("RADCD", "Radio CD"),
                                ("TOITOUVR", "Toit ouvrant"), ("JANTALL", "Jantes alliage"),
                                ("ATTREM", "Attelage"), ("ABS", "ABS"),
                                ("AIRBAGCOND", "Airbag conducteur"), ("ESP", "ESP"),
                                ("VNF", "Véhicule non fumeur")]:
        parts.append(f"    <LiensEquipements><AbbrEquip>{abbreviation}</AbbrEquip>"
                     f"<LibelleEquipement>{label}</LibelleEquipement></LiensEquipements>\n")
    parts.append("  </LiensEquipementsS>\n  <Aliases><Alias><Name>VO</Name></Alias></Aliases>\n"
                 "</document>\n")
    return "".join(parts).encode("iso-8859-1")


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_xmllint(source, target):
    start = time.monotonic()
    process = subprocess.Popen(["xmllint", "--output", target, source])
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit(f"xmllint failed on {source}")
    return elapsed, usage.ru_maxrss  # kB


def run_fennix(program_folder, windir):
    """Seconds from start to the final log line, and the peak memory in kB at that point."""
    environment = dict(os.environ, Windir=windir)
    environment.pop("DISPLAY", None)
    start = time.monotonic()
    process = subprocess.Popen(["./FennixNew", "ParuVendu"], cwd=program_folder,
                               env=environment, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for raw in process.stdout:
            if FINAL_LINE.encode() in raw:
                elapsed = time.monotonic() - start
                peak = peak_kb(process.pid)
                last = raw.decode("utf-8", "replace").strip()
                if "Transfert FTP OK" not in last:
                    sys.exit(f"the upload failed: {last}")
                return elapsed, peak
        sys.exit("FennixNew ended without its final log line:\n" +
                 process.stderr.read().decode("utf-8", "replace"))
    finally:
        process.kill()  # it would close itself 30 ticks later
        process.wait()


def build_program():
    build = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DZOLT_SANITIZE=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "FennixNew", "-j8"], check=True)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vehicles", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--program")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    arguments = parser.parse_args()
    program = arguments.program or build_program()

    work = tempfile.mkdtemp(prefix="fennix-bench.")
    services = os.path.join(work, "services")
    ftp = start_ftp(services)
    try:
        results = {}
        for vehicles in (arguments.vehicles, 2 * arguments.vehicles):
            windir = os.path.join(work, f"Windows{vehicles}")
            program_folder = os.path.join(work, f"Program{vehicles}")
            os.makedirs(os.path.join(windir, "TEMP", "Fennix"))
            os.makedirs(os.path.join(program_folder, "photos"))
            shutil.copy(program, program_folder)
            source = os.path.join(windir, "TEMP", "Fennix", "ExpDatasParuVendu.xml")
            with open(source, "wb") as out:
                out.write(listing(vehicles))
            gateway = f"bench{vehicles}"
            os.makedirs(os.path.join(ftp["ZOLT_FTP_GATEWAY_DIR"], gateway), exist_ok=True)
            with open(os.path.join(program_folder, "Fennix.ini"), "w", encoding="cp1252") as ini:
                ini.write("[Options]\nPathImages=photos\nURLImages=http://127.0.0.1/pixtra\n"
                          f"[PARUVENDU]\nServeurFTP={ftp['ZOLT_FTP_HOST']}:{ftp['ZOLT_FTP_PORT']}\n"
                          f"User={ftp['ZOLT_FTP_GATEWAY_USER']}\n"
                          f"PassWord={ftp['ZOLT_FTP_GATEWAY_PASSWORD']}\n"
                          f"PathFTP={gateway}\nTestFTPPixtra=0\nFlgInfoEquip=1\n")
            lint_runs, fennix_runs = [], []
            for _ in range(arguments.repeat):
                lint_runs.append(run_xmllint(source, os.path.join(work, f"lint{vehicles}.xml")))
                fennix_runs.append(run_fennix(program_folder, windir))
            lint_time = min(t for t, _ in lint_runs)
            lint_peak = min(m for _, m in lint_runs)
            run_time = min(t for t, _ in fennix_runs)
            run_peak = max(m for _, m in fennix_runs)
            size = os.path.getsize(source) / 1e6
            results[vehicles] = run_time
            print(f"{vehicles} vehicles, {6 * vehicles} photo links, {size:.1f} MB:")
            print(f"  xmllint --output  {lint_time:6.3f} s  {lint_peak / 1024:6.1f} MB")
            print(f"  FennixNew         {run_time:6.3f} s  {run_peak / 1024:6.1f} MB"
                  f"   time x{run_time / lint_time:.2f}, memory x{run_peak / lint_peak:.2f}")
        small, large = arguments.vehicles, 2 * arguments.vehicles
        print(f"doubling the listing: time x{results[large] / results[small]:.2f}")
    finally:
        stop_ftp(services)
        if arguments.keep:
            print(f"work folder kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
