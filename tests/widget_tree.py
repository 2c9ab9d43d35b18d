"""A board's widget tree, walked as the board tests read it."""


def walk(w):
    """The widget and every widget below it, depth first, in the order they are shown."""
    yield w
    for child in getattr(w, "children", ()):
        yield from walk(child)


def text_px(text):
    """The width of a text in the widgets' 13 px font, from DejaVu Sans' unhinted advances."""
    from matplotlib import font_manager, ft2font

    face = ft2font.FT2Font(font_manager.findfont(font_manager.FontProperties(family="DejaVu Sans")))
    face.set_size(13, 72)
    flags = ft2font.LoadFlags.NO_HINTING if hasattr(ft2font, "LoadFlags") else ft2font.LOAD_NO_HINTING
    return sum(face.load_char(ord(c), flags=flags).linearHoriAdvance / 65536 for c in text)


# A drop-down's padding and borders (8 px left, 20 px right under its arrow, 1 px each side) and
# the gap after a description: the room its labels have is the box less these.
DROPDOWN_CHROME, LABEL_GAP = 30, 8
