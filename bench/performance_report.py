#!/usr/bin/env python3
"""Turns the results tools/benchmark gathered into docs/performance.md and its plot.

    performance_report.py RESULTS DOC.md PLOT.png     (PLOT "" draws nothing)

Everything in the doc from its "## Instructions and system calls per query" heading
(written by bench/per-query-cost) or its "## Soak" heading (tools/soak) on is kept as
it was.
"""
import sys
from pathlib import Path

SERVERS = ["wrenfold", "wrenfold-logfile", "oidentd", "responder"]
NAMES = {
    "wrenfold": "Wrenfold",
    "wrenfold-logfile": "Wrenfold --logfile",
    "oidentd": "oidentd",
    "responder": "epoll responder",
}
PER_QUERY_HEADING = "## Instructions and system calls per query"
SOAK_HEADING = "## Soak"
IDLE_SWEEP_SECONDS = 5
DIRTY_LIMIT_KB = 512


def fields(words):
    return dict(word.split("=", 1) for word in words if "=" in word)


def read_results(path):
    runs, memory, idle, meta, resolution = [], {}, {}, {}, ""
    for line in Path(path).read_text().splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "resolution":
            resolution = line[len("resolution "):]
        elif words[0] == "meta":
            meta.update(fields(words[1:]))
        elif "memory" in words:
            values = fields(words)
            memory[values["server"]] = values
        elif "idle" in words:
            values = fields(words)
            idle[values["server"]] = values
        else:
            runs.append(fields(words))
    return runs, memory, idle, meta, resolution


def present(runs):
    """The servers measured, in the doc's order (oidentd is left out of runs without root)."""
    measured = {run["server"] for run in runs}
    return [server for server in SERVERS if server in measured]


class level:
    """One server at one concurrency: the median run by queries/s, and totals over all runs."""

    def __init__(self, runs, clock_ticks):
        ordered = sorted(runs, key=lambda run: float(run["qps"]))
        self.median = ordered[(len(ordered) - 1) // 2]
        self.qps = float(self.median["qps"])
        self.qps_low = float(ordered[0]["qps"])
        self.qps_high = float(ordered[-1]["qps"])
        self.p50_ms = int(self.median["p50_us"]) / 1000
        self.p99_ms = int(self.median["p99_us"]) / 1000
        self.max_ms = int(self.median["max_us"]) / 1000
        total = lambda key: sum(int(run[key]) for run in runs)
        self.asked = sum(int(run["ok"]) + int(run["failed"]) + int(run["timed_out"]) + int(run["not_started"]) for run in runs)
        self.failed = total("failed")
        self.timed_out = total("timed_out")
        self.lost = self.failed + self.timed_out + total("not_started")
        ok = total("ok")
        self.cpu_us = total("cpu_ticks") / clock_ticks * 1e6 / ok if ok else float("nan")


def summarise(runs, clock_ticks):
    table = {}
    for server in present(runs):
        levels = sorted({int(run["concurrency"]) for run in runs if run["server"] == server})
        table[server] = {
            c: level([run for run in runs if run["server"] == server and int(run["concurrency"]) == c], clock_ticks)
            for c in levels
        }
    return table


def paired_ratios(runs, server, baseline, concurrency, figure):
    """The server's figure over the baseline's, round by round: the two were measured
    seconds apart, so the machine's drift over minutes cancels. Sorted."""
    def by_round(name):
        return {run["run"]: run for run in runs if run["server"] == name and int(run["concurrency"]) == concurrency}
    mine, theirs = by_round(server), by_round(baseline)
    return sorted(figure(mine[n]) / figure(theirs[n]) for n in mine if n in theirs and figure(theirs[n]) > 0)


def qps_of(run):
    return float(run["qps"])


def cpu_per_query(run):
    return int(run["cpu_ticks"]) / max(int(run["ok"]), 1)


def paired(ratios):
    """The median paired ratio and its spread over the rounds, as text."""
    median = ratios[(len(ratios) - 1) // 2]
    return median, f"{median:.2f}× (rounds {ratios[0]:.2f}–{ratios[-1]:.2f})"


def wakeups_per_minute(idle, server):
    values = idle[server]
    return int(values["wakeups"]) * 60 / int(values["idle_seconds"])


def goals(runs, table, memory, idle, meta):
    """(goal, figure, met) rows: a ratio paired round by round, or a plain bound."""
    rows = []
    wf = table["wrenfold"]
    for c in (1, 8, 64):
        ratio, text = paired(paired_ratios(runs, "wrenfold", "responder", c, qps_of))
        rows.append((f"queries/s at {c} in flight ≥ 0.9× the responder's", text, ratio >= 0.9, "throughput"))
    for c in sorted(wf):
        ratio, text = paired(paired_ratios(runs, "wrenfold", "responder", c, cpu_per_query))
        rows.append((f"server CPU per query at {c} in flight ≤ 1.2× the responder's", text, ratio <= 1.2, "cpu"))
    if 256 in wf:
        responder = table["responder"]
        rows.append(("queries lost at 256 in flight ≤ the responder's", f"{wf[256].lost} vs {responder[256].lost} of {wf[256].asked}", wf[256].lost <= responder[256].lost, "lost"))
    for c in (1, 8, 64):
        ratio, text = paired(paired_ratios(runs, "wrenfold-logfile", "wrenfold", c, qps_of))
        rows.append((f"with --logfile at {c} in flight ≥ 0.7× without a log", text, ratio >= 0.7, "logfile"))
    dirty = int(memory["wrenfold"]["private_dirty_kb"])
    rows.append((f"private dirty memory ≤ {DIRTY_LIMIT_KB} kB", f"{dirty} kB", dirty <= DIRTY_LIMIT_KB, "dirty"))
    seconds = int(meta["idle_seconds"])
    # A window can catch one sweep more than it holds whole.
    allowed = seconds // IDLE_SWEEP_SECONDS + 1
    for server in ("wrenfold", "wrenfold-logfile"):
        woke = int(idle[server]["wakeups"])
        rows.append((f"{NAMES[server]} idle: one wake-up per {IDLE_SWEEP_SECONDS} s (12/min)", f"{woke} in {seconds} s ({wakeups_per_minute(idle, server):.1f}/min)", woke <= allowed, "idle"))
    return rows


# Why a goal can fall short, in terms of the design rather than of one run's figures.
WHY = {
    "throughput": "Every query costs Wrenfold at least two passes of its loop, one that accepts the client "
                  "and one that reads and answers it; each pass builds its poll(2) set of up to 65 "
                  "descriptors afresh and accepts at most one client. The responder takes every pending "
                  "client at once and keeps its epoll set between waits, so with many clients in flight "
                  "Wrenfold makes more passes and more system calls per query. One accept per pass and one "
                  "poll over at most 64 sockets are design facts that stay. On a shared machine the spread "
                  "between runs (the range column below) can be wider than the gap itself.",
    "cpu": "The same passes cost processor time: each builds and scans the poll set again, and a pass that "
           "accepts a client answers nobody; the responder pays one epoll_wait for many events.",
    "lost": "Wrenfold and the responder both listen with a backlog of 20 (oidentd asks for 4096). At 256 in "
            "flight the queue overflows, the kernel drops the SYNs it has no room for, and those clients "
            "retry after 1 s, 3 s and 7 s; one whose retries pass the 5 s limit per query counts as lost, "
            "and how many that is changes a good deal from run to run. Wrenfold also leaves its listening "
            "socket out of the wait while 64 clients are open and takes one client per pass, so its queue "
            "stays full longer than the responder's. The backlog of 20 is a design fact that stays.",
    "logfile": "With --logfile every answer also opens the log file, appends its entry and closes it "
               "again (by design, so the file may be moved or removed at any time), with the time "
               "converted to local time for the stamp; each new client address is also looked up, "
               "then remembered for a minute.",
    "dirty": "Most of it is not Wrenfold's own: the writable data of the shared libraries it loads "
             "(libstdc++, libsystemd and the compression and crypto libraries libsystemd pulls in, c-ares, "
             "libc), then the heap's first pages and the stack.",
    "idle": "Beyond the 5-second sweep, an idle process wakes only for what it is sent; a count above the "
            "sweep's comes from signals, the session bus, or a busy machine preempting the process.",
}


def fmt(value, digits=1):
    return f"{value:,.{digits}f}"


def server_table(name, levels):
    lines = [f"### {NAMES[name]}", "",
             "| in flight | queries/s | runs' range | p50 ms | p99 ms | max ms | failed | timed out | CPU µs/query |",
             "| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for c, figures in levels.items():
        spread = f"{fmt(figures.qps_low, 0)}–{fmt(figures.qps_high, 0)}"
        lines.append(f"| {c} | {fmt(figures.qps, 0)} | {spread} | {figures.p50_ms:.3f} | {figures.p99_ms:.3f} | "
                     f"{figures.max_ms:.1f} | {figures.failed} | {figures.timed_out} | {fmt(figures.cpu_us)} |")
    return lines + [""]


def render(runs, table, memory, idle, meta, resolution, kept_sections):
    rows = goals(runs, table, memory, idle, meta)
    out = [
        "# Performance",
        "",
        "Written by `tools/benchmark`, which rebuilds the servers, measures them and rewrites this page",
        "and [performance.png](performance.png); run it again to refresh both. The figures come from one",
        f"run of the script on {meta['date']}. They are provisional: the machine below is shared, and its",
        f"load average was {meta['load_before'].replace('/', ' ')} before the run and "
        f"{meta['load_after'].replace('/', ' ')} after it.",
        "",
        f"Machine: {meta['cpu'].replace('_', ' ')}, {meta['cores']} cores, Linux {meta['kernel']}, "
        f"Debian {meta['debian']}. Wrenfold built as {meta['build_type']}.",
        "",
        "Timings here are noisy: on a shared machine they drift by up to 4× within minutes. The",
        "deterministic figures, user-space instructions and system calls per query, are in",
        "[Instructions and system calls per query](#instructions-and-system-calls-per-query) below.",
        "",
        "Each server runs alone on port 113 of a private network namespace and is asked by",
        "`build/bench/ident_load` over loopback: each query on its own connection (connect, send",
        "`<a>, <b>\\r\\n` with changing valid ports, read until the server closes), every reply checked",
        f"byte for byte, a 5 s limit per query. {meta['queries']} queries per run, {meta['runs']} rounds per",
        "concurrency; the servers run side by side and take turns, every server once per round, so",
        "the runs compared are seconds apart. Queries/s is the median run's, latencies (connect start to",
        "close, answered queries only) are that run's, failed and timed-out queries and CPU per query are",
        "over all runs. The",
        "generator starts with 16 connections and adds one for each query that ends, up to the number in",
        "flight, so that its own first burst does not overflow a listen queue of 20.",
        "",
        "![queries/s and p99 latency against queries in flight](performance.png)",
        "",
        "## Goals",
        "",
        "Each ratio pairs two servers' runs of the same round and is the median over the rounds; the",
        "rounds' lowest and highest ratio show the spread.",
        "",
        "| goal | figure | met |",
        "| --- | --- | --- |",
    ]
    out += [f"| {goal} | {figure} | {'met' if met else '**not met**'} |" for goal, figure, met, _ in rows]
    missed = []
    for _, _, met, reason in rows:
        if not met and reason not in missed:
            missed.append(reason)
    if missed:
        out += ["", "Where a goal is not met:", ""]
        out += [f"- {WHY[reason]}" for reason in missed]
    out += ["", "## Queries/s and latency", ""]
    for name in table:
        out += server_table(name, table[name])
    out += ["## Memory and idle wake-ups", "",
            "Peak resident size (VmHWM) and private dirty memory (smaps_rollup) after all runs; wake-ups are",
            f"voluntary and involuntary context switches over {meta['idle_seconds']} s with no client, scaled to a minute.",
            "",
            "| server | peak RSS kB | private dirty kB | wake-ups/min idle |",
            "| --- | ---: | ---: | ---: |"]
    for name in table:
        out.append(f"| {NAMES[name]} | {memory[name]['vm_hwm_kb']} | {memory[name]['private_dirty_kb']} | "
                   f"{wakeups_per_minute(idle, name):.1f} |")
    out += ["", "## How each server ran", "",
            "- Wrenfold: `build/wrenfold --userid alice --noresolv`, with no session bus, so no tray icon.",
            "- Wrenfold --logfile: `build/wrenfold --userid alice --logfile <scratch file>`, names looked up: "
            f"{resolution}.",
            f"- oidentd {meta['oidentd_version']} from Debian's package, unpacked into a scratch folder: "
            "`oidentd -i -q -R alice` (foreground, quiet, the same reply to every well-formed query, no "
            "connection lookups). It answers in its compact form `<a>,<b>:USERID:UNIX:alice`, which the load "
            "generator is told to expect, and listens with a backlog of 4096. It serves each query in a child "
            "process: its CPU includes the children's, its memory is the parent's alone."
            if "oidentd" in table else
            "- oidentd: left out, since the script ran without root and oidentd cannot start in a user namespace.",
            "- epoll responder: `build/bench/epoll_responder`, the least an ident server can do: epoll, every "
            "pending client accepted at once, the same backlog of 20 and Wrenfold's reply format.",
            "",
            "The namespace's ephemeral port range is widened to 1024–65535; everything else is the kernel's",
            "default, SYN cookies included.",
            ""]
    if PER_QUERY_HEADING not in kept_sections:
        out.append(f"{PER_QUERY_HEADING}\n\nNot counted yet: `bench/per-query-cost --write-doc` writes this section.\n")
    if SOAK_HEADING not in kept_sections:
        kept_sections += f"{SOAK_HEADING}\n\nNot run yet: `tools/soak --write-doc` writes this section.\n"
    out.append(kept_sections)
    return "\n".join(out)


def draw(table, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (rate, tail) = plt.subplots(1, 2, figsize=(11, 4.2))
    for name in table:
        levels = sorted(table[name])
        rate.plot(levels, [table[name][c].qps for c in levels], marker="o", label=NAMES[name])
        tail.plot(levels, [table[name][c].p99_ms for c in levels], marker="o", label=NAMES[name])
    for axes, title in ((rate, "queries/s (median run)"), (tail, "p99 latency, ms")):
        axes.set_xscale("log", base=2)
        axes.set_xticks(sorted(table["wrenfold"]))
        axes.get_xaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
        axes.set_xlabel("queries in flight")
        axes.set_title(title)
        axes.grid(True, alpha=0.3)
    tail.set_yscale("log")
    rate.set_ylim(bottom=0)
    rate.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    results, doc_path, plot_path = sys.argv[1:4]
    runs, memory, idle, meta, resolution = read_results(results)
    table = summarise(runs, int(meta["clock_ticks"]))
    kept_sections = ""
    doc = Path(doc_path)
    if doc.is_file():
        text = doc.read_text()
        starts = [text.index(heading) for heading in (PER_QUERY_HEADING, SOAK_HEADING) if heading in text]
        if starts:
            kept_sections = text[min(starts):]
    content = render(runs, table, memory, idle, meta, resolution, kept_sections)
    if doc_path == "/dev/stdout":
        print(content)
    else:
        doc.write_text(content)
    if plot_path:
        draw(table, plot_path)


if __name__ == "__main__":
    main()
