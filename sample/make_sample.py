#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes ZORVEK_2006.dat: about 100 invented students in Windows-1257 with
CR LF line ends. The names are chosen so that searches give known counts:
"zydrune" finds 1 record, "ruta" 3, "tomas" exactly 20, "as" far more than 21.
It writes beside itself, wherever it is run from: sample/make_sample.py"""
import os
import random
import sys
import unicodedata

FIRST_NAMES = ["Aistė", "Dovilė", "Eglė", "Gintarė", "Ieva", "Justė", "Karolina", "Laura",
               "Milda", "Neringa", "Austėja", "Gabija", "Urtė", "Viltė", "Kęstutis", "Mindaugas",
               "Darius", "Žilvinas", "Šarūnas", "Vytautas", "Linas", "Mantas", "Ąžuolas",
               "Rokas", "Paulius", "Ignas", "Edvinas", "Dainius", "Česlovas", "Gediminas"]
SURNAMES = ["Kazlauskas", "Petrauskas", "Jankauskas", "Žukauskas", "Butkus", "Paulauskas",
            "Vasiliauskas", "Baranauskas", "Urbonas", "Navickas", "Šimkus", "Stankevičius",
            "Ramanauskas", "Kavaliauskas", "Vaitkus", "Mikalauskas", "Černiauskas", "Sakalauskas",
            "Grigonis", "Lukoševičius", "Ąžuolynas", "Dambrauskas", "Mockus", "Įsodaitis"]
FEMALE = {"Aistė", "Dovilė", "Eglė", "Gintarė", "Ieva", "Justė", "Karolina", "Laura", "Milda",
          "Neringa", "Austėja", "Gabija", "Urtė", "Viltė", "Rūta", "Žydrūnė"}
GROUPS = ["IF-05/1", "IF-05/2", "IF-05/3", "IS-05/1", "IS-05/2", "KTU-05", "EF-05/1", "MF-05/2"]


def feminine(surname):
    for ending, female in (("auskas", "auskaitė"), ("ius", "iūtė"), ("as", "aitė"),
                           ("is", "ytė"), ("us", "utė")):
        if surname.endswith(ending):
            return surname[: -len(ending)] + female
    return surname


def ascii_of(text):
    plain = unicodedata.normalize("NFKD", text)
    return "".join(c for c in plain if c.isascii()).lower()


def main(path):
    rng = random.Random(2006)
    people = [("Žydrūnė", "Šimkūnaitė")]
    people += [("Rūta", "Mockutė"), ("Rūta", "Butkutė"), ("Rūta", "Ąžuolynaitė")]
    # Every Lithuanian letter in both cases stands somewhere.
    people += [("Ūla", "Kąsnytė"), ("Ėrika", "Rįtaitė"), ("Ęstas", "Ųsaitis"),
               ("Vytautas", "Ąžuolų")]
    # Exactly 20 Tomas; no other name holds TOMAS.
    people += [("Tomas", rng.choice(SURNAMES)) for _ in range(20)]
    while len(people) < 100:
        first = rng.choice(FIRST_NAMES)
        surname = rng.choice(SURNAMES)
        people.append((first, feminine(surname) if first in FEMALE else surname))
    rng.shuffle(people)
    lines = []
    used = set()
    for number, (first, surname) in enumerate(people):
        lsp = "2005%04d" % (1000 + number * 37 % 9000)
        username = (ascii_of(first)[:3] + ascii_of(surname)[:3])
        while username in used:
            username += str(rng.randint(0, 9))
        used.add(username)
        lines += [first, surname, lsp, rng.choice(GROUPS), username]
    with open(path, "wb") as out:
        out.write(("\r\n".join(lines) + "\r\n").encode("cp1257"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "ZORVEK_2006.dat"))
