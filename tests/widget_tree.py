"""A board's widget tree, walked as the board tests read it."""


def walk(w):
    """The widget and every widget below it, depth first, in the order they are shown."""
    yield w
    for child in getattr(w, "children", ()):
        yield from walk(child)
