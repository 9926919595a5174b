#!/usr/bin/env python3
"""Writes db/demo/31-equivalences-many.sql: a few thousand equivalences over the demo dishes of
categories 03 to 08, at the three origins, so the demo report runs over many pages. Deterministic:
the same file every run."""
import random
import re
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
dishes = re.findall(r"VALUES \('(\d{7})', '((?:[^']|'')*)', '(\w+)'\)",
                    (root / "db/demo/20-dishes.sql").read_text(encoding="utf-8"))
services = re.findall(r"INTO FILISERV \(CDFILISERV, CDFILIAL, CDSERVFILI, NMSERVICO\) VALUES "
                      r"\('\d{7}', '(\d{4})', '(\d{3})'",
                      (root / "db/demo/10-branches.sql").read_text(encoding="utf-8"))
standard = [code for code, _, owner in dishes if owner == "P"]
branches = sorted({branch for branch, _ in services})
rng = random.Random(90100)
rows = []
for main in standard:
    if not "03" <= main[:2] <= "08":
        continue
    same = [code for code in standard if code[:2] == main[:2] and code != main]
    for origin, count in (("P", 5), ("F", 5), ("S", 5)):
        seen = set()
        for _ in range(count):
            equivalent = rng.choice(same)
            branch = rng.choice(branches) if origin != "P" else None
            service = rng.choice([s for b, s in services if b == branch]) if origin == "S" else None
            key = (equivalent, branch, service)
            if key in seen:
                continue
            seen.add(key)
            rows.append((main, equivalent, origin, branch, service))

out = ["-- Many demo equivalences (scripts/demo-equivalences.py): main dishes of categories 03 to 08,",
       "-- each with standard, branch and service equivalents of its own category.",
       "-- One INSERT a row: Firebird 3 takes no list of rows after VALUES."]
for main, equivalent, origin, branch, service in rows:
    value = lambda v: "NULL" if v is None else f"'{v}'"
    out.append("INSERT INTO PRATOEQUI (CDPRATO, CDPRATOEQUI, IDORIGEM, CDFILIAL, CDSERVFILI) "
               f"VALUES ('{main}', '{equivalent}', '{origin}', {value(branch)}, {value(service)});")
(root / "db/demo/31-equivalences-many.sql").write_text("\n".join(out) + "\n", encoding="utf-8")
print(len(rows), "rows", file=sys.stderr)
