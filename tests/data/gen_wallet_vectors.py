#!/usr/bin/env python3
"""Computes wallet-core test vectors by a route independent of the C++ code:
HMAC-SHA-512 from Python's hmac, Ed25519 and AES-256-GCM from the
`cryptography` package, Argon2id from `argon2-cffi`, JSON from Python's json.

Needs Debian's python3-cryptography and python3-argon2 (/usr/bin/python3):
    /usr/bin/python3 tests/data/gen_wallet_vectors.py
writes tests/data/wallet_vectors.json and the wallet files under tests/data/wallets/.
"""
import base64
import hashlib
import hmac
import json
import os

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from gen_protocol_vectors import address, canonical

HERE = os.path.dirname(os.path.abspath(__file__))
CODES = {"receive": 0, "change": 1, "mining": 2}
PLAIN_WARNING = "ZAZADOD LEGACY-PLAINTEXT WALLET. Private seed is plaintext until this wallet is encrypted."
LOCKED_WARNING = "ZAZADOD ENCRYPTED WALLET. Password required for signing and deterministic address generation."


def file_text(value):
    return json.dumps({k: v for k, v in value.items() if not k.startswith("_")},
                      indent=2, sort_keys=True, ensure_ascii=True) + "\n"


def public_key(private_seed):
    return Ed25519PrivateKey.from_private_bytes(private_seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def private_seed(seed, branch, index):
    if branch == "receive" and index == 0:
        return seed
    message = b"Lumora-HD-Wallet-v1" + bytes([CODES[branch]]) + index.to_bytes(8, "big")
    return hmac.new(seed, message, hashlib.sha512).digest()[:32]


def record(seed, branch, index, label=""):
    pub = public_key(private_seed(seed, branch, index))
    return {"branch": branch, "index": index, "label": label, "address": address(pub), "public_key": pub.hex()}


def base_wallet(seed, label=""):
    receive = record(seed, "receive", 0, "Default")
    return {
        "format": "lumora-mainnet-wallet", "version": 2, "network": "lumora-mainnet", "label": label,
        "master_seed": seed.hex(), "receive_addresses": [receive], "change_addresses": [],
        "mining_addresses": [record(seed, "mining", 0, "Mining rewards")],
        "next_receive_index": 1, "next_change_index": 0, "next_mining_index": 1,
        "current_receive_index": 0, "current_mining_index": 0, "warning": PLAIN_WARNING,
        "address": receive["address"], "public_key": receive["public_key"], "private_key": seed.hex(),
    }


def public_metadata(doc):
    return {k: doc[k] for k in ["format", "network", "label", "receive_addresses", "change_addresses",
                                "mining_addresses", "next_receive_index", "next_change_index", "next_mining_index"]}


def aad(wallet_id):
    return canonical({"format": "lumora-mainnet-wallet", "version": 3, "network": "lumora-mainnet",
                      "wallet_id": wallet_id, "scheme": "argon2id-aes-256-gcm-v1"})


def encrypted_file(plain, password, wallet_id, cost, salt, nonce):
    f = {
        "format": "lumora-mainnet-wallet", "version": 3, "network": "lumora-mainnet", "wallet_id": wallet_id,
        "label": plain["label"], "receive_addresses": plain["receive_addresses"],
        "change_addresses": plain["change_addresses"], "mining_addresses": plain["mining_addresses"],
        "next_receive_index": plain["next_receive_index"], "next_change_index": plain["next_change_index"],
        "next_mining_index": plain["next_mining_index"], "current_receive_index": plain["current_receive_index"],
        "current_mining_index": plain["current_mining_index"], "warning": LOCKED_WARNING,
        "address": plain["address"], "public_key": plain["public_key"],
    }
    digest = hashlib.sha256(canonical(public_metadata(f))).hexdigest()
    payload = canonical({"master_seed": plain["master_seed"], "public_metadata_sha256": digest})
    key = hash_secret_raw(password.encode("utf-8"), salt, cost["iterations"], cost["memory_cost_kib"],
                          cost["lanes"], 32, Type.ID, 19)
    sealed = AESGCM(key).encrypt(nonce, payload, aad(wallet_id))
    f["encryption"] = {
        "scheme": "argon2id-aes-256-gcm-v1", "kdf": "argon2id", "cipher": "aes-256-gcm",
        "iterations": cost["iterations"], "lanes": cost["lanes"], "memory_cost_kib": cost["memory_cost_kib"],
        "salt": base64.b64encode(salt).decode(), "nonce": base64.b64encode(nonce).decode(),
        "ciphertext": base64.b64encode(sealed).decode(),
    }
    return f, payload, digest


def signing_message(tx, i):
    return canonical({
        "timestamp": int(tx["timestamp"]),
        "inputs": [{"txid": x["txid"], "vout": int(x["vout"]), "pubkey": x["pubkey"], "signature": ""}
                   for x in tx["inputs"]],
        "outputs": tx["outputs"], "signing_input": i,
    })


def main():
    seed = bytes(range(0x40, 0x60))
    wallet_id = "00112233445566778899aabbccddeeff"
    salt = bytes(range(0xA0, 0xB0))
    nonce = bytes(range(0xC0, 0xCC))
    cost = {"iterations": 2, "lanes": 2, "memory_cost_kib": 8192}
    password = "correct horse battery \u00e9\u00e9"

    records = {b: [record(seed, b, i) for i in range(4)] for b in CODES}
    records["receive"].append(record(seed, "receive", 2147483647))

    # A richer plaintext wallet: extra receive and change records, a label with é.
    plain = base_wallet(seed, "Caf\u00e9 \U0001f600")
    plain["receive_addresses"].append(record(seed, "receive", 1, "Receive 1"))
    plain["receive_addresses"].append(record(seed, "receive", 3, "shop \"front\""))
    plain["change_addresses"] = [record(seed, "change", 0, "Change 0")]
    plain["next_receive_index"] = 4
    plain["next_change_index"] = 1
    plain["current_receive_index"] = 3

    locked, payload, digest = encrypted_file(plain, password, wallet_id, cost, salt, nonce)

    legacy_key = bytes(range(0x10, 0x30))
    legacy_pub = public_key(legacy_key)
    legacy = {"format": "lumora-mainnet-wallet", "version": 1, "private_key": legacy_key.hex(),
              "public_key": legacy_pub.hex(), "address": address(legacy_pub), "label": "old", "extra": 5}
    legacy_upgraded = base_wallet(legacy_key, "old")

    sender = record(seed, "receive", 1)
    other = record(seed, "change", 0)
    tx = {
        "timestamp": 1767312345,
        "inputs": [
            {"txid": "aa" * 32, "vout": 0, "pubkey": sender["public_key"], "signature": ""},
            {"txid": "bb" * 32, "vout": "3", "pubkey": other["public_key"], "signature": ""},
            {"txid": "cc" * 32, "vout": 1, "pubkey": sender["public_key"], "signature": ""},
        ],
        "outputs": [{"address": record(seed, "mining", 3)["address"], "amount": 123456789},
                    {"address": other["address"], "amount": 1000}],
    }
    owners = [sender, other, sender]
    signatures = []
    for i, owner in enumerate(owners):
        key = Ed25519PrivateKey.from_private_bytes(private_seed(seed, owner["branch"], owner["index"]))
        signatures.append(key.sign(signing_message(tx, i)).hex())

    os.makedirs(os.path.join(HERE, "wallets"), exist_ok=True)
    files = {"plain_v2.wallet.json": plain, "locked_v3.wallet.json": locked, "legacy_v1.wallet.json": legacy,
             "legacy_upgraded_v2.wallet.json": legacy_upgraded}
    for name, value in files.items():
        with open(os.path.join(HERE, "wallets", name), "w", newline="\n") as f:
            f.write(file_text(value))

    out = {
        "seed": seed.hex(),
        "records": records,
        "password": password,
        "wallet_id": wallet_id,
        "salt": salt.hex(),
        "nonce": nonce.hex(),
        "cost": cost,
        "aad_hex": aad(wallet_id).hex(),
        "public_metadata_sha256": digest,
        "payload_length": len(payload),
        "kdf_key": hash_secret_raw(password.encode(), salt, 2, 8192, 2, 32, Type.ID, 19).hex(),
        "transaction": tx,
        "signing_messages_hex": [signing_message(tx, i).hex() for i in range(3)],
        "signature_owners": [o["address"] for o in owners],
        "signatures": signatures,
    }
    with open(os.path.join(HERE, "wallet_vectors.json"), "w", newline="\n") as f:
        json.dump(out, f, indent=2, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
