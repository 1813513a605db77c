"""tolvek.plot: the run document says what the run did, and its page works in a real browser."""
import json
import os
import re
import subprocess

import numpy as np
import pytest

import tolvek
from browser import Browser, chromium
from scenes import reference_world

plot = pytest.importorskip("tolvek.plot")

EVERY = 10
STEPS = 40


@pytest.fixture(scope="module")
def ensemble():
    return tolvek.Ensemble(reference_world(tolvek.Method.PENALTY), members=64, steps=STEPS, dt=0.005, seed=3)


def mixture_track(checkpoints):
    """Two weighted components per checkpoint, as a mixture propagator gives them."""
    return [[plot.Component(0.7, (0.1 * k, 0.5, 0.0), 1e-3 * np.eye(3)),
             plot.Component(0.3, (0.1 * k, 0.8, 0.0), np.diag([4e-3, 1e-3, 1e-3]))] for k in range(checkpoints)]


@pytest.fixture(scope="module")
def document(ensemble):
    return plot.run_document(ensemble, body=(tolvek.BodyKind.PARTICLE, 0), every=EVERY,
                             methods=[tolvek.Method.PENALTY_LINEARIZED],
                             tracks={"mixture": mixture_track(STEPS // EVERY + 1)},
                             title="reference scene", target=tolvek.Box((0.35, 0, -0.5), (1, 1, 0.5)))


def test_the_document_is_the_run(ensemble, document):
    world = ensemble.world
    assert document["times"] == pytest.approx([0.0, 0.05, 0.1, 0.15, 0.2])
    cloud = np.array(document["cloud"])
    assert cloud.shape == (5, 64, 3)
    # The last checkpoint is the ensemble's own end: same members, same seed.
    end = ensemble.run().bodies.mean_position[0]
    assert np.allclose(cloud[-1].mean(axis=0), end, atol=1e-5)  # positions rounded to 10 µm
    assert np.allclose(document["mean"], cloud.mean(axis=1), atol=1e-5)
    # Obstacles: the other particles, both rigid bodies' leaf spheres (the followed ball is not one).
    leaves = sum(len(body.geometry.spheres) for body in world.rigid_bodies)
    assert len(document["spheres"]) == len(world.particles) - 1 + leaves
    assert document["planes"] == [{"point": [0.0, 0.0, 0.0], "normal": [0.0, 1.0, 0.0]}]
    assert document["up"] == [0.0, 1.0, 0.0]
    linearized, mixture = document["methods"]
    assert linearized["name"] == "PENALTY_LINEARIZED" and len(linearized["components"]) == 5
    assert [c["weight"] for c in mixture["components"][2]] == [0.7, 0.3]
    # The method's track starts where the ensemble starts: the world's mean and covariance.
    start = linearized["components"][0][0]
    assert np.allclose(start["mean"], world.particles[0].position)
    assert np.allclose(start["covariance"], world.particles[0].covariance[:3, :3])


def test_bad_arguments_raise(ensemble):
    with pytest.raises(ValueError, match="every"):
        plot.run_document(ensemble, body=(tolvek.BodyKind.PARTICLE, 0), every=3)
    with pytest.raises(ValueError, match="checkpoints"):
        plot.run_document(ensemble, body=(tolvek.BodyKind.PARTICLE, 0), every=EVERY, tracks={"short": []})
    with pytest.raises(ValueError, match="finite"):
        plot.run_document(ensemble, body=(tolvek.BodyKind.PARTICLE, 0), every=EVERY,
                          tracks={"nan": [[plot.Component(1.0, (np.nan, 0, 0), np.eye(3))]] * 5})


def page_document(path):
    """The run document embedded in a page."""
    text = path.read_text(encoding="utf-8")
    match = re.search(r'<script type="application/json" id="run">(.*?)</script>', text, re.S)
    assert match is not None
    return json.loads(match.group(1).replace("<\\/", "</"))


def check_in_browser(path, tmp_path, name):
    """Opens the page in headless Chromium: it must draw something, log no error, and moving
    the time slider must move the cloud. Leaves the screenshots next to the page."""
    program = chromium() or ""
    if not program:
        pytest.skip("chromium is not installed (scripts/setup.sh installs it)")
    with Browser(program) as browser:
        browser.open(path.resolve().as_uri())
        browser.wait_for("window.tolvekPicture !== undefined && window.tolvekPicture.ready")
        before = browser.screenshot()
        cloud = "document.getElementById('picture').data[window.tolvekPicture.cloudTrace]"
        first = browser.evaluate(f"JSON.stringify([{cloud}.x, {cloud}.y])")
        rail = browser.evaluate("JSON.stringify(document.querySelector('.slider-rail-rect').getBoundingClientRect())")
        rail = json.loads(rail)
        browser.click(rail["x"] + rail["width"] - 1, rail["y"] + rail["height"] / 2)
        browser.wait_for("document.getElementById('picture').layout.sliders[0].active === "
                         "window.tolvekPicture.checkpoints - 1", timeout=20)
        browser.wait_for(f"JSON.stringify([{cloud}.x, {cloud}.y]) !== {json.dumps(first)}", timeout=20)
        after = browser.screenshot()
        errors = browser.errors()
    import matplotlib.image
    matplotlib.image.imsave(tmp_path / f"{name}-start.png", before)
    matplotlib.image.imsave(tmp_path / f"{name}-end.png", after)
    assert not errors, errors
    # Not blank: a fair share of the pixels differ from the background (the most common colour).
    pixels = before[..., :3].reshape(-1, 3)
    colours, counts = np.unique(np.round(pixels, 2), axis=0, return_counts=True)
    background = colours[np.argmax(counts)]
    assert np.mean(np.any(np.abs(pixels - background) > 0.05, axis=1)) > 0.02
    # The cloud moved on the screen too.
    assert np.count_nonzero(np.any(np.abs(after - before) > 0.1, axis=-1)) > 50


def test_the_page_works_in_a_browser(document, tmp_path):
    page = plot.render_html(document, tmp_path / "run.html")
    assert page_document(page) == json.loads(json.dumps(document))
    assert "plotly" in page.read_text(encoding="utf-8")[:2000].lower()
    check_in_browser(page, tmp_path, "python")


def test_the_demo_writes_the_same_picture(tmp_path):
    """The demo's --html: a page of the same template and loader, with a run document of the
    same fields, that works in the browser too."""
    program = os.environ.get("TVK_DEMO_PROGRAM", "")
    if not program:
        pytest.skip("TVK_DEMO_PROGRAM is not set (ctest sets it)")
    page = tmp_path / "demo.html"
    subprocess.run([program, "--steps", "40", "--samples", "100", "--out", str(tmp_path / "demo.svg"),
                    "--html", str(page)], check=True, stdout=subprocess.DEVNULL,
                   env={k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD",)})
    demo = page_document(page)
    assert {"title", "up", "spheres", "planes", "times", "cloud", "mean", "methods", "target"} <= set(demo)
    assert len(demo["cloud"]) == len(demo["times"]) == len(demo["mean"])
    assert all(len(m["components"]) == len(demo["times"]) for m in demo["methods"])
    check_in_browser(page, tmp_path, "demo")
