#!/usr/bin/python3
"""PNG through zoltenc and zoltdec, against Pillow and files written here with no code of theirs. BUILD alone: each
kind of PNG taken gives the pixels expected and the bytes of the TIFF file of the same image; zoltdec's PNG and palette
files; refusals. BUILD corpus: PngSuite and Pillow's test images (Debian's source packages libpng1.6 and pillow, fetched
once into ~/.cache/zolt/corpus) against Pillow, or exit 77 where they cannot be had. folders: fetches them, prints where.
"""
import fcntl, functools, glob, os, shutil, struct, subprocess, sys, tempfile, zlib
import numpy as np
from PIL import Image

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
WRAP = os.environ.get("ZOLT_TEST_WRAPPER", "").split()  # an emulator, for another architecture's build
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zolt", "corpus")
# Each source package, the installed package whose version it best comes at, and the files taken from it.
SOURCES = {"libpng1.6": ("libpng16-16", ["*/contrib/pngsuite/*.png", "*/contrib/pngsuite/*/*.png"]),
           "pillow": ("python3-pil", ["*/Tests/images/*.png"])}
# Each kind taken: colour type, bits, Adam7, and a short PLTE, tRNS or --palette.
CASES = [(3, b, i, x) for b, x in [(1, ""), (2, "short"), (4, ""), (8, "short"), (8, ""), (4, "trns"), (8, "pal")] for i in (0, 1)]
CASES += [(0, b, i, "") for b in (1, 2, 4, 8) for i in (0, 1)] + [(0, 8, 1, "trns"), (4, 8, 0, ""), (4, 8, 1, ""),
                                                                  (2, 8, 0, "pal"), (2, 16, 1, "pal"), (6, 8, 0, "pal")]

def rows(a, bits, big):  # height x width x samples: each row packed, its first pixel in the high bits
    a = a.reshape(len(a), -1)
    if bits == 16:
        return [r.astype(">u2" if big else "<u2").tobytes() for r in a]
    per = 8 // bits
    a = np.pad(a, ((0, 0), (0, -a.shape[1] % per))).reshape(len(a), -1, per) << (8 - bits * (1 + np.arange(per)))
    return [bytes(r) for r in a.sum(axis=2).astype(np.uint8)]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def chunks(data):  # each chunk's type, data and bytes
    at, found = 8, []
    while at + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        found, at = found + [(kind, data[at + 8:at + 8 + n], data[at:at + 12 + n])], at + 12 + n
    return found

def png(a, ctype, bits, plte=None, trns=None, interlace=0):
    raw = b"".join(b"\0" + r for x, y, dx, dy in (ADAM7 if interlace else [(0, 0, 1, 1)]) if a[y::dy, x::dx].size
                   for r in rows(a[y::dy, x::dx], bits, True))
    head = struct.pack(">IIBBBBB", a.shape[1], a.shape[0], bits, ctype, 0, 0, interlace)
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunk(k, v) for k, v in [(b"IHDR", head), (b"PLTE", plte), (b"tRNS", trns),
                                                                     (b"IDAT", zlib.compress(raw)), (b"IEND", b"")] if v is not None)

def tiff(a, bits, photometric, colormap=None):  # one strip, uncompressed, little-endian
    h, w, spp = a.shape
    strip = b"".join(rows(a, bits, False))
    tags = [(256, "I", [w]), (257, "I", [h]), (258, "H", [bits] * spp), (259, "H", [1]), (262, "H", [photometric]),
            (273, "I", [8]), (277, "H", [spp]), (278, "I", [h]), (279, "I", [len(strip)])]
    tags += [(320, "H", list(colormap.ravel()))] if colormap is not None else [(338, "H", [2])] * (spp % 2 == 0)  # alpha
    strip += b"\0" * (len(strip) % 2)
    entries, after, at = b"", b"", 8 + len(strip) + 6 + 12 * len(tags)
    for tag, t, v in tags:
        raw = struct.pack("<%d%s" % (len(v), t), *v)
        entries += struct.pack("<HHI", tag, 3 if t == "H" else 4, len(v)) + (raw.ljust(4, b"\0") if len(raw) <= 4 else
                                                                             struct.pack("<I", at + len(after)))
        after += raw if len(raw) > 4 else b""
    return struct.pack("<2sHI", b"II", 42, 8 + len(strip)) + strip + struct.pack("<H", len(tags)) + entries + b"\0" * 4 + after

def zolt(pixels, palette):
    return b"ZOLT" + struct.pack("<hh", *pixels.shape[::-1]) + pixels.astype(np.uint8).tobytes() + b"RGB " + palette.astype(np.uint8).tobytes()

def read(path):
    with open(path, "rb") as f:
        return f.read()

def run(*args, status=0):
    p = subprocess.run(WRAP + list(args), capture_output=True, text=True)
    assert p.returncode == status, f"{args}: status {p.returncode}\n{p.stderr}"
    return p.stderr

def oracle(enc, tmp, rng):
    pal6 = rng.permutation(64 ** 3)[:256]  # 256 different 6-bit colours, in a ZOLT file of no case's size
    pal6, palfile = np.stack([pal6 >> 12, pal6 >> 6 & 63, pal6 & 63], axis=1), os.path.join(tmp, "pal.zolt")
    open(palfile, "wb").write(zolt(np.zeros((2, 3)), pal6))
    for n, (ctype, bits, interlace, extra) in enumerate(CASES):
        h, w = (1, 1) if n % 9 == 4 else (11 + n % 5, 13 + n % 7)
        entries = ((2 ** bits) * 3 // 4 if bits < 8 else 200) if extra == "short" else 2 ** bits
        args, plte, trns, cmap = ["--palette", palfile] * (extra == "pal"), None, None, None
        if ctype == 3:
            samples = rng.integers(0, entries, (h, w, 1))
            plte = pal6[:entries] << 2 | rng.integers(0, 4, (entries, 3)) if args else rng.integers(0, 256, (entries, 3))
            cmap = np.zeros((3, 2 ** bits), np.uint16)
            cmap[:, :entries] = plte.T * 257
            palette = pal6 if args else np.pad(plte >> 2, ((0, 256 - entries), (0, 0)))
            plte, trns = plte.astype(np.uint8).tobytes(), bytes(range(entries)) if extra == "trns" else None
        elif ctype in (0, 4):
            samples, trns = rng.integers(0, 2 ** bits, (h, w, ctype // 4 + 1)), b"\0\1" if extra == "trns" else None
            palette = np.repeat(np.arange(256)[:, None] * 255 // (2 ** bits - 1) >> 2, 3, 1) * (np.arange(256)[:, None] < 2 ** bits)
        else:  # the colours of pal.zolt's entries, in 8 or 16 bits, and an alpha
            index, palette = rng.integers(0, 256, (h, w)), pal6
            samples = np.concatenate([pal6[index] << (bits - 6) | rng.integers(0, 2 ** (bits - 6), (h, w, 3)),
                                      rng.integers(0, 2 ** bits, (h, w, ctype // 6))], 2)
        src, tif, out = (os.path.join(tmp, f"{n}{x}") for x in (".png", ".tif", ".zolt"))
        open(src, "wb").write(png(samples, ctype, bits, plte, trns, interlace))
        open(tif, "wb").write(tiff(samples, bits, {0: 1, 4: 1, 3: 3}.get(ctype, 2), cmap))
        # The PNG written here, as Pillow reads it (its 2 and 4 bits of grey widened, its 16 bits cut to 8).
        seen = samples >> 8 if bits == 16 else samples * (255 // (2 ** bits - 1)) if ctype == 0 and bits in (2, 4) else samples
        assert (np.array(Image.open(src)).reshape(seen.shape) == seen).all(), f"{CASES[n]}: the PNG file written here"
        err = run(enc, *args, src, out)
        notes = [f"a colour map of {entries} entries"] * (ctype == 3 and entries < 256 and not args)
        notes += ["tRNS"] * (extra == "trns") + ["(alpha) is ignored"] * (ctype in (4, 6))
        assert all(x in err for x in notes) and err.count("\n") == len(notes), f"{CASES[n]}: {err}"
        assert read(out) == zolt(samples[..., 0] if ctype in (0, 3, 4) else index, palette), f"{CASES[n]}: not as expected"
        run(enc, *args, tif, out + ".tif")
        assert read(out + ".tif") == read(out), f"{CASES[n]}: not the bytes of the TIFF file of the same image"
    return len(CASES)

def decoder(enc, dec, tmp, rng):  # zoltdec's PNG, palette files and swatch, read by hand and with Pillow, and back
    palette, pixels = rng.integers(0, 64, (256, 3)), rng.integers(0, 256, (37, 70))
    palette[10:20], palette[30:100] = palette[5], (1, 2, 3)  # entries sharing a colour, more than 64 of one
    src, out = os.path.join(tmp, "d.zolt"), {x: os.path.join(tmp, "d." + x) for x in ("png", "gpl", "pal", "act", "swatch")}
    open(src, "wb").write(zolt(pixels, palette))
    for x, path in out.items():
        run(dec, *["--to", x] * (x == "swatch"), src, path)
    found, im = {k: v for k, v, _ in chunks(read(out["png"]))[::-1]}, Image.open(out["png"])
    plte = np.frombuffer(found[b"PLTE"], np.uint8).reshape(-1, 3).astype(int)
    assert im.mode == "P" and (np.array(im) == pixels).all() and b"tRNS" not in found and plte.shape == (256, 3)
    assert found[b"pHYs"] == struct.pack(">IIB", 11811, 11811, 1) and (plte >> 2 == palette).all()
    lowest = [i for i in range(256) if not (palette[:i] == palette[i]).all(1).any()]
    assert (plte[lowest] == palette[lowest] << 2 | palette[lowest] >> 4).all(), "the 8-bit colours"
    shared = np.unique(palette, axis=0, return_counts=True)[1]
    assert len({tuple(c) for c in plte}) == np.minimum(shared, 64).sum(), "entries sharing a colour do not show apart"
    gpl, pal = read(out["gpl"]).decode().split("\n#\n"), read(out["pal"]).split(b"\r\n")
    assert gpl[0].startswith("GIMP Palette\n") and pal[:3] == [b"JASC-PAL", b"0100", b"256"] and pal[-1] == b""
    for what, colours in {"gpl": [l.split()[:3] for l in gpl[1].splitlines()], "pal": [l.split() for l in pal[3:-1]],
                          "act": np.frombuffer(read(out["act"]), np.uint8).reshape(-1, 3),
                          "swatch": np.array(Image.open(out["swatch"]).convert("RGB")).reshape(-1, 3)}.items():
        assert np.array_equal(np.array(colours).astype(int), plte), what
    for x in ("png", "gpl", "pal", "act"):  # the PNG alone, and with each palette file
        run(enc, *["--palette", out[x]] * (x != "png"), out["png"], src + x)
        assert read(src + x) == read(src), f"zoltenc of zoltdec's {x}"
    os.rename(src, src + ".old")
    run(enc, "--batch", out["png"])  # d.png to d.zolt
    assert read(src) == read(src + ".old"), "zoltenc --batch"
    return 3

def refusals(enc, tmp, rng):  # each: status 1, its last line, the older output as it was
    good = png(rng.integers(0, 256, (40, 50, 1)), 0, 8)
    at, src, out = good.index(b"IDAT") + 10, os.path.join(tmp, "r.png"), os.path.join(tmp, "r.zolt")
    kind, damaged = "Error: source file should have 1 sample per pixel, and 8 bits per sample...", "Error: can't read image data"
    cases = [(png(rng.integers(0, 65536, (3, 4, 1)), 0, 16), kind), (png(rng.integers(0, 256, (3, 4, 3)), 2, 8), kind),
             (good[:at + 20], damaged), (good[:at] + bytes([good[at] ^ 1]) + good[at + 1:], damaged)]  # cut short, bad CRC
    for data, last in cases:
        open(src, "wb").write(data)
        open(out, "wb").write(b"older")
        err = run(enc, src, out, status=1).splitlines()
        assert err[-1] == last and len(err) == 2 and read(out) == b"older", err
    return len(cases)

def fetch(package, binary, members, dest):  # Debian's source of package: binary's version, or the newest served
    def versions():
        text = subprocess.run(["apt-cache", "showsrc", package], capture_output=True, text=True).stdout
        mine = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}\n", binary], capture_output=True, text=True).stdout.split()
        older = lambda a, b: a not in mine and (b in mine or subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0)
        return sorted({l[9:] for l in text.splitlines() if l.startswith("Version: ")}, key=functools.cmp_to_key(lambda a, b: 1 if older(a, b) else -1))
    lists = "/etc/apt/sources.list.d/"
    if not versions() and os.geteuid() == 0 and os.path.exists(lists + "debian.sources"):
        # Debian's source lists, as scripts/targets/debian-source.sh adds them.
        open(lists + "zolt-deb-src.sources", "w").write(read(lists + "debian.sources").decode().replace("Types: deb\n", "Types: deb-src\n"))
        subprocess.run(["apt-get", "update", "-qq"], capture_output=True)
    with tempfile.TemporaryDirectory() as dl:
        got = next((v for v in versions() if subprocess.run(["apt-get", "source", "-qq", "--download-only", f"{package}={v}"],
                                                            cwd=dl, capture_output=True).returncode == 0), None)
        if not got:
            return f"Debian's source package {package} cannot be had (no deb-src lists, or no network)"
        tarball = glob.glob(f"{dl}/{package}_{got.split(':')[-1].rsplit('-', 1)[0]}.orig.tar.*")
        subprocess.run(["tar", "-xf", *tarball, "-C", dl, "--wildcards", "--no-wildcards-match-slash", *members], check=True)
        top = os.path.dirname(glob.glob(os.path.join(dl, members[0]))[0])
        open(top + "/VERSION", "w").write(got)
        shutil.move(top, dest)

def folders():  # the corpus's, fetched once
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for package, (binary, members) in SOURCES.items():
            why = not os.path.isdir(os.path.join(CACHE, package)) and fetch(package, binary, members, os.path.join(CACHE, package))
            if why:
                print(f"skipped: no PNG corpus: {why}", file=sys.stderr)
                sys.exit(77)
    return [os.path.join(CACHE, p) for p in SOURCES]

def corpus(enc, tmp):  # what zoltenc takes, Pillow decodes alike; what it refuses, Pillow cannot, or is of a kind not taken
    taken, matched, refused, out, copy = [], [], {}, os.path.join(tmp, "c.zolt"), os.path.join(tmp, "c.png")
    files = [f for d in folders() for f in sorted(glob.glob(d + "/**/*.png", recursive=True))]
    for src in files:
        listed = chunks(read(src))
        ctype, bits = (listed[0][1][9], listed[0][1][8]) if listed and listed[0][0] == b"IHDR" and len(listed[0][1]) == 13 else (0, 0)
        # Pillow reads the critical chunks alone: it refuses some others (text that unpacks too large).
        open(copy, "wb").write(read(src)[:8] + b"".join(b for k, _, b in listed if k[:1].isupper()))
        try:
            im = Image.open(copy)
            im.load()
        except Exception as e:
            im = e
        p, name = subprocess.run(WRAP + [enc, src, out], capture_output=True, text=True), os.path.relpath(src, CACHE)
        if p.returncode != 0:
            refused.setdefault(p.stderr.splitlines()[-2:][0].split(": ", 2)[-1].split(";")[0], []).append(name)
            kind_taken = ctype in (0, 3) and bits <= 8 or (ctype, bits) == (4, 8)
            assert isinstance(im, Exception) or not kind_taken, f"{name}: refused, where Pillow reads it: {p.stderr}"
            rgb = None if isinstance(im, Exception) or ctype not in (2, 6) else np.array(im.convert("RGB")).astype(int) >> 2
            colours = None if rgb is None else np.unique(rgb.reshape(-1, 3), axis=0)
            if colours is not None and len(colours) <= 256:  # onto a palette of its colours, each RGB pixel its entry
                colours = np.pad(colours, ((0, 256 - len(colours)), (0, 0)))
                open(copy + ".zolt", "wb").write(zolt(np.zeros((2, 3)), colours))
                run(enc, "--palette", copy + ".zolt", src, out)
                w, h = struct.unpack("<hh", read(out)[4:8])
                assert (colours[np.frombuffer(read(out)[8:8 + w * h], np.uint8).reshape(h, w)] == rgb).all(), name
                matched.append(name)
            continue
        assert not isinstance(im, Exception), f"{name}: taken, where Pillow says {im}"
        w, h = struct.unpack("<hh", read(out)[4:8])
        pixels = np.frombuffer(read(out)[8:8 + w * h], np.uint8).reshape(h, w)
        palette = np.frombuffer(read(out)[-768:], np.uint8).reshape(256, 3).astype(int)
        if ctype == 3:
            plte = np.frombuffer({k: v for k, v, _ in listed[::-1]}[b"PLTE"], np.uint8).reshape(-1, 3).astype(int)
            ok = im.mode == "P" and (pixels == np.array(im)).all() and (palette == np.pad(plte >> 2, ((0, 256 - len(plte)), (0, 0)))).all()
        else:
            levels = np.array(im.getchannel(0) if im.mode == "LA" else im.convert("L")).astype(int)
            ok = (pixels == levels * (2 ** bits - 1) // 255).all() and (palette[pixels] == (levels >> 2)[..., None]).all()
        assert ok, f"{name}: not as Pillow decodes it"
        taken.append(name)
    versions = ", ".join(p + " " + read(os.path.join(CACHE, p, "VERSION")).decode() for p in SOURCES)
    print(f"{len(files)} PNG files, of {versions}\ntaken ({len(taken)}), each as Pillow decodes it: {' '.join(taken)}")
    for why, names in sorted(refused.items(), key=lambda r: -len(r[1])):
        print(f"refused ({len(names)}), {why}: {' '.join(names)}")
    print(f"of those, taken with --palette of their colours, each pixel its colour's entry ({len(matched)}): {' '.join(matched)}")
    return len(files)

def main():
    if sys.argv[1] == "folders":
        return print("\n".join(folders()))
    enc, dec, rng = os.path.join(sys.argv[1], "zoltenc"), os.path.join(sys.argv[1], "zoltdec"), np.random.default_rng(7)
    with tempfile.TemporaryDirectory() as tmp:
        n = corpus(enc, tmp) if sys.argv[2:] == ["corpus"] else oracle(enc, tmp, rng) + decoder(enc, dec, tmp, rng) + refusals(enc, tmp, rng)
    print(f"{n} passed, 0 failed")

if __name__ == "__main__":
    main()
