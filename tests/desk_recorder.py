"""A desk that records its calls, patched into a board in place of its real desk, so that a
board test sees which desk members a click calls, with which arguments, in which order."""


class DeskLog(list):
    """(name, desk, args, kwargs) of each call, ("init", desk, (), kwargs) of each desk made;
    `raises[name] = exc` makes that member raise."""

    def __init__(self):
        super().__init__()
        self.raises = {}

    def calls(self, desk=None):
        """(name, args, kwargs) of the member calls, of one desk when given."""
        return [(n, a, k) for n, d, a, k in self if n != "init" and (desk is None or d is desk)]

    def names(self):
        return [n for n, _, _, _ in self]

    def desks(self):
        return [d for n, d, _, _ in self if n == "init"]


def recording_desk(log, members, runs=None, kept=None):
    """A desk class whose `members` record each call in `log` and print their name; a member
    named in `runs` first sets the attribute it names, as a real run keeps its result (the
    run's name, or what `kept` gives for it)."""
    runs, kept = runs or {}, kept or {}

    class RecordingDesk:
        def __init__(self, experiment=None, model=""):
            self.experiment, self.model = experiment, model
            log.append(("init", self, (), {"experiment": experiment, "model": model}))

        def __getattr__(self, name):
            if name not in members:
                raise AttributeError(name)

            def member(*args, **kwargs):
                log.append((name, self, args, kwargs))
                if name in log.raises:
                    raise log.raises[name]
                if name in runs:
                    setattr(self, runs[name], kept.get(name, name))
                print(name)
            return member

    return RecordingDesk
