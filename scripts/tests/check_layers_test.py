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
    """The folders and the README the check reads, without build trees."""
    for top in sorted(set(check_layers.LAYERS) | check_layers.HELPERS | {"fuzz"}):
        if (SOURCE / top).is_dir():
            shutil.copytree(SOURCE / top, dest / top, ignore=shutil.ignore_patterns("build", ".*"))
    shutil.copy(SOURCE / check_layers.README, dest / check_layers.README)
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
        self.assertEqual(check_layers.check_source_map(self.clean), [])

    def test_a_wrong_include_in_a_scratch_copy_fails(self):
        # user folder, file below it, used folder, bracket form
        cases = [
            ("kelvo-server", "src/layer_probe.cpp", "engine", '"'),
            ("kelvo-server", "src/layer_probe.cpp", "src/net", '"'),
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

    def probe(self, name: str, files: dict[str, str], lists: dict[str, tuple[str, str]] = {}) -> Path:
        """A scratch copy with these files written and these CMakeLists.txt
        edits (old text -> new text) made."""
        root = Path(self.tmp.name) / name
        shutil.copytree(self.clean, root)
        for rel, text in files.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        for rel, (old, new) in lists.items():
            text = (root / rel).read_text()
            self.assertIn(old, text, rel)
            (root / rel).write_text(text.replace(old, new, 1))
        return root

    def test_client_domains_include_only_what_their_deps_name(self):
        # user domain, file below it, used domain
        cases = [
            ("src/camera", "layer_probe.cpp", "src/planet"),  # planet sits above the camera
            ("src/rivers", "layer_probe.cpp", "src/binding"),
            ("src/update", "layer_probe.cpp", "src/game_plugin"),  # the composition, never below it
            ("src/update", "tests/layer_probe_test.cpp", "src/main"),
            ("src/game", "layer_probe.hpp", "src/update"),  # the game library sits below the features
        ]
        for user, rel, used in cases:
            with self.subTest(user=user, used=used, file=rel):
                header = a_header_of(self.clean, used)
                root = self.probe(f"client-{user[4:]}-{used[4:]}",
                                  {f"{user}/{rel}": f'// scratch\n#include <vector>\n#include "{header}"\n'})
                offences = check_layers.check_includes(root)
                self.assertEqual(len(offences), 1, offences)
                self.assertTrue(offences[0].startswith(f"{user}/{rel}:3: includes {header} of {used}: {user} may "),
                                offences)
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(check_layers.main(["--source", str(root)]), 1)
                shutil.rmtree(root)

    def test_naming_a_domain_in_deps_allows_it_and_what_it_names(self):
        probe = {"src/rivers/layer_probe.cpp": f'#include "{a_header_of(self.clean, "src/binding")}"\n'}
        self.assertEqual(len(check_layers.check_includes(self.probe("deps-before", probe))), 1)
        # binding comes through input.
        lists = {"src/rivers/CMakeLists.txt": ("DEPS kelvo-core", "DEPS kelvo-client-input kelvo-core")}
        self.assertEqual(check_layers.check_includes(self.probe("deps-after", probe, lists)), [])

    def test_deps_naming_the_composition_or_making_a_cycle_fail(self):
        root = self.probe("deps-composition", {}, {
            "src/update/CMakeLists.txt": ("DEPS ", "DEPS kelvo-client-game-plugin "),
        })
        offences = check_layers.check_includes(root)
        self.assertEqual(offences[:2], [
            "src/update/CMakeLists.txt: names kelvo-client-game-plugin: src/update may not use src/game_plugin, "
            "src/main, which compose the domains",
            "src/game_plugin/CMakeLists.txt: the client's DEPS make a cycle: game_plugin -> update -> game_plugin"])
        # Every domain the composition names on the way to update closes a
        # cycle of its own through the same wrong name, and only those.
        for extra in offences[2:]:
            self.assertRegex(extra, r"the client's DEPS make a cycle: .*update -> game_plugin", offences)
        # The update screen uses the menu's widgets: the menu using the update
        # screen closes a cycle (within one storey, so the cycle alone is wrong).
        root = self.probe("deps-cycle", {}, {
            "src/menu/CMakeLists.txt": ("DEPS ", "DEPS kelvo-client-update "),
        })
        self.assertEqual(check_layers.check_includes(root), [
            "src/menu/CMakeLists.txt: the client's DEPS make a cycle: menu -> update -> menu"])

    def test_a_domain_naming_a_higher_storey_or_none_fails(self):
        # CMakeLists.txt edited: old text, new text; the offences expected.
        cases = [
            # The rivers (platform) naming the statistics (a feature).
            ("src/rivers/CMakeLists.txt", "DEPS kelvo-core", "DEPS kelvo-client-stats kelvo-core",
             ["src/rivers/CMakeLists.txt: names kelvo-client-stats: src/rivers (platform) may not use src/stats "
              "(feature), a storey above it"]),
            # Through its tests' libraries just the same.
            ("src/rivers/CMakeLists.txt", "TEST_LIBS kelvo-testing", "TEST_LIBS kelvo-client-stats kelvo-testing",
             ["src/rivers/CMakeLists.txt: names kelvo-client-stats: src/rivers (platform) may not use src/stats "
              "(feature), a storey above it"]),
            ("src/rivers/CMakeLists.txt", "rivers STOREY platform", "rivers",
             ["src/rivers/CMakeLists.txt: kelvo_client_domain gives no STOREY of platform, feature, composition"]),
            ("src/rivers/CMakeLists.txt", "rivers STOREY platform", "rivers STOREY basement",
             ["src/rivers/CMakeLists.txt: kelvo_client_domain gives no STOREY of platform, feature, composition "
              "(gives basement)"]),
            # Only the composition's folders stand at the top.
            # (the editor, which no domain uses, so nothing stands below it).
            ("src/editor/CMakeLists.txt", "editor STOREY feature", "editor STOREY composition",
             ["src/editor/CMakeLists.txt: STOREY composition: the composition is src/game_plugin, src/main "
              "and only they"]),
        ]
        for n, (rel, old, new, expected) in enumerate(cases):
            with self.subTest(edit=new):
                root = self.probe(f"storey-{n}", {}, {rel: (old, new)})
                self.assertEqual(check_layers.check_includes(root), expected)
                shutil.rmtree(root)
        # A feature on a feature, or on the platform, is no offence.
        root = self.probe("storey-same", {}, {
            "src/stats/CMakeLists.txt": ("DEPS engine", "DEPS kelvo-client-update kelvo-client-net engine")})
        self.assertEqual(check_layers.check_includes(root), [])

    def test_the_source_map_matches_the_folders(self):
        readme = (self.clean / check_layers.README).read_text()
        # How the README or the tree is changed; the offences expected.
        cases = [
            ("a folder left out", lambda r: readme.replace("`rivers`, ", ""),
             ["README.md: the source map misses src/rivers"]),
            ("a name that is no folder", lambda r: readme.replace("`rivers`, ", "`rivers`, `oceans`, "),
             ["README.md: the source map names `oceans`, which is no folder under src/"]),
            ("a folder in a second storey", lambda r: readme.replace("`update`, ", "`update`, `rivers`, "),
             ["README.md: the source map puts src/rivers in platform and feature"]),
            ("a folder in the wrong storey",
             lambda r: readme.replace("`rivers`, ", "").replace("`update`, ", "`update`, `rivers`, "),
             ["README.md: the source map puts src/rivers in feature; its STOREY is platform"]),
            ("a new folder under src/", lambda r: (r / "src/harbours").mkdir() or readme,
             ["README.md: the source map misses src/harbours"]),
            ("a storey's bullet gone", lambda r: readme.replace("- `composition`, the top:", "- the top:"),
             ["README.md: the source map has no `composition` bullet in ## Layout",
              "README.md: the source map misses src/game_plugin", "README.md: the source map misses src/main"]),
        ]
        for n, (what, change, expected) in enumerate(cases):
            with self.subTest(what):
                root = self.probe(f"map-{n}", {})
                (root / check_layers.README).write_text(change(root))
                self.assertEqual(check_layers.check_source_map(root), expected)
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
            "src/update/layer_probe.cpp": a_header_of(root, "src/net"),
            "src/update/tests/layer_probe_test.cpp": a_header_of(root, "src/hud"),
            "src/game_plugin/layer_probe.cpp": a_header_of(root, "src/update"),
            "src/main/layer_probe.cpp": a_header_of(root, "src/game_plugin"),
            "src/window/tests/gui/layer_probe_test.cpp": a_header_of(root, "src/graphics"),  # its tests' LIBS
            "fuzz/kelvo-vfs/layer_probe.cpp": a_header_of(root, "kelvo-base"),
        }
        for rel, header in probes.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(f'#include "{header}"\n// #include "kelvo/engine/app.hpp" in a comment\n')
        self.assertEqual(check_layers.check_includes(root), [])


def write_graph(path: Path, rows):
    """Rows of name, role, folder, link items and, for a client domain's
    library, its storey."""
    path.write_text("".join(f"{r[0]}\tSTATIC_LIBRARY\t{r[1]}\t{r[2]}\t{r[4] if len(r) > 4 else ''}\t{' '.join(r[3])}\n"
                            for r in rows))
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

    def test_no_client_domain_links_the_composition(self):
        graph = [
            ("kelvo-client-game", "", "src/game", ["kelvo-client-net", "engine"]),
            ("kelvo-client-net", "", "src/net", ["engine"]),
            ("kelvo-client-update", "", "src/update", ["kelvo-client-game-plugin"]),
            ("kelvo-client-game-plugin", "", "src/game_plugin", ["kelvo-client-game", "kelvo-client-update"]),
            ("kelvo-client-update-tests", "tests", "src/update", ["kelvo-client-update"]),
            ("kelvo-dawn", "", "src/main", ["kelvo-client-game-plugin", "kelvo-client-net"]),
            ("engine", "", "engine", []),
        ]
        offences = check_layers.check_links(write_graph(self.dir / "client.tsv", graph))
        composition = "src/update may not use src/game_plugin, src/main, which compose the domains"
        self.assertEqual(sorted(offences), sorted([
            f"target kelvo-client-update (src/update) links kelvo-client-game-plugin of src/game_plugin: {composition}",
            f"target kelvo-client-update-tests (tests of src/update) links kelvo-client-game-plugin of "
            f"src/game_plugin through kelvo-client-update: {composition}",
        ]))

    def test_no_client_target_links_a_higher_storey(self):
        graph = [
            ("kelvo-client-net", "", "src/net", ["engine"], "platform"),
            ("kelvo-client-camera", "", "src/camera", ["kelvo-client-units"], "platform"),
            ("kelvo-client-units", "", "src/units", ["kelvo-client-net"], "feature"),
            ("kelvo-client-chat", "", "src/chat", ["kelvo-client-units", "kelvo-client-net"], "feature"),
            ("kelvo-client-net-tests", "tests", "src/net", ["kelvo-client-net", "kelvo-client-camera"]),
            ("kelvo-client-game-plugin", "", "src/game_plugin", ["kelvo-client-chat"], "composition"),
            ("kelvo-dawn", "", "src/main", ["kelvo-client-game-plugin"]),
            ("engine", "", "engine", []),
        ]
        offences = check_layers.check_links(write_graph(self.dir / "storeys.tsv", graph))
        self.assertEqual(sorted(offences), sorted([
            "target kelvo-client-camera (src/camera) links kelvo-client-units of src/units: "
            "src/camera (platform) may not use src/units (feature), a storey above it",
            "target kelvo-client-net-tests (tests of src/net) links kelvo-client-units of src/units through "
            "kelvo-client-camera: src/net (platform) may not use src/units (feature), a storey above it",
        ]))

    def test_a_malformed_graph_is_an_error_not_a_pass(self):
        path = self.dir / "bad.tsv"
        path.write_text("kelvo-core\tSTATIC_LIBRARY\tkelvo-core\n")
        with self.assertRaises(ValueError):
            check_layers.check_links(path)


if __name__ == "__main__":
    unittest.main()
