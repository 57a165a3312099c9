#!/usr/bin/env python3
"""The layer check itself: it finds cycles and upward includes in a small
source tree, and passes one that keeps the shape."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import module_layers  # noqa: E402


def tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


class ModuleLayersTest(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            tree(root, files)
            return module_layers.check(root)[0]

    def test_a_tree_in_layers_passes(self):
        faults = self.check({
            "support/a.hpp": "#pragma once\n",
            "error/e.hpp": '#include "support/a.hpp"\n',
            "state/s.hpp": '#include "error/e.hpp"\n#include <vector>\n',
            "vault/v.cpp": '#include "state/s.hpp"\n#include "vault/v.hpp"\n',
            "ai/c.cpp": '#include "vault/v.hpp"\n',
        })
        self.assertEqual(faults, [])

    def test_cycles_are_named_with_the_files_that_close_them(self):
        faults = self.check({
            # Within one layer, three features in a ring; and a pair in the ground.
            "vault/v.cpp": '#include "ai/a.hpp"\n',
            "ai/a.cpp": '  #  include "cloud/c.hpp"\n',
            "cloud/c.cpp": '#include "vault/v.hpp"\n',
            "support/s.cpp": '#include "logging/l.hpp"\n',
            "logging/l.cpp": '#include "support/s.hpp"\n',
        })
        self.assertIn("cycle between 3 modules: ai, cloud, vault", faults)
        self.assertIn("cycle between 2 modules: logging, support", faults)
        self.assertIn("  cloud -> vault: cloud/c.cpp", faults)

    def test_an_include_of_a_higher_layer_fails_even_without_a_cycle(self):
        faults = self.check({
            "platform/p.cpp": '#include "filesystem/f.hpp"\n',
            "filesystem/f.hpp": "#pragma once\n",
            "state/s.hpp": '// #include "vault/v.hpp" in a comment is no include\n',
            "vault/v.hpp": "#pragma once\n",
        })
        self.assertEqual(faults, ["platform (ground) includes filesystem (features), a higher layer: platform/p.cpp"])

    def test_a_folder_with_no_layer_is_refused(self):
        faults = self.check({"newthing/n.cpp": '#include "support/a.hpp"\n', "support/a.hpp": ""})
        self.assertEqual(len(faults), 1)
        self.assertIn("module `newthing` has no layer", faults[0])


if __name__ == "__main__":
    unittest.main()
