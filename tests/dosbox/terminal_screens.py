"""Checks of the terminal's own screens on a decoded Screen (the about
screen, the centred lines of the work window, the main menu, the modem
warning box), and the 16-byte settings file the terminal reads and writes.

Like frame_checks, every check returns a list of problems; an empty list
means the screen shows what it should.
"""

from frame_checks import (BLACK, BLUE, LIGHT_GREY, RED, SEE_MAIN_MENU, WHITE,
                          NO_HINT, area_problems, cell_problem, desktop_problems,
                          status_bar_problems, text_problems)
from harness import BLANK, COLS

YELLOW, LIGHT_RED = 14, 12
LOWER_HALF_BLOCK = 0xDC

# The work window, columns 3..78 and rows 3..22 of the screen.
WIN_COL, WIN_ROW = 3, 3
WIN_RIGHT, WIN_BOTTOM = 78, 22
CENTRE_WIDTH = 75                   # a centred line fills window columns 1..75


def screen_pos(col, row):
    """Screen position of a work-window position (both 1-based)."""
    return WIN_COL + col - 1, WIN_ROW + row - 1


# --------------------------------------------------------------------------
# The settings file

# Ability flags in the order the file stores them (offsets 0 to 10).
ABILITIES = ("E1", "V1", "Q0", "S9", "S7", "S0", "S10", "X4", "X7", "X99", "ATZ")


def settings_record(accepts, dial="T", port="1", irq=0, settle=0):
    """The 16 bytes of TALVORIN.DAT: accepts is a set of ability names (from
    ABILITIES), then dial type, port digit, IRQ byte and the little-endian
    settle delay."""
    unknown = set(accepts) - set(ABILITIES)
    if unknown:
        raise ValueError("unknown abilities %s" % sorted(unknown))
    data = bytes(1 if name in accepts else 0 for name in ABILITIES) \
        + dial.encode() + port.encode() + bytes([irq]) \
        + settle.to_bytes(2, "little")
    assert len(data) == 16
    return data


ALL_BUT_X99 = frozenset(ABILITIES) - {"X99"}


# --------------------------------------------------------------------------
# Centred lines and the work window

def centred_problems(screen, row, text, highlight, fg=WHITE):
    """A centred line on work-window row `row`: (75 - length) / 2 spaces, the
    text, and spaces up to window column 75; highlighted lines are white on
    blue over all 75 columns. Window column 76 is not part of the line."""
    lead = (CENTRE_WIDTH - len(text)) // 2 if len(text) <= CENTRE_WIDTH else 0
    bg = BLUE if highlight else BLACK
    fg = WHITE if highlight else fg
    col0, srow = screen_pos(1, row)
    out = text_problems(screen, col0 + lead, srow, text, fg, bg)
    for c in list(range(lead)) + list(range(lead + len(text), CENTRE_WIDTH)):
        p = cell_problem(screen, col0 + c, srow, BLANK, fg, bg)
        if p:
            out.append(p)
    return out


def window_line_problems(screen, row, text, fg=WHITE, col=1):
    """Text shown from work-window (col, row) on black."""
    c, r = screen_pos(col, row)
    return text_problems(screen, c, r, text, fg, BLACK)


def window_rest_blank(screen, taken):
    """Every work-window cell outside `taken` (a set of screen positions) is
    blank on black."""
    out = []
    for row in range(WIN_ROW, WIN_BOTTOM + 1):
        for col in range(WIN_COL, WIN_RIGHT + 1):
            if (col, row) in taken:
                continue
            p = cell_problem(screen, col, row, BLANK, WHITE, BLACK)
            if p:
                out.append(p)
    return out


def centred_cells(row):
    """Screen positions a centred line on window row `row` covers."""
    return {screen_pos(c, row) for c in range(1, CENTRE_WIDTH + 1)}


def initialising_problems(screen):
    """The desktop while the modem is initialised: status bar without a hint,
    an empty first line, "Initializing modem..." centred and highlighted on
    the second, nothing else in the work window."""
    return (desktop_problems(screen, work_box_blank=False)
            + status_bar_problems(screen, NO_HINT)
            + centred_problems(screen, 2, "Initializing modem...", True)
            + window_rest_blank(screen, centred_cells(2)))


# --------------------------------------------------------------------------
# The main menu

MENU_ENTRIES = [
    ("A", "  A    Answer the phone. "),
    ("D", "  D    Dial the phone.       "),
    ("S", "  S    Set up this program."),
    ("T", "  T    TDD/ASCII information."),
    ("X", "  X    Exit this program."),
]
MENU_TITLE = "           MAIN MENU           "
MENU_HEADER = "KEY\u2550\u2550  FUNCTION" + "\u2550" * 14
BOX_LEFT, BOX_TOP, BOX_BOTTOM, BOX_INNER = 23, 6, 16, 31   # window positions


def main_menu_cells(readme):
    """{screen position: (code, fg, bg)} of the menu box, from the window
    positions of its borders, title, header and entries."""
    cells = {}

    def put(col, row, text, fg, bg):
        c, r = screen_pos(col, row)
        for i, code in enumerate(text.encode("cp437")):
            cells[(c + i, r)] = (code, fg, bg)

    inner = BOX_INNER
    put(BOX_LEFT, BOX_TOP, "\u2554" + "\u2550" * inner + "\u2557", WHITE, LIGHT_GREY)
    for row in range(BOX_TOP + 1, BOX_BOTTOM):
        put(BOX_LEFT, row, "\u2551" + " " * inner + "\u2551", WHITE, LIGHT_GREY)
    put(BOX_LEFT, BOX_BOTTOM, "\u255a" + "\u2550" * inner + "\u255d", WHITE, LIGHT_GREY)
    put(BOX_LEFT + 1, BOX_TOP + 1, MENU_TITLE, WHITE, RED)
    put(BOX_LEFT + 2, 9, MENU_HEADER, BLACK, LIGHT_GREY)
    row = 10
    for key, text in MENU_ENTRIES:
        if key == "T" and not readme:
            continue
        put(BOX_LEFT + 2, row, text, BLUE, LIGHT_GREY)
        row += 1
    return cells


def main_menu_problems(screen, readme):
    """The whole screen with the main menu: desktop, status bar " See MAIN
    MENU above", and in the work window the box, cell for cell, and nothing
    else."""
    cells = main_menu_cells(readme)
    out = desktop_problems(screen, work_box_blank=False) \
        + status_bar_problems(screen, SEE_MAIN_MENU)
    for (col, row), (code, fg, bg) in sorted(cells.items(), key=lambda kv: kv[0][::-1]):
        p = cell_problem(screen, col, row, code, fg, bg)
        if p:
            out.append(p)
    return out + window_rest_blank(screen, set(cells))


# --------------------------------------------------------------------------
# The modem warning box

WARNING_LINES = [
    "     WARNING. Your modem is not responding. You can either press ",
    " " * 14 + '"S" for set up -or-',
    " " * 14 + '"R" to retry (maybe modem is off)',
    " " * 14 + '"X" to exit this program  ',
]


def warning_problems(screen):
    """The initialisation screen with the light red warning box below it:
    two line ends after the centred line, so the box takes window rows 4
    to 7."""
    out = desktop_problems(screen, work_box_blank=False) \
        + status_bar_problems(screen, NO_HINT) \
        + centred_problems(screen, 2, "Initializing modem...", True)
    taken = centred_cells(2)
    for i, text in enumerate(WARNING_LINES):
        out += window_line_problems(screen, 4 + i, text.rstrip(" "), LIGHT_RED)
        taken |= {screen_pos(c, 4 + i) for c in range(1, len(text) + 1)}
    return out + window_rest_blank(screen, taken)


# --------------------------------------------------------------------------
# The about screen

ABOUT_PARAGRAPHS = [
    "This software will allow a Hayes-compatible ASCII modem to function as an",
    "ASCII Telecommunication Device for the Deaf (TDD).  It will communicate",
    "only with other ASCII devices for person-to-person conversation.",
    "",
    "Most TDDs communicate in Baudot code.  This software will not communicate",
    "with a Baudot TDD unless the Baudot TDD has a 300-baud ASCII feature and",
    "the feature is turned on. (It will not work at 110 baud.)",
    "",
    "You will not have to worry about the complex settings, such as half/full",
    "duplex, 7 or 8 bits, parity, and stop bits. This program handles these",
]
ABOUT_LAST = "settings automatically. "
ABOUT_README = "More information is available in the MAIN MENU."
ABOUT_FREEWARE = "This is a freeware program.  Please distribute it."
ABOUT_PROMPT = "Press any key to continue"
ABOUT_FIRST_PARAGRAPH_ROW = 9       # screen row
ABOUT_FREEWARE_ROW, ABOUT_PROMPT_ROW = 21, 23


def about_problems(screen, readme):
    """The about screen. The red border (overscan) cannot be seen: DOSBox
    draws no overscan in its 640x400 window. What can be seen: the red field
    (row 1, columns 1 and 80, the corners of row 25), the light grey panel
    (columns 2 to 78, rows 2 to 24) with its black shadow (the upper halves
    of row 25, columns 4 to 79, and column 79, rows 3 to 24), the title in
    black, the paragraphs and the freeware line in blue, and the
    highlighted key prompt, white on blue."""
    out = []
    # Red field.
    out += area_problems(screen, (1, COLS), (1, 1), BLANK, WHITE, RED)
    out += area_problems(screen, (1, 1), (1, 25), BLANK, WHITE, RED)
    out += area_problems(screen, (COLS, COLS), (1, 25), BLANK, WHITE, RED)
    out += area_problems(screen, (2, 3), (25, 25), BLANK, WHITE, RED)
    out += area_problems(screen, (79, 79), (2, 2), BLANK, WHITE, RED)
    # Shadow: red lower half blocks on black along the bottom, black blanks
    # down the right.
    out += area_problems(screen, (4, 79), (25, 25), LOWER_HALF_BLOCK, RED, BLACK)
    out += area_problems(screen, (79, 79), (3, 24), BLANK, WHITE, BLACK)
    # Panel edges: column 2, row 2 and row 24 are never written to.
    out += area_problems(screen, (2, 78), (2, 2), BLANK, BLACK, LIGHT_GREY)
    out += area_problems(screen, (2, 78), (24, 24), BLANK, BLACK, LIGHT_GREY)
    out += area_problems(screen, (2, 2), (2, 24), BLANK, BLACK, LIGHT_GREY)
    # Title: the program's name and version 1.2, black on grey.
    title = screen.text(3, 3, 77)
    if "TALVORIN" not in title or "1.2" not in title:
        out.append("title row 3 %r lacks the name and version 1.2" % title.strip())
    for col in range(3, 78):
        c = screen.cell(col, 3)
        if c.bg != LIGHT_GREY or (c.ch != BLANK and c.fg != BLACK):
            out.append("title cell (%d,3) is not black on light grey" % col)
            break
    # Paragraphs, blue on grey, from column 3; the rest of each row blank.
    lines = ABOUT_PARAGRAPHS + [ABOUT_LAST + (ABOUT_README if readme else "")]
    for i, text in enumerate(lines):
        row = ABOUT_FIRST_PARAGRAPH_ROW + i
        out += text_problems(screen, 3, row, text, BLUE, LIGHT_GREY)
        out += area_problems(screen, (3 + len(text), 78), (row, row), BLANK,
                             BLUE, LIGHT_GREY)
    # The freeware line, centred, still in the paragraphs' blue.
    lead = (CENTRE_WIDTH - len(ABOUT_FREEWARE)) // 2
    out += text_problems(screen, 3 + lead, ABOUT_FREEWARE_ROW, ABOUT_FREEWARE,
                         BLUE, LIGHT_GREY)
    # The key prompt: a white-on-blue bar over window columns 1..75.
    lead = (CENTRE_WIDTH - len(ABOUT_PROMPT)) // 2
    out += text_problems(screen, 3 + lead, ABOUT_PROMPT_ROW, ABOUT_PROMPT,
                         WHITE, BLUE)
    for col in list(range(3, 3 + lead)) + list(range(3 + lead + len(ABOUT_PROMPT), 78)):
        p = cell_problem(screen, col, ABOUT_PROMPT_ROW, BLANK, WHITE, BLUE)
        if p:
            out.append(p)
    out += area_problems(screen, (78, 78), (ABOUT_PROMPT_ROW, ABOUT_PROMPT_ROW),
                         BLANK, BLACK, LIGHT_GREY)
    return out


def shows(text):
    """A wait_for predicate: the text is somewhere on the screen."""
    def predicate(screen):
        return "" if screen.contains(text) else "%r not shown" % text
    return predicate


# --------------------------------------------------------------------------
# The README pager

PAGER_HEADER = "ADDITIONAL INFORMATION TO GET STARTED"
PAGER_PROMPT = "Press any key to continue or ESC to quit reading"


def pager_problems(screen, rows, prompt_row):
    """A page of the README pager: status bar without a hint, the highlighted
    header on window row 2, `rows` ({window row: text}, white on black from
    window column 1) and the highlighted prompt on prompt_row; nothing else
    in the work window."""
    out = desktop_problems(screen, work_box_blank=False) \
        + status_bar_problems(screen, NO_HINT) \
        + centred_problems(screen, 2, PAGER_HEADER, True) \
        + centred_problems(screen, prompt_row, PAGER_PROMPT, True)
    taken = centred_cells(2) | centred_cells(prompt_row)
    for row, text in sorted(rows.items()):
        out += window_line_problems(screen, row, text)
        taken |= {screen_pos(c, row) for c in range(1, len(text) + 1)}
    return out + window_rest_blank(screen, taken)


# --------------------------------------------------------------------------
# Any screen of the work window

def work_window_problems(screen, segments, highlighted=(), hint=NO_HINT):
    """The desktop with the status bar `hint` and in the work window only
    the given text: segments are (window row, window column, text, fg) on
    black, highlighted the window rows of "*** SET UP MENU ***"-like
    centred lines given as (row, text)."""
    out = desktop_problems(screen, work_box_blank=False) \
        + status_bar_problems(screen, hint)
    taken = set()
    for row, text in highlighted:
        out += centred_problems(screen, row, text, True)
        taken |= centred_cells(row)
    for row, col, text, fg in segments:
        out += window_line_problems(screen, row, text, fg, col)
        taken |= {screen_pos(col + i, row) for i in range(len(text))}
    return out + window_rest_blank(screen, taken)
