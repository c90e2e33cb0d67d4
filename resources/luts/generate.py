#!/usr/bin/env python3
"""Writes the built-in LUT set: one 17-point .cube file per camera log curve and luts.json.

Each LUT decodes the camera's published log curve to scene light, rolls the highlights off
gently and applies the Rec.709 transfer curve. The colour gamut is left as it is, so these
are viewing LUTs for proxies and thumbnails, not grading LUTs. Run from this folder:
    python3 generate.py
"""
import json
import math

SIZE = 17


def logc3(x):
    cut, a, b, c, d, e, f = 0.010591, 5.555556, 0.052272, 0.247190, 0.385537, 5.367655, 0.092809
    if x > e * cut + f:
        return (10 ** ((x - d) / c) - b) / a
    return (x - f) / e


def logc4(x):
    a = (2 ** 18 - 16) / 117.45
    b = (1023 - 95) / 1023
    c = 95 / 1023
    s = (7 * math.log(2) * 2 ** (7 - 14 * c / b)) / (a * b)
    t = (2 ** (14 * (-c / b) + 6) - 64) / a
    if x >= 0:
        return (2 ** (14 * (x - c) / b + 6) - 64) / a
    return x * s + t


def log3g10(x):
    a, b, c, g = 0.224282, 155.975327, 0.01, 15.1927
    lin = x / g if x < 0 else (10 ** (x / a) - 1) / b
    return lin - c


def slog3(x):
    if x >= 171.2102946929 / 1023:
        return 10 ** ((x * 1023 - 420) / 261.5) * (0.18 + 0.01) - 0.01
    return (x * 1023 - 95) * 0.01125 / (171.2102946929 - 95)


def bmdfilm5(x):
    A, B, C, D, E = 0.08692876065491224, 0.005494072432257808, 0.5300133392291939, 8.283605932402494, 0.09246575342465753
    if x < D * 0.005 + E:
        return (x - E) / D
    return math.exp((x - C) / A) - B


def display(lin):
    lin = max(lin, 0.0)
    toned = 1.15 * lin * (1 + lin / 4) / (1 + lin)
    toned = min(max(toned, 0.0), 1.0)
    if toned < 0.018:
        return 4.5 * toned
    return 1.099 * toned ** 0.45 - 0.099


LUTS = [
    ("arri-logc3-awg3", "ARRI LogC3 to Rec.709", "ARRI", "LogC3", "ARRI Wide Gamut 3", logc3),
    ("arri-logc4-awg4", "ARRI LogC4 to Rec.709", "ARRI", "LogC4", "ARRI Wide Gamut 4", logc4),
    ("red-log3g10-rwg", "RED Log3G10 to Rec.709", "RED", "Log3G10", "REDWideGamutRGB", log3g10),
    ("sony-slog3-sgamut3", "Sony S-Log3 S-Gamut3 to Rec.709", "Sony", "S-Log3", "S-Gamut3", slog3),
    ("sony-slog3-sgamut3cine", "Sony S-Log3 S-Gamut3.Cine to Rec.709", "Sony", "S-Log3", "S-Gamut3.Cine", slog3),
    ("bmd-film-gen5", "Blackmagic Film Gen 5 to Rec.709", "Blackmagic Design", "Blackmagic Film Gen 5",
     "Blackmagic Wide Gamut Gen 5", bmdfilm5),
]


def main():
    catalogue = []
    for lut_id, name, maker, curve, gamut, decode in LUTS:
        table = [display(decode(i / (SIZE - 1))) for i in range(SIZE)]
        lines = [f'TITLE "{name}"', f"LUT_3D_SIZE {SIZE}", "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0"]
        for b in range(SIZE):
            for g in range(SIZE):
                for r in range(SIZE):
                    lines.append(f"{table[r]:.4f} {table[g]:.4f} {table[b]:.4f}")
        with open(f"{lut_id}.cube", "w", encoding="utf-8", newline="\n") as out:
            out.write("\n".join(lines) + "\n")
        catalogue.append({"id": lut_id, "name": name, "maker": maker, "file": f"{lut_id}.cube",
                          "curve": curve, "gamut": gamut})
    with open("luts.json", "w", encoding="utf-8", newline="\n") as out:
        json.dump(catalogue, out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
