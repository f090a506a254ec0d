#!/usr/bin/env python3
"""Usage: check_batch_leaks.py LIST_FILE
Fails when a source file that a library compiles in batches (one path a line in LIST_FILE) leaves
something behind for the files after it in its batch: a diagnostic pragma outside a push and pop,
a macro it defines and does not undefine, a `using namespace` at namespace scope (written at the
start of a line, as the tree's style puts only namespace-scope code)."""
import re
import sys

if len(sys.argv) > 1 and sys.argv[1] == '--help':
    print(__doc__.split('\n')[0])
    sys.exit(0)
if len(sys.argv) != 2:
    print('usage: check_batch_leaks.py LIST_FILE', file=sys.stderr)
    sys.exit(2)

PRAGMA = re.compile(r'^\s*#\s*pragma\s+(?:GCC|clang)\s+diagnostic\s+(\w+)')
DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)')
UNDEF = re.compile(r'^\s*#\s*undef\s+(\w+)')
USING = re.compile(r'^using\s+namespace\b')


def leaks(path):
    found = []
    depth = 0
    defined = {}
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        where = '%s:%d' % (path, number)
        pragma = PRAGMA.match(line)
        if pragma:
            if pragma.group(1) == 'push':
                depth += 1
            elif pragma.group(1) == 'pop':
                depth -= 1
            elif depth <= 0:
                found.append('%s: diagnostic pragma outside a push and pop' % where)
        define = DEFINE.match(line)
        if define:
            defined[define.group(1)] = where
        undef = UNDEF.match(line)
        if undef:
            defined.pop(undef.group(1), None)
        if USING.match(line):
            found.append('%s: using namespace at namespace scope' % where)
    if depth > 0:
        found.append('%s: diagnostic push without its pop' % path)
    found += ['%s: macro %s is not undefined' % (where, name) for name, where in defined.items()]
    return found


try:
    paths = [p for p in open(sys.argv[1]).read().split('\n') if p]
    if not paths:
        print('%s: lists no file' % sys.argv[1])
        sys.exit(1)
    found = [leak for path in paths for leak in leaks(path)]
except OSError as error:
    print('%s: no such file' % error.filename)
    sys.exit(1)
if found:
    print('What a file leaves to the next files of its batch:')
    print('\n'.join(found))
    sys.exit(1)
print('%d batched files leave nothing to the next' % len(paths))
