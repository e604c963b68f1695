#!/usr/bin/env python3
"""End-to-end load benchmark: meltrix against a minimal libmosquitto forwarder (ref_forwarder)
on the same load, in turns, in the same run. The fast and paced-200 scenarios take --rounds
turns of each (3 by default) and show the round whose ratio of the scenario's goal measure is
the median (the rate through mosquitto, the CPU otherwise), and every round's ratios: this
machine's noise moves a single run's ratio by 15 to 20 %.

    bench/load/run.py --meltrix build/release/bin/meltrix --tools build/release/bin \\
        [--scenario NAME ...] [--values N] [--duration S] [--machines M] [--rounds N] [--out FILE] [--keep]

Scenarios (all by default):
  fast-broker  one machine sends N values as fast as it can, through mosquitto
  fast-sink    the same, published straight into load_counter acting as the broker
  paced-200    200 machines x 10 lines/s x 10 values, through mosquitto, for --duration
  scale-1000   1,000 machines x 1 line/s x 10 values, the process under test with a soft
               limit of 1024 open files as systemd gives a service
  history      meltrix only: 200 machines x 10 tags, every change history full (1,000
               entries) against none; the memory one history entry costs
  neighbour    paced-200 where 10 machines are of a model whose rule set has a script that never
               ends, run at every line; meltrix also runs the same load without that rule, the
               190 other machines' latency without the runaway neighbours
  runaway-model  paced-200 with every machine of that model

Paced loads stamp every value with the time its line was made (CLOCK_MONOTONIC, one host), and
the counter reports the delivery latency: p50, p99 and max per scenario. The reference has no
rules: in neighbour and runaway-model it is the baseline without runaway scripts.

Every run gets a fresh temporary folder, mosquitto (or sink), counter and SHDR source on free
loopback ports; nothing listens beyond 127.0.0.1. Progress goes to stderr, the Markdown table
to stdout (and to --out). Every process started is stopped on the way out, Ctrl-C included;
the process under test gets SIGTERM and 30 s before SIGKILL."""

import argparse
import base64
import ctypes
import dataclasses
import json
import math
import os
import pwd
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

PAIRS = 10  # tag|value pairs per SHDR line: T0..T9
PREFIX = "SN"
GRACE_S = 2.0  # after a paced load, the time the last lines get to come through
STALL_S = 5.0  # a fast load is over when nothing more arrives for this long
READY_DEADLINE_S = 60.0
STOP_GRACE_S = 30.0
SAMPLE_EVERY_S = 0.5
HISTORY_ENTRIES = 1000  # a rule's change history is capped at this many entries
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)
SCENARIOS = ["fast-broker", "fast-sink", "paced-200", "scale-1000", "history", "neighbour", "runaway-model"]
DESCRIPTION = "LOADBENCH"  # meltrix's installation on the broker, asked ISLIVE once a second
RUNAWAY_NEIGHBOURS = 10  # machines of the runaway model in neighbour
RUNAWAY_SCRIPT = "while True do ;"
SETTLED_S = 5  # the counter's "settled" latencies: of lines made this long after the first


class Interrupted(Exception):
    """SIGTERM to the driver: unwinds like Ctrl-C, so every process gets stopped."""


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def raise_file_limit():
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def read_json(path):
    try:
        with open(path) as status:
            return json.load(status)
    except (OSError, ValueError):
        return None


# ---- what a process costs, from /proc


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def proc_status(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                name, _, rest = line.partition(":")
                if name in ("VmRSS", "VmHWM", "Threads"):
                    values[name] = int(rest.split()[0])
    except OSError:
        pass
    return values


class Probe:
    """Samples memory and threads of the process under test; RSS only inside the measured window."""

    def __init__(self, pid):
        self.pid = pid
        self.rss_kib = []
        self.peak_kib = 0
        self.threads = 0
        self.next_sample = 0.0

    def sample(self, keep_rss, force=False):
        if time.monotonic() < self.next_sample and not force:
            return
        self.next_sample = time.monotonic() + SAMPLE_EVERY_S
        values = proc_status(self.pid)
        if not values:
            return
        self.peak_kib = max(self.peak_kib, values.get("VmHWM", 0))
        self.threads = max(self.threads, values.get("Threads", 0))
        if keep_rss:
            self.rss_kib.append(values.get("VmRSS", 0))


# ---- one run: the load, the broker or sink, the counter and one process under test


@dataclass
class Load:
    machines: int
    lines: int = 0  # fast: lines per machine
    rate: float = 0.0  # paced: lines per second per machine
    duration: float = 0.0
    via_broker: bool = True
    file_limit: int = 0  # soft RLIMIT_NOFILE of the process under test, 0 = the driver's
    history: bool = False
    runaway: int = 0  # the first this many machines are of the model with the runaway script
    marked: int = 0  # the first this many machines' latency is set apart by the counter

    @property
    def paced(self):
        return self.rate > 0


@dataclass
class Result:
    kind: str
    machines: int
    ready_s: float = None
    links: int = 0  # machine connections the source holds
    announced: int = 0  # serials the counter has seen on the broker
    connected: int = 0  # machines with both
    offered: int = 0
    delivered: int = 0
    duplicates: int = 0
    reordered: int = 0
    malformed: int = 0
    rate: float = None
    deliver_s: float = None
    cpu_s: float = None
    cpu_us_per_value: float = None
    cpu_percent: float = None
    backlog: int = None
    rss_median_mib: float = None
    rss_peak_mib: float = None
    threads: int = 0
    stop_s: float = None
    exit_code: int = None
    broker_dropped: int = 0
    alive: str = None  # ISLIVE answered of asked, slowest answer
    latency_ms: dict = field(default_factory=dict)  # "<group>_<p50|p99|max>": ms, group latency/_unmarked/_settled
    notes: list = field(default_factory=list)
    rounds: list = field(default_factory=list)  # every round, when this one was chosen among them


class Bench:
    """Every process of one run; leaving the block stops them all and removes the folder."""

    def __init__(self, args, label):
        self.args = args
        self.label = label
        self.folder = tempfile.mkdtemp(prefix=f"meltrix-load-{label.replace('/', '-')}-")
        self.processes = []
        self.target = None
        self.probe = None
        self.source_process = None
        self.counter_status = os.path.join(self.folder, "counter.json")
        self.source_status = os.path.join(self.folder, "source.json")

    def __enter__(self):
        return self

    def __exit__(self, *error):
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C must not cut the cleanup short
        try:
            self.stop_target()
            self.stop_helpers()
        finally:
            signal.signal(signal.SIGINT, previous)
        if self.args.keep:
            log(f"{self.label}: kept {self.folder}")
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def spawn(self, name, argv, env=None, file_limit=0):
        output = open(os.path.join(self.folder, name + ".log"), "wb")

        def prepare():
            # A session of its own (start_new_session) keeps Ctrl-C for the driver, which then
            # stops everything in order; should the driver die anyway, the kernel sends SIGTERM.
            LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
            if file_limit:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (file_limit, hard))

        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=prepare)
        output.close()
        return process

    def start_helper(self, name, argv):
        process = self.spawn(name, argv)
        self.processes.append((name, process))
        return process

    def ended_helpers(self):
        return [(name, process.returncode) for name, process in self.processes if process.poll() is not None]

    def stop_helpers(self):
        for name, process in reversed(self.processes):
            stop(process, 5.0)

    def start_broker(self):
        port = free_port()
        config = os.path.join(self.folder, "mosquitto.conf")
        with open(config, "w") as text:
            text.write(f"listener {port} 127.0.0.1\n"
                       "allow_anonymous true\n"
                       "persistence false\n"
                       "log_dest stderr\n"
                       # Run as root it would switch to its own account, and that change of user
                       # would cancel the signal the kernel sends it should the driver die.
                       f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                       # The counter asks for the number of dropped messages once a second.
                       "sys_interval 1\n"
                       # Otherwise QoS 0 messages beyond 1000 waiting for a busy subscriber are dropped.
                       "max_queued_messages 0\n")
        process = self.start_helper("mosquitto", ["mosquitto", "-c", config])
        self.wait_for(lambda: accepts(port), 10, "mosquitto to listen", process)
        return port

    def start_counter(self, load, kind):
        tool = os.path.join(self.args.tools, "load_counter")
        marked = ["--marked", str(load.marked)]
        if kind == "meltrix" and load.via_broker and load.paced:
            marked += ["--ask-alive", DESCRIPTION]
        if load.via_broker:
            broker = self.start_broker()
            process = self.start_helper("counter", [tool, "--subscribe", str(broker), "--serial-prefix", PREFIX,
                                                    "--status", self.counter_status] + marked)
            self.wait_for(lambda: (self.counter() or {}).get("subscribed"), 10, "the counter's subscription", process)
            return broker
        port = free_port()
        process = self.start_helper("counter", [tool, "--listen", str(port), "--serial-prefix", PREFIX,
                                                "--status", self.counter_status] + marked)
        self.wait_for(self.counter, 10, "the counter to listen", process)
        return port

    def start_source(self, load):
        port = free_port()
        argv = [os.path.join(self.args.tools, "load_source"), "--port", str(port), "--pairs", str(PAIRS),
                "--status", self.source_status]
        if load.paced:
            argv += ["--rate", str(load.rate), "--duration", str(load.duration), "--stamp"]
        else:
            argv += ["--lines", str(load.lines)]
        process = self.start_helper("source", argv)
        self.wait_for(self.source, 10, "the source to listen", process)
        self.source_process = process
        return port

    def start_target(self, kind, load, publish_port, source_port):
        if kind == "ref":
            argv = [os.path.join(self.args.tools, "ref_forwarder"), str(publish_port), f"127.0.0.1:{source_port}",
                    str(load.machines), PREFIX]
            env = None
        else:
            home = prepare_home(self.folder, title_of(self.args.meltrix), load, publish_port, source_port)
            argv = [self.args.meltrix]
            env = dict(os.environ, MELTRIX_HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        started = time.monotonic()
        self.target = self.spawn(kind, argv, env=env, file_limit=load.file_limit)
        self.probe = Probe(self.target.pid)
        return started

    def stop_target(self):
        """SIGTERM, then SIGKILL after 30 s; returns the seconds it took and the exit code."""
        if self.target is None or self.target.poll() is not None:
            return None, self.target.returncode if self.target else None
        started = time.monotonic()
        stop(self.target, STOP_GRACE_S)
        return time.monotonic() - started, self.target.returncode

    def counter(self):
        return read_json(self.counter_status)

    def source(self):
        return read_json(self.source_status)

    def target_alive(self):
        return self.target is not None and self.target.poll() is None

    def wait_for(self, condition, timeout, what, process=None, keep_rss=False):
        """Polls condition every 0.1 s, sampling the process under test meanwhile."""
        end = time.monotonic() + timeout
        while True:
            if self.probe:
                self.probe.sample(keep_rss)
            if condition():
                return True
            if process is not None and process.poll() is not None:
                raise RuntimeError(f"{self.label}: the process ended (code {process.returncode}) while waiting "
                                   f"for {what}; --keep keeps its log")
            if time.monotonic() >= end:
                if process is not None:
                    raise RuntimeError(f"{self.label}: timed out waiting for {what}")
                return False
            time.sleep(0.1)


def stop(process, grace):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


# ---- meltrix's base folder


def rule(name, script="", triggers=()):
    return {"Nome": name, "EnvioValoresRepetidos": False, "TagEspecial": False, "Ativo": True,
            "IntervaloMinimo": 0, "IntervaloMaximo": 0, "Script": script, "Protocolo": "", "ProtocoloParametro": "",
            "IdTagReferencia": "", "GerarNovoRegistro": False, "Gatilhos": [{"Nome": name} for name in triggers]}


def serials(count):
    return [f"{PREFIX}{n:04d}" for n in range(1, count + 1)]


def title_of(executable):
    """The name meltrix gives its machine list and settings: the executable's file name without
    its last suffix. Files under any other name would leave it on the built-in cloud broker."""
    name = os.path.basename(os.path.realpath(executable))
    stem, dot, _ = name.rpartition(".")
    return stem if dot and stem else name


def prepare_home(folder, title, load, broker_port, source_port):
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, "Regras"))
    # Every tag has a cached rule: an unknown tag would get a 2 s minimum interval. The runaway
    # model's rule set, as the cloud would send it for a model, adds a rule whose script never
    # ends, run whenever T0 changes: at every line.
    tags = [rule(f"T{tag}") for tag in range(PAIRS)]
    rules = json.dumps({"array": tags})
    runaway_rules = json.dumps({"array": tags + [rule("RUNAWAY", RUNAWAY_SCRIPT, ["T0"])]})
    records = []
    for number, serial in enumerate(serials(load.machines), start=1):
        runaway = number <= load.runaway
        records.append(f"{serial}:127.0.0.1:{source_port}:MTConnect:{serial}:F1:L1:{'M2' if runaway else 'M1'}:False|")
        with open(os.path.join(home, "Regras", serial + ".json"), "w") as cache:
            cache.write(runaway_rules if runaway else rules)
    with open(os.path.join(home, title + ".cfg"), "w", newline="") as listing:
        listing.write("".join(records) + "\r\n")
    with open(os.path.join(home, title + ".ini"), "w", newline="") as settings:
        settings.write(f"[MQTT]\r\nPadrao=0\r\nHost=127.0.0.1\r\nPort={broker_port}\r\nUser=\r\nPassword=\r\n"
                       f"UseSsl=0\r\nDescription={DESCRIPTION}\r\n")
    if load.history:
        write_histories(os.path.join(home, "data"), load.machines)
    return home


def base64url(text):
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")


def write_histories(data_home, machines):
    """Every rule's change history at its cap, as meltrix writes it: newest first, CR LF, UTF-8,
    in <XDG_DATA_HOME>/MeltrixHistory/<base64url without padding of "RULE_SERIAL">.txt."""
    folder = os.path.join(data_home, "MeltrixHistory")
    os.makedirs(folder)
    now = time.time()
    lines = []
    for age in range(HISTORY_ENTRIES):
        value = HISTORY_ENTRIES - age
        stamp = time.strftime("%d/%m/%Y %H:%M:%S", time.localtime(now - age))
        lines.append(f"[{stamp}] {value - 1} ({value - 1}) -> {value} ({value})\r\n")
    content = "".join(lines).encode()
    for serial in serials(machines):
        for tag in range(PAIRS):
            with open(os.path.join(folder, base64url(f"T{tag}_{serial}") + ".txt"), "wb") as history:
                history.write(content)


# ---- one measurement


def measure(args, kind, load, scenario):
    label = f"{scenario}/{kind}"
    result = Result(kind=kind, machines=load.machines)
    with Bench(args, label) as bench:
        publish_port = bench.start_counter(load, kind)
        source_port = bench.start_source(load)
        started = bench.start_target(kind, load, publish_port, source_port)
        wait_until_connected(bench, load, started, result)
        # Whatever connected gets the load: a partial start is measured, not skipped.
        if not bench.target_alive():
            result.notes.append(f"{label}: ended by itself before the load (code {bench.target.returncode})")
        elif load.paced:
            run_paced(bench, load, result)
        else:
            run_fast(bench, load, result)
        return finish(bench, result)


def connections(bench):
    """Machine links the source holds and serials the counter has seen announced."""
    source, counter = bench.source() or {}, bench.counter() or {}
    return source.get("open", 0), counter.get("serials_seen", 0)


def connected_machines(bench):
    return min(connections(bench))


def wait_until_connected(bench, load, started, result):
    deadline = READY_DEADLINE_S
    ready = bench.wait_for(lambda: connected_machines(bench) >= load.machines or not bench.target_alive(),
                           deadline, "every machine connected")
    result.links, result.announced = connections(bench)
    result.connected = min(result.links, result.announced)
    if ready and result.connected >= load.machines:
        result.ready_s = time.monotonic() - started
        log(f"{bench.label}: {load.machines} machines connected after {result.ready_s:.1f} s")
    else:
        result.notes.append(f"{bench.label}: after {deadline:.0f} s {result.links:,} machine links and "
                            f"{result.announced:,} broker connections of {load.machines:,}; the load runs anyway")
        log(result.notes[-1])


def go(bench):
    cpu = cpu_seconds(bench.target.pid)
    bench.source_process.send_signal(signal.SIGUSR1)
    return cpu


def run_fast(bench, load, result):
    expected = load.lines * PAIRS * result.links
    cpu_at_go = go(bench)
    went = time.monotonic()
    progress = {"delivered": -1, "at": went, "cpu": cpu_at_go, "logged": went}

    def over():
        delivered = (bench.counter() or {}).get("delivered", 0)
        now = time.monotonic()
        if delivered != progress["delivered"]:
            progress.update(delivered=delivered, at=now, cpu=cpu_seconds(bench.target.pid) or progress["cpu"])
        if now - progress["logged"] >= 5:
            progress["logged"] = now
            log(f"{bench.label}: {delivered:,} of {expected:,} values")
        return delivered >= expected or now - progress["at"] >= STALL_S or not bench.target_alive()

    if not bench.wait_for(over, bench.args.timeout, "the values", keep_rss=True):
        result.notes.append(f"{bench.label}: stopped after {bench.args.timeout:.0f} s (--timeout)")
    collect_counts(bench, result)
    if result.delivered < expected and bench.target_alive():
        result.notes.append(f"{bench.label}: {result.delivered:,} of {expected:,} values, then none for {STALL_S:g} s")
    result.cpu_s = progress["cpu"] - cpu_at_go
    if result.delivered:
        result.cpu_us_per_value = result.cpu_s / result.delivered * 1e6
    log(f"{bench.label}: {result.delivered:,} of {expected:,} values, {fmt_number(result.rate)} values/s")


def run_paced(bench, load, result):
    cpu_at_go = go(bench)
    went = time.monotonic()
    last_log = [went]

    def elapsed():
        now = time.monotonic()
        if now - last_log[0] >= 10:
            last_log[0] = now
            log(f"{bench.label}: {(bench.counter() or {}).get('delivered', 0):,} values so far")
        return now - went >= load.duration or not bench.target_alive()

    bench.wait_for(elapsed, load.duration + 1, "the load", keep_rss=True)
    cpu_at_end = cpu_seconds(bench.target.pid)
    bench.wait_for(lambda: not bench.target_alive(), GRACE_S, "the grace", keep_rss=True)
    collect_counts(bench, result)
    result.backlog = result.offered - result.delivered
    if cpu_at_end is not None and cpu_at_go is not None:
        result.cpu_s = cpu_at_end - cpu_at_go
        result.cpu_percent = result.cpu_s / load.duration * 100
    log(f"{bench.label}: offered {result.offered:,}, delivered {result.delivered:,}, backlog {result.backlog:,}")


def collect_counts(bench, result):
    counter, source = bench.counter() or {}, bench.source() or {}
    result.offered = source.get("lines_written", 0) * PAIRS
    for name in ("delivered", "duplicates", "reordered", "malformed"):
        setattr(result, name, counter.get(name, 0))
    first, last = counter.get("first_ns", 0), counter.get("last_ns", 0)
    if result.delivered > 1 and last > first:
        result.rate = (result.delivered - 1) / ((last - first) / 1e9)
    if last and source.get("go_ns"):
        result.deliver_s = (last - source["go_ns"]) / 1e9
    if not bench.target_alive():
        result.notes.append(f"{bench.label}: ended by itself during the load (code {bench.target.returncode})")


def finish(bench, result):
    probe = bench.probe
    probe.sample(False, force=True)
    if probe.rss_kib:
        result.rss_median_mib = statistics.median(probe.rss_kib) / 1024
    result.rss_peak_mib = probe.peak_kib / 1024 if probe.peak_kib else None
    result.threads = probe.threads
    for name, code in bench.ended_helpers():
        result.notes.append(f"{bench.label}: {name} ended early (code {code}), the counts may be short")
    result.stop_s, result.exit_code = bench.stop_target()
    bench.stop_helpers()
    counter = bench.counter() or {}
    result.broker_dropped = max(counter.get("broker_dropped", 0), 0)
    if counter.get("alive_asked"):
        result.alive = (f"{counter.get('alive_answered', 0):,} of {counter['alive_asked']:,}, slowest "
                        f"{counter.get('alive_slowest_us', 0) / 1000:,.0f} ms")
    for group in ("latency", "latency_unmarked", "latency_settled"):
        for measure in ("p50", "p99", "max"):
            if f"{group}_{measure}_us" in counter:
                result.latency_ms[f"{group}_{measure}"] = counter[f"{group}_{measure}_us"] / 1000
    if result.broker_dropped:
        result.notes.append(f"{bench.label}: mosquitto dropped {result.broker_dropped:,} messages")
    if result.exit_code not in (0, None):
        result.notes.append(f"{bench.label}: exit code {result.exit_code} after SIGTERM")
    return result


# ---- scenarios


@dataclass
class Row:
    measure: str
    ref: object
    meltrix: object
    ratio: bool = True  # meltrix / reference makes sense


@dataclass
class Section:
    name: str
    load: str
    rows: list
    notes: list


# Taken as the worst across rounds; every other figure is the median round's own.
WORST_OF_ROUNDS = ("duplicates", "reordered", "malformed", "backlog", "threads", "broker_dropped", "rss_peak_mib")


def figure(result, name):
    """A measure of a result by name: a field, or a latency such as "latency_unmarked_p99" (ms)."""
    if name.startswith("latency"):
        return result.latency_ms.get(name)
    return getattr(result, name)


def both(args, load, scenario, rounds, key, baseline=None):
    """Reference and meltrix in turns, so that a slower spell of the machine falls on both. The
    table shows the round whose ratio of `key` is the median, figures of one round together.
    With a baseline load, meltrix also runs that load in every round; its result comes third."""
    refs, meltrixes, baselines = [], [], []
    for number in range(1, rounds + 1):
        if rounds > 1:
            log(f"{scenario}: round {number} of {rounds}")
        refs.append(measure(args, "ref", load, scenario))
        meltrixes.append(measure(args, "meltrix", load, scenario))
        if baseline is not None:
            baselines.append(measure(args, "meltrix", baseline, scenario + "-baseline"))
    chosen = median_round(refs, meltrixes, key)
    results = (with_rounds(refs, chosen), with_rounds(meltrixes, chosen))
    return results + (with_rounds(baselines, chosen),) if baseline is not None else results


def median_round(refs, meltrixes, key):
    ratios = sorted((m_value / r_value, index) for index, (r_value, m_value) in
                    enumerate((figure(r, key), figure(m, key)) for r, m in zip(refs, meltrixes))
                    if r_value and m_value)
    return ratios[(len(ratios) - 1) // 2][1] if ratios else 0


def with_rounds(results, chosen):
    result = results[chosen]
    if len(results) == 1:
        return result
    result.rounds = results
    for name in WORST_OF_ROUNDS:
        known = [getattr(other, name) for other in results if getattr(other, name) is not None]
        if known:
            setattr(result, name, max(known))
    failed = [other.exit_code for other in results if other.exit_code not in (None, 0)]
    if failed:
        result.exit_code = failed[0]
    notes = [note for other in results for note in other.notes]
    lost = [f"{other.delivered:,} of {other.offered:,}" for other in results if other.delivered < other.offered]
    if lost:
        notes.append(f"{result.kind}: rounds that delivered less than they offered: {', '.join(lost)}")
    result.notes = list(dict.fromkeys(notes))
    return result


def round_ratios(ref, meltrix, name):
    """Each round's ratio and their median, to show how far the machine's noise moves it."""
    pairs = zip(ref.rounds or [ref], meltrix.rounds or [meltrix])
    ratios = [figure(m, name) / figure(r, name) for r, m in pairs if figure(r, name) and figure(m, name)]
    if not ratios:
        return None
    return " / ".join(f"{ratio:.2f}" for ratio in ratios) + f" (median {statistics.median(ratios):.2f})"


def fast(args, scenario, via_broker):
    lines = max(1, math.ceil(args.values / PAIRS))
    # Through mosquitto the broker bounds the rate, which is that scenario's goal; into the sink
    # the agent's own cost is.
    ref, meltrix = both(args, Load(machines=1, lines=lines, via_broker=via_broker), scenario, args.rounds,
                        key="rate" if via_broker else "cpu_us_per_value")
    path = "mosquitto and a subscriber" if via_broker else "load_counter as the broker"
    rows = common_rows(ref, meltrix) + [
        Row("rate (values/s, first to last delivery)", ref.rate, meltrix.rate),
        Row("go to last delivery (s)", ref.deliver_s, meltrix.deliver_s),
        Row("CPU per value (µs)", ref.cpu_us_per_value, meltrix.cpu_us_per_value),
        Row("CPU per value, ratio of each round", "", round_ratios(ref, meltrix, "cpu_us_per_value"), ratio=False),
        Row("rate, ratio of each round", "", round_ratios(ref, meltrix, "rate"), ratio=False),
    ] + memory_rows(ref, meltrix)
    return Section(scenario, f"1 machine, {lines * PAIRS:,} values as fast as taken, via {path}", rows,
                   ref.notes + meltrix.notes)


def paced(args, scenario, machines, rate, file_limit=0):
    load = Load(machines=machines, rate=rate, duration=args.duration, file_limit=file_limit)
    ref, meltrix = both(args, load, scenario, args.rounds if not file_limit else 1, key="cpu_percent")
    rows = common_rows(ref, meltrix) + [
        Row("backlog after the load + 2 s (values)", ref.backlog, meltrix.backlog),
        Row("real time (backlog ≤ 1 % of offered)", real_time(ref), real_time(meltrix), ratio=False),
        Row("CPU (% of a core)", ref.cpu_percent, meltrix.cpu_percent),
        Row("CPU, ratio of each round", "", round_ratios(ref, meltrix, "cpu_percent"), ratio=False),
    ] + latency_rows(ref, meltrix, "latency", "every value") + memory_rows(ref, meltrix)
    limit = f", soft file limit {file_limit}" if file_limit else ""
    description = (f"{machines:,} machines x {rate:g} line/s x {PAIRS} values for {args.duration:g} s, "
                   f"via mosquitto{limit}")
    return Section(scenario, description, rows, ref.notes + meltrix.notes)


def neighbour(args, scenario):
    """The healthy machines beside a few whose every line runs a script that never ends, against
    the same machines when no rule runs away (meltrix without the runaway rule, same load)."""
    machines = args.machines or 200
    healthy = machines - RUNAWAY_NEIGHBOURS
    load = Load(machines=machines, rate=10, duration=args.duration, runaway=RUNAWAY_NEIGHBOURS,
                marked=RUNAWAY_NEIGHBOURS)
    ref, meltrix, without = both(args, load, scenario, args.rounds, key="latency_unmarked_p99",
                                 baseline=dataclasses.replace(load, runaway=0))
    with_p99, without_p99 = figure(meltrix, "latency_unmarked_p99"), figure(without, "latency_unmarked_p99")
    rows = common_rows(ref, meltrix) + paced_rows(ref, meltrix) + \
        latency_rows(ref, meltrix, "latency", "every value") + \
        latency_rows(ref, meltrix, "latency_unmarked", f"the {healthy} other machines") + [
        Row(f"latency p99, the {healthy} other machines, no runaway rule (ms)", figure(ref, "latency_unmarked_p99"),
            without_p99),
        Row(f"the {healthy} other machines' p99: with / without the runaway rule", "",
            f"{with_p99 / without_p99:.2f}" if with_p99 and without_p99 else None, ratio=False),
        Row("backlog without the runaway rule (values)", "", without.backlog, ratio=False),
        Row(f"latency p99 of the {healthy}, ratio of each round", "",
            round_ratios(ref, meltrix, "latency_unmarked_p99"), ratio=False),
        Row("ISLIVE answered (one a second)", "n/a", meltrix.alive, ratio=False),
    ] + memory_rows(ref, meltrix)
    description = (f"{machines:,} machines x 10 lines/s x {PAIRS} values for {args.duration:g} s, via mosquitto; "
                   f"the first {RUNAWAY_NEIGHBOURS} of a model whose rule set runs \"{RUNAWAY_SCRIPT}\" at every "
                   "line (the reference has no rules)")
    return Section(scenario, description, rows, ref.notes + meltrix.notes + without.notes)


def runaway_model(args, scenario):
    machines = args.machines or 200
    load = Load(machines=machines, rate=10, duration=args.duration, runaway=machines)
    ref, meltrix = both(args, load, scenario, args.rounds, key="latency_settled_p99")
    rows = common_rows(ref, meltrix) + paced_rows(ref, meltrix) + \
        latency_rows(ref, meltrix, "latency", "every value") + \
        latency_rows(ref, meltrix, "latency_settled", f"lines made {SETTLED_S} s after the first on") + [
        Row("latency p99 from the 5th s, ratio of each round", "",
            round_ratios(ref, meltrix, "latency_settled_p99"), ratio=False),
        Row("ISLIVE answered (one a second)", "n/a", meltrix.alive, ratio=False),
    ] + memory_rows(ref, meltrix)
    description = (f"{machines:,} machines x 10 lines/s x {PAIRS} values for {args.duration:g} s, via mosquitto, "
                   f"every machine of the model whose rule set runs \"{RUNAWAY_SCRIPT}\" at every line (the "
                   "reference has no rules: the figures without runaway scripts)")
    return Section(scenario, description, rows, ref.notes + meltrix.notes)


def paced_rows(ref, meltrix):
    return [
        Row("backlog after the load + 2 s (values)", ref.backlog, meltrix.backlog),
        Row("real time (backlog ≤ 1 % of offered)", real_time(ref), real_time(meltrix), ratio=False),
        Row("CPU (% of a core)", ref.cpu_percent, meltrix.cpu_percent),
        Row("CPU, ratio of each round", "", round_ratios(ref, meltrix, "cpu_percent"), ratio=False),
    ]


def latency_rows(ref, meltrix, group, whose):
    return [Row(f"latency {measure} (ms), {whose}", figure(ref, f"{group}_{measure}"),
                figure(meltrix, f"{group}_{measure}")) for measure in ("p50", "p99", "max")]


def history(args, scenario):
    machines = args.machines or 200
    with_load = Load(machines=machines, rate=1, duration=args.duration, history=True)
    full = measure(args, "meltrix", with_load, scenario + "-full")
    empty = measure(args, "meltrix", Load(machines=machines, rate=1, duration=args.duration), scenario + "-empty")
    entries = machines * PAIRS * HISTORY_ENTRIES
    rows = [
        Row("RSS median, full histories (MiB)", "n/a", full.rss_median_mib, ratio=False),
        Row("RSS median, no history files (MiB)", "n/a", empty.rss_median_mib, ratio=False),
        Row("RSS peak, full histories (MiB)", "n/a", full.rss_peak_mib, ratio=False),
        Row("RSS peak, no history files (MiB)", "n/a", empty.rss_peak_mib, ratio=False),
        Row("bytes per history entry (median RSS)", "n/a", per_entry(full.rss_median_mib, empty.rss_median_mib,
                                                                      entries), ratio=False),
        Row("bytes per history entry (peak RSS)", "n/a", per_entry(full.rss_peak_mib, empty.rss_peak_mib, entries),
            ratio=False),
        Row("machines connected after (s), full / none", "n/a",
            f"{fmt_number(full.ready_s)} / {fmt_number(empty.ready_s)}", ratio=False),
        Row("stop after SIGTERM (s), full / none", "n/a", f"{fmt_number(full.stop_s)} / {fmt_number(empty.stop_s)}",
            ratio=False),
        Row("backlog after the load + 2 s, full / none", "n/a",
            f"{fmt_number(full.backlog)} / {fmt_number(empty.backlog)}", ratio=False),
    ]
    description = (f"meltrix only: {machines:,} machines x {PAIRS} tags x 1 line/s for {args.duration:g} s, "
                   f"every history at {HISTORY_ENTRIES:,} entries ({entries:,}) against none")
    return Section(scenario, description, rows, full.notes + empty.notes)


def per_entry(with_mib, without_mib, entries):
    if with_mib is None or without_mib is None:
        return None
    return (with_mib - without_mib) * 1024 * 1024 / entries


def real_time(result):
    if result.backlog is None or not result.offered:
        return None
    return "yes" if result.backlog <= result.offered * 0.01 else "no"


def common_rows(ref, meltrix):
    return [
        Row("machines connected: links / broker (of machines)", connected(ref), connected(meltrix), ratio=False),
        Row("connected after (s, from process start)", ref.ready_s, meltrix.ready_s),
        Row("values offered", ref.offered, meltrix.offered, ratio=False),
        Row("values delivered", ref.delivered, meltrix.delivered),
        Row("duplicates / reordered / malformed", anomalies(ref), anomalies(meltrix), ratio=False),
    ]


def memory_rows(ref, meltrix):
    return [
        Row("RSS median (MiB)", ref.rss_median_mib, meltrix.rss_median_mib),
        Row("RSS peak, VmHWM (MiB)", ref.rss_peak_mib, meltrix.rss_peak_mib),
        Row("threads (max)", ref.threads, meltrix.threads),
        Row("stop after SIGTERM (s)", ref.stop_s, meltrix.stop_s),
    ]


def connected(result):
    return f"{result.links:,} / {result.announced:,} ({result.machines:,})"


def anomalies(result):
    return f"{result.duplicates:,} / {result.reordered:,} / {result.malformed:,}"


def run_scenario(args, name):
    machines = args.machines
    if name == "fast-broker":
        return fast(args, name, via_broker=True)
    if name == "fast-sink":
        return fast(args, name, via_broker=False)
    if name == "paced-200":
        return paced(args, name, machines or 200, rate=10)
    if name == "scale-1000":
        return paced(args, name, machines or 1000, rate=1, file_limit=1024)
    if name == "neighbour":
        return neighbour(args, name)
    if name == "runaway-model":
        return runaway_model(args, name)
    return history(args, name)


# ---- the table


def fmt_number(value):
    if value is None:
        return "–"
    if isinstance(value, str):
        return value
    if isinstance(value, int):
        return f"{value:,}"
    if value == 0:
        return "0"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}" if abs(value) >= 0.1 else f"{value:.3g}"


def fmt_ratio(row):
    if not row.ratio:
        return "n/a"
    if not isinstance(row.ref, (int, float)) or not isinstance(row.meltrix, (int, float)) or not row.ref:
        return "–"
    return f"{row.meltrix / row.ref:.3g}×"


def render(sections, args):
    lines = [
        "# Load benchmark: meltrix against the reference forwarder",
        "",
        f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, meltrix `{args.meltrix}`. "
        "Reference: `ref_forwarder` (libmosquitto, one thread, no rules). Each scenario runs both on the "
        f"same load, in turns ({args.rounds} rounds of fast-broker, fast-sink and paced-200: the round with the "
        "median ratio of rate (fast-broker) or CPU (the others) is shown, with the worst of all rounds for losses, backlog, peak RSS and threads), "
        "with a fresh broker, counter and source. CPU is utime + stime of "
        "the process under test; RSS median is taken during the load.",
        "",
        "| scenario | measure | reference | meltrix | meltrix / reference |",
        "|---|---|---:|---:|---:|",
    ]
    for section in sections:
        for index, row in enumerate(section.rows):
            name = f"**{section.name}**" if index == 0 else ""
            lines.append(f"| {name} | {row.measure} | {fmt_number(row.ref)} | {fmt_number(row.meltrix)} | "
                         f"{fmt_ratio(row)} |")
    lines.append("")
    for section in sections:
        lines.append(f"- **{section.name}**: {section.load}.")
        lines.extend(f"  - {note}" for note in section.notes)
    return "\n".join(lines) + "\n"


# ---- command line


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--meltrix", required=True, help="the meltrix executable under test")
    parser.add_argument("--tools", required=True, help="folder of load_source, load_counter and ref_forwarder")
    parser.add_argument("--scenario", action="append", choices=SCENARIOS,
                        help="run only this scenario (repeatable; default: all)")
    parser.add_argument("--values", type=int, default=1_000_000, help="values of the fast scenarios")
    parser.add_argument("--duration", type=float, default=30.0, help="seconds of load of the paced scenarios")
    parser.add_argument("--machines", type=int, default=0,
                        help="machines of paced-200, scale-1000 and history instead of 200, 1,000 and 200")
    parser.add_argument("--rounds", type=int, default=3,
                        help="turns of reference and meltrix in fast-broker, fast-sink and paced-200; the table "
                             "shows the round with the median ratio of rate (fast-broker) or CPU (the others) "
                             "and every round's ratios")
    parser.add_argument("--timeout", type=float, default=600.0, help="longest a fast scenario may take")
    parser.add_argument("--out", help="also write the table to this file")
    parser.add_argument("--keep", action="store_true", help="keep every run's temporary folder")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be 1 or more")
    args.meltrix = os.path.abspath(args.meltrix)
    args.tools = os.path.abspath(args.tools)
    for program in [args.meltrix] + [os.path.join(args.tools, name)
                                     for name in ("load_source", "load_counter", "ref_forwarder")]:
        if not os.access(program, os.X_OK):
            parser.error(f"not an executable: {program}")
    if shutil.which("mosquitto") is None:
        parser.error("mosquitto is not installed")
    return args


def executable_stamp(path):
    info = os.stat(path)
    return info.st_mtime_ns, info.st_size


def main():
    args = parse_arguments()
    raise_file_limit()  # mosquitto, the source and the counter hold a connection per machine

    def interrupted(number, frame):
        raise Interrupted()

    signal.signal(signal.SIGTERM, interrupted)
    sections = []
    stamp = executable_stamp(args.meltrix)
    try:
        for name in args.scenario or SCENARIOS:
            log(f"== {name}")
            try:
                sections.append(run_scenario(args, name))
            except RuntimeError as error:  # a helper failed: the other scenarios may still run
                log(str(error))
                sections.append(Section(name, "failed", [], [str(error)]))
            if executable_stamp(args.meltrix) != stamp:
                stamp = executable_stamp(args.meltrix)
                sections[-1].notes.append("the meltrix executable was rebuilt during this scenario: its figures "
                                          "may come from two builds")
                log(sections[-1].notes[-1])
    except (KeyboardInterrupt, Interrupted):
        log("interrupted: every process stopped")
        return 130
    table = render(sections, args)
    print(table, end="")
    if args.out:
        with open(args.out, "w") as out:
            out.write(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
