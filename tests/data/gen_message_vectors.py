#!/usr/bin/env python3
"""Computes the signed-message test vectors by a route independent of the C++
code: key derivation with Python's hmac, Ed25519 from the `cryptography`
package, addresses from gen_protocol_vectors.py.

    /usr/bin/python3 tests/data/gen_message_vectors.py

writes tests/data/message_vectors.json.

The bytes a message signature covers:

    "Lumora Signed Message\\n" + "lumora-mainnet" + "\\n"   (37 ASCII bytes)
    the message's length in bytes, unsigned 64-bit big-endian (8 bytes)
    the message's bytes (its UTF-8 text, exactly as given)

and the signature text is one line:

    "lumora-sig-v1:" + public key (64 lowercase hex digits) + ":" + signature (128 lowercase hex digits)
"""
import hashlib
import hmac
import json
import os

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from gen_protocol_vectors import address

HERE = os.path.dirname(os.path.abspath(__file__))
CODES = {"receive": 0, "change": 1, "mining": 2}
DOMAIN = b"Lumora Signed Message\n" + b"lumora-mainnet" + b"\n"


def private_seed(seed, branch, index):
    if branch == "receive" and index == 0:
        return seed
    message = b"Lumora-HD-Wallet-v1" + bytes([CODES[branch]]) + index.to_bytes(8, "big")
    return hmac.new(seed, message, hashlib.sha512).digest()[:32]


def public_key(secret):
    return Ed25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def signed_bytes(message):
    data = message.encode("utf-8")
    return DOMAIN + len(data).to_bytes(8, "big") + data


def main():
    seed = bytes(range(0x40, 0x60))
    cases = [
        ("receive", 0, "Hello, Lumora!"),
        ("change", 0, ""),
        ("mining", 0, "Gr\u00fc\u00dfe aus Z\u00fcrich \U0001f30d\nzweite Zeile"),
        ("receive", 1, "a" * 300),
    ]
    vectors = []
    for branch, index, message in cases:
        secret = private_seed(seed, branch, index)
        pub = public_key(secret)
        data = signed_bytes(message)
        signature = Ed25519PrivateKey.from_private_bytes(secret).sign(data)
        Ed25519PublicKey.from_public_bytes(pub).verify(signature, data)
        vectors.append({
            "branch": branch,
            "index": index,
            "address": address(pub),
            "message": message,
            "signed_bytes_hex": data.hex(),
            "signature_text": "lumora-sig-v1:" + pub.hex() + ":" + signature.hex(),
        })
    out = {"seed": seed.hex(), "domain_hex": DOMAIN.hex(), "vectors": vectors}
    with open(os.path.join(HERE, "message_vectors.json"), "w", newline="\n") as f:
        json.dump(out, f, indent=2, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
