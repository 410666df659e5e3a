# The console stopped (SIGTSTP) at its prompt and continued by the shell's
# fg, in a real terminal: the shell gets a cooked terminal while zem is
# stopped, and afterwards the line editor has its raw mode again (Ctrl-A
# moves to the start of the line instead of reaching the line as a byte).
import os
import signal
import sys

from tmux import Terminal

ZEM = sys.argv[1]


def prompt(screen):
    return screen.rstrip().split("\n")[-1].rstrip() == ">>"


term = Terminal("bash --norc --noprofile -i", width=80, height=24)
try:
    term.wait_for("bash")
    term.text("PS1='sh> '")
    term.keys("Enter")
    term.wait_for("\nsh>")  # the new prompt on its row, not the line typed
    term.text("stty -a | grep -o ' -\\?icanon' ; %s" % ZEM)
    term.keys("Enter")
    term.wait_for(prompt)
    term.text("print 5")
    term.keys("Enter")
    term.wait_for("\n5\n>>")
    shell = term.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").strip()
    with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
        pid = int(f.read().split()[0])  # zem, the shell's one child
    os.kill(pid, signal.SIGTSTP)
    term.wait_for("Stopped")
    # the shell's own terminal settings: canonical input, as before zem ran
    term.text("stty -a | grep -o ' -\\?icanon'")
    term.keys("Enter")
    term.wait_until(lambda: term.screen().count(" icanon") >= 2, "the shell's cooked terminal")
    term.text("fg")
    term.keys("Enter")
    term.wait_for(prompt)
    term.text("rint 7")
    term.keys("C-a")
    term.text("p")
    term.keys("Enter")
    term.wait_for("\n7\n")
finally:
    term.close()
