"""The broker benchmarks' reference runs with Debian's python3-stomp.

Usage: python_stomp_bench.py HOST PORT USER PASSWORD COUNT SIZE [MODE QUEUE]
MODE both (the default): sends COUNT text messages of SIZE bytes to a new queue (the last with a
    receipt, awaited), then receives them through a subscription. Prints
    send_per_s=<float> receive_per_s=<float>
MODE send: only the sending, to QUEUE. Prints send_per_s=<float>
MODE drain: only the receiving of COUNT messages from QUEUE. Prints receive_per_s=<float>
MODE browse: browses QUEUE over STOMP 1.1 (ActiveMQ's browser:true subscription, ended by the
    broker's browser:end message) and keeps every message, as a tool showing them would. Prints
    browsed=<int> seconds=<float> kept_bytes=<int> (the process's peak memory growth)
The figures are timed from after the login to the last receipt or message.
"""

import resource
import sys
import threading
import time
import uuid

import stomp


class Counter(stomp.ConnectionListener):
    def __init__(self, expected):
        self.expected = expected
        self.count = 0
        self.done = threading.Event()
        self.receipt = threading.Event()

    def on_receipt(self, frame):
        self.receipt.set()

    def on_message(self, frame):
        self.count += 1
        if self.count == self.expected:
            self.done.set()


def send(conn, counter, queue, count, body):
    start = time.monotonic()
    for _ in range(count - 1):
        conn.send(queue, body)
    # The last one asks for a receipt: the figure counts until the broker has taken them all.
    conn.send(queue, body, headers={"receipt": "bench-last"})
    if not counter.receipt.wait(300):
        sys.exit("python_stomp_bench: no receipt for the last message")
    return count / (time.monotonic() - start)


def receive(conn, counter, queue, count):
    start = time.monotonic()
    conn.subscribe(queue, ack="auto")
    if not counter.done.wait(300):
        sys.exit("python_stomp_bench: received %d of %d" % (counter.count, count))
    return count / (time.monotonic() - start)


class Browser(stomp.ConnectionListener):
    def __init__(self):
        self.frames = []
        self.done = threading.Event()

    def on_message(self, frame):
        if frame.headers.get("browser") == "end":
            self.done.set()
        else:
            self.frames.append(frame)


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def browse(host, port, user, password, queue):
    conn = stomp.Connection11([(host, port)])
    browser = Browser()
    conn.set_listener("browser", browser)
    conn.connect(user, password, wait=True)
    try:
        before = peak_bytes()
        start = time.monotonic()
        conn.subscribe(queue, id="browse", ack="auto", headers={"browser": "true"})
        if not browser.done.wait(300):
            sys.exit("python_stomp_bench: the browse did not end")
        seconds = time.monotonic() - start
        print("browsed=%d seconds=%.4f kept_bytes=%d"
              % (len(browser.frames), seconds, peak_bytes() - before))
    finally:
        conn.disconnect()


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    count, size = int(sys.argv[5]), int(sys.argv[6])
    mode = sys.argv[7] if len(sys.argv) > 7 else "both"
    if mode == "both":
        queue = "/queue/velquon.bench.py.%s" % uuid.uuid4()
    else:
        queue = "/queue/" + sys.argv[8]
    if mode == "browse":
        browse(host, port, user, password, queue)
        return
    body = "m" * size
    # STOMP 1.0 without content-length: the same text frames the C++ client sends.
    conn = stomp.Connection10([(host, port)], auto_content_length=False)
    counter = Counter(count)
    conn.set_listener("counter", counter)
    conn.connect(user, password, wait=True)
    try:
        if mode == "send":
            print("send_per_s=%.1f" % send(conn, counter, queue, count, body))
        elif mode == "drain":
            print("receive_per_s=%.1f" % receive(conn, counter, queue, count))
        else:
            sent = send(conn, counter, queue, count, body)
            print("send_per_s=%.1f receive_per_s=%.1f" % (sent, receive(conn, counter, queue, count)))
    finally:
        conn.disconnect()


if __name__ == "__main__":
    main()
