"""Steps release the GIL; a world is used by one thread at a time."""
import threading
import time

import tolvek
from conftest import loops_beside
from scenes import TIME_STEP, reference_world


def long_step_count(world):
    """Steps of `world` (copies of it) that take about half a second."""
    probe = world.copy()
    steps = 1
    while True:
        start = time.perf_counter()
        probe.step(TIME_STEP, n=steps)
        if time.perf_counter() - start > 0.05:
            return steps * 10
        steps *= 2


def test_another_thread_runs_while_a_world_steps():
    world = reference_world(tolvek.Method.UNSCENTED_IMPULSE)
    steps = long_step_count(world)
    assert loops_beside(lambda: world.step(TIME_STEP, n=steps)) > 1000


def test_a_call_waits_for_the_step_of_another_thread():
    """A call during another thread's step waits for it: the outcome is that of the two
    calls one after the other (in whichever order they got the world), never a mix."""
    world = reference_world(tolvek.Method.PENALTY_LINEARIZED)
    steps = long_step_count(world)
    orders = [world.copy(), world.copy()]
    stepper = threading.Thread(target=world.step, args=(TIME_STEP, steps))
    stepper.start()
    time.sleep(0.01)
    world.add_particle(0.1, position=(5, 5, 5))
    stepper.join()
    orders[0].step(TIME_STEP, n=steps)
    orders[0].add_particle(0.1, position=(5, 5, 5))
    orders[1].add_particle(0.1, position=(5, 5, 5))
    orders[1].step(TIME_STEP, n=steps)
    assert world.to_bytes() in [w.to_bytes() for w in orders]


def test_worlds_step_on_several_threads_as_alone():
    worlds = [reference_world(method) for method in tolvek.Method.__members__.values()]
    alone = [w.copy() for w in worlds]
    for w in alone:
        w.step(TIME_STEP, n=40)
    threads = [threading.Thread(target=w.step, args=(TIME_STEP, 40)) for w in worlds]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [w.to_bytes() for w in worlds] == [w.to_bytes() for w in alone]


def test_a_signal_stops_a_long_step_between_steps():
    """Python signal handlers (Ctrl-C) run while a step runs, and their exception ends it."""
    import signal

    class Tick(Exception):
        pass

    def raise_tick(signum, frame):
        raise Tick

    world = reference_world(tolvek.Method.UNSCENTED_IMPULSE)
    steps = 1000 * long_step_count(world)  # minutes, if nothing stops it
    previous = signal.signal(signal.SIGALRM, raise_tick)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        start = time.perf_counter()
        try:
            world.step(TIME_STEP, n=steps)
        except Tick:
            pass
        else:
            raise AssertionError("the step was not interrupted")
        assert time.perf_counter() - start < 5.0
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    world.step(TIME_STEP)  # the world is whole and steps on
