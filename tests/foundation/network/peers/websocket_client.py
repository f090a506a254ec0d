"""A strict RFC 6455 client (Debian python3-websockets) against the echo server of the test.

usage: websocket_client.py PORT CASE   (run with /usr/bin/python3)
Each case prints what it checked and exits 0 only when every echo came back exactly.
"""
import asyncio
import os
import sys

import websockets

PORT = int(sys.argv[1])
URI = f"ws://127.0.0.1:{PORT}/echo"


def connect():
    return websockets.connect(URI, max_size=None, ping_interval=None, compression=None, open_timeout=20)


async def exchange():
    async with connect() as ws:
        await ws.send("hello, server")
        assert await ws.recv() == "hello, server"
        text = "grüße " * 1000
        await ws.send(text)
        assert await ws.recv() == text
        for size in (1, 125, 126, 127, 65535, 65536, 65537, 1 << 20, 4 << 20):
            data = os.urandom(size)
            await ws.send(data)
            echoed = await ws.recv()
            assert echoed == data, f"binary of {size} bytes differs"
            print(f"binary {size} ok")

        pong = await ws.ping(b"ping payload")
        await asyncio.wait_for(pong, 10)
        print("ping ok")

        async def fragments():
            yield b"first-"
            # A control frame between the fragments of one message.
            waiter = await ws.ping(b"between")
            yield b"second-"
            yield b"third"
            await asyncio.wait_for(waiter, 10)

        await ws.send(fragments())
        assert await ws.recv() == b"first-second-third"

        async def text_fragments():
            for part in ("α", "β", "γ"):
                yield part

        await ws.send(text_fragments())
        assert await ws.recv() == "αβγ"
        print("fragments ok")
        await ws.close()
        assert ws.close_code == 1000, ws.close_code
        print("close ok")


async def many():
    async def one(i):
        async with connect() as ws:
            message = f"client {i}"
            await ws.send(message)
            assert await ws.recv() == message
            data = os.urandom(10000 + i)
            await ws.send(data)
            assert await ws.recv() == data

    await asyncio.gather(*(one(i) for i in range(70)))
    print("70 clients ok")


CASES = {"exchange": exchange, "many": many}

asyncio.run(asyncio.wait_for(CASES[sys.argv[2]](), 120))
print("done")
