#!/usr/bin/env python3
"""Job-queue service and monitor stand-ins for the console program test.

Written from the channel message layouts alone (no code of the system):
a frame is a u16 little-endian length and the message; every message starts
with the 22-byte header (u16 version 1, 12-byte operation identifier, u32
type, u32 reserved).

Usage: app_console_standin.py PROGRAM INSTALLATION ATTENDED_JOB ABORTED_JOB [TRACE]

Starts PROGRAM as the job-queue service would, watches it as a monitor,
runs the attended job (answering its status question), then the second job
(aborting it), stops the program with SIGTERM and checks every exchange.
Exits 0 when all held; prints what failed otherwise.
"""
import os
import queue
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

WAIT = 20.0  # seconds any one step may take
OPID_TEXT = "000042:102495:140508:000"
# number 42; 24 October 1995 14:05:08 in the MS-DOS form; sequence 0
OPID = struct.pack("<IIB3x", 42,
                   (15 << 25) | (10 << 21) | (24 << 16) | (14 << 11) | (5 << 5) | 4, 0)
HOST = os.environ.get("ORV_COMPUTERNAME", "E2EHOST")
AP_15 = 0x17000F

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)
    return condition


def header(msg_type, opid=bytes(12)):
    return struct.pack("<H12sII", 1, opid, msg_type, 0)


def send(sock, message):
    sock.sendall(struct.pack("<H", len(message)) + message)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


class Reader(threading.Thread):
    """Reads frames from a socket into a queue of (type, message)."""

    def __init__(self, sock, name):
        super().__init__(daemon=True)
        self.sock, self.name = sock, name
        self.messages = queue.Queue()
        self.seen = []

    def run(self):
        try:
            while True:
                (length,) = struct.unpack("<H", read_exact(self.sock, 2))
                message = read_exact(self.sock, length)
                check(struct.unpack_from("<H", message, 0)[0] == 1,
                      "%s: version word 1" % self.name)
                msg_type = struct.unpack_from("<I", message, 14)[0]
                self.seen.append(msg_type)
                self.messages.put((msg_type, message))
        except (EOFError, OSError):
            self.messages.put((None, b""))

    def next_of(self, wanted, skip=()):
        """The next message of a wanted type; others must be in `skip`."""
        deadline = time.monotonic() + WAIT
        while True:
            left = deadline - time.monotonic()
            try:
                msg_type, message = self.messages.get(timeout=max(left, 0.01))
            except queue.Empty:
                check(False, "%s: no message of type %s in time" % (self.name, wanted))
                return None, b""
            if msg_type in wanted or msg_type is None:
                return msg_type, message
            check(msg_type in skip, "%s: unexpected type %s" % (self.name, msg_type))


def run_request(path, unattended):
    message = bytearray(1230)
    message[0:22] = header(11)
    encoded = path.encode()
    message[22:22 + len(encoded)] = encoded
    message[1213] = 1 if unattended else 0
    return bytes(message)


def text_at(message, offset, width):
    return message[offset:offset + width].split(b"\0", 1)[0].decode()


def main():
    program, installation, attended_job, aborted_job = sys.argv[1:5]
    extra = sys.argv[5:6]  # the optional trace switch, handed on
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(WAIT)
    port = listener.getsockname()[1]
    # A text address list: "TCP:" and the 18 address bytes in hexadecimal:
    # the computer name in 16 bytes and the port in network order.
    address = HOST.encode().ljust(16, b"\0") + struct.pack(">H", port)
    address_list = "TCP:" + address.hex()

    out = open(os.path.join(installation, "program.out"), "w")
    child = subprocess.Popen([program, address_list, OPID_TEXT, installation] + extra,
                             stdout=out, stderr=subprocess.STDOUT)
    try:
        parent, _ = listener.accept()
        parent_reader = Reader(parent, "parent")
        parent_reader.start()

        # Register (1), then where its monitors connect (13).
        msg_type, message = parent_reader.next_of({1})
        check(msg_type == 1 and len(message) == 22, "register message of 22 bytes")
        check(message[2:14] == OPID, "register carries the operation identifier")
        msg_type, message = parent_reader.next_of({13})
        check(msg_type == 13 and len(message) == 72, "monitor address message of 72 bytes")
        check(message[2:14] == OPID, "13 carries the operation identifier")
        (list_length,) = struct.unpack_from("<H", message, 22)
        check(list_length == 22, "one binary address list entry")
        entry = message[24:24 + list_length]
        check(entry[0:4] == b"TCP:", "the entry is a TCP address")
        (monitor_port,) = struct.unpack(">H", entry[20:22])

        monitor = socket.create_connection(("127.0.0.1", monitor_port), timeout=WAIT)
        monitor.settimeout(None)
        monitor_reader = Reader(monitor, "monitor")
        monitor_reader.start()
        msg_type, message = monitor_reader.next_of({212})
        check(msg_type == 212 and len(message) == 26, "greeting with the uptime (212)")
        status_types = {206, 207, 208, 209, 210}

        # Job 1, attended: a status question comes and is answered.
        send(parent, run_request(attended_job, False))
        msg_type, message = monitor_reader.next_of({215}, skip=status_types)
        check(msg_type == 215 and len(message) == 32, "status question header (215)")
        (prompt_id,) = struct.unpack_from("<I", message, 22)
        items = 0
        while True:
            msg_type, message = monitor_reader.next_of({216, 217}, skip=status_types)
            if msg_type != 216:
                break
            items += 1
        check(msg_type == 217 and len(message) == 26, "status question end (217)")
        check(struct.unpack_from("<I", message, 22)[0] == prompt_id, "217 names the prompt")
        check(items >= 1, "at least one status of the question (216)")
        msg_type, message = parent_reader.next_of({16})
        check(msg_type == 16 and len(message) == 23 and message[22] == 1,
              "the parent is told a prompt is pending")
        answer = header(200) + struct.pack("<HBHBH", prompt_id & 0xFFFF, 1, 0, 0, 0)
        send(monitor, answer)
        msg_type, message = parent_reader.next_of({16})
        check(msg_type == 16 and message[22] == 0, "the parent is told the prompt ended")
        msg_type, message = monitor_reader.next_of({201}, skip=status_types)
        check(msg_type == 201 and struct.unpack_from("<I", message, 22)[0] == prompt_id,
              "the monitors are told the prompt ended (201)")
        for reader, who in ((parent_reader, "parent"), (monitor_reader, "monitor")):
            msg_type, message = reader.next_of({12}, skip=status_types)
            check(msg_type == 12 and len(message) == 1051, "%s: job result of 1051 bytes" % who)
            check(struct.unpack_from("<I", message, 22)[0] == 0, "%s: job 1 succeeded" % who)
            check(text_at(message, 26, 1024) == attended_job, "%s: result names job 1" % who)
            check(message[1050] & 1 == 1, "%s: result flag bit 0" % who)
        for wanted in (206, 207, 208):
            check(wanted in monitor_reader.seen, "the monitor saw type %d" % wanted)

        # Job 2, unattended: the monitor aborts it at its first file.
        send(parent, run_request(aborted_job, True))
        msg_type, _ = monitor_reader.next_of({207}, skip=status_types | {12})
        send(monitor, header(211))
        for reader, who in ((parent_reader, "parent"), (monitor_reader, "monitor")):
            msg_type, message = reader.next_of({12}, skip=status_types)
            check(msg_type == 12 and struct.unpack_from("<I", message, 22)[0] == AP_15,
                  "%s: job 2 ended with AP-15" % who)
            check(text_at(message, 26, 1024) == aborted_job, "%s: result names job 2" % who)

        # A stop signal while the program waits for the next request.
        child.send_signal(signal.SIGTERM)
        code = child.wait(timeout=WAIT)
        check(code == 15, "exit code of the reporter (15), got %s" % code)
        # The exit handlers closed the monitor's connection.
        msg_type, _ = monitor_reader.next_of({None}, skip=status_types | {12})
        check(msg_type is None, "the monitor's connection ended")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        out.close()
    with open(os.path.join(installation, "program.out")) as printed:
        check("exit handlers ran" in printed.read(), "the exit handlers ran")
    if failures:
        print("%d passed, %d failed" % (0, len(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
