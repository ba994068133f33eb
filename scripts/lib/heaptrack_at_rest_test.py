"""B7L's heap record: the preload reaches the installed application's folder only, through a program
at the installation's root that passes its environment on, and the record read while the
process's programs are still in place prints what it held."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heaptrack_at_rest  # noqa: E402
import heaptrack_sites  # noqa: E402


@unittest.skipUnless(heaptrack_at_rest.available(), "heaptrack is not installed")
class HeaptrackAtRest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.state = os.path.join(self.work, "statehome", "murmurquill")
        self.installation = os.path.join(self.state, "installation")
        self.app = os.path.join(self.installation, "versions", "1.0.0", "app")
        os.makedirs(self.app)
        self.folder = os.path.join(self.work, "heap")

    def test_the_preload_is_found_from_the_application_folder_only(self):
        cases = [(self.app, os.path.join(self.state, heaptrack_at_rest.LINK_NAME)),
                 (self.installation, os.path.join(os.path.dirname(self.work), heaptrack_at_rest.LINK_NAME))]
        for folder, seen in cases:
            with self.subTest(folder=folder):
                self.assertEqual(heaptrack_at_rest.preload_seen_from(folder), seen)

    def test_a_program_at_the_root_passes_the_record_on_to_the_application(self):
        # The launcher's place: a program that starts the application with its own environment.
        starter = os.path.join(self.installation, "starter")
        shutil.copy("/usr/bin/env", starter)
        # The application's place: a program that allocates and shows what it loaded.
        program = os.path.join(self.app, "shows-maps")
        shutil.copy("/usr/bin/cat", program)
        env = dict(os.environ)
        heaptrack_at_rest.record(env, self.state, self.folder, "case")
        shown = subprocess.run([starter, program, "/proc/self/maps"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("libheaptrack_preload", shown.stdout)
        records = [n for n in os.listdir(self.folder) if n.endswith(".raw")]
        self.assertEqual(len(records), 1, records)
        pid = int(records[0].split(".")[1])

        read = heaptrack_at_rest.at_rest(self.folder, "case", pid)
        self.assertEqual((read["interpreted"], read["packed"], read["printed"]), (0, 0, 0), read)
        with open(read["report"]) as report:
            self.assertIn("total memory leaked", report.read())
        heaptrack_at_rest.drop_records(self.folder, "case")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(os.path.basename(p) for p in (read["record"], read["report"], read["sites"])))

    def test_no_record_for_the_process_is_told(self):
        os.makedirs(self.folder)
        self.assertIn("no record for process 4242", heaptrack_at_rest.at_rest(self.folder, "case", 4242)["error"])


# A record as heaptrack's interpreter writes it (strings, instructions with their inlined frames,
# backtraces, allocations, and their making and freeing): a font library's start asked for by the
# tree's code, a container grown inline in a page's code, a library's own allocation with no frame of
# the tree's, a page's control made by the toolkit in a build read by function names alone, and an
# allocation freed again.
STRINGS = ["/x/MurmurQuill.exe", "/lib/libfontconfig.so.1", "/lib/x86_64-linux-gnu/libc.so.6", "FcInit", "malloc",
           "mq::Fonts::load()", "../../platform/render/Fonts.cpp", "main", "../../src/App/Main.cpp",
           "operator new(unsigned long)", "std::vector<int>::reserve(unsigned long)", "mq::History::rows()",
           "../../src/Views/History/HistoryView.cpp", "/usr/include/c++/13/bits/vector.tcc",
           "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "murmurquill::HomeView::build()",
           "murmurquill::platform::winui::makeObject(int)"]
RECORD = "\n".join(
    ["v 10400 3", "X /x/MurmurQuill.exe"] + [f"s {len(t):x} {t}" for t in STRINGS] +
    ["i 100 3 5", "i 200 2 4", "i 300 1 6 7 a", "i 400 1 8 9 5", "i 500 f a", "i 600 1 b e 1 c d 2a", "i 700 1 10", "i 800 1 11",
     "t 4 0", "t 3 1", "t 2 2", "t 1 3", "t 6 1", "t 5 5", "t 2 0", "t 1 7", "t 7 1", "t 8 9", "t 1 a",
     "a 64 4", "a 28 6", "a 7 8", "a 3e8 6", "a 20 b",
     "+ 0", "+ 0", "+ 1", "+ 2", "+ 3", "- 3", "- 0", "+ 4"]) + "\n"


class HeaptrackSites(unittest.TestCase):
    def test_live_bytes_go_to_the_innermost_frame_of_the_tree_and_the_library_under_it(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "record.txt")
            with open(path, "w") as out:
                out.write(RECORD)
            found = heaptrack_sites.sites(path)
        self.assertEqual(found["live_bytes"], 100 + 40 + 7 + 32)
        # In malloc's chunks: 100 bytes take 112, 40 and 32 take 48, 7 the smallest chunk, 32.
        self.assertEqual((found["live_allocations"], found["live_chunk_bytes"]), (4, 112 + 48 + 48 + 32))
        cases = [("by_folder", {"platform/render": 100, "src/Views/History": 40, "murmurquill::platform::winui": 32,
                                "(no frame of this tree's)": 7}),
                 ("by_library", {"libfontconfig.so.1": 107, "(the tree's own allocation)": 72}),
                 ("by_function", {"mq::Fonts::load() (platform/render/Fonts.cpp:10)": 100,
                                  "mq::History::rows() (src/Views/History/HistoryView.cpp:42)": 40,
                                  "murmurquill::platform::winui::makeObject": 32, "(below libfontconfig.so.1)": 7}),
                 # The platform piece's font start is held for the program's start that asked for it; the
                 # control the toolkit made for a page is the page's.
                 ("by_owner", {"main": 100, "mq::History": 40, "murmurquill::HomeView": 32,
                               "(no frame of this tree's)": 7})]
        for key, expected in cases:
            with self.subTest(key=key):
                self.assertEqual(found[key], expected)


if __name__ == "__main__":
    unittest.main()
