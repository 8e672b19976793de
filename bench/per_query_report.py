#!/usr/bin/env python3
"""The section of docs/performance.md that bench/per-query-cost writes.

    per_query_report.py COUNTS QUERIES REVISION DATE      prints the section
    per_query_report.py --into DOC.md SECTION.md          puts it into the doc

COUNTS holds one line per server and number in flight: the label, the number in
flight, the instructions and the system calls counted over QUERIES queries.
"""
import sys
from pathlib import Path

HEADING = "## Instructions and system calls per query"
NEXT_HEADING = "## Soak"  # the section stands just before tools/soak's
NAMES = {"wrenfold": "Wrenfold", "wrenfold-logfile": "Wrenfold --logfile --noresolv", "responder": "epoll responder"}
# (server, what is compared, bound, as a ratio to the responder or per query)
GOALS = [
    ("wrenfold", "instructions", 1.5, "ratio"),
    ("wrenfold-logfile", "instructions", 2.5, "ratio"),
    ("wrenfold", "system calls", 1.0, "ratio"),
    ("wrenfold-logfile", "system calls", 10.0, "per query"),
]


def read_counts(path, queries):
    counts = {}
    for line in Path(path).read_text().split("\n"):
        if line.strip():
            server, flight, instructions, calls = line.split()
            counts[server, int(flight)] = {"instructions": int(instructions) / queries,
                                           "system calls": int(calls) / queries}
    return counts


def section(counts, queries, revision, date):
    flights = sorted({flight for _, flight in counts})
    out = [HEADING, "",
           f"Written by `bench/per-query-cost --write-doc` at revision {revision} on {date}. These figures are",
           "counted, not timed, so they are deterministic: the same from run to run (within about 1 %),",
           "however busy the machine. User-space instructions come from callgrind, system calls from",
           "`strace -c -f`; both are counted from the moment the server listens, over",
           f"{queries} queries at each number in flight (each on its own connection, as `bench/ident_load`",
           "asks them) and divided by the number of queries. Each server runs alone on port 113 of a",
           "private network namespace, with no session bus: Wrenfold shows no tray icon.",
           "",
           "| server | in flight | instructions | × responder | system calls | × responder |",
           "| --- | ---: | ---: | ---: | ---: | ---: |"]
    for server in NAMES:
        for flight in flights:
            mine, base = counts[server, flight], counts["responder", flight]
            out.append(f"| {NAMES[server]} | {flight} | {mine['instructions']:,.0f} | "
                       f"{mine['instructions'] / base['instructions']:.2f} | {mine['system calls']:.2f} | "
                       f"{mine['system calls'] / base['system calls']:.2f} |")
    out += ["", "| goal | figure | met |", "| --- | --- | --- |"]
    for server, what, bound, kind in GOALS:
        for flight in flights:
            value = counts[server, flight][what]
            if kind == "ratio":
                value /= counts["responder", flight][what]
                goal = f"{NAMES[server]}: {what} at {flight} in flight ≤ {bound:g}× the responder's"
                figure = f"{value:.2f}×"
            else:
                goal = f"{NAMES[server]}: {what} at {flight} in flight ≤ {bound:g} a query"
                figure = f"{value:.2f}"
            out.append(f"| {goal} | {figure} | {'met' if value <= bound else '**not met**'} |")
    return "\n".join(out) + "\n"


def put_into(doc_path, section_path):
    doc = Path(doc_path)
    text = doc.read_text() if doc.is_file() else ""
    new = Path(section_path).read_text()
    if HEADING in text:
        start = text.index(HEADING)
        end = text.find("\n## ", start + len(HEADING))
        text = text[:start] + new + ("\n" + text[end + 1:] if end >= 0 else "")
    elif NEXT_HEADING in text:
        at = text.index(NEXT_HEADING)
        text = text[:at] + new + "\n" + text[at:]
    else:
        text = text + ("\n" if text else "") + new
    doc.write_text(text)


def main():
    if sys.argv[1] == "--into":
        put_into(sys.argv[2], sys.argv[3])
        return
    counts_path, queries, revision, date = sys.argv[1:5]
    print(section(read_counts(counts_path, int(queries)), int(queries), revision, date), end="")


if __name__ == "__main__":
    main()
