"""Self-check of the local ActiveMQ, run by `scripts/activemq-sandbox check`.

Without arguments:
1. Logs in with the sandbox credentials, sends "list --version" to the command agent's topic with a
   reply-to and a correlation id, and prints the answer (fails when none comes in time).
2. Logs in with a wrong password and expects the broker's ERROR frame and a closed socket.
With arguments: sends them as one command line and prints the agent's raw answer.
Connection details come from VELQUON_CHECK_* variables set by the sandbox script.
"""

import os
import socket
import sys
import threading
import uuid

import stomp

HOST = os.environ["VELQUON_CHECK_HOST"]
PORT = int(os.environ["VELQUON_CHECK_PORT"])
USER = os.environ["VELQUON_CHECK_USER"]
PASSWORD = os.environ["VELQUON_CHECK_PASSWORD"]
TOPIC = os.environ["VELQUON_CHECK_TOPIC"]
TIMEOUT_S = float(os.environ["VELQUON_CHECK_TIMEOUT"])
VARIANT = os.environ.get("VELQUON_CHECK_VARIANT", "agent")
VERSION_COMMAND = "list --version"


class ReplyListener(stomp.ConnectionListener):
    def __init__(self):
        self.done = threading.Event()
        self.frame = None

    def on_message(self, frame):
        self.frame = frame
        self.done.set()

    def on_error(self, frame):
        print("check: broker error: %s" % frame.headers.get("message", frame.body), file=sys.stderr)


def ask_agent(command):
    """Sends one command line to the agent; returns (reply frame or None, correlation id)."""
    # Version 1.0 like the broker answers; no content-length, or the agent would get a bytes message.
    conn = stomp.Connection10([(HOST, PORT)], auto_content_length=False)
    listener = ReplyListener()
    conn.set_listener("reply", listener)
    conn.connect(USER, PASSWORD, wait=True)
    try:
        reply_to = "/temp-queue/velquon-check-%d" % os.getpid()
        correlation_id = str(uuid.uuid4())
        conn.subscribe(reply_to, ack="auto")
        conn.send("/topic/" + TOPIC, command,
                  headers={"reply-to": reply_to, "correlation-id": correlation_id})
        listener.done.wait(TIMEOUT_S)
        return listener.frame, correlation_id
    finally:
        conn.disconnect()


def check_agent():
    frame, correlation_id = ask_agent(VERSION_COMMAND)
    if frame is None:
        print("check: FAILED, no answer to %r within %g s" % (VERSION_COMMAND, TIMEOUT_S),
              file=sys.stderr)
        return False
    print("check: %r answered (correlation-id %s):" % (VERSION_COMMAND,
                                                       frame.headers.get("correlation-id")))
    print(frame.body.rstrip("\n"))
    ok = True
    if frame.headers.get("correlation-id") != correlation_id:
        print("check: FAILED, the answer does not carry the request's correlation id", file=sys.stderr)
        ok = False
    if "content-length" in frame.headers:
        print("check: FAILED, the answer is not a text message (content-length)", file=sys.stderr)
        ok = False
    if not frame.body.startswith("ActiveMQ 5."):
        print("check: FAILED, the answer does not begin with the version line", file=sys.stderr)
        ok = False
    return ok


def read_frame(sock):
    data = b""
    while b"\0" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def check_stock():
    """A broker without agent: CONNECT names the broker, advisories arrive as JSON."""
    with socket.create_connection((HOST, PORT), timeout=TIMEOUT_S) as sock:
        sock.sendall(("CONNECT\naccept-version:1.0\nlogin:%s\npasscode:%s\n\n\0"
                      % (USER, PASSWORD)).encode("utf-8"))
        frame = read_frame(sock).decode("utf-8", "replace")
        headers = frame.split("\n\n", 1)[0].split("\n")
        server = [h for h in headers if h.startswith("server:")]
        if headers[0].lstrip("\n") != "CONNECTED" or not server:
            print("check: FAILED, CONNECT got %r" % frame, file=sys.stderr)
            return False
        sock.sendall(b"SUBSCRIBE\ndestination:/topic/ActiveMQ.Advisory.Topic\nid:1\n"
                     b"transformation:jms-advisory-json\n\n\0"
                     b"SUBSCRIBE\ndestination:/topic/velquon.check\nid:2\n\n\0")
        advisory = read_frame(sock).decode("utf-8", "replace")
        if "DestinationInfo" not in advisory:
            print("check: FAILED, no JSON advisory: %r" % advisory, file=sys.stderr)
            return False
    print("check: %s answers, advisories arrive as JSON" % server[0][len("server:"):])
    return True


def check_wrong_password():
    expected = "User name [%s] or password is invalid." % USER
    with socket.create_connection((HOST, PORT), timeout=TIMEOUT_S) as sock:
        wrong = PASSWORD + "-wrong"
        sock.sendall(("CONNECT\nlogin:%s\npasscode:%s\n\n\0" % (USER, wrong)).encode("utf-8"))
        frame = read_frame(sock).decode("utf-8", "replace")
        headers = frame.split("\n\n", 1)[0].split("\n")
        if headers[0] != "ERROR" or ("message:" + expected) not in headers[1:]:
            print("check: FAILED, a wrong password got %r" % frame, file=sys.stderr)
            return False
        try:
            while sock.recv(4096):
                pass
        except socket.timeout:
            print("check: FAILED, the socket stays open after a refused login", file=sys.stderr)
            return False
    print("check: a wrong password is refused (%s)" % expected)
    return True


def main():
    try:
        return run(sys.argv[1:])
    except (OSError, stomp.exception.StompException) as e:
        print("check: FAILED, %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1


def run(args):
    if args:
        # One command line given: print the agent's raw answer and nothing else.
        frame, _ = ask_agent(" ".join(args))
        if frame is None:
            print("check: no answer within %g s" % TIMEOUT_S, file=sys.stderr)
            return 1
        sys.stdout.write(frame.body)
        return 0
    ok = check_agent() if VARIANT == "agent" else check_stock()
    ok = check_wrong_password() and ok
    print("check: %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
