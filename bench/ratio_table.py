#!/usr/bin/python3
"""Turns the JSON output of payload_bench into tables of ratios, ours over
each baseline, as Markdown. Ratios alone are printed: the machines are shared,
so a bare speed says little, while two coders raced in one run on one machine
compare fairly. A speed ratio is the inverse ratio of processor times on the
same corpus, taken from the fastest repetition where a race was repeated (a
neighbour's load only ever adds time). With --i686, the races of
bench/race/DecodeRace.cpp (the decoder in SETUP.EXE's target and options)
join the table of packer levels."""

import argparse
import json

CORPORA = ["pe", "incompressible", "pe-large"]


def load(path):
    """{(kind, corpus, ...): row} from the fastest of repeated runs, or from the
    single run where a benchmark was not repeated."""
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for run in data["benchmarks"]:
        key = tuple(p for p in run["run_name"].split("/") if ":" not in p and p != "real_time")
        if run.get("error_occurred"):
            rows.setdefault(key, {"error": run.get("error_message", "failed")})
        elif run["run_type"] == "iteration" and run.get("repetitions", 1) == 1:
            rows[key] = run
        elif run.get("aggregate_name") == "min":
            rows[key] = run
    return rows


class Table:
    def __init__(self, rows):
        self.rows = rows
        self.errors = {}

    def get(self, key, field):
        row = self.rows.get(key)
        if row is None:
            return None
        if "error" in row:
            self.errors["/".join(key)] = row["error"]
            return None
        return row.get(field)

    def speed_ratio(self, top, bottom):
        """How many times as fast top ran as bottom, both over one corpus."""
        a, b = self.get(top, "cpu_time"), self.get(bottom, "cpu_time")
        if a is None or b is None or a == 0:
            return "—"
        if self.rows[top]["time_unit"] != self.rows[bottom]["time_unit"]:
            raise SystemExit("ratio_table: mixed time units")
        return f"{b / a:.2f}"

    def packed(self, corpus, coder):
        """The packed size of corpus by coder, from its pack run or, for the
        corpus that is not packed in the race, from a decode run of its output."""
        size = self.get(("pack", corpus, coder), "packed_bytes")
        if size is not None:
            return size
        for key, row in self.rows.items():
            if key[0] == "decode" and key[1] == corpus and key[-1] == coder and "error" not in row:
                return row.get("packed_bytes")
        return None

    def input_size(self, corpus):
        for key, row in self.rows.items():
            if key[1] == corpus and "input_bytes" in row:
                return row["input_bytes"]
        return None

    def size_ratio(self, corpus, top, bottom):
        """top's packed size over bottom's, or over the input when bottom is None."""
        a = self.packed(corpus, top)
        b = self.input_size(corpus) if bottom is None else self.packed(corpus, bottom)
        if a is None or b is None or b == 0:
            return "—"
        return f"{a / b:.4f}"


def markdown(header, lines):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(line) + " |" for line in lines]
    return "\n".join(out)


def load_races(path):
    """{(corpus, level): race} from decode_race's JSON lines (the i686 -Os build)."""
    races = {}
    with open(path) as f:
        for line in f:
            if line.strip():
                race = json.loads(line)
                races[(race["corpus"], race["level"])] = race
    return races


def main():
    parser = argparse.ArgumentParser(description="ratios from payload_bench's results")
    parser.add_argument("results", help="payload_bench's JSON output")
    parser.add_argument("--i686", help="decode_race's JSON lines (the i686 -Os decoder)")
    parser.add_argument("--unpack", help="hyperfine's JSON export of paypack unpack and lz4 -d")
    parser.add_argument("--pack", help="hyperfine's JSON export of paypack pack -9 -T1, -T8 and zstd -19 -T8")
    parser.add_argument("--pack-rss", nargs=2, metavar=("T1", "T8"),
                        help="files holding the peak resident KiB of pack -9 -T1 and -T8")
    parser.add_argument("--rss", help="lines 'paypack KIB' and 'lz4 KIB': peak memory of the same processes")
    args = parser.parse_args()
    races = load_races(args.i686) if args.i686 else {}
    t = Table(load(args.results))
    present = [c for c in CORPORA if any(k[1] == c for k in t.rows)]

    def speed(corpus, decoder, coder):
        return ("decode", corpus, decoder, coder)

    decode = [[c,
               t.speed_ratio(speed(c, "ours", "ours-best"), speed(c, "lz4", "lz4hc12")),
               t.speed_ratio(speed(c, "ours", "ours-best"), speed(c, "literal", "ours-best")),
               t.speed_ratio(speed(c, "ours", "ours-best"), speed(c, "lzo", "lzo1x_999")),
               t.speed_ratio(speed(c, "ours", "ours-fast"), speed(c, "lz4", "lz4hc12"))]
              for c in present]
    # What the update's check of length and CRC-32 adds to unpacking alone.
    verification = [[c,
                     t.speed_ratio(speed(c, "ours", "ours-best"), speed(c, "ours-verified", "ours-best")),
                     t.speed_ratio(speed(c, "ours-verified", "ours-best"), speed(c, "lz4", "lz4hc12"))]
                    for c in present]
    sizes = [[c,
              t.size_ratio(c, "ours-best", "lz4hc12"),
              t.size_ratio(c, "ours-fast", "lz4hc12"),
              t.size_ratio(c, "ours-best", "lzo1x_999"),
              t.size_ratio(c, "ours-best", "zstd19"),
              t.size_ratio(c, "ours-best", None),
              t.size_ratio(c, "ours-fast", None),
              t.size_ratio(c, "lz4hc12", None)]
             for c in present]
    packing = [[c,
                t.speed_ratio(("pack", c, "ours-best"), ("pack", c, "lz4hc12")),
                t.speed_ratio(("pack", c, "ours-best"), ("pack", c, "lzo1x_999")),
                t.speed_ratio(("pack", c, "ours-best"), ("pack", c, "zstd19")),
                t.speed_ratio(("pack", c, "ours-fast"), ("pack", c, "lz4hc12"))]
               for c in present if ("pack", c, "ours-best") in t.rows]

    print("Decode throughput, ours ÷ baseline (higher is better; ours decodes the best-level payload):\n")
    print(markdown(["corpus", "÷ LZ4_decompress_safe (goal ≥ 1)", "÷ literal decoder (goal ≥ 3)",
                       "÷ lzo1x_decompress_safe (goal ≥ 2)", "fast-level payload ÷ LZ4"], decode))
    print("\nVerified unpacking (the update's length and CRC-32 check as the bytes are written):\n")
    print(markdown(["corpus", "time verified ÷ time unpacking alone", "verified throughput ÷ LZ4"],
                   verification))
    print("\nPacked size, ours ÷ baseline (lower is better):\n")
    print(markdown(["corpus", "best ÷ LZ4HC 12 (goal ≤ 1)", "fast ÷ LZ4HC 12", "best ÷ lzo1x_999",
                       "best ÷ zstd -19", "best ÷ input", "fast ÷ input", "LZ4HC 12 ÷ input"], sizes))
    # Each packer level's size against its decoding speed, in both builds of
    # the decoder: the native one and SETUP.EXE's (i686 at -Os).
    def i686(corpus, level):
        race = races.get((corpus, level))
        return f"{race['lz4_seconds'] / race['ours_seconds']:.2f}" if race else "—"

    levels = [[c, level,
               t.size_ratio(c, "ours-" + level, None),
               t.size_ratio(c, "ours-" + level, "ours-smallest"),
               t.size_ratio(c, "ours-" + level, "lz4hc12"),
               t.speed_ratio(speed(c, "ours", "ours-" + level), speed(c, "lz4", "lz4hc12")),
               i686(c, level)]
              for c in present for level in ("smallest", "best", "fast")]
    print("\nPacker levels: size, and decoding speed ÷ LZ4_decompress_safe in each build of the decoder:\n")
    print(markdown(["corpus", "level", "÷ input", "÷ smallest", "÷ LZ4HC 12", "decode ÷ LZ4 (x86-64 -O3)",
                    "decode ÷ LZ4 (i686 -Os)"], levels))
    print("\nPacking throughput, ours ÷ baseline (higher is better):\n")
    print(markdown(["corpus", "best ÷ LZ4HC 12", "best ÷ lzo1x_999", "best ÷ zstd -19",
                       "fast ÷ LZ4HC 12"], packing))
    if args.unpack:
        # The fastest and the mean run of each whole process.
        with open(args.unpack) as f:
            ours, theirs = json.load(f)["results"]
        print("\nWhole processes on 64 MiB of PE code, paypack unpack (CRC-32 checked, output fsynced) "
              "÷ lz4 -d, time over time (lower is better):\n")
        print(markdown(["fastest run", "mean run"],
                       [[f"{min(ours['times']) / min(theirs['times']):.2f}", f"{ours['mean'] / theirs['mean']:.2f}"]]))
    if args.pack:
        with open(args.pack) as f:
            one, eight, zstd = json.load(f)["results"]
        rows = [["time, 8 threads ÷ 1 (goal ≤ 0.20)", f"{eight['median'] / one['median']:.3f}"],
                ["time, 8 threads ÷ zstd -19 -T8 (goal ≤ 0.5)", f"{eight['median'] / zstd['median']:.3f}"],
                ["time, 1 thread ÷ zstd -19 -T8", f"{one['median'] / zstd['median']:.3f}"]]
        if args.pack_rss:
            rss = []
            for name in args.pack_rss:
                with open(name) as f:
                    rss.append(int(f.read().split()[-1]))
            rows.append(["peak memory, 8 threads ÷ 1 (goal ≤ 3.0)", f"{rss[1] / rss[0]:.2f}"])
        print("\nPacking -9, whole processes on 64 MiB of PE code, eight processors given, "
              "median run over median run (the payloads of 1 and 8 threads compared: the same):\n")
        print(markdown(["measure", "ratio"], rows))
    if args.rss:
        peaks = {}
        with open(args.rss) as f:
            for line in f:
                if line.strip():
                    name, kib = line.split()
                    peaks[name] = min(peaks.get(name, int(kib)), int(kib))
        print("\nPeak memory of the same processes, file to file, paypack unpack ÷ lz4 -d "
              "(the least of five runs each; goal ≤ 2):\n")
        print(markdown(["paypack unpack ÷ lz4 -d", "paypack unpack", "lz4 -d"],
                       [[f"{peaks['paypack'] / peaks['lz4']:.2f}", f"{peaks['paypack'] / 1024:.1f} MiB",
                         f"{peaks['lz4'] / 1024:.1f} MiB"]]))
    if t.errors:
        print("\nNot measured:")
        for name, message in sorted(t.errors.items()):
            print(f"- {name}: {message}")


if __name__ == "__main__":
    main()
