"""Every source of the product includes only from its own library's layer: its own directory
and the directories of the libraries it declares in pd_library(... DEPENDS ...). The build
writes each library's dependencies and sources to pd_layers.txt; this test reads the files of
the builds that exist (build/host, build/dos, or those named by PD_LAYERS, separated by ":").

A header belongs to the library of the source with the same name; any other header to the
library with the most sources in its directory. A library's places are the directories of its
files and the directories above them. Only the product's directories are checked
(tests and programs may include from anywhere).
"""

import collections
import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
PRODUCT = {"platform", "rtl", "comm", "transfer", "shell", "runtime", "door", "scroller",
           "infoscreen"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    """{library: (dependencies, sources)} from a pd_layers.txt."""
    layers = {}
    lib = None
    for line in Path(path).read_text().splitlines():
        key, _, rest = line.partition(" ")
        if key == "library":
            lib = rest.strip()
            layers[lib] = ([], [])
        elif key == "depends":
            layers[lib][0].extend(rest.split())
        elif key == "sources":
            layers[lib][1].extend(rest.split())
    return layers


def violations(layers, root):
    """[(file, include, library)] for every include outside the file's library's layer."""
    owner = {}
    per_dir = collections.defaultdict(collections.Counter)
    for lib, (_, sources) in layers.items():
        for s in sources:
            if s.split("/")[0] not in PRODUCT:
                continue
            owner[s] = lib
            per_dir[os.path.dirname(s)][lib] += 1
    for d, counts in per_dir.items():
        for h in sorted((root / d).glob("*.h")):
            rel = str(h.relative_to(root))
            same = os.path.splitext(rel)[0]
            match = [owner[s] for s in owner if os.path.splitext(s)[0] == same]
            owner[rel] = match[0] if match else counts.most_common(1)[0][0]
    # A library's places: the directories of its files and those above them (platform/host
    # puts the library in platform/ too, where the machine layer's contract lives).
    dirs = collections.defaultdict(set)
    for f, lib in owner.items():
        d = os.path.dirname(f)
        while d:
            dirs[lib].add(d)
            d = os.path.dirname(d)
    found = []
    for f, lib in sorted(owner.items()):
        allowed = set(dirs[lib])
        for dep in layers[lib][0]:
            allowed |= dirs.get(dep, set())
        for inc in INCLUDE.findall((root / f).read_text(errors="replace")):
            if "/" in inc and os.path.dirname(inc) not in allowed:
                found.append((f, inc, lib))
    return found


def layer_files():
    named = os.environ.get("PD_LAYERS")
    if named:
        return [Path(p) for p in named.split(":") if p]
    builds = [ROOT / "build" / "host", Path(os.environ.get("PD_DOS_BUILD", ROOT / "build" / "dos"))]
    return [b / "pd_layers.txt" for b in builds if (b / "pd_layers.txt").exists()]


class LayerTest(unittest.TestCase):
    def test_every_include_stays_in_its_layer(self):
        files = layer_files()
        self.assertTrue(files, "no pd_layers.txt: configure a build first")
        for path in files:
            with self.subTest(layers=str(path)):
                found = violations(read_layers(path), ROOT)
                self.assertEqual(found, [], "\n".join(
                    "%s includes %s, outside the layer of library %s (add the library it "
                    "comes from to DEPENDS, or move the code)" % v for v in found))

    def test_an_include_from_a_layer_above_is_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for name, text in {
                    "platform/machine.h": "#pragma once\n",
                    "platform/dos/new.cc": '#include "platform/machine.h"\n#include "rtl/heap.h"\n',
                    "rtl/heap.h": '#include "platform/machine.h"\n',
                    "rtl/heap.cc": '#include "rtl/heap.h"\n#include <stddef.h>\n',
                    "door/flow.cc": '#include "rtl/heap.h"\n#include "platform/machine.h"\n',
            }.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            layers = {"platform": ([], ["platform/dos/new.cc"]),
                      "rtl": (["platform"], ["rtl/heap.cc"]),
                      "door": (["rtl"], ["door/flow.cc"])}
            self.assertEqual(violations(layers, root), [
                ("door/flow.cc", "platform/machine.h", "door"),
                ("platform/dos/new.cc", "rtl/heap.h", "platform"),
            ])


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--layers"]:
        os.environ["PD_LAYERS"] = args[1]
        del sys.argv[1:3]
    unittest.main()
