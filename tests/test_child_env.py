"""Child processes that tests start run without the sanitizer runtime the test run may preload."""
import subprocess
import sys


def test_child_process_runs_without_the_sanitizer_runtime():
    out = subprocess.run(
        [sys.executable, "-c",
         "import os; print(os.environ.get('LD_PRELOAD', ''), os.environ.get('ASAN_OPTIONS', ''))"],
        capture_output=True, text=True, check=True).stdout
    assert "asan" not in out.lower()
    assert "detect_leaks" not in out
