#!/usr/bin/env python3
"""Stand-in file server: serves a folder to the file-server client over a WebSocket.

The real file server runs on a development machine, outside this system. This one speaks the
client's protocol over loopback so that the client can be run and tested here:

  - the upgrade "GET /fileserver" is answered "HTTP/1.1 101 Switching Protocols";
  - every request is one binary message: u32 type, u32 id, payload (little-endian). The client
    sends its frames unmasked, which a strict RFC 6455 server refuses; masked frames are taken too;
  - every reply is one unmasked binary message with the id of its request, in request order.

Requests and replies (reply types: hello accepted 0x100, hello refused 0x101, exists 0x102,
every other reply 0x200 | request type):
  0 hello        texts                 -> a text
  1 install list                       -> u32 count, count zero-terminated paths (every file, sorted)
  2 exists       path                  -> u32 flag
  3 hash         path                  -> u64 MurmurHash64A (seed 0) of the contents, all ones if missing
  4 size         path                  -> u32 size (0 if missing)
  5 open         path                  -> u32 handle, i32 size (-1 if missing)
  6 close        u32 handle            -> nothing
  7 read         u32 handle, offset, n -> the bytes

Faults, for tests of the client (--fault, repeatable):
  refuse-hello     the hello is refused (0x101) with --refusal-text
  wrong-id         the first reply after the hello carries the next id
  short=TYPE       replies to requests of TYPE lose their last byte
  dribble          everything is sent one byte per send, with pauses
  drop=TYPE        a request of TYPE closes the connection without a close frame
  traversal        the install list starts with paths that leave the install folder
  noise            a text frame, a ping and a pong go before every reply
  exists-type      exists replies come as type 0x202 with the flag set
  silent-upgrade   the upgrade request is never answered; the connection stays open
  blank-upgrade    the upgrade is answered with a bare blank line ("\r\n\r\n")
  stall=TYPE       a request of TYPE is never answered; the connection stays open
  fragment-flood   the hello's reply is an endless run of non-final fragments
  huge-frame       the hello's reply announces a frame of 2^63 bytes
  nested-message   the hello's reply starts a fragmented message and then another one

The first line on stdout is "listening on ADDR:PORT"; with --log every request is appended to the
file as one line: the type, then the texts or numbers of its payload.
"""

import argparse
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HELLO, INSTALL_LIST, EXISTS, HASH, SIZE, OPEN, CLOSE, READ = range(8)
HELLO_ACCEPTED, HELLO_REFUSED, EXISTS_REPLY = 0x100, 0x101, 0x102
# Served under these names when the traversal fault is on; they lie outside any install folder.
TRAVERSAL_PATHS = ["../escaped.txt", "sub\\..\\..\\escaped_back.txt", "/tmp/escaped_absolute.txt"]
TRAVERSAL_BYTES = b"written outside the install folder\n"
MASK64 = (1 << 64) - 1


def murmur_hash_64(data, seed=0):
    m, r = 0xC6A4A7935BD1E995, 47
    h = (seed ^ (len(data) * m)) & MASK64
    whole = len(data) // 8 * 8
    for k, in struct.iter_unpack("<Q", data[:whole]):
        k = (k * m) & MASK64
        k ^= k >> r
        k = (k * m) & MASK64
        h ^= k
        h = (h * m) & MASK64
    tail = data[whole:]
    if tail:
        for i in reversed(range(len(tail))):
            h ^= tail[i] << (8 * i)
        h = (h * m) & MASK64
    h ^= h >> r
    h = (h * m) & MASK64
    h ^= h >> r
    return h


class Faults:
    def __init__(self, specs, refusal_text):
        self.refuse_hello = "refuse-hello" in specs
        self.wrong_id = "wrong-id" in specs
        self.dribble = "dribble" in specs
        self.traversal = "traversal" in specs
        self.noise = "noise" in specs
        self.exists_type = "exists-type" in specs
        self.silent_upgrade = "silent-upgrade" in specs
        self.blank_upgrade = "blank-upgrade" in specs
        self.fragment_flood = "fragment-flood" in specs
        self.huge_frame = "huge-frame" in specs
        self.nested_message = "nested-message" in specs
        self.stall = {int(s[6:]) for s in specs if s.startswith("stall=")}
        self.short = {int(s[6:]) for s in specs if s.startswith("short=")}
        self.drop = {int(s[5:]) for s in specs if s.startswith("drop=")}
        self.refusal_text = refusal_text


class Dropped(Exception):
    pass


def hold_open(sock):
    """Keeps the connection open and silent until the peer goes away."""
    while sock.recv(65536):
        pass
    raise Dropped()


class Connection:
    def __init__(self, sock, root, faults, log):
        self.sock = sock
        self.root = os.path.realpath(root)
        self.faults = faults
        self.log = log
        self.pending = b""
        self.files = {}
        self.next_handle = 1
        self.replies = 0

    # --- bytes on the wire ---------------------------------------------------------------------

    def send(self, data):
        if not self.faults.dribble:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            if i < 64:
                time.sleep(0.001)

    def receive(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Dropped()
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def handshake(self):
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Dropped()
            self.pending += chunk
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        if not lines[0].startswith("GET /fileserver "):
            self.send(b"HTTP/1.1 404 Not Found\r\n\r\n")
            raise Dropped()
        key = b""
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip().encode()
        if self.faults.silent_upgrade:
            hold_open(self.sock)
        if self.faults.blank_upgrade:
            self.send(b"\r\n\r\n")
            hold_open(self.sock)
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        self.send(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")

    def read_frame(self):
        b0, b1 = self.receive(2)
        n = b1 & 0x7F
        if n == 126:
            n, = struct.unpack(">H", self.receive(2))
        elif n == 127:
            n, = struct.unpack(">Q", self.receive(8))
        key = self.receive(4) if b1 & 0x80 else None
        payload = self.receive(n)
        if key:
            payload = bytes(c ^ key[i % 4] for i, c in enumerate(payload))
        return b0 & 0x80 != 0, b0 & 0x0F, payload

    def send_frame(self, opcode, payload):
        n = len(payload)
        if n < 126:
            head = struct.pack(">BB", 0x80 | opcode, n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 126, n)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 127, n)
        self.send(head + payload)

    def messages(self):
        data, opcode = b"", None
        while True:
            fin, op, payload = self.read_frame()
            if op == 8:
                self.send_frame(8, payload[:2])
                return
            if op == 9:
                self.send_frame(10, payload)
                continue
            if op == 10:
                continue
            if op != 0:
                data, opcode = b"", op
            data += payload
            if fin:
                if opcode == 2:
                    yield data
                data, opcode = b"", None

    # --- requests --------------------------------------------------------------------------------

    def local(self, path):
        """The served file for a request path, or None when it is missing or outside the root."""
        try:
            full = os.path.realpath(os.path.join(self.root, path.replace("\\", "/")))
            if os.path.commonpath([full, self.root]) != self.root or not os.path.isfile(full):
                return None
        except (OSError, ValueError):
            return None
        return full

    def contents(self, path):
        if self.faults.traversal and path in TRAVERSAL_PATHS:
            return TRAVERSAL_BYTES
        full = self.local(path)
        if full is None:
            return None
        with open(full, "rb") as f:
            return f.read()

    def install_list(self):
        paths = []
        for folder, dirs, names in os.walk(self.root):
            dirs.sort()
            for name in names:
                paths.append(os.path.relpath(os.path.join(folder, name), self.root).replace(os.sep, "/"))
        paths.sort()
        if self.faults.traversal:
            paths = TRAVERSAL_PATHS + paths
        return struct.pack("<I", len(paths)) + b"".join(p.encode() + b"\0" for p in paths)

    def answer(self, kind, payload):
        texts = [t.decode("utf-8", "replace") for t in payload.split(b"\0")[:-1]]
        if kind == HELLO:
            self.note(kind, texts)
            if self.faults.refuse_hello:
                return HELLO_REFUSED, self.faults.refusal_text.encode() + b"\0"
            return HELLO_ACCEPTED, b"stand-in file server\0"
        if kind == INSTALL_LIST:
            self.note(kind, [])
            return 0x200 | kind, self.install_list()
        if kind in (EXISTS, HASH, SIZE, OPEN):
            path = texts[0] if texts else ""
            self.note(kind, [path])
            data = self.contents(path)
            if kind == EXISTS:
                if self.faults.exists_type:
                    return 0x200 | kind, struct.pack("<I", 1)
                return EXISTS_REPLY, struct.pack("<I", data is not None)
            if kind == HASH:
                return 0x200 | kind, struct.pack("<Q", MASK64 if data is None else murmur_hash_64(data))
            if kind == SIZE:
                return 0x200 | kind, struct.pack("<I", 0 if data is None else len(data))
            if data is None:
                return 0x200 | kind, struct.pack("<Ii", 0, -1)
            handle = self.next_handle
            self.next_handle += 1
            self.files[handle] = data
            return 0x200 | kind, struct.pack("<Ii", handle, len(data))
        if kind == CLOSE:
            handle, = struct.unpack_from("<I", payload)
            self.note(kind, [str(handle)])
            self.files.pop(handle, None)
            return 0x200 | kind, b""
        if kind == READ:
            handle, offset, n = struct.unpack_from("<III", payload)
            self.note(kind, [str(handle), str(offset), str(n)])
            return 0x200 | kind, self.files.get(handle, b"")[offset:offset + n]
        self.note(kind, [])
        return 0x200 | kind, b""

    def note(self, kind, words):
        if self.log:
            with open(self.log, "a") as f:
                f.write(" ".join([str(kind)] + words) + "\n")

    def serve(self):
        self.handshake()
        for message in self.messages():
            kind, ident = struct.unpack_from("<II", message)
            if kind in self.faults.drop:
                self.note(kind, ["dropped"])
                raise Dropped()
            if kind in self.faults.stall:
                self.note(kind, ["stalled"])
                hold_open(self.sock)
            if kind == HELLO and self.broken_reply(ident):
                hold_open(self.sock)
            reply_type, payload = self.answer(kind, message[8:])
            if kind in self.faults.short:
                payload = payload[:-1]
            self.replies += 1
            if self.faults.wrong_id and self.replies == 2:
                ident += 1
            if self.faults.noise:
                self.send_frame(1, b"noise")
                self.send_frame(9, b"ping")
                self.send_frame(10, b"pong")
            self.send_frame(2, struct.pack("<II", reply_type, ident) + payload)


    def broken_reply(self, ident):
        """Sends the hello's reply in a broken form when a fault asks for one; true when it did."""
        start = struct.pack("<II", HELLO_ACCEPTED, ident)
        if self.faults.huge_frame:
            self.sock.sendall(struct.pack(">BBQ", 0x82, 127, 1 << 63) + start)
        elif self.faults.nested_message:
            self.sock.sendall(struct.pack(">BB", 0x02, len(start)) + start + struct.pack(">BB", 0x82, 1) + b"x")
        elif self.faults.fragment_flood:
            piece = bytes(60000)
            self.sock.sendall(struct.pack(">BB", 0x02, len(start)) + start)
            try:
                while True:
                    self.sock.sendall(struct.pack(">BBH", 0x00, 126, len(piece)) + piece)
            except OSError:
                raise Dropped()
        else:
            return False
        return True


def handle(sock, args, faults):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        Connection(sock, args.root, faults, args.log).serve()
    except (Dropped, ConnectionError):
        pass
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port (default 0: any free port)")
    parser.add_argument("--fault", action="append", default=[], help="a fault to inject (see above)")
    parser.add_argument("--refusal-text", default="access refused", help="text of a refused hello")
    parser.add_argument("--log", help="file to append one line per request to")
    args = parser.parse_args()
    faults = Faults(args.fault, args.refusal_text)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.bind, args.port))
    listener.listen(8)
    address, port = listener.getsockname()
    print("listening on %s:%d" % (address, port), flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handle, args=(sock, args, faults), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
