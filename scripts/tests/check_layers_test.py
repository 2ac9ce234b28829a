"""The layer check catches includes and links against the architecture.

Include cases run on a scratch copy of the source tree with one wrong line
added; link cases on the build's own link graph with one wrong edge added, and
on small graphs written here. KELVO_SOURCE_DIR and KELVO_LINKS (set by CTest)
name the tree and the graph; without them the tree is the one around this file.
"""

import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("KELVO_SOURCE_DIR", HERE.parent.parent))
LINKS = Path(os.environ["KELVO_LINKS"]) if os.environ.get("KELVO_LINKS") else None

module_info = importlib.util.spec_from_file_location("check_layers", HERE.parent / "check-layers.py")
check_layers = importlib.util.module_from_spec(module_info)
module_info.loader.exec_module(check_layers)


def scratch_copy(dest: Path) -> Path:
    """The folders the check reads, without build trees."""
    for top in sorted(set(check_layers.LAYERS) | check_layers.HELPERS | {"fuzz"}):
        if (SOURCE / top).is_dir():
            shutil.copytree(SOURCE / top, dest / top, ignore=shutil.ignore_patterns("build", ".*"))
    return dest


def a_header_of(root: Path, folder: str) -> str:
    owners = check_layers.header_owners(root)
    names = sorted(name for name, owner in owners.items() if owner == folder)
    if not names:
        raise unittest.SkipTest(f"{folder} publishes no header")
    return names[0]


class IncludeCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kelvo-layers-")
        cls.clean = scratch_copy(Path(cls.tmp.name) / "clean")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_tree_as_it_stands_passes(self):
        self.assertEqual(check_layers.check_includes(self.clean), [])

    def test_a_wrong_include_in_a_scratch_copy_fails(self):
        # user folder, file below it, used folder, bracket form
        cases = [
            ("kelvo-server", "src/layer_probe.cpp", "engine", '"'),
            ("kelvo-server", "src/layer_probe.cpp", "src", '"'),
            ("engine", "src/layer_probe.cpp", "kelvo-protocol", "<"),
            ("engine", "include/kelvo/engine/layer_probe.hpp", "kelvo-server", '"'),
            ("kelvo-quic", "src/layer_probe.cpp", "kelvo-protocol", '"'),
            ("kelvo-core", "src/layer_probe.cpp", "kelvo-protocol", '"'),
            ("kelvo-base", "src/layer_probe.cpp", "kelvo-vfs", '"'),
            ("kelvo-rt", "src/layer_probe.cpp", "kelvo-quic", '"'),
            ("kelvo-core", "tests/layer_probe_test.cpp", "kelvo-protocol", '"'),
            ("kelvo-vfs", "src/layer_probe.cpp", "kelvo-testing", '"'),
            ("kelvo-core", "src/layer_probe.cpp", "tools", '"'),
        ]
        for user, rel, used, bracket in cases:
            with self.subTest(user=user, used=used, file=rel):
                root = Path(self.tmp.name) / f"case-{user}-{used}"
                shutil.copytree(self.clean, root)
                header = a_header_of(root, used)
                close = ">" if bracket == "<" else '"'
                probe = root / user / rel
                probe.parent.mkdir(parents=True, exist_ok=True)
                probe.write_text(f"// scratch\n#include <vector>\n#include {bracket}{header}{close}\n")
                offences = check_layers.check_includes(root)
                self.assertEqual(len(offences), 1, offences)
                self.assertTrue(offences[0].startswith(f"{user}/{rel}:3: includes {header} of {used}"), offences)
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(check_layers.main(["--source", str(root)]), 1)
                shutil.rmtree(root)

    def test_allowed_uses_pass(self):
        root = Path(self.tmp.name) / "allowed"
        shutil.copytree(self.clean, root)
        probes = {
            "kelvo-server/src/layer_probe.cpp": a_header_of(root, "kelvo-protocol"),
            "kelvo-core/tests/layer_probe_test.cpp": a_header_of(root, "kelvo-testing"),
            "src/asset_bundle/layer_probe.cpp": a_header_of(root, "kelvo-server"),
            "fuzz/kelvo-vfs/layer_probe.cpp": a_header_of(root, "kelvo-base"),
        }
        for rel, header in probes.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(f'#include "{header}"\n// #include "kelvo/engine/app.hpp" in a comment\n')
        self.assertEqual(check_layers.check_includes(root), [])


def write_graph(path: Path, rows):
    path.write_text("".join(f"{n}\tSTATIC_LIBRARY\t{role}\t{folder}\t{' '.join(deps)}\n"
                            for n, role, folder, deps in rows))
    return path


class LinkCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvo-links-")
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_build_graph_passes_and_fails_with_one_wrong_edge(self):
        if LINKS is None or not LINKS.exists():
            self.skipTest("no link graph of a build (KELVO_LINKS)")
        self.assertEqual(check_layers.check_links(LINKS), [])
        lines = LINKS.read_text().splitlines()
        names = {line.split("\t")[0] for line in lines}
        if not {"kelvo-core-tests", "kelvo-worldgen-composites"} <= names:
            self.skipTest("the build has no kelvo-core tests or composites generator")
        wrong = [line + " kelvo-worldgen-composites" if line.startswith("kelvo-core-tests\t") else line
                 for line in lines]
        path = self.dir / "wrong.tsv"
        path.write_text("\n".join(wrong) + "\n")
        offences = check_layers.check_links(path)
        self.assertTrue(offences)
        self.assertTrue(all(o.startswith("target kelvo-core-tests (tests of kelvo-core) links ") for o in offences),
                        offences)
        self.assertTrue(any("links kelvo-protocol of kelvo-protocol through kelvo-worldgen-composites" in o
                            for o in offences), offences)

    def test_layers_through_tools_and_test_support(self):
        base = [
            ("kelvo-base", "", "kelvo-base", ["fmt::fmt"]),
            ("kelvo-vfs", "", "kelvo-vfs", ["kelvo-base"]),
            ("kelvo-core", "", "kelvo-core", ["kelvo-vfs", "$<LINK_ONLY:zstd>"]),
            ("kelvo-protocol", "", "kelvo-protocol", ["kelvo-core"]),
            ("kelvo-worldgen", "", "tools/make_world", ["kelvo-core", "$<LINK_ONLY:kelvo-protocol>"]),
            ("kelvo-testing-world", "", "kelvo-testing", ["kelvo-worldgen"]),
            ("kelvo-core-tests", "tests", "kelvo-core", ["kelvo-core", "kelvo-testing-world", "GTest::gtest"]),
            ("kelvo-protocol-tests", "tests", "kelvo-protocol", ["kelvo-protocol", "kelvo-testing-world"]),
            ("engine", "", "engine", ["kelvo-base", "::@(0x1234)", "kelvo-core", "::@"]),
            ("kelvo-server", "", "kelvo-server", ["kelvo-protocol", "kelvo-testing-world"]),
            ("fuzz_x", "fuzz", "kelvo-vfs", ["kelvo-vfs", "kelvo-core"]),
            ("kelvo-dawn", "", "src/main", ["engine"]),
        ]
        offences = check_layers.check_links(write_graph(self.dir / "g.tsv", base))
        self.assertEqual(sorted(offences), sorted([
            "target engine (engine) links kelvo-core of kelvo-core: engine may use kelvo-base",
            "target engine (engine) links kelvo-vfs of kelvo-vfs through kelvo-core: engine may use kelvo-base",
            "target fuzz_x (fuzz of kelvo-vfs) links kelvo-core of kelvo-core: kelvo-vfs may use kelvo-base",
            "target kelvo-core-tests (tests of kelvo-core) links kelvo-protocol of kelvo-protocol through "
            "kelvo-testing-world -> kelvo-worldgen: kelvo-core may use kelvo-base, kelvo-vfs",
            "target kelvo-server (kelvo-server) links kelvo-testing-world of kelvo-testing: "
            "test support and tools are for tests only",
            "target kelvo-server (kelvo-server) links kelvo-worldgen of tools through kelvo-testing-world: "
            "test support and tools are for tests only",
        ]))

    def test_a_malformed_graph_is_an_error_not_a_pass(self):
        path = self.dir / "bad.tsv"
        path.write_text("kelvo-core\tSTATIC_LIBRARY\tkelvo-core\n")
        with self.assertRaises(ValueError):
            check_layers.check_links(path)


if __name__ == "__main__":
    unittest.main()
