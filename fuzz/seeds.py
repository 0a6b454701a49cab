#!/usr/bin/env python3
"""Makes the seed corpora in corpus/<target>/ from the tests' own fixtures:
the string literals of the named test files (adjacent literals joined, as
C++ joins them), filtered per target. Run from anywhere; rerunning replaces
nothing that is already there (files are named by their content's hash)."""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SIMPLE = {'n': b'\n', 't': b'\t', 'r': b'\r', '\\': b'\\', '"': b'"', "'": b"'", '0': b'\0', 'a': b'\a',
          'b': b'\b', 'f': b'\f', 'v': b'\v', '?': b'?'}


def literals(src):
    """Yields each run of adjacent string literals in `src`, joined, as bytes."""
    i, n = 0, len(src)
    run, last_end = None, -1
    while i < n:
        c = src[i]
        if src.startswith('//', i):
            i = src.find('\n', i) if src.find('\n', i) >= 0 else n
            continue
        if src.startswith('/*', i):
            i = src.find('*/', i) + 2
            continue
        m = re.match(r'(?:u8)?R"([^(\s]*)\(', src[i:])
        if m and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == '_')):
            end = src.find(')' + m.group(1) + '"', i + m.end())
            body = src[i + m.end():end].encode()
            stop = end + len(m.group(1)) + 2
        elif c == '"' and not (i > 0 and src[i - 1] == "'"):
            j, body = i + 1, bytearray()
            while j < n and src[j] != '"':
                if src[j] == '\\':
                    e = src[j + 1]
                    if e == 'x':
                        k = j + 2
                        while k < n and src[k] in '0123456789abcdefABCDEF':
                            k += 1
                        body.append(int(src[j + 2:k], 16) & 0xff)
                        j = k
                        continue
                    if e in '01234567' and src[j + 2:j + 3].isdigit():
                        body.append(int(src[j + 1:j + 4], 8) & 0xff)
                        j += 4
                        continue
                    if e in 'uU':
                        width = 4 if e == 'u' else 8
                        body += chr(int(src[j + 2:j + 2 + width], 16)).encode()
                        j += 2 + width
                        continue
                    body += SIMPLE.get(e, e.encode())
                    j += 2
                else:
                    body += src[j].encode()
                    j += 1
            body = bytes(body)
            stop = j + 1
        else:
            if not c.isspace() and run is not None:
                yield run
                run = None
            i += 1
            continue
        run = body if run is None else run + body
        i = stop
    if run is not None:
        yield run


def json_like(b):
    b = b.strip()
    return b.startswith(b'{') and b.endswith(b'}')


def lines_of(b):
    return [l for l in b.split(b'\n') if l.strip()]


TARGETS = {
    'json_fuzz': (['sdk/json/json_test.cpp', 'sdk/health/json_form_test.cpp', 'views/views_test.cpp'],
                  lambda b: [b] if b.strip()[:1] in (b'{', b'[', b'"') or b.strip()[:1].isdigit() else []),
    'health_fuzz': (['sdk/health/finding_test.cpp', 'sdk/health/json_form_test.cpp'],
                    lambda b: [b] if json_like(b) else []),
    'delivery_fuzz': (['sdk/delivery/want_test.cpp', 'sdk/delivery/have_test.cpp', 'sdk/delivery/placement_test.cpp',
                       'sdk/delivery/seat_holders_test.cpp', 'sdk/delivery/bad_input_test.cpp'],
                      lambda b: [b] if json_like(b) else []),
    'views_fuzz': (['views/views_test.cpp', 'views/follow_test.cpp', 'views/reader_test.cpp'],
                   lambda b: [b] if json_like(b) else []),
    'calladdress_fuzz': (['sdk/calladdress/calladdress_test.cpp'],
                         lambda b: [b] if 0 < len(b) < 80 and b'\n' not in b else []),
    'gofmt_fuzz': (['sdk/gofmt/gofmt_test.cpp'], lambda b: [b] if 0 < len(b) < 80 else []),
    'session_fuzz': (['sdk/stdio/session_test.cpp', 'sdk/stdio/watch_bus_test.cpp'],
                     lambda b: [l for l in lines_of(b) if json_like(l)]),
}


def provided(strings, picks):
    """An input as the presign target's FuzzedDataProvider reads it: texts
    from the front (each ended by a backslash and one more byte), choices
    and numbers from the back, in the order the target asks for them."""
    front = b''.join(t.replace(b'\\', b'\\\\') + b'\\x' for t in strings)
    return front + bytes(reversed(picks))


# The presign tests' requests: bucket, key, access key, secret key; then
# method, endpoint, "own endpoint", "empty region" and lifetime bytes.
PRESIGN = [
    ([b'photos', b'2024/a.jpg', b'link0123456789abcdef', b'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY'], [0, 0, 0, 1, 0, 0, 0, 0x15, 0x7c]),
    ([b'photos', b'a b+c=d/\xc3\xa9t\xc3\xa9', b'AKIDEXAMPLE', b'secret'], [1, 1, 0, 1, 0, 0, 0, 0xdf, 0x8b]),
    ([b'b', b'k', b'a', b's'], [2, 0, 0, 1, 0, 0, 0, 0, 0]),
    ([b'store:21', b'photos', b'k', b'a', b's'], [0, 0, 1, 1, 0, 0, 0, 0x3b, 0x9a]),
]


def main():
    only = set(sys.argv[1:])
    if not only or 'presign_fuzz' in only:
        out = os.path.join(ROOT, 'fuzz', 'corpus', 'presign_fuzz')
        os.makedirs(out, exist_ok=True)
        for strings, picks in PRESIGN:
            seed = provided(strings, picks)
            with open(os.path.join(out, hashlib.sha1(seed).hexdigest()[:16]), 'wb') as fh:
                fh.write(seed)
        print(f'presign_fuzz: {len(PRESIGN)} seeds')
    for target, (files, pick) in TARGETS.items():
        if only and target not in only:
            continue
        out = os.path.join(ROOT, 'fuzz', 'corpus', target)
        os.makedirs(out, exist_ok=True)
        seen = set()
        for f in files:
            with open(os.path.join(ROOT, f), encoding='utf-8') as fh:
                for lit in literals(fh.read()):
                    for seed in pick(lit):
                        if len(seed) > 4096 or seed in seen:
                            continue
                        seen.add(seed)
                        name = hashlib.sha1(seed).hexdigest()[:16]
                        with open(os.path.join(out, name), 'wb') as fh2:
                            fh2.write(seed)
        if target == 'session_fuzz':
            # All the lines in one input as well: many requests, tool calls
            # among them, answered on tasks at once.
            whole = b'\n'.join(sorted(seen)) + b'\n'
            with open(os.path.join(out, 'all-lines'), 'wb') as fh2:
                fh2.write(whole)
        print(f'{target}: {len(seen)} seeds')


if __name__ == '__main__':
    main()
