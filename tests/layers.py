#!/usr/bin/python3
"""The layers of the source tree, read from its includes: each folder
includes only the folders below it, the platform primitives only from sys/,
and no file includes itself through others.
  layers.py SOURCE_DIR"""
import os
import re
import sys

top = sys.argv[1]
# What each folder may include, besides itself.
BELOW = {"sys": set(), "format": {"sys"}, "tiff": {"format", "sys"}, "png": {"format", "sys"},
         "cli": {"format", "sys"}, "pixbuf": {"format"}, "wic": {"format"},
         "zoltenc": {"cli", "tiff", "png", "format", "sys"}, "zoltdec": {"cli", "tiff", "png", "format", "sys"}}
graph, faults = {}, []
for folder in BELOW:
    for base, _, names in os.walk(os.path.join(top, folder)):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(base, name), top)
            includes = re.findall(r'^\s*#\s*include\s+"([^"]+)"', open(os.path.join(top, path)).read(), re.M)
            graph[path] = [i for i in includes if "/" in i]
            for inc in includes:
                to = inc.split("/")[0] if "/" in inc else folder
                private = inc.startswith(("sys/posix/", "sys/win32/", "sys/platform.h"))
                if (to != folder and to not in BELOW[folder]) or (private and folder != "sys"):
                    faults.append(f"{path} includes {inc}")
# Circles: a file reached again from itself.
state = {}
def visit(path, trail):
    state[path] = "open"
    for inc in graph.get(path, []):
        if state.get(inc) == "open":
            faults.append("circle: " + " -> ".join(trail + [path, inc]))
        elif inc not in state:
            visit(inc, trail + [path])
    state[path] = "done"
for path in sorted(graph):
    if path not in state:
        visit(path, [])
print("\n".join(faults) or f"{len(graph)} files, each including only the layers below it")
sys.exit(1 if faults else 0)
