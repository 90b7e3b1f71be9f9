"""The simulators' import path and loading by file name.

sim/ goes behind the standard library on sys.path, never in front of it:
sim/platform.py has the name of a standard module. A simulator that has to
be imported under another name (platform.py itself) is loaded by file as
zarvo_sim_<name>.

    sys.path.append(os.path.join(REPO, "sim"))  # enough to find this module
    import simpath
    simpath.add_to_path()
    platform_mod = simpath.load("platform")
"""

import importlib.util
import os
import sys

SIM_DIR = os.path.dirname(os.path.abspath(__file__))


def add_to_path():
    """Puts sim/ last on sys.path (moving it there when it is already on it,
    e.g. as a script's own directory)."""
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != SIM_DIR] + [SIM_DIR]


def load_file(module_name, path, register=True):
    """Imports the Python file at path as module_name. Registered modules
    are imported once (later calls return the same module) and are in
    sys.modules while they run, so that they can import each other."""
    if register and module_name in sys.modules:
        return sys.modules[module_name]
    spec = importlib.util.spec_from_file_location(module_name, path)
    module = importlib.util.module_from_spec(spec)
    if register:
        sys.modules[module_name] = module
    try:
        spec.loader.exec_module(module)
    except BaseException:
        if register:
            del sys.modules[module_name]
        raise
    return module


def load(name):
    """sim/<name>.py as module zarvo_sim_<name>."""
    add_to_path()
    return load_file("zarvo_sim_" + name, os.path.join(SIM_DIR, name + ".py"))
