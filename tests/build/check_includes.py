#!/usr/bin/env python3
"""Usage: check_includes.py BUILD_DIR

Fails when an object of the build included a header of another foundation revision, or when an
object of no revision included a header of one. Reads the compiler's dependency output as Ninja
keeps it (ninja -t deps) against the map the configure step writes (BUILD_DIR/gv_revisions.tsv):
which object folders belong to which revision, and which source folders hold a revision's files.
An include by a relative path, an include folder or a symbolic link all show up the same way here.
"""
import os
import subprocess
import sys


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 2
    build = os.path.realpath(argv[1])
    table = os.path.join(build, "gv_revisions.tsv")
    if not os.path.isfile(table):
        print(f"{table}: missing (configure writes it)")
        return 1
    objects = []  # (object folder prefix, revision)
    sources = []  # (source folder, revision)
    with open(table, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            kind, revision, path = line.rstrip("\n").split("\t")
            if kind == "objects":
                objects.append((path, revision))
            elif kind == "sources":
                sources.append((os.path.realpath(path), revision))
    objects.sort(key=lambda item: -len(item[0]))
    sources.sort(key=lambda item: -len(item[0]))
    clash = {}
    for folder, revision in sources:
        if clash.setdefault(folder, revision) != revision:
            print(f"{folder} holds targets of revisions {clash[folder]} and {revision}")
            return 1

    ninja = os.environ.get("NINJA", "ninja")
    deps = subprocess.run([ninja, "-C", build, "-t", "deps"], capture_output=True, text=True)
    if deps.returncode != 0:
        print(f"ninja -t deps failed: {deps.stderr.strip()}")
        return 1

    folder_of = {}

    def revision_of_header(path):
        if path not in folder_of:
            real = os.path.realpath(os.path.join(build, path))
            folder_of[path] = next(
                ((folder, revision) for folder, revision in sources
                 if real == folder or real.startswith(folder + os.sep)), (None, None))
        return folder_of[path]

    checked = 0
    errors = []
    revision = None
    current = None
    for line in deps.stdout.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            current = line.split(":", 1)[0]
            revision = next((r for prefix, r in objects if current.startswith(prefix)), None)
            if revision is not None:
                checked += 1
            continue
        if revision is None:
            continue
        folder, header_revision = revision_of_header(line.strip())
        if header_revision is not None and header_revision != revision:
            owner = "no revision" if revision == "-" else f"revision {revision}"
            errors.append(f"{current} ({owner}) includes {line.strip()} of revision {header_revision} ({folder})")
    if checked == 0:
        print(f"no object of {build} was found in Ninja's dependency log: nothing checked (build first)")
        return 1
    for error in errors[:40]:
        print(error)
    if errors:
        print(f"{len(errors)} includes cross a revision")
        return 1
    print(f"{checked} objects: no include crosses a revision")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
