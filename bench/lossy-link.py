#!/usr/bin/env python3
"""A long, lossy link between two network namespaces, made of two TUN devices and this process.

Every IP packet that one side sends is read from its TUN device, queued behind the packets before it
at the link's rate, held for the one-way delay, dropped at random with the given probability, and
written to the other side's device. Both sides run their own, real TCP over it, so what a protocol
does about round trips and loss is what gets measured.

    lossy-link.py CLIENT_NS CLIENT_TUN SERVER_NS SERVER_TUN --delay-ms 75 --loss 0.005 --rate 20e6
"""
import argparse
import ctypes
import fcntl
import heapq
import os
import random
import selectors
import struct
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)


def open_tun(namespace, name):
    """Attaches to the persistent TUN device `name` that lives in `namespace`."""
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns {namespace}")
        fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
        fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
        return fd
    finally:
        libc.setns(own, CLONE_NEWNET)
        os.close(own)
        os.close(target)


class Direction:
    def __init__(self, source, sink, args):
        self.source, self.sink = source, sink
        self.delay = args.delay_ms / 1000
        self.loss = args.loss
        self.rate = args.rate
        self.queue_limit = args.queue_ms / 1000
        self.free_at = 0.0  # when the link has sent every packet queued so far

    def receive(self, now, pending, sequence):
        while True:
            try:
                packet = os.read(self.source, 65536)
            except BlockingIOError:
                return sequence
            start = max(now, self.free_at)
            if start - now > self.queue_limit:  # a full router queue drops what arrives
                continue
            self.free_at = start + len(packet) / self.rate
            if random.random() < self.loss:
                continue
            heapq.heappush(pending, (self.free_at + self.delay, sequence, self.sink, packet))
            sequence += 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("client_ns")
    parser.add_argument("client_tun")
    parser.add_argument("server_ns")
    parser.add_argument("server_tun")
    parser.add_argument("--delay-ms", type=float, default=75)
    parser.add_argument("--loss", type=float, default=0)
    parser.add_argument("--rate", type=float, default=20e6, help="bytes per second, each way")
    parser.add_argument("--queue-ms", type=float, default=100)
    args = parser.parse_args()

    client = open_tun(args.client_ns, args.client_tun)
    server = open_tun(args.server_ns, args.server_tun)
    directions = {client: Direction(client, server, args), server: Direction(server, client, args)}
    selector = selectors.DefaultSelector()
    for fd in directions:
        selector.register(fd, selectors.EVENT_READ)
    pending = []
    sequence = 0
    while True:
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, sink, packet = heapq.heappop(pending)
            try:
                os.write(sink, packet)
            except BlockingIOError:
                pass  # the device's own queue is full: the packet is lost like any other
        timeout = max(0.0, pending[0][0] - now) if pending else 1.0
        for key, _ in selector.select(timeout):
            sequence = directions[key.fd].receive(time.monotonic(), pending, sequence)


if __name__ == "__main__":
    main()
