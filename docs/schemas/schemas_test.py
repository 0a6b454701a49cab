#!/usr/bin/env python3
"""The record schemas against what the programs write.

Every record of a recorded session (tests/recorded/*.expected: each kept-state
write and seat publication of orvel-conditions under the stand-in runtime,
byte for byte, and the findings, attempts and wants the steps wrote as
observers and healers would) is validated against its schema here; the
instants the transcript masks as "<now>" are put back as one instant. Then a
table of records each spoiled in one way must be refused.

    python3 docs/schemas/schemas_test.py [TRANSCRIPT ...]
"""
import copy
import json
import pathlib
import sys
import unittest

import jsonschema

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
NOW = "2027-01-03T18:13:28.123456789Z"

SCHEMAS = {p.name.removesuffix(".schema.json"): json.loads(p.read_text()) for p in HERE.glob("*.schema.json")}
STORE = {s["$id"]: s for s in SCHEMAS.values()}


def validator(name):
    """The schema's validator, its references to the other schemas served from here, never fetched."""
    schema = SCHEMAS[name]
    try:
        import referencing  # jsonschema 4.18 and later
        from referencing.jsonschema import DRAFT202012
    except ImportError:  # Debian 12's jsonschema 4.10
        resolver = jsonschema.RefResolver(base_uri=schema["$id"], referrer=schema, store=STORE)
        return jsonschema.Draft202012Validator(schema, resolver=resolver)
    registry = referencing.Registry().with_resources(
        (uri, DRAFT202012.create_resource(s)) for uri, s in STORE.items())
    return jsonschema.Draft202012Validator(schema, registry=registry)


# Which schema a kept state's values follow, by the state's name after its module's.
STATE_SCHEMAS = {"findings": "finding", "conditions": "condition", "history": "event", "held": "held",
                 "bounds": "bound", "attempts": "attempt"}

# Inputs the keeper refuses for a rule no schema can state.
BEYOND_SCHEMA = {
    "machine.node-c.key": "the key must be the one computed from the scope, the id and the token",
}


def unmasked(text):
    return json.loads(text.replace('"<now>"', json.dumps(NOW)))


def records(transcripts):
    """(where, schema name, state key, value, written by a step) for every record of the transcripts."""
    for path in transcripts:
        stepped = None  # the state and key a step wrote just before
        for n, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
            where = f"{pathlib.Path(path).name}:{n}"
            words = line.split(" ", 5)
            if line.startswith("> put "):
                stepped = tuple(line.split(" ", 4)[2:4])
                continue
            if words[0] == "change" and len(words) == 6 and words[3] == "put":
                state = words[1].rsplit(".", 1)[-1]
                by_step = stepped == (words[1], words[2])
                # null is a clear's first write, not a record.
                if state in STATE_SCHEMAS and (by_step or words[5] != "null"):
                    yield where, STATE_SCHEMAS[state], words[2], unmasked(words[5]), by_step
            elif words[0] == "published" and words[1].startswith("orvel.seat.orvel-conditions.event."):
                yield where, "event", None, unmasked(line.split(" ", 2)[2]), False
            stepped = None


class Schemas(unittest.TestCase):
    transcripts = sorted(str(p) for p in (ROOT / "tests" / "recorded").glob("*.expected"))

    def test_schemas_are_valid_schemas(self):
        for name, schema in SCHEMAS.items():
            with self.subTest(schema=name):
                jsonschema.Draft202012Validator.check_schema(schema)

    def test_what_the_programs_write_follows_the_schemas(self):
        seen = set()
        for where, name, _, value, by_step in records(self.transcripts):
            if by_step:
                continue
            errors = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator(name).iter_errors(value)]
            self.assertEqual(errors, [], f"{where}: a {name} the schema refuses")
            seen.add(name)
        # Each schema of the keeper's records must have met one, or it proved nothing (the stand-in
        # assigner's findings come too).
        self.assertLessEqual({"bound", "condition", "event", "held"}, seen)

    def test_the_schemas_take_the_inputs_the_keeper_takes(self):
        """A finding or attempt a step wrote passes its schema exactly when the keeper took it in."""
        written = [r for r in records(self.transcripts) if not r[4]]
        raised = {v["key"] for _, n, _, v, _ in written if n in ("condition", "held")}
        tried = {v["key"] for _, n, _, v, _ in written if n == "condition" and v.get("tried")}
        verdicts = set()
        for where, name, key, value, by_step in records(self.transcripts):
            if not by_step or name not in ("finding", "attempt"):
                continue
            if name == "finding":
                taken = key in raised
            else:
                taken = isinstance(value, dict) and value.get("condition") in tried
            if not taken and key in BEYOND_SCHEMA:
                continue
            with self.subTest(at=where, key=key):
                self.assertEqual(validator(name).is_valid(value), taken,
                                 f"the keeper {'took' if taken else 'refused'} the {name} {key}")
            verdicts.add((name, taken))
        # Both verdicts met for both kinds of input.
        self.assertEqual(sorted(verdicts), [("attempt", False), ("attempt", True), ("finding", False), ("finding", True)])

    def first(self, name, having=lambda v: True):
        """A record of the transcripts its schema takes: one a program wrote, or a step's that passes."""
        for _, n, _, value, by_step in records(self.transcripts):
            if n == name and having(value) and (not by_step or validator(name).is_valid(value)):
                return copy.deepcopy(value)
        self.fail(f"the transcripts hold no {name} to spoil")

    def test_spoiled_records_are_refused(self):
        def spoil(name, how, having=lambda v: True):
            value = self.first(name, having)
            how(value)
            return name, value

        def drop(key):
            return lambda v: v.pop(key)

        def put(key, value):
            return lambda v: v.__setitem__(key, value)

        cleared = lambda v: v.get("change") == "cleared"  # noqa: E731
        cases = {
            "a finding without v": spoil("finding", drop("v")),
            "a finding of version 2": spoil("finding", put("v", 2)),
            "a severity with a capital": spoil("finding", put("severity", "Urgent")),
            "a scope outside the words": spoil("finding", lambda v: v["subject"].__setitem__("scope", "planet")),
            "a blank summary": spoil("finding", put("summary", "  ")),
            "eleven observations": spoil("finding", lambda v: v.__setitem__("evidence", v["evidence"][:1] * 11)),
            "an instant that is no instant": spoil("finding", put("at", "yesterday")),
            "a written instant with a trailing zero": spoil("condition", put("raised", "2027-01-03T18:13:28.500Z")),
            "a written instant with an offset": spoil("condition", put("raised", "2027-01-03T19:13:28+01:00")),
            "a key with a blank": spoil("finding", put("key", "machine.node 7.disk")),
            "a member of no record": spoil("condition", put("colour", "red")),
            "a condition without its count": spoil("condition", drop("count")),
            "a silence as a text": spoil("condition", put("silenced", "until tomorrow")),
            "a condition with an event's members": spoil("condition", put("change", "raised")),
            "an event of no name": spoil("event", put("event", "condition-moved")),
            "a clear without its instant": spoil("event", drop("cleared"), cleared),
            "a clear named a change": spoil("event", put("event", "condition-changed"), cleared),
            "an event of another member": spoil("event", put("colour", "red")),
            "a hold without since": spoil("held", drop("since")),
            "a bound of no seconds": spoil("bound", put("bound-seconds", 0)),
            "an attempt without its healer": spoil("attempt", drop("healer")),
        }
        for case, (name, value) in cases.items():
            with self.subTest(case=case):
                self.assertFalse(validator(name).is_valid(value), f"{case}: the {name} schema took it")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        Schemas.transcripts = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
