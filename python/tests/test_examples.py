"""The Python example runs and writes its picture."""
import runpy
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "python" / "peg_scene.py"


def test_peg_scene_example_writes_a_png(tmp_path, capsys):
    pytest.importorskip("matplotlib")
    example = runpy.run_path(str(EXAMPLE))
    out = tmp_path / "peg.png"
    example["main"](["--members", "20", "--steps", "60", "--out", str(out)])
    assert out.read_bytes().startswith(b"\x89PNG")
    assert "UNSCENTED_PENALTY" in capsys.readouterr().out
