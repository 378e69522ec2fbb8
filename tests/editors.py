#!/usr/bin/python3
"""ZOLT files through the editors people use between zoltdec and zoltenc.

Each route takes the TIFF that zoltdec writes through a real tool (GIMP in
batch mode, ImageMagick, GraphicsMagick, Pillow, libvips, Netpbm), unchanged
and with one pixel set to an existing entry's colour as the TIFF shows it,
and back through zoltenc: directly, or, where that does not give the file
back, with --palette and the original file. The result must be the original
file (with that pixel), byte for byte, also where entries share a colour; a
file with a game's shared colours also takes the EDITS below. The "png-"
routes go from the PNG zoltdec writes to a PNG straight into zoltenc; GIMP
must load the .gpl zoltdec writes with every entry as the TIFF shows it.
Prints the table the README's "Editing ZOLT files" shows, and a table of the
EDITS.
  editors.py BUILD_DIR
"""
import itertools
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

build = sys.argv[1]
zoltenc, zoltdec = os.path.join(build, "zoltenc"), os.path.join(build, "zoltdec")
convert = "/usr/bin/convert"  # ImageMagick's own, not a stand-in earlier on PATH
EDIT_AT = (1, 1)
RESULTS = []
EDITORS = ("GIMP", "ImageMagick", "GraphicsMagick", "libvips", "Netpbm")


def zolt(width, height, pixels, palette):
    return (b"ZOLT" + struct.pack("<hh", width, height) + bytes(pixels) + b"RGB "
            + bytes(v for entry in palette for v in entry))


def files():
    """The five files of the user's trial: every index and every component
    value, 5 entries used, duplicate entries, a palette whose used entries are
    grey, an odd size; and a large one."""
    rng = random.Random(36)
    distinct = set()
    while len(distinct) < 256 - 64:
        distinct.add(tuple(rng.randrange(64) for _ in range(3)))
    everything = [(v, 63 - v, (v * 5) % 64) for v in range(64)] + sorted(distinct)
    rng.shuffle(everything)
    duplicates = list(everything)
    for i in range(0, 40, 2):
        duplicates[200 + i // 2] = duplicates[i]
    grey = [(v, v, v) for v in range(64)] + everything[64:]
    # A game's: black at 0 and 16, 228-231 cycling 224-227, unused entries black.
    shared = everything[:16] + [(0, 0, 0)] + everything[17:228] + everything[224:228] + [(0, 0, 0)] * 24
    shared[0] = (0, 0, 0)
    return {
        "all-entries": (64, 64, [i % 256 for i in range(4096)], everything),
        "five-used": (40, 30, [(7, 19, 100, 201, 255)[rng.randrange(5)] for _ in range(1200)], everything),
        "duplicates": (32, 32, [rng.choice(range(0, 40)) if k % 2 else 200 + rng.randrange(20) for k in range(1024)],
                       duplicates),
        "grey-used": (64, 64, [rng.randrange(64) for _ in range(4096)], grey),
        "odd-size": (33, 17, [rng.randrange(256) for _ in range(33 * 17)], everything),
        # Several bands of rows, which several threads decode.
        "large": (1100, 1000, [rng.randrange(256) for _ in range(1100 * 1000)], everything),
        "shared": (32, 24, [16] + [rng.choice((0, 16, *range(224, 232))) if k % 2 else rng.randrange(232)
                                   for k in range(1, 768)], shared),
        "grey-ramp": (32, 32, [rng.randrange(256) for _ in range(1024)], [(i >> 2,) * 3 for i in range(256)]),
    }


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, timeout=600, **kw)


def eight(c):
    return (c << 2) | (c >> 4)


def gimp(jobs, *extra):
    """Runs GIMP once over jobs of (in, out, Script-Fu editing image i and
    drawable d), a batch command each: loads, edits, saves; extra options and
    batch commands go first. GIMP's batch mode exits 0 even when a command
    fails: the caller checks the files."""
    script = []
    for src, dst, edit in jobs:
        script += ["-b", f'(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE "{src}" "{src}")))'
                   f' (d (car (gimp-image-get-active-drawable i)))) {edit} (gimp-file-save RUN-NONINTERACTIVE i'
                   f' (car (gimp-image-get-active-drawable i)) "{dst}" "{dst}") (gimp-image-delete i))']
    run("timeout", "560", "gimp-console-2.10", "-i", "-d", "-f", *extra, *script, "-b", "(gimp-quit 0)")


def magick(tool, src, dst, colour, *options):
    draw = ["-fill", "rgb(%d,%d,%d)" % colour, "-draw", "point %d,%d" % EDIT_AT] if colour else []
    run(*tool, src, *draw, *options, dst)


def pillow(src, dst, index, via_png):
    image = Image.open(src)
    image.load()
    if index is not None:
        image.putpixel(EDIT_AT, index)
    if via_png:
        image.save(dst + ".png")
        image = Image.open(dst + ".png")
    image.save(dst)


def netpbm(src, dst, colour, work):
    with open(work + "/a.ppm", "wb") as f:
        subprocess.run(["pngtopnm" if src.endswith(".png") else "tifftopnm", src], stdout=f, stderr=subprocess.DEVNULL, check=True)
    ppm = work + "/a.ppm"
    if colour:
        with open(work + "/dot.ppm", "wb") as f:
            subprocess.run(["ppmmake", "rgb:%02x/%02x/%02x" % colour, "1", "1"], stdout=f,
                           check=True)
        with open(work + "/e.ppm", "wb") as f:
            subprocess.run(["pnmpaste", work + "/dot.ppm", str(EDIT_AT[0]), str(EDIT_AT[1]), ppm], stdout=f, check=True)
        ppm = work + "/e.ppm"
    with open(dst, "wb") as f:
        subprocess.run(["pnmtopng" if dst.endswith(".png") else "pnmtotiff", ppm], stdout=f, stderr=subprocess.DEVNULL, check=True)


def vips(src, dst, colour, work, palette_png):
    v = work + "/a.v"
    run("vips", "copy", src, v)
    if colour:
        run("vips", "draw_rect", v, " ".join(map(str, colour)), str(EDIT_AT[0]), str(EDIT_AT[1]), "1", "1",
            "--fill")
    if dst.endswith(".png"):
        return run("vips", "pngsave", v, dst, *["--palette"] * palette_png)
    if palette_png:
        run("vips", "pngsave", v, work + "/p.png", "--palette")
        v = work + "/p.png"
    run("vips", "tiffsave", v, dst)


# Each route: a key, its name, and how it takes src to dst with the pixel
# edited (its index and colour given) or not (None); GIMP's routes run first,
# all at once.
ROUTES = [
    ("gimp", "GIMP, TIFF to TIFF", None),
    ("gimp-png", "GIMP, via PNG", None),
    ("pil", "Pillow, TIFF to TIFF", lambda s, d, i, c, w: pillow(s, d, i, False)),
    ("pil-png", "Pillow, via PNG", lambda s, d, i, c, w: pillow(s, d, i, True)),
    ("im", "ImageMagick, TIFF to TIFF", lambda s, d, i, c, w: magick([convert], s, d, c)),
    # Without +dither, ImageMagick dithers when it reduces the edited image's
    # colours again, and so moves pixels outside the edit to other colours.
    ("im-palette", "ImageMagick `+dither -type Palette -depth 8`",
     lambda s, d, i, c, w: magick([convert], s, d, c, "+dither", "-type", "Palette", "-depth", "8")),
    ("im-png", "ImageMagick, via PNG", lambda s, d, i, c, w: (magick([convert], s, d + ".png", c), run(convert, d + ".png", d))),
    ("im-16", "ImageMagick, 16-bit RGB, LZW",
     lambda s, d, i, c, w: magick([convert], s, d, c, "-type", "TrueColor", "-depth", "16", "-compress", "lzw")),
    ("im-planes", "ImageMagick, RGB in planes, Deflate",
     lambda s, d, i, c, w: magick([convert], s, d, c, "-type", "TrueColor", "-interlace", "plane", "-compress", "zip")),
    ("gm", "GraphicsMagick, TIFF to TIFF", lambda s, d, i, c, w: magick(["gm", "convert"], s, d, c)),
    ("gm-png", "GraphicsMagick, via PNG",
     lambda s, d, i, c, w: (magick(["gm", "convert"], s, d + ".png", c), run("gm", "convert", d + ".png", d))),
    ("vips", "libvips `vips copy`", lambda s, d, i, c, w: vips(s, d, c, w, False)),
    ("vips-png", "libvips `pngsave --palette`", lambda s, d, i, c, w: vips(s, d, c, w, True)),
    ("netpbm", "Netpbm `tifftopnm`, `pnmtotiff`", lambda s, d, i, c, w: netpbm(s, d, c, w)),
    # From zoltdec's PNG, and the editor's PNG straight into zoltenc; the edit
    # paints with the entry's colour as the PNG shows it.
    ("png-gimp", "GIMP, PNG to PNG (`gimp-file-save`)", None),
    ("png-pil", "Pillow, PNG to PNG", lambda s, d, i, c, w: pillow(s, d, i, False)),
    ("png-im", "ImageMagick, PNG to PNG", lambda s, d, i, c, w: magick([convert], s, d, c)),
    ("png-gm", "GraphicsMagick, PNG to PNG", lambda s, d, i, c, w: magick(["gm", "convert"], s, d, c)),
    ("png-vips", "libvips `vips copy`, `pngsave`", lambda s, d, i, c, w: vips(s, d, c, w, False)),
    ("png-vips-palette", "libvips `vips copy`, `pngsave --palette`", lambda s, d, i, c, w: vips(s, d, c, w, True)),
    ("png-netpbm", "Netpbm `pngtopnm`, `pnmtopng`", lambda s, d, i, c, w: netpbm(s, d, c, w)),
]


def magicks(options):
    return {"ImageMagick": f"{convert} {{s}} {options} {{d}}", "GraphicsMagick": f"gm convert {{s}} {options} {{d}}"}


# Edits of the file "shared" (32 x 24): GIMP's Script-Fu and the others'
# commands from {s} to {d}, with c entry 16's colour as the TIFF shows it and f
# a black no entry shows; and the indices they must give from the file's rows g
# and palette p. Plain black is entry 0's colour; a black no entry shows keeps
# the original's black entry at the place, or takes the lowest.
EDITS = [
    ("flip", dict(GIMP="(gimp-image-flip i ORIENTATION-HORIZONTAL)", **magicks("-flop"),
                  libvips="vips flip {s} {d} horizontal", Netpbm="tifftopnm {s} | pamflip -lr | pnmtotiff > {d}"),
     lambda g, p: [r[::-1] for r in g]),
    ("scale 2x, no interpolation", dict(
        GIMP="(gimp-context-set-interpolation INTERPOLATION-NONE) (gimp-image-scale i 64 48)", **magicks("-sample 200%"),
        libvips="vips zoom {s} {d} 2 2", Netpbm="tifftopnm {s} | pamenlarge 2 | pnmtotiff > {d}"),
     lambda g, p: [[v for v in r for _ in (0, 1)] for r in g for _ in (0, 1)]),
    ("crop, canvas back in black", dict(
        GIMP="(gimp-image-crop i 16 12 4 3) (gimp-image-resize i 32 24 4 3) (gimp-context-set-background '(0 0 0))"
             " (gimp-image-flatten i)", **magicks("-crop 16x12+4+3 -background black -extent 32x24-4-3"),
        libvips="vips crop {s} {d}.v 4 3 16 12 && vips embed {d}.v {d} 4 3 32 24",
        Netpbm="tifftopnm {s} | pamcut 4 3 16 12 | pnmpad -left 4 -top 3 -right 12 -bottom 9 | pnmtotiff > {d}"),
     lambda g, p: [[v if 4 <= x < 20 and 3 <= y < 15 else 0 for x, v in enumerate(r)] for y, r in enumerate(g)]),
    ("paste", dict(
        GIMP="(gimp-image-select-rectangle i CHANNEL-OP-REPLACE 2 2 8 6) (gimp-edit-copy d) (let ((f (car"
             " (gimp-edit-paste d FALSE)))) (gimp-layer-set-offsets f 20 14) (gimp-floating-sel-anchor f))",
        ImageMagick=convert + r" {s} \( +clone -crop 8x6+2+2 +repage \) -geometry +20+14 -composite {d}",
        GraphicsMagick="gm convert {s} -crop 8x6+2+2 {d}.png && gm composite -geometry +20+14 {d}.png {s} {d}",
        libvips="vips crop {s} {d}.v 2 2 8 6 && vips insert {s} {d}.v {d} 20 14",
        Netpbm="tifftopnm {s} > {d}.ppm && pamcut 2 2 8 6 {d}.ppm | pnmpaste - 20 14 {d}.ppm | pnmtotiff > {d}"),
     lambda g, p: [[g[y - 12][x - 18] if 20 <= x < 28 and 14 <= y < 20 else v for x, v in enumerate(r)] for y, r in enumerate(g)]),
    ("paint with entry 16's colour", dict(GIMP="(gimp-image-select-rectangle i CHANNEL-OP-REPLACE 5 6 3 2) (gimp-context-"
                                               "set-foreground '({c[0]} {c[1]} {c[2]})) (gimp-drawable-edit-fill d FILL-FOREGROUND)"),
     lambda g, p: [[16 if 5 <= x < 8 and 6 <= y < 8 else v for x, v in enumerate(r)] for y, r in enumerate(g)]),
    ("paint with a black no entry shows", magicks("-fill 'rgb{f}' -draw 'rectangle 0,0 9,5'"),
     lambda g, p: [[(v if p[v] == (0, 0, 0) else 0) if x < 10 and y < 6 else v for x, v in enumerate(r)] for y, r in enumerate(g)]),
]


def expected(width, height, pixels, palette, edit):
    """The file the route must give back: the original, with the pixel set to
    the edit's index."""
    want = list(pixels)
    if edit is not None:
        want[EDIT_AT[1] * width + EDIT_AT[0]] = edit
    return zolt(width, height, want, palette)


def back(dst, want, original, what):
    """How the tool's dst comes back as want: "exact" through zoltenc alone,
    "`--palette`" given the original; or None, saying why not."""
    out = dst + ".zolt"
    direct = run(zoltenc, dst, out) if os.path.exists(dst) else None
    if direct and direct.returncode == 0 and open(out, "rb").read() == want:
        return RESULTS.append(True) or "exact"
    matched = run(zoltenc, "--palette", original, dst, out) if direct else None
    got = open(out, "rb").read() if matched and matched.returncode == 0 else b""
    RESULTS.append(got == want)
    if got == want:
        return "`--palette`"
    wrong, width = [k for k in range(8, len(want) - 772) if len(got) == len(want) and got[k] != want[k]], want[4] + 256 * want[5]
    print(f"FAIL: {what}: " + ("the tool wrote no file" if not direct else
          f"directly: status {direct.returncode} {direct.stderr.decode().strip()!r}; "
          f"with --palette: status {matched.returncode} {matched.stderr.decode().strip()!r}") +
          (f"; {len(wrong)} pixels differ, first at {(wrong[0] - 8) % width},{(wrong[0] - 8) // width}:"
           f" {got[wrong[0]]} for {want[wrong[0]]}" if wrong else ""))


def main():
    work = tempfile.mkdtemp()
    try:
        table, edit_table, inputs, png_shown = [], [], {}, {}
        os.mkdir(f"{work}/palettes")
        with open(f"{work}/gimprc", "w") as f:
            f.write(f'(palette-path "{work}/palettes")\n')
        for name, (width, height, pixels, palette) in files().items():
            path = f"{work}/{name}.zolt"
            with open(path, "wb") as f:
                f.write(zolt(width, height, pixels, palette))
            for out in (f"{name}.tif", f"{name}.png", f"palettes/{name}.gpl"):
                subprocess.run([zoltdec, path, f"{work}/{out}"], check=True)
            # The colours editors show, from the colour map: one of its own for
            # each entry, reading back as the entry, widened as usual where no
            # lower entry shares it, grey for the first four entries of a grey.
            cmap = Image.open(f"{work}/{name}.tif").tag_v2[320]
            shown = [tuple(v // 257 for v in cmap[i::256]) for i in range(256)]
            RESULTS.append(len(set(shown)) == 256 and all(v % 257 == 0 for v in cmap) and all(
                tuple(v >> 2 for v in s) == e and (palette[:i].count(e) or s == tuple(map(eight, e))) and
                (palette[:i].count(e) > 3 or len(set(e)) > 1 or len(set(s)) == 1) for i, (s, e) in enumerate(zip(shown, palette))))
            if not RESULTS[-1]:
                print(f"FAIL: {name}: zoltdec's colour map: {shown}")
            # The PNG's palette shows the same colours.
            png_shown[name] = [tuple(Image.open(f"{work}/{name}.png").getpalette()[3 * i:3 * i + 3]) for i in range(256)]
            RESULTS.append(png_shown[name] == shown)
            if not RESULTS[-1]:
                print(f"FAIL: {name}: zoltdec's PNG palette: {png_shown[name]}")
            # The edit: the entry of the first pixel.
            inputs[name] = (width, height, pixels, palette, pixels[0], shown)
        # GIMP runs once, for each route and variant over every file, and the edits.
        jobs = []
        for key in ("gimp", "gimp-png", "png-gimp"):
            ext = "png" if key.startswith("png-") else "tif"
            for edited in (0, 1):
                for name, (_, _, _, _, index, _) in inputs.items():
                    src, dst = f"{work}/{name}.{ext}", f"{work}/{name}.{key}.{edited}.{ext}"
                    edit = f"(gimp-drawable-set-pixel d {EDIT_AT[0]} {EDIT_AT[1]} 1 #({index}))" if edited else ""
                    jobs += [(src, dst + ".png", edit), (dst + ".png", dst, "")] if key == "gimp-png" else [(src, dst, edit)]
        _, _, pixels, palette, _, shown = inputs["shared"]
        gimp(jobs + [(f"{work}/shared.tif", f"{work}/{k}.GIMP.tif", tools["GIMP"].format(c=shown[16]))
                     for k, (_, tools, _) in enumerate(EDITS) if "GIMP" in tools],
             # The palettes GIMP finds in its palette folder: each name, then its colours.
             "-g", f"{work}/gimprc", "-b", "(gimp-palettes-refresh)", "-b", f'(let ((p (open-output-file "{work}/seen"))) (for-each'
             ' (lambda (n) (display n p) (newline p) (write (gimp-palette-get-colors n) p) (newline p))'
             ' (cadr (gimp-palettes-get-list ""))) (close-output-port p))')
        lines = open(f"{work}/seen").read().split("\n") if os.path.exists(f"{work}/seen") else []
        seen = {n: list(map(int, re.findall(r"\d+", c))) for n, c in zip(lines[::2], lines[1::2])}
        for name, (*_, colours) in inputs.items():
            got = seen.get(name, [0])
            RESULTS.append(got[0] == 256 and [tuple(got[k:k + 3]) for k in range(1, len(got), 3)] == colours)
            if not RESULTS[-1]:
                print(f"FAIL: {name}.gpl: GIMP sees {got[0]} entries: {got[1:]}")
        gpl = RESULTS[-len(inputs):]
        free = next((c for c in itertools.product(range(4), repeat=3) if c not in shown), None)
        for k, (edit, tools, expect) in enumerate(EDITS):
            want = expect([pixels[y * 32:y * 32 + 32] for y in range(24)], palette)
            want = zolt(len(want[0]), len(want), sum(want, []), palette)
            for tool, command in tools.items():
                if tool != "GIMP":
                    run("sh", "-c", command.format(s=f"{work}/shared.tif", d=f"{work}/{k}.{tool}.tif", c=shown[16], f=free))
            edit_table.append((edit, *(back(f"{work}/{k}.{tool}.tif", want, f"{work}/shared.zolt", f"{edit}, {tool}") or "fails"
                                       if tool in tools else "–" for tool in EDITORS)))
        for key, route, how in ROUTES:
            cells, ext = [], "png" if key.startswith("png-") else "tif"
            for edited in (0, 1):
                got = []
                for name, (width, height, pixels, palette, index, shown) in inputs.items():
                    src, dst = f"{work}/{name}.{ext}", f"{work}/{name}.{key}.{edited}.{ext}"
                    colour = (png_shown[name] if ext == "png" else shown)[index]
                    if how is not None:
                        how(src, dst, index if edited else None, colour if edited else None, work)
                    got.append(back(dst, expected(width, height, pixels, palette, index if edited else None),
                                    f"{work}/{name}.zolt", f"{route}, {name}{', edited' if edited else ''}"))
                matched_files = [name for name, how in zip(inputs, got) if how != "exact"]
                cells.append("fails" if None in got else "exact" if not matched_files else "`--palette`" if len(matched_files) == len(inputs)
                             else "exact; `--palette` for " + ", ".join(matched_files))
            table.append((route, *cells))
        table.append(("GIMP loads zoltdec's `.gpl`", "all 256 entries" if all(gpl) else "fails", "–"))
        # The README's recipe for a new image on a ZOLT file's palette, as
        # printed, with the programs of this build first on PATH.
        readme = open(os.path.join(os.path.dirname(__file__), "..", "README.md")).read()
        recipe = readme.split("A new image on an existing ZOLT file's palette")[1].split("```sh\n")[1].split("```")[0]
        shutil.copy(f"{work}/all-entries.zolt", f"{work}/game.zolt")
        run(convert, "-size", "60x40", "gradient:red-blue", f"{work}/photo.jpg")
        env = dict(os.environ, PATH=os.path.abspath(build) + os.pathsep + os.environ["PATH"])
        made = subprocess.run(["sh", "-ec", recipe], cwd=work, env=env, capture_output=True)
        RESULTS.append(made.returncode == 0 and os.path.exists(f"{work}/photo.zolt") and open(f"{work}/photo.zolt", "rb").read()[-768:] == open(f"{work}/game.zolt", "rb").read()[-768:])
        if not RESULTS[-1]:
            print(f"FAIL: the README's recipe for a new image: status {made.returncode} {made.stderr.decode().strip()!r}")
        print("| route | unchanged | one pixel edited |\n|---|---|---|")
        for row in table:
            print("| " + " | ".join(row) + " |")
        print("\n| edit of a file with shared colours | " + " | ".join(EDITORS) + " |\n|" + "---|" * (len(EDITORS) + 1))
        for row in edit_table:
            print("| " + " | ".join(row) + " |")
        print(f"{sum(RESULTS)} passed, {RESULTS.count(False)} failed")
        return 0 if all(RESULTS) else 1
    finally:
        shutil.rmtree(work)


sys.exit(main())
