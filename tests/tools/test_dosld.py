"""The DOS linker tool refuses, at build time, what its far-call scheme cannot carry.

Each case compiles a small C++ object with the DOS compiler flags, links it as a code segment of
its own next to the real platform and run-time objects of build/dos, and checks that the link
fails with the tool's own explanation (or, for the good case, succeeds and reports sizes).
"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("PD_DOS_BUILD", os.path.join(ROOT, "build", "dos"))
FLAGS = ["-m16", "-march=i386", "-Oz", "-mregparm=3", "-ffreestanding", "-fno-exceptions",
         "-fno-rtti", "-fno-pic", "-fno-asynchronous-unwind-tables", "-fno-unwind-tables",
         "-ffunction-sections", "-fdata-sections", "-mretpoline-external-thunk",
         "-I" + ROOT]


def base_objects():
    objs = []
    for lib in ("platform", "rtl"):
        objs += sorted(glob.glob(os.path.join(BUILD, lib, "CMakeFiles", lib + ".dir", "**",
                                              "*.obj"), recursive=True))
    return objs


class DosLinkRefusals(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = base_objects()
        if not self.base:
            self.skipTest("build/dos has not been built")

    def tearDown(self):
        self.tmp.cleanup()

    def compile(self, name, source):
        src = os.path.join(self.tmp.name, name + ".cc")
        with open(src, "w") as f:
            f.write(source)
        obj = src + ".obj"
        subprocess.run(["clang++"] + FLAGS + ["-c", src, "-o", obj], check=True)
        return obj

    def link(self, *segments):
        args = [sys.executable, os.path.join(ROOT, "tools", "dosld.py"),
                "--output", os.path.join(self.tmp.name, "T.EXE"),
                "--work", os.path.join(self.tmp.name, "work")]
        for seg in segments:
            args.append("--segment=" + ",".join(seg))
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    MAIN = "int ProgramMain() { return Other(3); }\n"

    def test_good_program_links_and_reports_each_segment(self):
        a = self.compile("a", "int Other(int);\n" + self.MAIN)
        b = self.compile("b", "int Other(int x) { return x + 1; }\n")
        res = self.link(self.base + [a], [b])
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("code segment 1", res.stdout)
        self.assertIn("code segment 2", res.stdout)
        with open(os.path.join(self.tmp.name, "T.EXE"), "rb") as f:
            self.assertEqual(f.read(2), b"MZ")

    def test_refusals(self):
        cases = [
            ("inline indirect call",
             "int Other(int x) { void (*p)() = 0; asm volatile(\"calll *%0\" : : \"r\"(p));"
             " return x; }\n",
             "indirect or far branch"),
            ("16-bit reference to code",
             "int Other(int x) { return x; }\n"
             "asm(\".section .rodata.t,\\\"a\\\"\\n.word _Z5Otheri\\n\");\n",
             "16-bit absolute reference to code"),
            ("code segment over 64 KB",
             "extern \"C\" void Big(); void (*keep)() = Big;\n"
             "int Other(int x) { return x + (keep != 0); }\n"
             "asm(\".section .text.big,\\\"ax\\\"\\n.globl Big\\nBig: .fill 70000,1,0x90\\n\");\n",
             "code segment 2 is over 64 KB"),
            ("data segment over 64 KB",
             "char big[70000]; int Other(int x) { return big[x]; }\n",
             "over 64 KB"),
        ]
        a = self.compile("a", "int Other(int);\n" + self.MAIN)
        for name, source, message in cases:
            with self.subTest(name):
                b = self.compile("b_" + name.replace(" ", "_"), source)
                res = self.link(self.base + [a], [b])
                self.assertNotEqual(res.returncode, 0, name)
                self.assertIn(message, res.stderr + res.stdout)

    def test_a_function_defined_in_two_segments(self):
        # Strong definitions in two segments fail the link, naming both; inline functions (weak,
        # one copy per segment) and a strong definition next to a weak one do not.
        a = self.compile("a", "int Other(int);\nint Twice(int x) { return 2 * x; }\n"
                         "__attribute__((noinline)) inline int Shared(int x) { return x - 1; }\n"
                         "int ProgramMain() { return Other(Shared(3)); }\n")
        b = self.compile("b", "int Twice(int x) { return x + x + 1; }\n"
                         "__attribute__((noinline)) inline int Shared(int x) { return x - 1; }\n"
                         "int Other(int x) { return Twice(Shared(x)); }\n")
        res = self.link(self.base + [a], [b])
        self.assertNotEqual(res.returncode, 0)
        self.assertIn("Twice(int) is defined in code segment 1 (%s) and in code segment 2 (%s)"
                      % (a, b), res.stderr)
        self.assertNotIn("Shared", res.stderr)
        b = self.compile("b_weak", "__attribute__((weak)) int Twice(int x) { return x; }\n"
                         "__attribute__((noinline)) inline int Shared(int x) { return x - 1; }\n"
                         "int Other(int x) { return Twice(Shared(x)); }\n")
        res = self.link(self.base + [a], [b])
        self.assertEqual(res.returncode, 0, res.stderr)


if __name__ == "__main__":
    unittest.main()
