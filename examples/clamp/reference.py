#!/usr/bin/env python3
"""The clamp's reference run, made from the rule in clamp.h, never from the
block: python3 reference.py writes references/clamp.input.csv (the inputs of
each step) and references/clamp.csv (every variable after it), which
`blockhost run --input ... --reference ...` and the check_clamp_* tests hold
the plug-ins to, bit for bit.

The rule, said once more in Python: V5 is V2 raised to V3 when it is below
it, then lowered to V4 when it is above it; a value that no bound moves
passes with its very bits (-0 at a bound of +0, a NaN value); a NaN bound
limits nothing."""
import math
import os

INF = math.inf
NAN = math.nan


def clamp(value, lower, upper):
    if math.isnan(value):
        return value  # no comparison moves a NaN
    result = value
    if not math.isnan(lower) and result < lower:
        result = lower
    if not math.isnan(upper) and result > upper:
        result = upper
    return result


# Each step: a comment, the value, the lower and the upper bound. The edges
# first, then ordinary values.
STEPS = [
    ("bounds that cross give the upper bound", 5.0, 7.0, 3.0),
    ("-0 is not below +0: it passes with its sign", -0.0, 0.0, 10.0),
    ("nor is +0 above -0", 0.0, -0.0, -0.0),
    ("a NaN value passes", NAN, 0.0, 10.0),
    ("with its sign", -NAN, 0.0, 10.0),
    ("a NaN lower bound limits nothing", -3.0, NAN, 10.0),
    ("nor does a NaN upper bound", 12.0, 0.0, NAN),
    ("infinite value and bounds", -INF, -1.0, INF),
    ("the least subnormal is above 0", 5e-324, 0.0, 0.0),
    ("the largest double, limited", 1.7976931348623157e308, -1.0, 1e308),
    ("inside: passes", 5.0, 0.0, 10.0),
    ("below: the lower bound", -3.0, 0.0, 10.0),
    ("above: the upper bound", 12.0, 0.0, 10.0),
    ("on the bound", 10.0, 0.0, 10.0),
]

# An output's value before a Calculate enters no result: every step writes
# junk into V5 first, so that a block which does not write it shows.
JUNK = 12345.0


def text(x):
    """The shortest text that reads back to the same double, as blockhost
    prints it: 5, -0, 1e+308, inf, nan with its sign."""
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    shown = repr(x)
    return shown[:-2] if shown.endswith(".0") else shown


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "references")
    with open(os.path.join(folder, "clamp.input.csv"), "w", newline="\n") as inputs:
        inputs.write("# The clamp's reference inputs, written by reference.py: one Calculate\n"
                     "# a row on one block, V5 junk before each.\n")
        inputs.write("V2,V3,V4,V5\n")
        for comment, value, lower, upper in STEPS:
            inputs.write(f"# {comment}\n")
            inputs.write(",".join(text(x) for x in (value, lower, upper, JUNK)) + "\n")
    with open(os.path.join(folder, "clamp.csv"), "w", newline="\n") as run:
        run.write("step,V0,V1,V2,V3,V4,V5\n")
        for step, (_, value, lower, upper) in enumerate(STEPS, start=1):
            cells = [str(step), "0", "0"] + [text(x) for x in (value, lower, upper, clamp(value, lower, upper))]
            run.write(",".join(cells) + "\n")


if __name__ == "__main__":
    main()
