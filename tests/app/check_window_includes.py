#!/usr/bin/env python3
"""The window's include rules, checked on its sources (run by CTest).

1. The window includes no wallet-core header: no file of wallet_gui/app
   reaches lumora/wallet_core.h or lumora/wallet_core/..., directly or
   through any header of the project it includes. The window calls services.
2. Include arrows in wallet_gui/app run one way: taking a header and its
   source as one module, no module reaches itself through the modules it
   includes.

Usage: check_window_includes.py SOURCE_DIR
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
WALLET_CORE = re.compile(r"^lumora/wallet_core(\.h$|/)")


def includes_of(root, relative):
    path = os.path.join(root, relative)
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def wallet_core_route(root, start):
    """The chain of includes from `start` to a wallet-core header, or None."""
    seen = set()
    stack = [(start, [start])]
    while stack:
        current, route = stack.pop()
        for included in includes_of(root, current):
            if WALLET_CORE.match(included):
                return route + [included]
            if included not in seen and os.path.isfile(os.path.join(root, included)):
                seen.add(included)
                stack.append((included, route + [included]))
    return None


def module_cycle(root, app_dir):
    """One circle of modules of wallet_gui/app, or None."""
    modules = {}
    for name in sorted(os.listdir(os.path.join(root, app_dir))):
        stem, ext = os.path.splitext(name)
        if ext not in (".h", ".cpp"):
            continue
        edges = modules.setdefault(stem, set())
        for included in includes_of(root, f"{app_dir}/{name}"):
            if included.startswith(app_dir + "/"):
                target = os.path.splitext(os.path.basename(included))[0]
                if target != stem:
                    edges.add(target)
    state = {}  # 1: on the path, 2: done

    def visit(module, path):
        state[module] = 1
        for target in sorted(modules.get(module, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target, path + [target])
                if found:
                    return found
        state[module] = 2
        return None

    for module in modules:
        if module not in state:
            found = visit(module, [module])
            if found:
                return found
    return None


def main():
    root = sys.argv[1]
    app_dir = "wallet_gui/app"
    failures = []
    for name in sorted(os.listdir(os.path.join(root, app_dir))):
        if not name.endswith((".h", ".cpp")):
            continue
        route = wallet_core_route(root, f"{app_dir}/{name}")
        if route:
            failures.append("the window includes the wallet core: " + " -> ".join(route))
    cycle = module_cycle(root, app_dir)
    if cycle:
        failures.append("the includes of wallet_gui/app run in a circle: " + " -> ".join(cycle))
    for failure in failures:
        print(failure)
    if not failures:
        print("wallet_gui/app: no wallet-core header, no circle")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
