"""Property lists through Python's plistlib, a reader and writer independent
of the tool's own, for the policy round-trip test.

  plistlib_check.py write xml|binary POLICY OUT
      writes the policy (a Python expression in the file POLICY, which may
      name the entries QUORVEX, TENDRAKE and OTHER) to OUT
  plistlib_check.py compare POLICY FILE [--without-ours]
      reads FILE and compares it with the policy, after taking the product's
      force-install entries out of it when asked; prints every difference
      and exits 1 when there is one
"""
import datetime
import math
import plistlib
import sys

QUORVEX = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"
TENDRAKE = "kjgmbpaocnhelfdiagpmkbnjeohlcfap;https://clients2.google.com/service/update2/crx"
OTHER = "aaaabbbbccccddddeeeeffffgggghhhh;https://example.com/update.xml"
OURS = {QUORVEX, TENDRAKE}
FORCE_LIST = "ExtensionInstallForcelist"


def policy(path):
    with open(path, encoding="utf-8") as f:
        names = {"datetime": datetime.datetime, "UID": plistlib.UID, "inf": math.inf, "nan": math.nan,
                 "QUORVEX": QUORVEX, "TENDRAKE": TENDRAKE, "OTHER": OTHER}
        return eval(f.read(), names)


def without_ours(value):
    kept = [entry for entry in value.get(FORCE_LIST, []) if entry not in OURS]
    value = dict(value)
    if kept:
        value[FORCE_LIST] = kept
    else:
        value.pop(FORCE_LIST, None)
    return value


def differences(expected, actual, where="root"):
    """Strict: types must match (True is no 1, 1 is no 1.0), and a real keeps
    its sign of zero; NaN matches NaN."""
    if type(expected) is not type(actual):
        return [f"{where}: {type(expected).__name__} {expected!r} became {type(actual).__name__} {actual!r}"]
    if isinstance(expected, dict):
        found = []
        if set(expected) != set(actual):
            found.append(f"{where}: keys {sorted(map(repr, expected))} became {sorted(map(repr, actual))}")
        for key in expected.keys() & actual.keys():
            found += differences(expected[key], actual[key], f"{where}[{key!r}]")
        return found
    if isinstance(expected, list):
        if len(expected) != len(actual):
            return [f"{where}: {len(expected)} items became {len(actual)}"]
        found = []
        for i, (e, a) in enumerate(zip(expected, actual)):
            found += differences(e, a, f"{where}[{i}]")
        return found
    if isinstance(expected, float):
        same = (math.isnan(expected) and math.isnan(actual)) or (
            expected == actual and math.copysign(1, expected) == math.copysign(1, actual))
        return [] if same else [f"{where}: {expected!r} became {actual!r}"]
    return [] if expected == actual else [f"{where}: {expected!r} became {actual!r}"]


def main(argv):
    if argv[1] == "write":
        fmt = plistlib.FMT_XML if argv[2] == "xml" else plistlib.FMT_BINARY
        with open(argv[4], "wb") as f:
            plistlib.dump(policy(argv[3]), f, fmt=fmt, sort_keys=False)
        return 0
    expected = policy(argv[2])
    if "--without-ours" in argv:
        expected = without_ours(expected)
    try:
        with open(argv[3], "rb") as f:
            actual = plistlib.load(f)
    except Exception as error:  # plistlib raises many kinds
        print(f"plistlib can't read {argv[3]}: {error}")
        return 1
    found = differences(expected, actual)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
