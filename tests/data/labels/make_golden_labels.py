#!/usr/bin/env python3
"""Writes golden_labels.jsonl, the label export the wallet must produce for the
records below, with Python's own JSON writer (compact separators, non-ASCII
escaped), independently of the wallet's code. Run from this folder."""
import json

OWN = "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY"      # address of 32 zero bytes
CONTACT = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo"  # address of the bytes 00..1f
TXID = "00" * 31 + "ab"

records = [
    {"type": "addr", "ref": OWN, "label": "Savings \"jar\""},
    {"type": "addr", "ref": CONTACT, "label": "M\u00e9lanie, Caf\u00e9 \U0001F600"},
    {"type": "tx", "ref": TXID, "label": "Rent / March \\ split"},
]

with open("golden_labels.jsonl", "w", encoding="ascii", newline="\n") as out:
    for record in records:
        out.write(json.dumps(record, ensure_ascii=True, separators=(",", ":")) + "\n")
