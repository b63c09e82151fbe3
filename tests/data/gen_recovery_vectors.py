#!/usr/bin/env python3
"""Computes the recovery-phrase test vectors by a route independent of the C++
code: the encoding written here with Python's hashlib, checked against the
standard's published vectors for 32 bytes of entropy and against Debian's
`mnemonic` package (python3-mnemonic), which also supplies the word list.

    /usr/bin/python3 tests/data/gen_recovery_vectors.py

writes tests/data/recovery_vectors.json.
"""
import hashlib
import json
import os

import mnemonic
from mnemonic import Mnemonic

HERE = os.path.dirname(os.path.abspath(__file__))
LIST_SHA256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"

# The standard's published vectors for 256-bit entropy (English list).
PUBLISHED = [
    ("0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"),
    ("7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
     "useful legal winner thank year wave sausage worth title"),
    ("8080808080808080808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
     "acoustic avoid letter advice cage absurd amount doctor acoustic bless"),
    ("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"),
    ("68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
     "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
     "gospel tennis maple dilemma loan word shrug inflict delay length"),
    ("9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
     "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol speed "
     "nation flash devote level hobby quick inner drive ghost inside"),
    ("066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad",
     "all hour make first leader extend hole alien behind guard gospel lava path output census museum "
     "junior mass reopen famous sing advance salt reform"),
    ("f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
     "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen "
     "patrol group space point ten exist slush involve unfold"),
]


def word_list():
    path = os.path.join(os.path.dirname(mnemonic.__file__), "wordlist", "english.txt")
    with open(path, "rb") as f:
        data = f.read()
    assert hashlib.sha256(data).hexdigest() == LIST_SHA256
    words = data.decode("ascii").split("\n")[:-1]
    assert len(words) == 2048
    return words


def encode(entropy, words):
    """32 bytes -> 24 words: the entropy, then the first 8 bits of its SHA-256,
    read as 24 groups of 11 bits, most significant first."""
    assert len(entropy) == 32
    bits = int.from_bytes(entropy + hashlib.sha256(entropy).digest()[:1], "big")
    return " ".join(words[(bits >> (11 * (23 - i))) & 0x7FF] for i in range(24))


def main():
    words = word_list()
    m = Mnemonic("english")
    assert m.wordlist == words

    entropies = [bytes.fromhex(e) for e, _ in PUBLISHED]
    # A few more, from SHA-256 of fixed texts, and the wallet tests' own seed.
    entropies += [hashlib.sha256(("lumora recovery vector %d" % i).encode()).digest() for i in range(4)]
    entropies.append(bytes(range(0x40, 0x60)))

    vectors = []
    for entropy in entropies:
        phrase = encode(entropy, words)
        assert phrase == m.to_mnemonic(entropy)
        assert bytes(m.to_entropy(phrase)) == entropy
        vectors.append({"entropy": entropy.hex(), "phrase": phrase})
    for (entropy, phrase), v in zip(PUBLISHED, vectors):
        assert v["phrase"] == phrase, entropy

    # Phrases of valid words whose checksum is wrong: the last word of each
    # published vector swapped for the next word of the list, and the first
    # two words of a vector exchanged.
    bad_checksums = []
    for _, phrase in PUBLISHED[4:]:
        w = phrase.split(" ")
        w[-1] = words[(words.index(w[-1]) + 1) % 2048]
        bad_checksums.append(" ".join(w))
    w = PUBLISHED[5][1].split(" ")
    w[0], w[1] = w[1], w[0]
    bad_checksums.append(" ".join(w))
    for phrase in bad_checksums:
        assert not m.check(phrase)

    out = {
        "word_list_sha256": LIST_SHA256,
        "first_word": words[0],
        "last_word": words[-1],
        "vectors": vectors,
        "bad_checksums": bad_checksums,
    }
    with open(os.path.join(HERE, "recovery_vectors.json"), "w", newline="\n") as f:
        json.dump(out, f, indent=2, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
