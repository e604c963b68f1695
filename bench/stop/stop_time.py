#!/usr/bin/env python3
"""How long the service takes to stop with many machines, and whether every machine's
summaries reached the disk.

    bench/stop/stop_time.py build/release/bin/meltrix [machines]

Starts a private mosquitto on a free loopback port, one adapter on loopback that tells every
connection its machine is running, and meltrix on a temporary base folder whose machines all
have a cached rule set. Once every machine is connected and has had a tick to write its
summary, it sends SIGTERM and prints the time until the process has ended and the number of
batch files it left. KEEP_BASE_FOLDER=1 keeps the base folder for a look."""

import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def serve_adapter(server, connections):
    while True:
        try:
            peer, _ = server.accept()
        except OSError:
            return
        peer.sendall(b"2024-06-24T10:11:12.123Z|H1|1\r\n")
        connections.append(peer)


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))


def main():
    executable = os.path.abspath(sys.argv[1])
    machines = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    raise_file_limit()
    home = tempfile.mkdtemp(prefix="meltrix-stop-")
    broker_port = free_port()
    broker = subprocess.Popen(["mosquitto", "-p", str(broker_port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    adapter = socket.create_server(("127.0.0.1", 0), backlog=machines)
    connections = []
    threading.Thread(target=serve_adapter, args=(adapter, connections), daemon=True).start()
    adapter_port = adapter.getsockname()[1]

    rule = {"Nome": "H1", "EnvioValoresRepetidos": False, "TagEspecial": False, "Ativo": True,
            "IntervaloMinimo": 0, "IntervaloMaximo": 0, "Script": "", "Protocolo": "",
            "ProtocoloParametro": "", "IdTagReferencia": "1", "GerarNovoRegistro": True, "Gatilhos": []}
    os.makedirs(os.path.join(home, "Regras"))
    records = []
    for n in range(1, machines + 1):
        serial = "SN%04d" % n
        records.append(f"{serial}:127.0.0.1:{adapter_port}:MTConnect:{serial}:F1:L1:M1:False|")
        with open(os.path.join(home, "Regras", serial + ".json"), "w") as cache:
            json.dump({"array": [rule]}, cache)
    with open(os.path.join(home, "meltrix.cfg"), "w", newline="") as listing:
        listing.write("".join(records) + "\r\n")
    with open(os.path.join(home, "meltrix.ini"), "w", newline="") as settings:
        settings.write(f"[MQTT]\r\nPadrao=0\r\nHost=127.0.0.1\r\nPort={broker_port}\r\nUser=\r\n"
                       "Password=\r\nUseSsl=0\r\nDescription=STOPBENCH\r\n")

    environment = dict(os.environ, MELTRIX_HOME=home)
    service = subprocess.Popen([executable], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while len(connections) < machines and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(2)  # a tick of every data process writes the running state's summary
    started = time.monotonic()
    service.send_signal(signal.SIGTERM)
    code = service.wait()
    stop_ms = (time.monotonic() - started) * 1000
    batches = [name for name in os.listdir(os.path.join(home, "Resumo")) if name.endswith(".txt")]
    broker.terminate()
    broker.wait()
    print(f"{machines} machines ({len(connections)} connected): stopped in {stop_ms:.0f} ms, "
          f"exit code {code}, {len(batches)} batch files")
    if os.environ.get("KEEP_BASE_FOLDER"):
        print(f"base folder: {home}")
    else:
        shutil.rmtree(home)


if __name__ == "__main__":
    main()
