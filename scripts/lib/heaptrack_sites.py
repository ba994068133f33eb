"""The bytes a heaptrack record holds live at its end, summed by the place in this tree that asked
for them: the innermost frame of each backtrace in the tree's own sources (its folder, its
function), and the innermost library below it that made the allocation. A record cut while the
process runs (B7L's, scripts/lib/heaptrack_at_rest.py) gives what the heap holds at that moment.

Usage: heaptrack_sites.py RECORD.gz [--top N] [--json OUT]
"""
import argparse
import collections
import gzip
import json
import os
import re

# The tree's own top folders: a source path naming one of them is this program's code.
OWN = re.compile(r"(?:^|/)(src|platform|launcher|clipboard-holder|wer|installer|install-reporter|standins)/(.*)$")
# What only passes an allocation on: the site is the frame that called it.
PASSES_ON = re.compile(r"^(operator new|malloc|calloc|realloc|posix_memalign|aligned_alloc|memalign|__libc_|"
                       r"std::|__gnu_cxx::|__cxx|_dl_|__GI_|g_malloc|g_slice|g_realloc|g_try_malloc|strdup|__strdup)")
OWN_NAMESPACE = re.compile(r"^(murmurquill|winui|winmsg|fs|platform)::")
STANDARD = ("libc.so", "libstdc++", "libheaptrack", "ld-linux", "libgcc_s", "libm.so")


def read(path):
    """(live allocation infos: [(bytes, count, trace)], traces: {trace: (ip, parent)},
    ips: {ip: (module, [(function, file, line)], innermost first)})."""
    strings, ips, traces, infos = [""], [None], [None], []
    live = collections.Counter()
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", errors="replace") as source:
        for line in source:
            kind = line[:1]
            if kind == "+":
                live[int(line[2:], 16)] += 1
            elif kind == "-":
                live[int(line[2:], 16)] -= 1
            elif kind == "a":
                size, trace = line[2:].split()
                infos.append((int(size, 16), int(trace, 16)))
            elif kind == "t":
                ip, parent = line[2:].split()
                traces.append((int(ip, 16), int(parent, 16)))
            elif kind == "i":
                fields = [int(x, 16) for x in line[2:].split()]
                module, rest = fields[1], fields[2:]
                frames = []
                while rest:
                    function, rest = rest[0], rest[1:]
                    file, number = (rest[0], rest[1]) if len(rest) >= 2 else (0, 0)
                    rest = rest[2:]
                    frames.append((function, file, number))
                ips.append((module, frames))
            elif kind == "s":
                strings.append(line[2:].rstrip("\n").split(" ", 1)[1] if " " in line[2:] else "")
    return strings, ips, traces, infos, live


def frames_of(strings, ips, traces, trace):
    """Innermost first: (module, function, file, line) of every frame, inlined ones in their place."""
    out = []
    seen = 0
    while trace and seen < 512:
        ip, trace = traces[trace]
        seen += 1
        module, frames = ips[ip]
        # heaptrack lists an instruction's own function first, then the ones it was inlined into.
        for function, file, number in frames or [(0, 0, 0)]:
            out.append((strings[module], strings[function], strings[file], number))
    return out


def bare_name(function):
    """A demangled name without its template arguments, parameters, clone marks and return type."""
    name = re.sub(r" \[clone [^\]]*\]", "", function)
    for opening, closing in (("<", ">"), ("(", ")")):
        while True:
            stripped = re.sub(re.escape(opening) + "[^" + re.escape(opening + closing) + "]*" + re.escape(closing),
                              "", name)
            if stripped == name:
                break
            name = stripped
    return name.split(" ")[-1] if " " in name else name


def scope_of(function):
    """The namespaces and class of one of the tree's functions, to the depth that names its piece:
    murmurquill::history::HistoryStore::load -> murmurquill::history::HistoryStore."""
    parts = [p for p in bare_name(function).split("::") if p and not p.startswith("{lambda")]
    # A free function of the namespace's own names itself: murmurquill::heatmapCell.
    return "::".join(parts[:-1][:4] if len(parts) > 2 else parts)


def site_of(frames):
    """(own folder or scope, own function with its file:line, the library under it). A frame is the
    tree's when its source file is (with line tables) or, in a build whose line tables the reader
    cannot use, when its function is in the tree's namespace."""
    library = ""
    for module, function, file, number in frames:
        if is_own(function, file) and file:
            own = OWN.search(file)
            folder = own.group(1) + "/" + os.path.dirname(own.group(2))
            return folder, f"{function} ({own.group(1)}/{own.group(2)}:{number})", library
        if is_own(function, file):
            return scope_of(function), bare_name(function), library
        base = os.path.basename(module)
        if not library and module and not base.startswith(STANDARD) and not base.endswith(".exe"):
            library = base
    # No frame of the tree's: the library that asked (its start-up, the loader), or the runtime's own.
    outer = next((os.path.basename(m) for m, _, _, _ in frames if m and not os.path.basename(m).startswith(STANDARD)),
                 os.path.basename(frames[-1][0]) if frames else "?")
    return "(no frame of this tree's)", f"(below {outer})", library or outer


# The tree's shared layers: the toolkit, its controls' builders, the platform pieces. A frame of
# theirs says how the bytes are held, the first frame outside them which page or service asked.
SHARED_LAYER = re.compile(r"^(murmurquill::(platform|winUI|platform_)|winui::|winmsg::|fs::|platform::)")


def is_own(function, file):
    """Whether a frame is the tree's: its source file says so (with line tables) or, in a build
    whose line tables the reader cannot use, its function's namespace does."""
    if file:
        own = OWN.search(file)
        return bool(own) and not PASSES_ON.match(function or "")
    return bool(OWN_NAMESPACE.match(bare_name(function or "")))


def owner_of(frames):
    """The innermost frame of the tree's outside its shared layers: the page, view model or
    service on whose behalf the bytes are held (the toolkit's own start when there is none)."""
    own = [(f, file) for _, f, file, _ in frames if is_own(f, file)]
    for function, file in own:
        if not SHARED_LAYER.match(bare_name(function)) and not (file and OWN.search(file).group(1) == "platform"):
            return scope_of(function)
    return ("(the shared layers alone: " + scope_of(own[-1][0]) + ")") if own else "(no frame of this tree's)"


def malloc_chunk(size):
    """The bytes glibc's malloc takes for a request of `size` on a 64-bit system: the size word
    before it, rounded up to 16, 32 at least (what the arena holds for it, before any free room)."""
    return max(32, (size + 8 + 15) & ~15)


def sites(path):
    strings, ips, traces, infos, live = read(path)
    by_folder, by_function, by_library = collections.Counter(), collections.Counter(), collections.Counter()
    by_owner = collections.Counter()
    inside = collections.defaultdict(collections.Counter)
    total = chunks = allocations = 0
    for index, count in live.items():
        if count <= 0:
            continue
        size, trace = infos[index]
        held = size * count
        total += held
        allocations += count
        chunks += malloc_chunk(size) * count
        frames = frames_of(strings, ips, traces, trace)
        folder, function, library = site_of(frames)
        owner = owner_of(frames)
        by_owner[owner] += held
        inside[owner][function if library == "" else f"{function} in {library}"] += held
        by_folder[folder] += held
        by_function[function] += held
        by_library[library or "(the tree's own allocation)"] += held
    return {"live_bytes": total, "live_allocations": allocations, "live_chunk_bytes": chunks, "by_folder": dict(by_folder.most_common()),
            "by_function": dict(by_function.most_common()), "by_library": dict(by_library.most_common()), "by_owner": dict(by_owner.most_common()),
            "owner_sites": {o: dict(inside[o].most_common(6)) for o, _ in by_owner.most_common()}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("record")
    parser.add_argument("--top", type=int, default=30)
    parser.add_argument("--json")
    args = parser.parse_args()
    found = sites(args.record)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(found, out, indent=1)
    print(f"live at the record's end: {found['live_bytes'] / 1e6:.2f} MB in {found['live_allocations']} allocations "
          f"({found['live_chunk_bytes'] / 1e6:.2f} MB in malloc's chunks)")
    for key in ("by_owner", "by_folder", "by_library", "by_function"):
        print(f"\n{key}:")
        for name, held in list(found[key].items())[:args.top]:
            print(f"  {held / 1e6:8.3f} MB  {name}")
            if key == "by_owner":
                for site, part in list(found["owner_sites"][name].items())[:3]:
                    print(f"  {'':8}     {part / 1e6:6.3f} MB  {site}")


if __name__ == "__main__":
    main()
