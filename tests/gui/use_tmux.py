"""The GUI as a person uses it, in a real terminal (tmux): VID forms typed
into and clicked, two windows served by one loop, an alert from an actor, a
polling loop, a bad draw block, input that is no terminal. Every actor run
is counted (appended to a log), so an event delivered twice fails; the
terminal settings (stty -g) are the same before and after every run."""
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "console"))
from tmux import Terminal  # noqa: E402

ZEM = os.path.abspath(sys.argv[1])
DIR = tempfile.mkdtemp(prefix="zem-use-")
SLOW = 30 if os.environ.get("ZEM_GC_STRESS") else 1
_wait_for = Terminal.wait_for
Terminal.wait_for = lambda self, what, timeout=30: _wait_for(self, what, timeout * SLOW)

SCRIPTS = {
    "two.zem": """Zem []
w1: view/no-wait [text "one" button "Close1" [unview/only w1]]
w2: view/no-wait [text "two" button "Close2" [unview/only w2]]
do-events
print ["LOOP-OVER" length? system/view/screens/1/pane]
""",
    "below.zem": """Zem []
log: copy []
w1: view/no-wait [t1: text "one" button "B1" [append log 'b1 unview/only w1]]
w2: view/no-wait [
    text "two"
    button "B2" [append log 'b2  w1/text: "x"  t1/text: "uno"  alert "hi"]
    button "Q2" [append log 'q2 unview/only w2]
]
do-events
print ["LOG" mold log]
""",
    "lists.zem": """Zem []
log: copy []
items: collect [repeat i 100 [keep rejoin ["item" i]]]
note: func [face][append log reduce [face/extra face/selected]]
view compose/deep [
    t1: text-list 10x5 data (reduce [copy items]) extra 't1 on-change [note face]
    t2: text-list 10x5 data (reduce [copy items])
    nl: text-list 6x3 data [1 2.5 [a b]] extra 'nl on-change [note face]
    dl: drop-list 6x1 data [10 20 30] extra 'dl on-change [note face]
    hl: text-list 6x3 data (make hash! ["h1" "h2"]) extra 'hl on-change [note face]
    ml: text-list 6x3 data (make map! [a: 1.5 b: "cc"]) extra 'ml on-change [note face]
    return
    button "Three" [t1/data: ["a" "b" "c"]]
    button "XYZ" [clear t2/data  append t2/data ["x" "y" "z"]  t2/selected: 1  set-focus t2]
    button "Q" [unview]
]
print ["LOG" mold log]
""",
    "early.zem": """Zem []
print ["SCREEN" system/view/screens/1/size]
go: make face! [type: 'button offset: 1x1 size: 6x1 text: "Go" actors: make object! [on-click: func [f e][print "GO" unview]]]
w: make face! [type: 'window text: "early" offset: 0x0 size: 20x2 pane: reduce [go]]
show w
do-events
print ["AFTER" length? system/view/screens/1/pane]
""",
    "alert.zem": """Zem []
log: copy []
view [button "A" [append log 'a  alert "hi there"  append log 'after] button "Q" [append log 'q unview]]
print ["LOG" mold log]
""",
    "poll.zem": """Zem []
keys: copy ""
w: view/no-wait [f: field 20 on-key [append keys event/key] button "Q" [unview]]
n: 0
while [not empty? system/view/screens/1/pane][do-events/no-wait  wait 0.05  n: n + 1  if n > 600 [break]]
print ["KEYS" mold keys "TEXT" mold f/text]
""",
    "once.zem": """Zem []
log: copy []
view [
    f: field 10 on-enter [append log 'enter] on-change [append log 'change]
    b: button "B" [append log 'click]
    return
    r1: radio "r1" on-change [append log 'r1]
    r2: radio "r2" on-change [append log 'r2]
    c: check "c" on-change [append log 'check]
    return
    button "Q" [unview]
]
print ["LOG" mold log]
""",
    "draw.zem": """Zem []
view [b: base 10x3 draw [box 0x0] button "Q" [unview]]
print ["AFTER" length? system/view/screens/1/pane]
""",
    "tabs.zem": """Zem []
log: copy []
view [
    tp: tab-panel ["One" [text "page one"] "Two" [text "page two" field 8]] on-change [append log tp/selected]
    return
    button "Set" [tp/selected: 1]
    button "Q" [unview]
]
print ["LOG" mold log "SELECTED" tp/selected]
""",
    "drag.zem": """Zem []
log: copy []
view/options [b: base 4x2 "B" loose on-drag [append log face/offset] button "Q" [unview]] [size: 40x10]
print ["LOG" mold log "AT" b/offset]
""",
    "nosync.zem": """Zem []
n: 0
view/no-sync [
    t: text "zero" rate 20 on-time [n: n + 1  t/text: form n  if n = 20 [b/text: "shown" show t/parent]]
    b: button "B" [unview]
]
print ["AUTO" system/view/auto-sync?]
""",
    "halt.zem": """Zem []
view [button "H" [halt]]
print ["PANE" length? system/view/screens/1/pane]
""",
    "kinds.zem": """Zem []
log: copy []
view [
    title "Kinds"
    a: area 20x3
    return
    tg: toggle "Tog" on-change [append log tg/data]
    dl: drop-list data ["x" "y" "z"] on-change [append log dl/selected]
    dd: drop-down data ["aa" "bb"]
    sl: slider
    return
    d: button "Dis" disabled
    button "Q" [unview]
]
print ["LOG" mold log "AREA" mold a/text "DD" mold dd/text]
""",
    "offsets.zem": """Zem []
log: copy []
note: func [type event][append log reduce [type event/offset]  b/text: form (length? log) / 2]
view [at 5x2 b: base 10x3 "0" on-down [note 'down event] on-over [note 'over event]]
print ["LOG" mold log]
""",
    "bars.zem": """Zem []
log: copy []
view [
    s: slider 11x1 on-change [append log s/data]
    sc: scroller 1x5 on-change [append log sc/data]
    c: calendar data 31-Jan-2024 on-change [append log c/data]
    button "Q" [unview]
]
print ["LOG" mold log]
""",
    "tall.zem": """Zem []
pressed: no
view [size 30x40 f: field "top-field" at 1x36 button "Far" [pressed: yes print "PRESSED" unview]]
print ["TALL" f/text pressed]
""",
    "tallprint.zem": """Zem []
n: 0
view [size 30x40 f: field "top-field" button "Print" [n: n + 1 print ["PRINTED" n]] at 1x38 text "bottom-text"]
""",
    "choices.zem": """Zem []
log: copy []
view [
    dl: drop-list data ["x" "yy" "zzz"] on-change [append log dl/selected]
    dd: drop-down data ["aa" "bb"] on-enter [append log dd/text]
    button "Q" [unview]
]
print ["LOG" mold log]
""",
    "full.zem": """Zem []
view/flags [text "full" button "E" [print "PRINTED-LINE" 1 / 0] button "Q" [unview]] 'fullscreen
print "AFTER"
""",
    "quit.zem": """Zem []
view [text "inline" button "Q" [quit]]
""",
    "quiet.zem": """Zem []
view [text "hello" button "Q" [print "CLICKED" unview]]
print "RETURNED"
""",
}
for name, text in SCRIPTS.items():
    with open(os.path.join(DIR, name), "w") as f:
        f.write(text)


class Run:
    """zem running a script in tmux between two stty -g readings."""

    def __init__(self, name, width=80, height=24):
        self.before, self.after = os.path.join(DIR, "before"), os.path.join(DIR, "after")
        for f in (self.before, self.after):
            if os.path.exists(f):
                os.remove(f)
        cmd = ("sh -c 'stty -g > %s; %s %s; echo status $?; stty -g > %s; echo END; sleep 60'"
               % (self.before, ZEM, os.path.join(DIR, name), self.after))
        self.t = Terminal(cmd, width=width, height=height)

    def end(self):
        s = self.t.wait_for("END")
        with open(self.before) as b, open(self.after) as a:
            before, after = b.read(), a.read()
            assert before == after, "terminal settings changed:\n%s\n%s\n%s" % (before, after, s)
        return s

    def close(self):
        self.t.close()


def scenario(fn):
    def run():
        r = Run(fn.script)
        try:
            fn(r.t, r.end)
        finally:
            r.close()
    run.__name__ = fn.__name__
    return run


def click(t, x, y):
    """A left click (press and release, SGR reports) on the screen's cell x, y (0-based)."""
    t.text("\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x + 1, y + 1, x + 1, y + 1))


def uses(script):
    def wrap(fn):
        fn.script = script
        return scenario(fn)
    return wrap


@uses("two.zem")
def two_windows_one_loop(t, end):
    # The loop that serves two windows puts the terminal in its input mode:
    # keys reach the active window, then the one below it.
    t.wait_for("Close2")
    t.keys("Enter")
    t.wait_for("Close1")
    t.keys("Enter")
    s = end()
    assert "LOOP-OVER 0" in s and "status 0" in s, s
    assert "^[" not in s, s


@uses("below.zem")
def the_last_window_opened_stays_active(t, end):
    # A field of the window below changed and a dialog closed: the keys
    # still go to the second window, the last of the screen's pane.
    for _ in range(2):
        t.wait_for(lambda s: "B2" in s and "hi" not in s)
        t.keys("Enter")
        t.wait_for("hi")
        t.keys("Enter")
    t.wait_for(lambda s: "B2" in s and "hi" not in s)
    t.keys("Tab", "Enter")
    t.wait_for("uno")
    t.keys("Enter")
    s = end()
    assert "LOG [b2 b2 q2 b1]" in s, s


@uses("lists.zem")
def lists_of_any_values_scrolled_and_shrunk(t, end):
    # Numbers, blocks, a hash! and a map!'s values are listed formed and
    # picked with the keys. Marks show items below and above the rows shown.
    # Lists scrolled to their end whose data shrinks show their items, the
    # selected one in view.
    rows = t.wait_for("a b").split("\n")[1:]  # below the window's top margin
    assert rows[0].split() == ["item1", "item1", "1", "\u25be", "h1", "1.5"], rows
    assert rows[1].split() == ["item2", "item2", "2.5", "h2", "cc"], rows
    assert rows[4].split() == ["item5", "\u25be", "item5", "\u25be"], rows
    t.keys("End", "Tab", "End")
    rows = t.wait_for(lambda s: s.count("item100") == 2).split("\n")[1:]
    assert rows[0].split()[:4] == ["item96", "\u25b4", "item96", "\u25b4"], rows
    for _ in range(4):
        t.keys("Tab", "Down")
    t.keys("Tab", "Enter", "Tab", "Enter")
    rows = t.wait_for(lambda s: "item" not in s).split("\n")[1:]
    assert [r.split()[:2] for r in rows[:3]] == [["a", "x"], ["b", "y"], ["c", "z"]], rows
    assert "\x1b[7mx" in t.styled().split("\n")[1], t.styled()
    click(t, 2, 5)  # below t1's last item: nothing is selected
    click(t, 2, 2)  # its "b"
    t.wait_for(lambda _: "\x1b[7mb" in t.styled())
    t.keys("Escape")
    s = end()
    assert "LOG [t1 100 nl 2 dl 1 hl 2 ml 2 t1 2]" in s, s


@uses("early.zem")
def the_platform_is_ready_before_any_view(t, end):
    # The screen is known at start-up (written nothing to the terminal), and
    # a window shown with `show` is served by do-events.
    t.wait_for(lambda s: "SCREEN 80x24" in s and " Go" in s)
    t.keys("Enter")
    s = end()
    assert "GO\nAFTER 0\nstatus 0" in s, s


@uses("alert.zem")
def alert_from_an_actor_returns_when_closed(t, end):
    t.wait_for("A     Q")
    t.keys("Enter")
    t.wait_for("hi there")
    t.keys("Enter")  # OK: closes the alert only
    t.wait_for(lambda s: "hi there" not in s and "A     Q" in s)
    time.sleep(0.3)
    t.keys("Tab", "Enter")
    s = end()
    assert "LOG [a after q]" in s, s


@uses("poll.zem")
def a_polling_loop_receives_keys(t, end):
    t.wait_for(" Q")
    t.text("xyz")
    t.wait_for(" xyz")
    t.keys("Tab", "Enter")
    s = end()
    assert 'KEYS "xyz" TEXT "xyz"' in s, s


@uses("once.zem")
def every_event_is_delivered_once(t, end):
    t.wait_for("r2")
    t.text("7")
    t.keys("Enter")  # on-enter once
    t.wait_for(" 7")
    t.keys("Tab", "Enter")  # the button: one click
    t.keys("Tab", "Space")  # the first radio: one change
    time.sleep(0.3)
    rows = t.rows()
    y = next(i for i, r in enumerate(rows) if "r2" in r)
    x = rows[y].index("r2")
    click(t, x, y)  # a click on the second radio
    t.wait_for("\u25c9 r2")
    time.sleep(0.6)
    t.keys("Tab", "Space")  # the check box
    t.wait_for("\U0001F795 c")
    t.keys("Tab", "Enter")
    s = end()
    assert "LOG [change enter click r1 r2 check]" in s, s


@uses("draw.zem")
def an_error_in_a_pass_ends_the_loop(t, end):
    s = end()
    assert s.count("DRAW - invalid input at: []") == 1, s
    assert "*** Where: draw" in s and "AFTER 0" in s, s


@uses("tabs.zem")
def tab_panel_titles_keys_clicks(t, end):
    # The titles are drawn, the first page shows; Right, a click on a title
    # and setting `selected` switch the page.
    t.wait_for(lambda s: "One" in s and "Two" in s and "page one" in s)
    t.keys("Right")
    t.wait_for(lambda s: "page two" in s and "page one" not in s)
    y = next(i for i, r in enumerate(t.rows()) if "One" in r)
    x = t.rows()[y].index("One")
    click(t, x, y)
    t.wait_for(lambda s: "page one" in s)
    t.keys("Right")
    t.wait_for("page two")
    t.keys("Tab", "Tab", "Enter")  # the field, then the button "Set"
    t.wait_for("page one")
    t.keys("Tab", "Enter")
    s = end()
    assert "LOG [2 1 2] SELECTED 1" in s, s


@uses("drag.zem")
def a_loose_face_follows_a_far_drag(t, end):
    # Each move is farther than the face is wide: the face follows anyway,
    # its over events counted from the face.
    t.wait_for(" B")
    y = next(i for i, r in enumerate(t.rows()) if " B" in r)
    t.text("\x1b[<0;2;%dM" % (y + 1))
    t.text("\x1b[<32;12;%dM" % (y + 3))
    t.text("\x1b[<32;20;%dM" % (y + 5))
    t.text("\x1b[<0;20;%dm" % (y + 5))
    t.wait_for(lambda s: any(r.startswith(" " * 19 + "B") for r in s.split("\n")))
    t.keys("Escape")
    s = end()
    assert "LOG [11x3 19x5] AT 19x5" in s, s


@uses("nosync.zem")
def no_sync_shows_changes_only_with_show(t, end):
    # A timer changes the text twenty times a second; the screen shows it
    # only when `show` runs (at the twentieth), then keeps that.
    t.wait_for("zero")
    time.sleep(0.3)
    assert "zero" in t.screen(), t.screen()
    t.wait_for(lambda s: " 20 " in s and "shown" in s)
    time.sleep(0.4)
    assert " 20 " in t.screen(), t.screen()
    t.keys("Enter")
    s = end()
    assert "AUTO true" in s, s


@uses("halt.zem")
def halt_in_an_actor_closes_the_window(t, end):
    t.wait_for(" H")
    t.keys("Enter")
    s = end()
    assert "PANE 0" in s, s


@uses("kinds.zem")
def area_toggle_drop_list_drop_down(t, end):
    # The title shows; an area takes several lines and moves between them;
    # a toggle, a drop-list and a drop-down work from the keyboard; Tab
    # passes the slider and skips the disabled button.
    t.wait_for("Kinds")
    t.text("one")
    t.keys("Enter")
    t.text("two")
    t.keys("Up", "Home")
    t.text(">")
    t.wait_for(">one")
    t.keys("Tab", "Space", "Tab", "Down", "Down", "Tab", "Down", "Tab", "Tab", "Enter")
    s = end()
    assert 'LOG [true 1 2] AREA ">one^/two" DD "aa"' in s, s


@uses("offsets.zem")
def every_event_offset_is_the_face_own(t, end):
    # Hover, press and release at window column 7 row 4, two cells into
    # the base at 5x2: the over after the release counts from the base too.
    t.wait_for("0")
    for n, report in enumerate(("\x1b[<35;8;5M", "\x1b[<0;8;5M", "\x1b[<0;8;5m"), 1):
        t.text(report)
        t.wait_for(lambda s: s.split("\n")[2][5:7].rstrip() == str(n))
    t.keys("Escape")
    s = end()
    assert "LOG [over 2x2 down 2x2 over 2x2]" in s, s


@uses("bars.zem")
def slider_scroller_calendar(t, end):
    # Keys, clicks and a drag move a slider's thumb and a scroller's, one
    # change each; a calendar moves by day and by month (to the month's last day).
    t.wait_for("2024-01-31")
    t.keys("Right")
    t.wait_for("\u2500\u2588\u2500")
    t.keys("End")
    t.wait_for("\u2500\u2588 ")
    # The faces start at the window's row 1, the slider at column 1, the
    # scroller at column 13.
    click(t, 6, 1)  # the middle of the slider
    t.wait_for(lambda s: s.split("\n")[1][1:12] == "\u2500" * 5 + "\u2588" + "\u2500" * 5)
    t.text("\x1b[<0;4;2M\x1b[<32;3;2M\x1b[<0;3;2m")  # pressed on its third cell, dragged to the second
    t.wait_for(lambda s: s.split("\n")[1][1:4] == "\u2500\u2588\u2500")
    click(t, 13, 5)  # the scroller's fifth cell
    t.wait_for(lambda s: s.split("\n")[5][13] == "\u2588")
    t.text("\x1b[<64;14;4M")  # the wheel up: a step of 0.1 back, twice
    t.text("\x1b[<64;14;4M")
    t.wait_for(lambda s: s.split("\n")[4][13] == "\u2588")
    t.keys("Tab")
    t.keys("Down")
    t.wait_for("2024-02-29")
    t.keys("Left")
    t.wait_for("2024-02-28")
    t.keys("Up", "Up")
    t.wait_for("2023-12-28")
    t.keys("Tab", "Enter")
    s = end()
    log = "LOG [10% 100% 50% 20% 10% 1.0 0.9 0.8 29-Feb-2024 28-Feb-2024 28-Jan-2024 28-Dec-2023]"
    assert log in s.replace("\n", ""), s  # the line wraps at the 80th column


@uses("tall.zem")
def a_window_taller_than_the_terminal_follows_the_focus(t, end):
    # 40 rows on a 24-row terminal: Tab to the button at row 36 scrolls the
    # window to it; a click there reaches it through the scrolled view.
    # What its actor prints just before the window closes is followed by
    # the script's next line, not by the window's blank rows.
    t.wait_for("top-field")
    assert "Far" not in t.screen(), t.screen()
    t.keys("Tab")
    t.wait_for(lambda s: "Far" in s and "top-field" not in s)
    y = next(i for i, r in enumerate(t.rows()) if "Far" in r)
    x = t.rows()[y].index("Far")
    click(t, x + 1, y)
    s = end()
    assert "PRESSED\nTALL top-field true" in s, s


@uses("tallprint.zem")
def printing_from_a_tall_window_keeps_the_scrollback_clean(t, end):
    # The window fills the terminal from its first row: redrawn and erased
    # for each print, it leaves no copy of itself in the scrollback, only
    # the printed lines above it.
    history = lambda: t.tmux("capture-pane", "-p", "-t", "t", "-S", "-200")
    t.wait_for("top-field")
    t.keys("Tab", "Enter")
    t.wait_until(lambda: "PRINTED 1" in history(), "the first line printed")
    t.keys("Enter")
    t.wait_until(lambda: "PRINTED 2" in history(), "the second line printed")
    time.sleep(0.3)
    history = history()
    lines = [r for r in history.split("\n") if r.strip()]
    assert lines[:3] == ["PRINTED 1", "PRINTED 2", " top-field  Print"], history
    t.keys("Escape")
    end()


@uses("tallprint.zem")
def text_below_a_tall_window_is_reached(t, end):
    # Text that takes no focus, below the terminal's last row: End, Home,
    # Page Down and the wheel scroll the window while a button has the
    # focus; a key for the focused field brings the view back to it.
    t.wait_for("top-field")
    t.keys("Tab", "End")
    t.wait_for(lambda s: "bottom-text" in s and "top-field" not in s)
    t.keys("Home")
    t.wait_for(lambda s: "top-field" in s and "bottom-text" not in s)
    t.keys("PageDown")
    t.wait_for("bottom-text")
    t.text("\x1b[<64;5;5M\x1b[<64;5;5M")  # the wheel up, twice: six rows
    t.wait_for(lambda s: "bottom-text" not in s and "top-field" not in s)
    t.text("\x1b[<65;5;5M\x1b[<65;5;5M")
    t.wait_for("bottom-text")
    t.keys("BTab")
    t.text("x")
    t.wait_for(lambda s: "fieldx" in s and "bottom-text" not in s)
    t.keys("Escape")
    end()


@uses("choices.zem")
def drop_list_and_drop_down_show_their_choices(t, end):
    # Enter or a click opens the list under the face; Up and Down move in
    # it, Enter or a click picks, Esc closes it (and not the window). Both
    # show the mark of their choices.
    t.wait_for(lambda s: s.count("\u25be") == 2)
    t.keys("Enter")
    t.wait_for(lambda s: "\u2502zzz" in s and "\u2502x " in s)
    t.keys("Down", "Down", "Enter")
    t.wait_for(lambda s: "zzz" in s and "\u2502" not in s)
    y, x = next((i, r.index("zzz")) for i, r in enumerate(t.rows()) if "zzz" in r)
    click(t, x, y)
    t.wait_for("\u2502x ")
    y, x = next((i, r.index("\u2502yy")) for i, r in enumerate(t.rows()) if "\u2502yy" in r)
    click(t, x + 1, y)
    t.wait_for(lambda s: "\u2502" not in s and " yy " in s)
    t.keys("Tab")
    y, x = next((i, r.index("\u25be")) for i, r in enumerate(t.rows()) if "\u25be" in r)
    click(t, x + 3, y)  # the drop-down
    t.wait_for("\u2502bb")
    t.keys("Escape")
    t.wait_for(lambda s: "\u2502" not in s and " Q" in s)
    click(t, x + 3, y)
    t.wait_for("\u2502bb")
    t.keys("Down", "Enter")
    t.wait_for(lambda s: "\u2502" not in s and " bb " in s)
    t.keys("Tab", "Enter")
    s = end()
    assert 'LOG [3 2 "bb"]' in s, s


@uses("full.zem")
def output_from_a_full_screen_window(t, end):
    # What an actor prints goes to the main screen, not over the window.
    t.wait_for("full")
    t.keys("Enter")
    time.sleep(0.5)
    s = t.screen()
    assert "PRINTED-LINE" not in s and "full" in s and "E" in s, s
    t.keys("Tab", "Enter")
    s = end()
    assert "PRINTED-LINE" in s and "divide by zero" in s and "AFTER" in s, s


@uses("quit.zem")
def quit_from_an_actor_leaves_a_fresh_row(t, end):
    t.wait_for("inline")
    t.keys("Enter")
    s = end()
    assert "\nstatus 0" in s and "inline       Q" in s, s


def the_prompt_between_polls():
    # A window left open by view/no-wait: the prompt has the terminal
    # (no mouse reports while a line is edited); do-events takes it again.
    t = Terminal(ZEM, width=80, height=24)
    try:
        flag = lambda: t.tmux("display-message", "-p", "-t", "t", "#{mouse_any_flag}").strip()
        t.wait_for(">>")
        t.text('w: view/no-wait [text "x" button "B" [print "b"]]')
        t.keys("Enter")
        # Keys typed before the prompt is back would be the window's pass's.
        t.wait_for(lambda s: "tex..." in s and s.rstrip().endswith(">>"))
        t.text("1 + 1")
        t.keys("Enter")
        t.wait_for("== 2")
        assert flag() == "0", t.screen()
        t.text("do-events")
        t.keys("Enter")
        deadline = time.time() + 20 * SLOW
        while flag() != "1" and time.time() < deadline:
            time.sleep(0.05)
        assert flag() == "1", t.screen()
        t.keys("Escape")
        # Keys typed before the Esc is read would join it (Alt and a key).
        t.wait_for(lambda s: s.rstrip().endswith(">>") and t.cursor()[0] == 3)
        t.text("2 + 2")
        t.keys("Enter")
        t.wait_for("== 4")
        assert flag() == "0", t.screen()
    finally:
        t.close()


def keys_read(t):
    """True once the program in the pane has read every key sent: the
    terminal's input queue is empty."""
    pid = t.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").strip()
    fd = os.open("/proc/%s/fd/0" % pid, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] == 0
    finally:
        os.close(fd)


def ctrl_c_halts_a_window_and_a_runaway_actor():
    # At the prompt, the interrupt key reaches a window's loop: an actor
    # that never ends is halted as halt halts it (the window closes), an
    # idle window's loop halts; Ctrl-Z stays a key. The prompt goes on.
    t = Terminal(ZEM, width=80, height=24)
    try:
        t.wait_for(">>")
        t.text('view [button "Run" [forever []]]')
        t.keys("Enter")
        # The line typed shows "Run" too: wait for the window itself, then
        # for the loop to read the answer to its cursor-position query (an
        # Enter typed sooner is read first, and the answer stays unread
        # behind the runaway actor).
        t.wait_for(lambda s: any("Run" in r and not r.startswith(">>") for r in s.split("\n")))
        t.wait_until(lambda: keys_read(t), "the window's loop reading")
        t.keys("Enter")
        # The interrupt key empties the terminal's input: an Enter not yet
        # read would be lost, and the idle loop halted instead of the actor.
        t.wait_until(lambda: keys_read(t), "the Enter read")
        time.sleep(0.5)
        t.keys("C-c")
        t.wait_for("== true")
        t.text('view [field button "Idle"]')
        t.keys("Enter")
        t.wait_for(lambda s: " Idle" in s and not s.rstrip().endswith(">>"))
        t.keys("C-z")
        t.text("ab")
        # The interrupt key empties the terminal's input: the keys must be
        # read (shown in the field) before it is pressed.
        t.wait_for(" ab")
        t.keys("C-c")
        t.wait_for("(halted)")
        t.wait_for(lambda s: s.rstrip().endswith(">>"))
        # No window is left behind, and a later loop has none to serve.
        t.text("reduce [1 + 2 length? system/view/screens/1/pane do-events]")
        t.keys("Enter")
        s = t.wait_for("== [3 0 unset]")
        assert "ab" in s, s
        # Output from an actor gives the terminal back for a moment; the
        # interrupt key halts the loop after it as before.
        # (What is waited for is what the program writes, not the typed line.)
        t.text('view [text "printing" rate 10 on-time [print uppercase "tick" face/rate: none]]')
        t.keys("Enter")
        t.wait_for(lambda s: "TICK" in s and any(r.startswith(" printing") for r in s.split("\n")))
        t.keys("C-c")
        t.wait_for(lambda s: s.count("(halted)") == 2 and s.rstrip().endswith(">>"))
        t.text("length? system/view/screens/1/pane")
        t.keys("Enter")
        t.wait_for("== 0")
    finally:
        t.close()


def input_that_is_no_terminal():
    # The end of input ends the loop; piped bytes are keys.
    script = os.path.join(DIR, "quiet.zem")
    r = subprocess.run([ZEM, script], stdin=subprocess.DEVNULL, capture_output=True, timeout=30 * SLOW)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "RETURNED" in out and "CLICKED" not in out, out
    r = subprocess.run([ZEM, script], input=b"\r", capture_output=True, timeout=30 * SLOW)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "CLICKED" in out and "RETURNED" in out, out
    for mode in ("\x1b[?1000h", "\x1b[6n"):
        assert mode not in out, out
    # Keys piped after a dialog's are the main window's once it closes;
    # an unfinished sequence left at the end does not keep the loop alive.
    alert = os.path.join(DIR, "alert.zem")
    for keys, log in ((b"\r\r\t\r", "LOG [a after q]"), (b"\r\r\x1b[", "LOG [a after]")):
        r = subprocess.run([ZEM, alert], input=keys, capture_output=True, timeout=30 * SLOW)
        out = r.stdout.decode("utf-8", "replace")
        assert r.returncode == 0 and log in out, (keys, out)


failed = 0
TESTS = (two_windows_one_loop, the_last_window_opened_stays_active,
         lists_of_any_values_scrolled_and_shrunk, the_platform_is_ready_before_any_view, alert_from_an_actor_returns_when_closed,
         a_polling_loop_receives_keys, every_event_is_delivered_once, an_error_in_a_pass_ends_the_loop, tab_panel_titles_keys_clicks,
         a_loose_face_follows_a_far_drag, no_sync_shows_changes_only_with_show,
         halt_in_an_actor_closes_the_window, area_toggle_drop_list_drop_down,
         every_event_offset_is_the_face_own, slider_scroller_calendar,
         a_window_taller_than_the_terminal_follows_the_focus,
         printing_from_a_tall_window_keeps_the_scrollback_clean, text_below_a_tall_window_is_reached, drop_list_and_drop_down_show_their_choices,
         output_from_a_full_screen_window, quit_from_an_actor_leaves_a_fresh_row,
         the_prompt_between_polls, ctrl_c_halts_a_window_and_a_runaway_actor, input_that_is_no_terminal)
# Names given after the program run only those tests.
for test in [t for t in TESTS if len(sys.argv) < 3 or t.__name__ in sys.argv[2:]]:
    try:
        test()
        print("ok  ", test.__name__)
    except Exception as e:  # noqa: BLE001
        failed += 1
        print("FAIL", test.__name__, "\n", e)
sys.exit(1 if failed else 0)
