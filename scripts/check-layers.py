#!/usr/bin/env python3
"""Checks the direction of the libraries (shared/design/ARCHITECTURE.md).

Two views of the same rule:
- includes: every #include in a library folder, its tests, benchmarks and fuzz
  targets that names a header of another folder;
- links: the link graph CMake wrote at configure time (kelvo-links.tsv, see
  kelvo_write_link_graph), followed through every library, tool and test
  support library a target pulls in.

A library may use only the layers below it. Its tests, benchmarks and fuzz
targets may also use kelvo-testing and the tools, but whatever those pull in
must stay within the library's own layers. No library links or includes the
tools or kelvo-testing.

Inside the client each domain (src/<domain>, the library kelvo-client-<domain>)
may include only the domains its kelvo_client_domain DEPS name, directly or
through theirs (its tests also what their TEST_LIBS and the LIBS of
kelvo_add_tests and kelvo_test_group name), and never the composition:
src/game_plugin and src/main, which put the domains together. The DEPS must not make a cycle.

Each domain also stands in a storey (its kelvo_client_domain STOREY:
platform, feature or composition; src/main is the composition too): what its
CMakeLists.txt names and what its targets link stays in its own storey or
below. The README's source map (the storey bullets of its Layout section)
names every folder under src/ once, in the storey its STOREY gives, and no
folder that is not there.

Prints one line per offence and exits 1 when there is any.

usage: check-layers.py --source DIR [--links FILE]
"""

import argparse
import os
import re
import sys
from pathlib import Path

# "May use", closed under the arrows of the architecture.
LAYERS = {
    "kelvo-base": set(),
    "kelvo-rt": {"kelvo-base"},
    "kelvo-vfs": {"kelvo-base"},
    "kelvo-core": {"kelvo-vfs", "kelvo-base"},
    "kelvo-protocol": {"kelvo-core", "kelvo-vfs", "kelvo-base"},
    "kelvo-quic": {"kelvo-rt", "kelvo-base"},
    "kelvo-update": {"kelvo-rt", "kelvo-base"},
    "kelvo-server": {"kelvo-quic", "kelvo-rt", "kelvo-protocol", "kelvo-core", "kelvo-vfs", "kelvo-base"},
    "engine": {"kelvo-base"},
    "src": {"engine", "kelvo-server", "kelvo-update", "kelvo-quic", "kelvo-rt", "kelvo-protocol", "kelvo-core",
            "kelvo-vfs", "kelvo-base"},
}
# Folders outside the layers: test support and the data-making programs. They
# may use any layer; what they pull into a test is checked against the test's
# own library.
HELPERS = {"kelvo-testing", "tools"}
# The client's top: what composes the domains. src/main may use every domain;
# no other domain may use these.
COMPOSITION = {"src/game_plugin", "src/main"}
CLIENT_LIB = "kelvo-client-"
# The client's storeys, bottom first. src/main declares no domain; it is the
# composition by what it is.
STOREYS = ("platform", "feature", "composition")
MAIN = "src/main"
# Keywords that end an argument list of the client's CMake functions.
CMAKE_KEYWORDS = {"DEPS", "TEST_LIBS", "TEST_LABELS", "TEST_TIMEOUT", "FUZZ_SOURCES", "FUZZ_LIBS", "SOURCES",
                  "LIBS", "LABELS", "TIMEOUT", "STOREY"}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inl"}
TEST_PARTS = {"tests", "bench"}
# KELVO_ROLE of a target: test and benchmark binaries, fuzz targets, and a
# library's own test support library.
TEST_ROLES = {"tests", "bench", "fuzz", "support"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def folder_of(rel: Path) -> str | None:
    """The layer or helper a path below the source root belongs to; a client
    domain's files (and its fuzz targets) belong to "src/<domain>"."""
    parts = rel.parts
    if not parts:
        return None
    if parts[0] == "fuzz" and len(parts) > 1:
        if parts[1] == "src" and len(parts) > 2:
            return f"src/{parts[2]}"
        return parts[1] if parts[1] in LAYERS else None
    if parts[0] == "src" and len(parts) > 1:
        return f"src/{parts[1]}"
    if parts[0] in LAYERS or parts[0] in HELPERS:
        return parts[0]
    return None


def layer_of(folder: str) -> str:
    return "src" if folder.startswith("src/") else folder


def is_client(folder: str) -> bool:
    return folder.startswith("src/")


class Client:
    """The client domains' uses as their CMakeLists.txt declare them."""

    def __init__(self, deps: dict[str, set[str]], test_deps: dict[str, set[str]], files: dict[str, Path],
                 storeys: dict[str, str | None] | None = None):
        self.deps = deps            # "src/x" -> the domains its DEPS name
        self.test_deps = test_deps  # "src/x" -> what its tests link besides
        self.files = files          # "src/x" -> its CMakeLists.txt, relative to the root
        # "src/x" -> its STOREY as written (None when it gives none); only
        # folders that declare a domain are here.
        self.storeys = storeys or {}

    def closure(self, start: set[str]) -> set[str]:
        seen, todo = set(), list(start)
        while todo:
            d = todo.pop()
            if d in seen:
                continue
            seen.add(d)
            todo.extend(self.deps.get(d, ()))
        return seen

    def may_use(self, user: str, test_side: bool) -> set[str]:
        direct = set(self.deps.get(user, ()))
        if test_side:
            direct |= self.test_deps.get(user, set())
        return self.closure(direct)

    def cycles(self) -> list[list[str]]:
        """Each cycle of the DEPS once, as the domains along it."""
        found, seen = [], set()
        for start in sorted(self.deps):
            # Depth-first from start, looking for the way back to it.
            stack = [(start, [start])]
            visited = set()
            while stack:
                d, way = stack.pop()
                for nxt in sorted(self.deps.get(d, ()), reverse=True):
                    if nxt == start:
                        key = frozenset(way)
                        if key not in seen:
                            seen.add(key)
                            found.append(way + [start])
                    elif nxt not in visited:
                        visited.add(nxt)
                        stack.append((nxt, way + [nxt]))
        return found


def cmake_calls(text: str, function: str) -> list[list[str]]:
    """The argument words of each call of a CMake function (comments dropped)."""
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    calls = []
    for m in re.finditer(rf"\b{function}\s*\(([^)]*)\)", text):
        calls.append(m.group(1).split())
    return calls


def keyword_values(words: list[str], keyword: str) -> list[str]:
    out, taking = [], False
    for w in words:
        if w in CMAKE_KEYWORDS:
            taking = w == keyword
        elif taking:
            out.append(w)
    return out


def read_client(root: Path) -> Client:
    lists = sorted((root / "src").glob("*/CMakeLists.txt")) if (root / "src").is_dir() else []
    lib_folder = {}
    parsed = []
    for path in lists:
        text = path.read_text(encoding="utf-8", errors="replace")
        folder = f"src/{path.parent.name}"
        for words in cmake_calls(text, "kelvo_client_domain"):
            if words:
                lib_folder[CLIENT_LIB + words[0].replace("_", "-")] = folder
        parsed.append((folder, path.relative_to(root), text))
    deps, test_deps, files, storeys = {}, {}, {}, {}
    for folder, rel, text in parsed:
        files[folder] = rel
        mine = set()
        tests = set()
        for words in cmake_calls(text, "kelvo_client_domain"):
            mine |= {lib_folder[w] for w in keyword_values(words, "DEPS") if w in lib_folder}
            tests |= {lib_folder[w] for w in keyword_values(words, "TEST_LIBS") if w in lib_folder}
            given = keyword_values(words, "STOREY")
            storeys[folder] = given[0] if len(given) == 1 else None
        for function in ("kelvo_add_tests", "kelvo_test_group"):
            for words in cmake_calls(text, function):
                tests |= {lib_folder[w] for w in keyword_values(words, "LIBS") if w in lib_folder}
        deps[folder] = mine - {folder}
        test_deps[folder] = tests - {folder}
    return Client(deps, test_deps, files, storeys)


def storey_rank(storey: str | None) -> int | None:
    return STOREYS.index(storey) if storey in STOREYS else None


def above(user_storey: str | None, used_storey: str | None) -> bool:
    """Whether a storey is higher than the user's (unknown storeys are
    reported on their own, never here)."""
    u, d = storey_rank(user_storey), storey_rank(used_storey)
    return u is not None and d is not None and d > u


def describe_storeys(user: str, user_storey: str, used: str, used_storey: str) -> str:
    return f"{user} ({user_storey}) may not use {used} ({used_storey}), a storey above it"


def is_test_side(rel: Path) -> bool:
    return rel.parts[0] == "fuzz" or any(p in TEST_PARTS for p in rel.parts)


def source_files(root: Path):
    for top in sorted(set(LAYERS) | HELPERS | {"fuzz"}):
        base = root / top
        if not base.is_dir():
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d != "build" and not d.startswith("."))
            for name in sorted(filenames):
                path = Path(dirpath) / name
                if path.suffix in SOURCE_SUFFIXES:
                    yield path


def header_owners(root: Path) -> dict[str, str]:
    """Include path -> folder, for the headers the folders publish."""
    owners = {}
    for path in source_files(root):
        rel = path.relative_to(root)
        folder = folder_of(rel)
        if folder is None or is_test_side(rel):
            continue
        parts = rel.parts
        if "include" in parts:
            key = Path(*parts[parts.index("include") + 1:]).as_posix()
        elif parts[0] == "src" and path.suffix != ".cpp":
            key = Path(*parts[1:]).as_posix()  # client headers are included from src/
        else:
            continue
        owners.setdefault(key, folder)
    return owners


def allowed(user: str, used: str, test_side: bool, client: Client | None = None) -> bool:
    """Whether `user` may use `used`. Between client domains the DEPS decide
    when `client` is given; the composition is off limits either way."""
    if used == user:
        return True
    if user in HELPERS:
        return True
    if used in HELPERS:
        return test_side
    if is_client(user) and is_client(used):
        if user == "src/main":
            return True
        if used in COMPOSITION:
            return False
        return client is None or used in client.may_use(user, test_side)
    return layer_of(used) in LAYERS.get(layer_of(user), set())


def describe(folder: str, used: str = "", test_side: bool = False, client: Client | None = None) -> str:
    if is_client(folder) and is_client(used):
        if used in COMPOSITION:
            return f"{folder} may not use {', '.join(sorted(COMPOSITION))}, which compose the domains"
        may = sorted(d.removeprefix("src/") for d in (client.may_use(folder, test_side) if client else ()))
        where = "its tests' DEPS, TEST_LIBS and LIBS" if test_side else "its DEPS"
        return f"{folder} may use the domains {where} name: {', '.join(may) if may else 'none'}"
    may = sorted(LAYERS.get(layer_of(folder), set()))
    return f"{folder} may use {', '.join(may) if may else 'no other library'}"


def check_client_lists(root: Path, client: Client) -> list[str]:
    """What the domains' CMakeLists.txt declare: each its storey, no domain
    names the composition or a domain of a higher storey, and the DEPS make
    no cycle."""
    offences = []
    for folder in sorted(client.storeys):
        storey = client.storeys[folder]
        if storey not in STOREYS:
            offences.append(f"{client.files[folder]}: kelvo_client_domain gives no STOREY of "
                            f"{', '.join(STOREYS)}" + (f" (gives {storey})" if storey else ""))
        elif (storey == "composition") != (folder in COMPOSITION):
            offences.append(f"{client.files[folder]}: STOREY {storey}: the composition is "
                            f"{', '.join(sorted(COMPOSITION))} and only they")
    for folder in sorted(client.deps):
        if folder in COMPOSITION:
            continue
        for used in sorted((client.deps[folder] | client.test_deps[folder]) & COMPOSITION):
            lib = CLIENT_LIB + used.removeprefix("src/").replace("_", "-")
            offences.append(f"{client.files[folder]}: names {lib}: {describe(folder, used)}")
        mine = client.storeys.get(folder)
        for used in sorted((client.deps[folder] | client.test_deps[folder]) - COMPOSITION):
            theirs = client.storeys.get(used)
            if above(mine, theirs):
                lib = CLIENT_LIB + used.removeprefix("src/").replace("_", "-")
                offences.append(f"{client.files[folder]}: names {lib}: {describe_storeys(folder, mine, used, theirs)}")
    for way in client.cycles():
        names = " -> ".join(d.removeprefix("src/") for d in way)
        offences.append(f"{client.files[way[0]]}: the client's DEPS make a cycle: {names}")
    return offences


def check_includes(root: Path) -> list[str]:
    owners = header_owners(root)
    client = read_client(root)
    offences = check_client_lists(root, client)
    for path in source_files(root):
        rel = path.relative_to(root)
        user = folder_of(rel)
        if user is None or user in HELPERS:
            continue
        test_side = is_test_side(rel)
        try:
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        except OSError as e:
            offences.append(f"{rel}: unreadable ({e})")
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            if (path.parent / name).exists():
                continue  # a file next to it
            used = owners.get(name)
            if used is None or allowed(user, used, test_side, client):
                continue
            what = ("test support and tools are for tests only" if used in HELPERS
                    else describe(user, used, test_side, client))
            offences.append(f"{rel}:{number}: includes {name} of {used}: {what}")
    return offences


README = "README.md"
MAP_SECTION = "## Layout"
MAP_BULLET = re.compile(r"^- `(" + "|".join(STOREYS) + r")`")
MAP_NAME = re.compile(r"`(?:src/)?([a-z][a-z0-9_]*)`")


def read_source_map(text: str) -> dict[str, list[str]]:
    """The README's source map: each storey bullet of its Layout section ->
    the folders it names (a plain lower-case word or src/<word> in
    backticks), in order."""
    found: dict[str, list[str]] = {}
    in_section = False
    storey = None
    for line in text.splitlines():
        if line.startswith("## "):
            in_section = line.strip() == MAP_SECTION
            storey = None
            continue
        if not in_section:
            continue
        m = MAP_BULLET.match(line)
        if m:
            storey = m.group(1)
            line = line[m.end():]
            found.setdefault(storey, [])
        elif not line.strip() or line.startswith("- "):
            storey = None
        if storey is not None:
            found[storey].extend(MAP_NAME.findall(line))
    return found


def check_source_map(root: Path, client: Client | None = None) -> list[str]:
    """The README's source map against the folders under src/ and their
    storeys."""
    path = root / README
    if not path.is_file():
        return [f"{README}: missing, so the source map cannot be checked"]
    client = client or read_client(root)
    listed = read_source_map(path.read_text(encoding="utf-8", errors="replace"))
    offences = []
    for storey in STOREYS:
        if storey not in listed:
            offences.append(f"{README}: the source map has no `{storey}` bullet in {MAP_SECTION}")
    src = root / "src"
    folders = sorted(d.name for d in src.iterdir() if d.is_dir() and not d.name.startswith(".")
                     and d.name != "build") if src.is_dir() else []
    where: dict[str, list[str]] = {}
    for storey, names in listed.items():
        for name in dict.fromkeys(names):
            where.setdefault(name, []).append(storey)
    for name in sorted(where):
        if name not in folders:
            offences.append(f"{README}: the source map names `{name}`, which is no folder under src/")
        elif len(where[name]) > 1:
            offences.append(f"{README}: the source map puts src/{name} in {' and '.join(where[name])}")
    for name in folders:
        folder = f"src/{name}"
        if name not in where:
            offences.append(f"{README}: the source map misses src/{name}")
            continue
        storey = "composition" if folder == MAIN else client.storeys.get(folder)
        if storey in STOREYS and storey not in where[name]:
            offences.append(f"{README}: the source map puts src/{name} in {where[name][0]}; "
                            f"its STOREY is {storey}")
    return offences


def read_links(path: Path):
    """name -> (folder, role, direct dependencies, storey or "")"""
    targets = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != 6:
            raise ValueError(f"{path}: malformed line: {line!r}")
        name, _type, role, source_dir, storey, deps = fields
        items = []
        for item in deps.split():
            m = re.fullmatch(r"\$<LINK_ONLY:([^>]+)>", item)
            if m:
                item = m.group(1)
            if item.startswith("::@") or item.startswith("$<") or item.startswith("-"):
                continue
            items.append(item)
        folder = folder_of(Path(source_dir)) if source_dir not in ("", ".") else None
        targets[name] = (folder, role, items, storey)
    return targets


def check_links(path: Path) -> list[str]:
    targets = read_links(path)
    # A client folder's storey is its library's; tests and benchmarks of the
    # folder stand where it stands.
    storeys = {MAIN: "composition"}
    for folder, _role, _deps, storey in targets.values():
        if folder is not None and is_client(folder) and storey:
            storeys.setdefault(folder, storey)
    offences = []
    for name in sorted(targets):
        folder, role, _, _ = targets[name]
        if folder is None or folder in HELPERS:
            continue
        test_side = role in TEST_ROLES
        # Breadth-first through our own targets, remembering the way in.
        way = {name: None}
        queue = [name]
        while queue:
            current = queue.pop(0)
            for dep in targets[current][2]:
                if dep not in targets or dep in way:
                    continue
                way[dep] = current
                queue.append(dep)
        for dep in sorted(way):
            if dep == name:
                continue
            used = targets[dep][0]
            if used is None:
                continue
            if allowed(folder, used, test_side):
                if not (is_client(folder) and is_client(used) and above(storeys.get(folder), storeys.get(used))):
                    continue
                what = describe_storeys(folder, storeys[folder], used, storeys[used])
            elif used in HELPERS:
                what = "test support and tools are for tests only"
            else:
                what = describe(folder, used)
            chain = [dep]
            while way[chain[-1]] != name:
                chain.append(way[chain[-1]])
            through = f" through {' -> '.join(reversed(chain[1:]))}" if len(chain) > 1 else ""
            kind = f"{role} of {folder}" if test_side else folder
            offences.append(f"target {name} ({kind}) links {dep} of {used}{through}: {what}")
    return offences


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--links", type=Path)
    args = parser.parse_args(argv)
    offences = check_includes(args.source)
    offences += check_source_map(args.source)
    if args.links:
        offences += check_links(args.links)
    for o in offences:
        print(f"layers: {o}")
    if offences:
        print(f"layers: {len(offences)} offence(s) against shared/design/ARCHITECTURE.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
