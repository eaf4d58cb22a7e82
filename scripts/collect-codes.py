#!/usr/bin/env python3
"""Collects the label and message codes that the fitting program's descriptions use.

    scripts/collect-codes.py <folder of the description files> [<output folder>]

Reads every "# Part N.NNN" section of the fitting program itself (the application core,
the fitting session, the device screens, the orders and reports, and the neighbouring-service
sections about them) and writes label_codes.txt and message_codes.txt (default: data/codes/):
one line per code, "<code>\t<context>", where the context is the phrase the code was found in.
Library sections (drivers, device core, products, SDK, installer) are skipped: their messages
come from their own tables. The output is committed, so the build needs no descriptions.
"""
import os
import re
import sys

PROGRAM_SUBSYSTEMS = {"1", "10", "11", "12"}
PROGRAM_SERVICE_PARTS = {"0.1", "0.10", "0.11", "0.12"}

# A control named with its caption's label code: `btn_read` (195), `rb_omni` (450, ...).
CONTROL_CAPTION = (r"`(?:btn|rb|cb|lbl|rg|gb|tb|ed|lu|chk|mnu|grd|cg|pg|s[A-Z][a-z]+)"
                   r"[A-Za-z_0-9]*`\s*\((\d+)[),]")
# "`LabelText`(247) for repair concerns, 250 for recase items, 253 for ...".
LABEL_FOR_LIST = (r"`LabelText`\s*\(\d+\)\s+for [a-z ]+?"
                  r"((?:(?:,\s*|\s+and\s+|\s+or\s+)(?:and\s+|or\s+)?\d+ for [a-z ]+?)+)(?=[;.,]|\s+and\s|$)")
# "`rb_mem0`-`rb_mem3` (167-170, ...)", "(180-...)": a range of captions.
CONTROL_RANGE = (r"`(?:btn|rb|cb|lbl|rg|gb|tb|ed|lu|chk|mnu|grd|cg|pg|s[A-Z][a-z]+)"
                 r"[A-Za-z_0-9]*`\s*\((\d+)-(\d+)")
# "`LabelText`(463), (464), (465)".
LABEL_PAREN_FOLLOWERS = r"`LabelText`\s*\(\d+\)((?:,\s*(?:and\s+|or\s+)?\(\d+\))+)"
# "`LabelText` (203 + s)": one caption per side.
LABEL_PLUS_SIDE = r"`?LabelText`?\s*\(\s*(\d+)\s*\+\s*(?:s|side)\s*\)"
LABEL_PATTERNS = [
    r"LabelText\s*\(\s*(\d+)\s*\)",
    r"LabelText\s*\(\s*(\d+)\s*\+",
    r"`LabelText`\s*\(\s*(\d+)\s*\)",
    CONTROL_CAPTION,
    r"\blabels?\s+(?:Tag\s+)?(\d+)\b",
    r"\bcaption label\s+(\d+)\b",
    r"LabelText\s+of\s+(\d+)\b",
    r"dialog titles.*?\b(?:warning|error|information|confirmation)\s+(\d+)",
    r"\b(?:warning|error|information|confirmation)\s+(\d+)\b(?=[^\n]*custom type takes)",
]
CAPTION_CODES = r"\bcaption codes?\s+(\d+)((?:,\s*\d+)*(?:,?\s+and\s+\d+)?)"
LABEL_LIST = r"LabelText\s+((?:\d+,\s*)+\d+)"
LABEL_RANGE = r"\blabels\s+(\d+)\s*(?:-|to)\s*(\d+)"
LABEL_FOLLOWERS = r"(?:\blabels?|LabelText\s+of)\s+\d+(?:\s*\([^)]*\))?((?:\s*(?:,|or|and)\s*\d+(?:\s*\([^)]*\))?)+)"
MESSAGE_PATTERNS = [
    r"MessageText\s*\(\s*(\d+)\s*\)",
    r"MessageText\s*\(\s*(\d+)\s*\+",
    r"`MessageText`\s*\(\s*(\d+)\s*\)",
    r"\bmessages?\s+(\d+)\b",
]
MESSAGE_PLUS_SIDE = r"\bmessage\s+(\d+)\s*\+\s*(?:side|s)\b"
MESSAGE_RANGE = r"\bmessages\s+(\d+)\s*(?:-|to)\s*(\d+)"


def parts(text):
    """Yields (part number, body) of every Part."""
    pieces = re.split(r"^# Part ([0-9.]+):", text, flags=re.M)
    for i in range(1, len(pieces), 2):
        yield pieces[i], pieces[i + 1]


def is_program_part(number):
    if number in PROGRAM_SERVICE_PARTS:
        return True
    major = number.split(".")[0]
    return major in PROGRAM_SUBSYSTEMS


def context(body, start, end):
    lo = max(body.rfind("\n", 0, start), start - 90)
    hi = body.find("\n", end)
    hi = min(hi if hi >= 0 else len(body), end + 90)
    return " ".join(body[lo:hi].split())


def collect(folder):
    labels, messages = {}, {}

    def add(table, code, ctx):
        code = int(code)
        if 0 <= code <= 65535:
            table.setdefault(code, ctx)

    for name in sorted(os.listdir(folder)):
        if not name.endswith(".md"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        for number, body in parts(text):
            if not is_program_part(number):
                continue
            for pat in LABEL_PATTERNS:
                for m in re.finditer(pat, body):
                    add(labels, m.group(1), context(body, m.start(), m.end()))
            for m in re.finditer(LABEL_LIST, body):
                for code in re.findall(r"\d+", m.group(1)):
                    add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(CAPTION_CODES, body):
                for code in re.findall(r"\d+", m.group(0)):
                    add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(CONTROL_RANGE, body):
                lo, hi = int(m.group(1)), int(m.group(2))
                if 0 <= hi - lo <= 40:
                    for code in range(lo, hi + 1):
                        add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(LABEL_PAREN_FOLLOWERS, body):
                for code in re.findall(r"\d+", m.group(1)):
                    add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(LABEL_PLUS_SIDE, body):
                for code in (int(m.group(1)), int(m.group(1)) + 1):
                    add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(LABEL_FOR_LIST, body):
                for code in re.findall(r"\d+", m.group(1)):
                    add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(LABEL_RANGE, body):
                lo, hi = int(m.group(1)), int(m.group(2))
                if 0 <= hi - lo <= 40:
                    for code in range(lo, hi + 1):
                        add(labels, code, context(body, m.start(), m.end()))
            for m in re.finditer(LABEL_FOLLOWERS, body):
                tail = re.sub(r"\([^)]*\)", "", m.group(1))
                for code in re.findall(r"\d+", tail):
                    add(labels, code, context(body, m.start(), m.end()))
            for pat in MESSAGE_PATTERNS:
                for m in re.finditer(pat, body):
                    add(messages, m.group(1), context(body, m.start(), m.end()))
            for m in re.finditer(MESSAGE_PLUS_SIDE, body):
                add(messages, int(m.group(1)) + 1, context(body, m.start(), m.end()))
            for m in re.finditer(MESSAGE_RANGE, body):
                lo, hi = int(m.group(1)), int(m.group(2))
                if 0 <= hi - lo <= 40:
                    for code in range(lo, hi + 1):
                        add(messages, code, context(body, m.start(), m.end()))
    return labels, messages


def write(path, table):
    with open(path, "w", encoding="utf-8") as f:
        for code in sorted(table):
            f.write("%d\t%s\n" % (code, table[code]))


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[2] if len(sys.argv) == 3 else os.path.join(here, "..", "data", "codes")
    labels, messages = collect(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "label_codes.txt"), labels)
    write(os.path.join(out, "message_codes.txt"), messages)
    print("%d label codes, %d message codes" % (len(labels), len(messages)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
