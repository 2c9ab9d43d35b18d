"""A board's widget tree, walked as the board tests read it."""


def walk(w):
    """The widget and every widget below it, depth first, in the order they are shown."""
    yield w
    for child in getattr(w, "children", ()):
        yield from walk(child)


def progress_lines(record, tree):
    """Per Output area under `tree` that shows a progress line: (its caption, whether the line is hidden and its
    bar full, what the area showed after it)."""
    import ipywidgets

    out = []
    for w in walk(tree):
        if type(w) is not ipywidgets.Output:
            continue
        entries = record[w]
        for i, (kind, obj) in enumerate(entries):
            if kind == "display" and isinstance(obj, ipywidgets.HBox) and isinstance(obj.children[0], ipywidgets.IntProgress):
                bar, caption = obj.children[0], obj.children[-1].value
                out.append((caption, obj.layout.display == "none" and bar.value == bar.max, entries[i + 1:]))
    return out


def compared_frame(record, card, first, second):
    """A comparison card with two models chosen and its buttons clicked: the (tab toggle, area) of the frame it
    shows, read from the recorded output."""
    import ipywidgets

    drops = [w for w in walk(card) if isinstance(w, ipywidgets.Dropdown)][:2]
    drops[0].value, drops[1].value = first, second
    for button in [w for w in walk(card) if isinstance(w, ipywidgets.Button)]:
        button.click()
    frame, = [v for w in walk(card) if type(w) is ipywidgets.Output for k, v in record[w]
              if k == "display" and isinstance(v, ipywidgets.VBox) and v.children
              and type(v.children[0]) is ipywidgets.ToggleButtons]
    return frame.children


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


def shown_words(widget, record=None):
    """The words a user reads on a board's controls: the texts of its labels and HTML, each control's
    description and the labels of its options, also inside Output areas as `record` holds them."""
    import re

    import ipywidgets

    words = []
    for w in walk(widget):
        if isinstance(w, ipywidgets.Output) and record is not None:
            for kind, obj in record[w]:
                if kind == "display" and isinstance(obj, ipywidgets.Widget):
                    words.append(shown_words(obj, record))
            continue
        if isinstance(w, (ipywidgets.HTML, ipywidgets.Label)):
            words.append(re.sub(r"<[^>]*>", " ", w.value))
        words.append(getattr(w, "description", "") or "")
        words += [str(label) for label in getattr(w, "_options_labels", ())]
    return " ".join(words)
