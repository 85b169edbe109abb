#!/usr/bin/env python3
"""The host's ends of a QEMU guest's unix sockets.

  qemu_link.py relay PTY SOCKET      copy bytes both ways between a pty and a chardev socket,
                                     staying connected until either side ends
  qemu_link.py qmp SOCKET unplug|replug [ID CHARDEV]
                                     take the guest's USB adapter away or give it back; ID and
                                     CHARDEV name another adapter than the first
  qemu_link.py run SOCKET SECONDS COMMAND
                                     run COMMAND in the guest's agent (usb/agent.sh); prints its
                                     output and exits with its status, 124 when no answer came
"""
import json
import os
import select
import socket
import sys
import time
import uuid

ADAPTER = {"driver": "usb-serial", "id": "adapter", "chardev": "dev0", "bus": "xhci.0"}


def connect(path, seconds=10.0):
    deadline = time.monotonic() + seconds
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def relay(pty_path, sock_path):
    # QEMU attaches the adapter only while a client is connected, so this stays for the whole
    # test: unplug and replug go through QMP, not through this socket.
    pty = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
    sock = connect(sock_path)
    while True:
        readable, _, _ = select.select([pty, sock], [], [])
        if pty in readable:
            try:
                data = os.read(pty, 4096)
            except OSError:
                return 0
            if not data:
                return 0
            sock.sendall(data)
        if sock in readable:
            data = sock.recv(4096)
            if not data:
                return 0
            os.write(pty, data)


class Qmp:
    def __init__(self, path):
        self.sock = connect(path)
        self.lines = self.sock.makefile("r")
        self.messages = []
        self.receive()  # the greeting
        self.execute("qmp_capabilities")

    def receive(self):
        line = self.lines.readline()
        if not line:
            raise EOFError("QMP closed")
        message = json.loads(line)
        self.messages.append(message)
        return message

    def execute(self, command, **arguments):
        self.sock.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            message = self.receive()
            if "error" in message:
                raise RuntimeError(f"{command}: {message['error']}")
            if "return" in message:
                return message["return"]

    def await_event(self, name, device):
        # The event may have come while the command's answer was awaited.
        for message in self.messages:
            if message.get("event") == name and message["data"].get("device") == device:
                return
        while True:
            message = self.receive()
            if message.get("event") == name and message["data"].get("device") == device:
                return


def qmp(sock_path, action, adapter=ADAPTER):
    monitor = Qmp(sock_path)
    if action == "unplug":
        monitor.execute("device_del", id=adapter["id"])
        monitor.await_event("DEVICE_DELETED", adapter["id"])
    elif action == "replug":
        monitor.execute("device_add", **adapter)
    else:
        raise SystemExit(f"unknown QMP action {action}")
    return 0


def run(sock_path, seconds, command):
    # Every command carries its own mark, so the answer to one sent before the agent was ready
    # (the line keeps what came in while nobody listened) is never taken for this one's.
    mark = uuid.uuid4().hex
    sock = connect(sock_path)
    sock.sendall(f"{mark}\t{command}\n".encode())
    deadline = time.monotonic() + seconds
    received = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            sys.stdout.write(received.decode(errors="replace"))
            return 124
        data = sock.recv(4096)
        if not data:
            return 124
        received += data
        while b"\x1e" in received:
            before, _, rest = received.partition(b"\x1e")
            if b"\n" not in rest:
                break
            answer, _, after = rest.partition(b"\n")
            answered, _, status = answer.decode().partition(" ")
            if answered == mark:
                sys.stdout.write(before.decode(errors="replace"))
                return int(status)
            received = after  # another command's answer, and its output


def main(argv):
    if len(argv) == 4 and argv[1] == "relay":
        return relay(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "qmp":
        return qmp(argv[2], argv[3])
    if len(argv) == 6 and argv[1] == "qmp":
        return qmp(argv[2], argv[3], dict(ADAPTER, id=argv[4], chardev=argv[5]))
    if len(argv) == 5 and argv[1] == "run":
        return run(argv[2], float(argv[3]), argv[4])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
