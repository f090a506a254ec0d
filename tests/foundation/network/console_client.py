#!/usr/bin/python3
"""A console client for tests and demos, on python3-websockets (an RFC 6455-strict peer).

    console_client.py URL [--timeout S] STEP...

Connects to URL, prints "open", then runs the steps in order and prints what it receives, one line
per message, flushed at once:
    text <compact JSON>                  a text frame (the server's JSON, re-encoded compactly)
    binary <compact JSON> <hex of data>  a binary frame "json\\0data"
Steps:
    send-text TEXT              sends TEXT as a text frame (SJSON for the console)
    send-binary TEXT HEX        sends TEXT, a zero byte and the bytes of HEX as a binary frame
    send-raw-binary HEX         sends the bytes of HEX as a binary frame
    recv N                      prints the next N messages
    until KEY VALUE             prints messages until one whose KEY member is the text VALUE
    sleep S                     waits S seconds
    close                       closes the connection (the close handshake)
Ends with "done" (exit 0); a time-out or a lost connection prints "error <reason>" (exit 1).
"""

import asyncio
import json
import sys

import websockets


def compact(message):
    return json.dumps(message, separators=(",", ":"), sort_keys=True)


def describe(frame):
    """The printed line and the message object of a received frame."""
    if isinstance(frame, str):
        message = json.loads(frame)
        return "text " + compact(message), message
    head, _, data = frame.partition(b"\0")
    message = json.loads(head.decode("utf-8"))
    return "binary %s %s" % (compact(message), data.hex()), message


def say(line):
    print(line, flush=True)


async def receive(ws):
    line, message = describe(await ws.recv())
    say(line)
    return message


async def run(url, steps):
    async with websockets.connect(url, max_size=None, compression=None, ping_interval=None, close_timeout=1) as ws:
        say("open")
        i = 0
        while i < len(steps):
            step = steps[i]
            if step == "send-text":
                await ws.send(steps[i + 1])
                i += 2
            elif step == "send-binary":
                await ws.send(steps[i + 1].encode("utf-8") + b"\0" + bytes.fromhex(steps[i + 2]))
                i += 3
            elif step == "send-raw-binary":
                await ws.send(bytes.fromhex(steps[i + 1]))
                i += 2
            elif step == "recv":
                for _ in range(int(steps[i + 1])):
                    await receive(ws)
                i += 2
            elif step == "until":
                key, value = steps[i + 1], steps[i + 2]
                while True:
                    message = await receive(ws)
                    if isinstance(message, dict) and message.get(key) == value:
                        break
                i += 3
            elif step == "sleep":
                await asyncio.sleep(float(steps[i + 1]))
                i += 2
            elif step == "close":
                await ws.close()
                i += 1
            else:
                raise ValueError("unknown step " + step)


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(argv) >= 2 else 2
    url = argv[1]
    steps = argv[2:]
    timeout = 30.0
    if steps[:1] == ["--timeout"]:
        timeout = float(steps[1])
        steps = steps[2:]
    try:
        asyncio.run(asyncio.wait_for(run(url, steps), timeout))
    except asyncio.TimeoutError:
        say("error time-out")
        return 1
    except (websockets.exceptions.WebSocketException, OSError) as e:
        say("error %s: %s" % (type(e).__name__, e))
        return 1
    say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
