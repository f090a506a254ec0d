#!/usr/bin/env python3
"""Usage: check_exported_text.py FILE SYMBOL TEXT

Fails unless the shared object FILE exports SYMBOL as a NUL-terminated character array holding
exactly TEXT (the value the host reads, e.g. a plug-in's API version).
"""
import re
import subprocess
import sys


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, symbol, text = argv[1:]
    nm = subprocess.run(["nm", "-D", "-S", "--defined-only", path], capture_output=True, text=True)
    if nm.returncode != 0:
        print(f"{path}: nm failed: {nm.stderr.strip()}")
        return 1
    found = [line.split() for line in nm.stdout.splitlines() if line.split()[-1:] == [symbol]]
    if len(found) != 1 or len(found[0]) != 4:
        print(f"{path} does not export {symbol} as data with a size")
        return 1
    start, size = int(found[0][0], 16), int(found[0][1], 16)
    dump = subprocess.run(["objdump", "-s", f"--start-address={start:#x}", f"--stop-address={start + size:#x}", path],
                          capture_output=True, text=True)
    if dump.returncode != 0:
        print(f"{path}: objdump failed: {dump.stderr.strip()}")
        return 1
    data = bytearray()
    for line in dump.stdout.splitlines():
        match = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?)+)", line)
        if match:
            data += bytes.fromhex("".join(match.group(2).split()[:4]))
    value = bytes(data[:size])
    expected = text.encode() + b"\0"
    if value != expected:
        print(f"{path}: {symbol} holds {value!r}, the build declared {expected!r}")
        return 1
    print(f"{path}: {symbol} = {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
