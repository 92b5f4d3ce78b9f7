#!/usr/bin/env python3
"""The processes that stay up: `kestrel serve` under load and `kestrel watch` over many samples.

    serve_load.py [--figures] [--quick] KESTREL

- requests a second and the 50th and 99th percentile latency of GET /api/v1/sensors and
  GET /api/v1/items, by 1 and by 20 clients on kept-alive connections;
- the server's resident memory after 1,000 and after 20,000 requests (items and sensors in turn);
- the peak resident memory of `kestrel watch --json --interval 0.01` after 100 and 4,000 samples.

The tool is the sanitizer build: its allocator holds freed memory back in a quarantine, which is
kept small here (ASAN_OPTIONS) so that what is measured is what the program keeps. --quick runs a
tenth of everything, to try the program out.
"""
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

FIGURES = "--figures" in sys.argv
QUICK = "--quick" in sys.argv
ARGS = [a for a in sys.argv[1:] if a not in ("--figures", "--quick")]
SCALE = 10 if QUICK else 1
ASAN = "detect_leaks=0:quarantine_size_mb=4:malloc_context_size=4"
REQUESTS_PER_RUN = {1: 300 // SCALE, 20: 1000 // SCALE}
RSS_AFTER = [1000 // SCALE, 20000 // SCALE]
WATCH_SAMPLES = [100 // SCALE, 4000 // SCALE]


def figure(name, value, unit, **tags):
    if FIGURES:
        print(json.dumps(dict({"figure": name, "value": value, "unit": unit}, **tags)))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p / 100))]


class Server:
    def __init__(self, kestrel, work):
        env = dict(os.environ, KESTREL_UPDATE_STATE=work, ASAN_OPTIONS=ASAN)
        self.process = subprocess.Popen([kestrel, "serve", "--port", "0"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        url = self.process.stdout.readline().strip()
        self.port = int(url.split(":")[2].split("/")[0])
        # The request log is read away, or a full pipe would stop the server.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def load(self, paths, requests, clients):
        """REQUESTS spread over CLIENTS, each on one kept-alive connection; the latencies (s) and
        the time taken."""
        latencies, failed = [], []

        def client(count, first):
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
            for i in range(count):
                start = time.perf_counter()
                connection.request("GET", paths[(first + i) % len(paths)])
                answer = connection.getresponse()
                answer.read()
                latencies.append(time.perf_counter() - start)
                if answer.status != 200:
                    failed.append(answer.status)
            connection.close()
        share = [requests // clients + (1 if c < requests % clients else 0) for c in range(clients)]
        threads = [threading.Thread(target=client, args=(share[c], c)) for c in range(clients)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.perf_counter() - start
        if failed:
            raise RuntimeError("%d requests failed: %s" % (len(failed), sorted(set(failed))))
        return sorted(latencies), took

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=120)


def serve(kestrel, work):
    server = Server(kestrel, work)
    try:
        print("kestrel serve, GET requests on kept-alive connections:")
        print("  %-16s %7s %12s %9s %9s" % ("route", "clients", "requests/s", "p50 ms", "p99 ms"))
        for path in ("/api/v1/sensors", "/api/v1/items"):
            server.load([path], 20, 2)  # the first answers of a route, not measured
            for clients in (1, 20):
                latencies, took = server.load([path], REQUESTS_PER_RUN[clients], clients)
                rate = len(latencies) / took
                p50, p99 = percentile(latencies, 50) * 1000, percentile(latencies, 99) * 1000
                print("  %-16s %7d %12.1f %9.1f %9.1f" % (path[7:], clients, rate, p50, p99))
                tags = {"route": path, "clients": str(clients)}
                figure("serve.requests_per_s", round(rate, 1), "requests/s", **tags)
                figure("serve.latency_p50_ms", round(p50, 2), "ms", **tags)
                figure("serve.latency_p99_ms", round(p99, 2), "ms", **tags)
        # Memory over a long run, on a server that has answered nothing else yet.
        server.stop()
        server = Server(kestrel, work)
        done, sizes = 0, {}
        for mark in RSS_AFTER:
            server.load(["/api/v1/items", "/api/v1/sensors"], mark - done, 4)
            done = mark
            sizes[mark] = rss_kb(server.process.pid)
            figure("serve.rss_kb", sizes[mark], "KB", requests=str(mark))
        first, last = sizes[RSS_AFTER[0]], sizes[RSS_AFTER[-1]]
        print("kestrel serve resident memory: %d KB after %d requests, %d KB after %d (%+.1f %%)" %
              (first, RSS_AFTER[0], last, RSS_AFTER[-1], 100.0 * (last - first) / first))
        figure("serve.rss_growth_percent", round(100.0 * (last - first) / first, 2), "%")
    finally:
        server.stop()


def watch(kestrel):
    peaks = {}
    for samples in WATCH_SAMPLES:
        env = dict(os.environ, ASAN_OPTIONS=ASAN)
        process = subprocess.Popen([kestrel, "--json", "watch", "--interval", "0.01", "--count", str(samples)],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = status
        peaks[samples] = usage.ru_maxrss
        figure("watch.peak_rss_kb", usage.ru_maxrss, "KB", samples=str(samples))
    first, last = peaks[WATCH_SAMPLES[0]], peaks[WATCH_SAMPLES[-1]]
    print("kestrel watch peak resident memory: %d KB after %d samples, %d KB after %d (%+.1f %%)" %
          (first, WATCH_SAMPLES[0], last, WATCH_SAMPLES[-1], 100.0 * (last - first) / first))
    figure("watch.rss_growth_percent", round(100.0 * (last - first) / first, 2), "%")


def main():
    if len(ARGS) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kestrel = os.path.abspath(ARGS[0])
    with tempfile.TemporaryDirectory() as work:
        serve(kestrel, work)
    watch(kestrel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
