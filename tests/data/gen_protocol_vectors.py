#!/usr/bin/env python3
"""Computes the protocol test vectors by a route independent of the C++ code:
Python's json module for the canonical text, hashlib for SHA-256, and a
separate Base58 implementation. Run it to regenerate protocol_vectors.json.

    python3 tests/data/gen_protocol_vectors.py > tests/data/protocol_vectors.json
"""
import hashlib
import json
import sys

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def hash_hex(value):
    return sha256d(canonical(value)).hex()


def tx_id(tx):
    rest = dict(tx)
    rest.pop("txid", None)
    return hash_hex(rest)


def merkle_root(ids):
    level = [bytes.fromhex(i) for i in ids]
    if not level:
        return sha256d(b"").hex()
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [sha256d(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0].hex()


def b58encode(data):
    n = int.from_bytes(data, "big")
    digits = ""
    while n:
        n, r = divmod(n, 58)
        digits = ALPHABET[r] + digits
    zeros = len(data) - len(data.lstrip(b"\0"))
    return "1" * zeros + (digits or "1")


def address(pubkey):
    payload = hashlib.sha256(pubkey).digest()[:20]
    return "M" + b58encode(payload + sha256d(payload)[:4])


def header_hash(block):
    keys = ["version", "height", "prev_hash", "timestamp", "difficulty", "merkle_root", "nonce"]
    return hash_hex({k: block[k] for k in keys})


def target(units):
    return max(1, ((2**256 - 1) * 1000000) // (4096 * max(1, units)))


def genesis():
    coinbase = {
        "coinbase": {"height": 0, "message": "Lumora Zazadod genesis: every key from one seed"},
        "inputs": [],
        "outputs": [],
        "timestamp": 1767225600,
    }
    coinbase["txid"] = tx_id(coinbase)
    block = {
        "version": 2,
        "height": 0,
        "prev_hash": "0" * 64,
        "timestamp": 1767225600,
        "difficulty": 1000000,
        "merkle_root": merkle_root([coinbase["txid"]]),
        "nonce": 0,
    }
    while int(header_hash(block), 16) > target(block["difficulty"]):
        block["nonce"] += 1
    block["hash"] = header_hash(block)
    block["transactions"] = [coinbase]
    return block


def main():
    pubkeys = [bytes([i] * 32) for i in (1, 7, 200)] + [hashlib.sha256(b"lumora %d" % i).digest() for i in range(5)]
    canonical_cases = [
        {"z": [1, -2, 0, 2**70, -(2**70)], "a": {"y": None, "x": True, "w": False}},
        {"text": "tab\there \"quoted\" back\\slash / \u007f \u00e9 \u4e2d \U0001f600 \u0000 \u001f"},
        {"\u00e9": 1, "e": 2, "E": 3, "_": 4, "\U0001f600": 5, "\u4e2d": 6, "": 7},
    ]
    tx = {
        "timestamp": 1700000123,
        "inputs": [{"txid": "ab" * 32, "index": i, "pubkey": "cd" * 32, "signature": "ef" * 64} for i in range(3)],
        "outputs": [{"address": address(pubkeys[0]), "amount": 12345}, {"address": address(pubkeys[1]), "amount": 1}],
        "txid": "ignored",
    }
    ids = [hashlib.sha256(b"tx %d" % i).hexdigest() for i in range(7)]
    out = {
        "canonical": [{"value": v, "canonical_hex": canonical(v).hex(), "hash": hash_hex(v)} for v in canonical_cases],
        "transaction": {"value": tx, "txid": tx_id(tx)},
        "merkle": [{"ids": ids[:n], "root": merkle_root(ids[:n])} for n in range(0, 8)],
        "addresses": [{"pubkey": k.hex(), "address": address(k)} for k in pubkeys],
        "base58": [{"hex": h, "text": b58encode(bytes.fromhex(h))}
                   for h in ["", "00", "0000ff", "ff" * 24, "00" * 5 + "01", "61", "626262", "0001020304050607"]],
        "targets": [{"units": u, "target": str(target(u))} for u in (0, 1, 244, 245, 999999, 1000000, 1500000, 123456789, 10**30)],
        "genesis": genesis(),
    }
    json.dump(out, sys.stdout, indent=2, ensure_ascii=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
