"""The broker benchmark's reference run with Debian's python3-stomp: sends COUNT text messages
of SIZE bytes to a new queue (the last with a receipt, awaited), then receives them through a subscription. Prints one line:
send_per_s=<float> receive_per_s=<float>
Usage: python_stomp_bench.py HOST PORT USER PASSWORD COUNT SIZE
"""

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


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    count, size = int(sys.argv[5]), int(sys.argv[6])
    queue = "/queue/velquon.bench.py.%s" % uuid.uuid4()
    body = "m" * size
    # STOMP 1.0 without content-length: the same text frames the C++ client sends.
    conn = stomp.Connection10([(host, port)], auto_content_length=False)
    counter = Counter(count)
    conn.set_listener("counter", counter)
    conn.connect(user, password, wait=True)
    try:
        start = time.monotonic()
        for _ in range(count - 1):
            conn.send(queue, body)
        # The last one asks for a receipt: the figure counts until the broker has taken them all.
        conn.send(queue, body, headers={"receipt": "bench-last"})
        if not counter.receipt.wait(300):
            sys.exit("python_stomp_bench: no receipt for the last message")
        send_s = time.monotonic() - start

        start = time.monotonic()
        conn.subscribe(queue, ack="auto")
        if not counter.done.wait(300):
            sys.exit("python_stomp_bench: received %d of %d" % (counter.count, count))
        receive_s = time.monotonic() - start
    finally:
        conn.disconnect()
    print("send_per_s=%.1f receive_per_s=%.1f" % (count / send_s, count / receive_s))


if __name__ == "__main__":
    main()
