"""Checks of the terminal's screen frame on a decoded Screen.

Each check returns a list of problems (strings); an empty list means the
screen shows what it should. wait_for accepts them as predicates through
`satisfied`.
"""

from harness import BLANK, COLOUR_NAMES, COLS

BLACK, BLUE, RED, LIGHT_GREY, WHITE = 0, 1, 4, 7, 15
DARK_SHADE, LIGHT_SHADE, DOUBLE_BAR = 0xB2, 0xB0, 0xBA

WORK_BOX = (2, 78, 3, 22)          # columns, rows of the black box
WORK_WINDOW = (3, 78, 3, 22)       # where the terminal's screens write
STATUS_ROW = 25

# StatusHint values and the text each shows from column 1 (key word red).
NO_HINT, FOR_MAIN_MENU, TO_HANG_UP, SEE_MAIN_MENU = 3, 0, 1, 2
HINTS = {
    FOR_MAIN_MENU: [(" Press ", BLACK), ("ESC", RED), (" for MAIN MENU", BLACK)],
    TO_HANG_UP: [(" Press ", BLACK), ("ESC", RED), (" to HANG UP", BLACK)],
    SEE_MAIN_MENU: [(" See ", BLACK), ("MAIN MENU", RED), (" above", BLACK)],
    NO_HINT: [],
}
VERSION_COL, VERSION_LEN = 68, 12   # version label: columns 68..79


def _blank(code):
    return code in (0x00, BLANK, 0xFF)


def cell_problem(screen, col, row, ch, fg, bg):
    """What is wrong with one cell, or None. A blank expected cell only needs
    a blank glyph on the right background: pixels show no foreground."""
    c = screen.cell(col, row)
    want = "%s %s on %s" % (_show(ch), COLOUR_NAMES[fg], COLOUR_NAMES[bg])
    if _blank(ch):
        if c.ch == BLANK and c.bg == bg:
            return None
    elif c.ch == ch and c.fg == fg and c.bg == bg:
        return None
    return "(%d,%d): %s, want %s" % (col, row, _describe(c), want)


def _show(code):
    if code is None:
        return "unknown glyph"
    if _blank(code):
        return "blank"
    return "%r (%02Xh)" % (bytes([code]).decode("cp437"), code)


def _describe(c):
    colours = "%s on %s" % (COLOUR_NAMES[c.fg] if c.fg is not None else "?",
                            COLOUR_NAMES[c.bg] if c.bg is not None else "?")
    return "%s %s%s" % (_show(c.ch), colours, " (cursor)" if c.cursor else "")


def text_problems(screen, col, row, text, fg, bg):
    """Problems of a string shown from (col, row) in one colour pair."""
    out = []
    for i, code in enumerate(text.encode("cp437")):
        p = cell_problem(screen, col + i, row, code, fg, bg)
        if p:
            out.append(p)
    return out


def area_problems(screen, cols, rows, ch, fg, bg):
    out = []
    for row in range(rows[0], rows[1] + 1):
        for col in range(cols[0], cols[1] + 1):
            p = cell_problem(screen, col, row, ch, fg, bg)
            if p:
                out.append(p)
    return out


def in_area(col, row, area):
    c1, c2, r1, r2 = area
    return c1 <= col <= c2 and r1 <= row <= r2


def is_shadow(col, row):
    return (row == 23 and 4 <= col <= 79) or (col == 79 and 4 <= row <= 23)


def desktop_problems(screen, work_box_blank=True):
    """The background pattern, the shadow and (when work_box_blank) a cleared
    black work box, rows 1 to 24. With work_box_blank False only column 2 of
    the box (outside the work window) must be blank; the work window may hold
    any screen of the terminal."""
    out = []
    for row in range(1, 25):
        for col in range(1, COLS + 1):
            if in_area(col, row, WORK_BOX):
                if work_box_blank or col < WORK_WINDOW[0]:
                    p = cell_problem(screen, col, row, BLANK, WHITE, BLACK)
                else:
                    p = None
            elif is_shadow(col, row):
                p = cell_problem(screen, col, row, LIGHT_SHADE, BLUE, BLACK)
            else:
                p = cell_problem(screen, col, row, DARK_SHADE, BLUE, BLACK)
            if p:
                out.append(p)
    return out


def status_bar_problems(screen, hint=NO_HINT):
    """Row 25: the hint from column 1, the two labels at columns 26 and 56,
    the 12-character version label in blue ending in column 79, and the rest
    of the line cleared, black on light grey."""
    out = []
    row = STATUS_ROW
    expected = {}  # col -> (code, fg)
    col = 1
    for text, fg in HINTS[hint]:
        for code in text.encode("cp437"):
            expected[col] = (code, fg)
            col += 1
    for start, text in ((26, "\u2551 Person-to-Person Calls Only"),
                        (56, "\u2551 TAL-VORIN ")):
        for i, code in enumerate(text.encode("cp437")):
            expected[start + i] = (code, BLACK)
    for col in range(1, COLS + 1):
        if VERSION_COL <= col < VERSION_COL + VERSION_LEN:
            continue
        code, fg = expected.get(col, (BLANK, BLACK))
        p = cell_problem(screen, col, row, code, fg, LIGHT_GREY)
        if p:
            out.append(p)
    out += version_label_problems(screen)
    return out


def version_label_problems(screen):
    """The version label: "1.2", a space and an 8-character notice of the
    release year, blue on light grey, in columns 68 to 79."""
    out = []
    label = screen.text(STATUS_ROW, VERSION_COL, VERSION_COL + VERSION_LEN - 1)
    if not label.startswith("1.2 "):
        out.append("version label %r does not start with '1.2 '" % label)
    if not any(ch.isalnum() for ch in label[4:]):
        out.append("version label %r has no notice after the version" % label)
    for i in range(VERSION_LEN):
        col = VERSION_COL + i
        c = screen.cell(col, STATUS_ROW)
        p = cell_problem(screen, col, STATUS_ROW,
                         c.ch if c.ch not in (None, BLANK) else BLANK,
                         BLUE, LIGHT_GREY)
        if p:
            out.append(p)
    return out


def frame_problems(screen, hint=NO_HINT, work_box_blank=True):
    """The whole frame: desktop rows 1 to 24 and the status bar."""
    return desktop_problems(screen, work_box_blank) + status_bar_problems(
        screen, hint)


def plain_screen_problems(screen):
    """The screen DOS gets back at exit: cleared, light grey on black, the
    cursor visible. Every cell must be blank on black; the cursor, when a
    shot catches it, must be at (1,1) and light grey (the colour of the text
    that follows). Waiting for the cursor to show is the caller's part
    (cursor_problems)."""
    out = []
    for row in range(1, 26):
        for col in range(1, COLS + 1):
            c = screen.cell(col, row)
            if c.ch == BLANK and c.bg == BLACK and (not c.cursor or c.fg == LIGHT_GREY):
                continue
            out.append("(%d,%d): %s, want blank, light grey on black"
                       % (col, row, _describe(c)))
    return out


def cursor_problems(screen, col, row):
    """The text cursor is shown at (col, row). It blinks: wait for this."""
    at = screen.cursor()
    return [] if at == (col, row) else ["cursor at %s, want (%d,%d)" % (at, col, row)]


def satisfied(check, *args, **kw):
    """A wait_for predicate from a check: '' when it passes, else a summary
    of the first problems."""
    def predicate(screen):
        problems = check(screen, *args, **kw)
        if not problems:
            return ""
        more = len(problems) - 5
        return "; ".join(problems[:5]) + (
            " (and %d more)" % more if more > 0 else "")
    return predicate
