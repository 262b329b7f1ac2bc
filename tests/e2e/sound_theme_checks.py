"""The beep as the user's own alert sound (run_e2e.sh --checks sound-theme).

A custom sound theme laid out as GNOME Settings writes it: $XDG_DATA_HOME/sounds/__custom
with an index.theme and bell-window-system.ogg, bell-terminal.ogg linked to the chosen alert.
The alerts here are tones made with sox (TONE_A, TONE_B), told apart from the freedesktop
bell (about 823 Hz) by the dominant frequency of what the recorder heard. In turn:

- no desktop settings: the freedesktop bell, the first beep within 0.3 s of the click (0.5 s
  under PipeWire, see FIRST_BEEP_S);
- an XSETTINGS manager (xsettingsd, private configuration) naming __custom: the tone; the
  server's shared sample bell-window-system, played by pactl and by a GTK client with cache
  "permanent" (canberra-gtk-play) after Tiklor rang: the tone; the links changed to the other
  tone and the same name written again: the new tone within 2 s; Net/EnableEventSounds 0:
  silence; 1: heard again;
- no XSETTINGS manager, the settings portal (xdg-desktop-portal with xdg-desktop-portal-gtk
  over a dconf store under the session's scratch home): the same rows; the change of alert
  as GNOME makes it, its settings daemon removing the server's cached samples (dconf tells
  no one of the same theme name written again); then an XSETTINGS manager starting while the
  program runs: its theme (freedesktop) within 2 s; the manager ending: the portal's alert
  again within 2 s.

Every daemon started here runs with the session's scratch HOME and XDG directories and is
ended by process id.
"""
import math
import os
import shutil
import signal
import subprocess
import time

import onsets
from driver import BEEP_TEST, XTestButton, fail, run, wait_until
from steps import stop
from tolerances import CLOCK_SLACK_S, FIRST_BEEP_S

TONE_A = 1500
TONE_B = 2000
BELL = 823
# A tone counts as heard at its frequency when the dominant frequency is this close; the
# freedesktop bell's dominant frequency lies between BELL_RANGE.
TONE_TOLERANCE_HZ = 60
BELL_RANGE = (700, 950)
# A change must be heard at the next beep within this.
CHANGE_WITHIN_S = 2.0
# How long after a Beep test its sound is looked for; beeps are at least this far apart.
LISTEN_S = 1.0
# How long after another client ended its sound is looked for: pipewire-pulse may start a
# cached sample late on a busy machine.
CLIENT_LISTEN_S = 3.0
# Before a program's first Beep test, the recorder must receive what the server rendered this long
# after the wait began, within RENDERING_WAIT_S (see first_beep).
RENDERING_S = 0.1
RENDERING_WAIT_S = 10.0
# The part of a sound whose spectrum is taken.
ANALYSE_S = 0.08


def dominant_frequency(samples, start, rate):
    """The strongest frequency between 200 and 4000 Hz in ANALYSE_S of samples from start
    (Goertzel, coarse then fine)."""
    count = int(ANALYSE_S * rate)
    block = [float(v) for v in samples[start:start + count]]
    if len(block) < count // 2:
        return None

    def power(freq):
        coeff = 2 * math.cos(2 * math.pi * freq / rate)
        s1 = s2 = 0.0
        for v in block:
            s1, s2 = v + coeff * s1 - s2, s1
        return s1 * s1 + s2 * s2 - coeff * s1 * s2

    best = max(range(200, 4001, 25), key=power)
    return max(range(best - 25, best + 26, 2), key=power)


class SoundThemeChecks:
    def __init__(self, context):
        self.context = context
        self.work = context.args.work
        self.data = os.path.join(os.environ["HOME"], ".local", "share")
        self.theme = os.path.join(self.data, "sounds", "__custom")
        self.daemons = []
        self.xsettings_conf = os.path.join(self.work, "xsettingsd.conf")
        # (source, heard, change followed in, off -> silent, desktop's sample) per source.
        self.table = []
        # Beep test is released through XTest here, so that its time is known (driver.py).
        self.button = None

    # --- helpers ------------------------------------------------------------------
    def spawn(self, name, *cmd, env=None):
        log = open(os.path.join(self.work, f"{name}.log"), "ab")
        proc = subprocess.Popen(list(cmd), stdout=log, stderr=subprocess.STDOUT, env=env)
        log.close()
        self.daemons.append(proc)
        return proc

    def end(self, proc):
        stop(proc)
        self.daemons.remove(proc)

    def make_tones(self):
        tones = os.path.join(self.data, "sounds", "tones")
        os.makedirs(tones, exist_ok=True)
        os.makedirs(self.theme, exist_ok=True)
        for freq in (TONE_A, TONE_B):
            path = os.path.join(tones, f"alert-{freq}.ogg")
            run("sox", "-n", "-r", "44100", "-c", "1", path, "synth", "0.2", "sine",
                         str(freq), "vol", "0.4", "fade", "0.005", "0.2", "0.02", timeout=30)
        # As GNOME Settings writes a custom alert.
        with open(os.path.join(self.theme, "index.theme"), "w") as f:
            f.write("[Sound Theme]\nName=__custom\nInherits=freedesktop\nDirectories=.\n\n"
                    "[.]\nOutputProfile=stereo\n")

    def choose_alert(self, freq):
        """Links the theme's bells to a tone, as GNOME Settings does when the user picks it."""
        target = os.path.join(self.data, "sounds", "tones", f"alert-{freq}.ogg")
        for name in ("bell-window-system.ogg", "bell-terminal.ogg"):
            link = os.path.join(self.theme, name)
            tmp = link + ".new"
            os.symlink(target, tmp)
            os.replace(tmp, link)

    def sounds_after(self, began, until):
        """(time, dominant frequency) of every sound recorded from began to until."""
        if not onsets.wait_recorded(self.context.args.recording_times, until + 0.3):
            fail("the recorder fell behind")
        rate = self.context.args.rate
        clock = onsets.Clock(self.context.args.recording_times, rate, self.context.since)
        samples = onsets.load_samples(self.context.args.recording)
        found = []
        for frame, _ in onsets.find_onsets(samples, rate, clock.first_frame):
            t = clock.time_of(frame)
            if t is not None and began <= t <= until:
                found.append((t, dominant_frequency(samples, frame, rate)))
        return found

    def beep(self, what):
        """A Beep test; returns the click time and the sounds heard in the LISTEN_S after."""
        clicked = self.context.program.click_timed(BEEP_TEST, self.button)
        time.sleep(LISTEN_S)
        heard = self.sounds_after(clicked - CLOCK_SLACK_S, clicked + LISTEN_S)
        if len(heard) > 1:
            fail(f"{what}: one Beep test sounded {len(heard)} times: {self.show(heard, clicked)}")
        return clicked, heard

    def first_beep(self, what):
        """The program's first Beep test, which must be heard: it is pressed once. The server is
        ready before any row starts (run_e2e.sh waits until it answers, its output is the
        default and the recorder records it), and it is pressed once the server renders its
        output as the press is made: on a busy machine a server starved of the CPU renders
        nothing for a second or more (pipewire-pulse at a load of 9 on two cores: 1.3 s, the
        recorder receiving nothing), and a first beep that connects then is dropped by the
        program as late. A first beep not heard fails."""
        self.wait_rendering(what)
        clicked, heard = self.beep(what)
        if not heard:
            fail(f"{what}: the program's first Beep test was not heard")
        return clicked, heard

    def wait_rendering(self, what):
        """Waits until the recorder has received what the server rendered RENDERING_S after
        this call began: the server renders its output now, and has not stalled."""
        if not onsets.wait_recorded(self.context.args.recording_times,
                                    time.monotonic() + RENDERING_S, RENDERING_WAIT_S):
            fail(f"{what}: the sound server rendered nothing for {RENDERING_WAIT_S} s")

    @staticmethod
    def show(heard, since):
        return ", ".join(f"{freq} Hz at {t - since:+.3f} s" for t, freq in heard) or "nothing"

    @staticmethod
    def is_tone(freq, want):
        if freq is None:
            return False
        if want == BELL:
            return BELL_RANGE[0] <= freq <= BELL_RANGE[1]
        return abs(freq - want) <= TONE_TOLERANCE_HZ

    def expect(self, what, want, heard, since):
        if len(heard) != 1 or not self.is_tone(heard[0][1], want):
            fail(f"{what}: expected one sound at {want} Hz, heard {self.show(heard, since)}")
        return heard[0]

    def until_heard(self, what, want, since):
        """Presses Beep test until it sounds want and returns when, counted from since; fails
        once a press CHANGE_WITHIN_S after since sounds anything else, or nothing."""
        while True:
            clicked, heard = self.beep(what)
            if heard and self.is_tone(heard[0][1], want):
                return heard[0][0] - since
            if clicked - since > CHANGE_WITHIN_S:
                fail(f"{what}: a Beep test {clicked - since:.2f} s later sounds "
                     f"{self.show(heard, clicked)}, not {want} Hz")

    def start_program(self):
        p = self.context.start_program()
        p.focus()
        return p

    def stop_program(self):
        self.context.program.stop()
        self.context.program = None

    # --- rows ---------------------------------------------------------------------
    def no_desktop_settings(self):
        self.start_program()
        clicked, heard = self.first_beep("no desktop settings")
        t, freq = self.expect("no desktop settings", BELL, heard, clicked)
        latency = t - clicked
        limit = FIRST_BEEP_S[self.context.args.sound]
        if not -CLOCK_SLACK_S <= latency <= limit:
            fail(f"no desktop settings: the first beep began {latency:+.3f} s after "
                          f"the click (allowed up to {limit} s)")
        self.context.ok(f"no desktop settings: the freedesktop bell ({freq} Hz), first beep "
                        f"{latency * 1000:.0f} ms after the click")
        self.stop_program()
        self.table.append(("none", f"freedesktop bell {freq} Hz", "-", "-", "-"))

    def client_sound(self, *cmd):
        """Runs another sound client; returns what was heard from its start until CLIENT_LISTEN_S
        after it ended (canberra-gtk-play takes seconds to start its toolkit), and its start."""
        began = time.monotonic()
        run(*cmd, timeout=30)
        ended = time.monotonic()
        time.sleep(CLIENT_LISTEN_S)
        return self.sounds_after(began, ended + CLIENT_LISTEN_S), began

    def desktop_sample(self, source, want):
        """The server's shared sample, as the desktop's own bell plays it, after Tiklor rang."""
        samples = run("pactl", "list", "samples", "short")
        if "bell-window-system" not in samples:
            fail(f"{source}: after Tiklor rang the server holds no sample "
                          f"bell-window-system (samples: {samples!r})")
        _, by_pactl = self.expect(f"{source}: pactl play-sample bell-window-system", want,
                                  *self.client_sound("pactl", "play-sample", "bell-window-system"))
        # A GTK client as GNOME's own bells are: the theme from the desktop, cache permanent.
        _, by_gtk = self.expect(f"{source}: canberra-gtk-play -i bell-window-system", want,
                                *self.client_sound("canberra-gtk-play", "-i", "bell-window-system",
                                                   "-c", "permanent"))
        self.context.ok(f"{source}: after Tiklor rang, the shared sample bell-window-system is "
                        f"the user's alert: pactl play-sample {by_pactl} Hz, canberra-gtk-play "
                        f"{by_gtk} Hz")
        return f"user's alert ({by_pactl} Hz)"

    def follow(self, source, publish, enabled):
        """The rows every source shares, with the program running and the tone TONE_A heard:
        a change of alert under the same theme name, switched off, switched on."""
        self.choose_alert(TONE_B)
        changed = time.monotonic()
        publish(enabled=True)
        followed = self.until_heard(f"{source}: the alert changed", TONE_B, changed)
        if followed > CHANGE_WITHIN_S + LISTEN_S:
            fail(f"{source}: the new alert was first heard {followed:.2f} s after the change")
        self.context.ok(f"{source}: the alert changed under the same theme name, the new tone "
                        f"({TONE_B} Hz) heard at the first beep, {followed:.2f} s after the change")
        switched = time.monotonic()
        enabled(False)
        while True:
            clicked, heard = self.beep(f"{source}: switched off")
            if not heard:
                break
            if clicked - switched > CHANGE_WITHIN_S:
                fail(f"{source}: alert sounds switched off, yet a Beep test "
                              f"{clicked - switched:.2f} s later sounds {self.show(heard, clicked)}")
        silent_after = clicked - switched
        # The program sees the switch once the desktop has published it (xsettingsd rewrites its
        # property after the signal, dconf tells the portal): a Beep test before that is still
        # silent, so they are pressed until one is heard, as after a change.
        switched = time.monotonic()
        enabled(True)
        heard_after = self.until_heard(f"{source}: alert sounds switched on", TONE_B, switched)
        self.context.ok(f"{source}: switched off, a Beep test {silent_after:.2f} s later is "
                        f"silent; switched on, heard {heard_after:.2f} s later")
        return (f"{followed:.2f} s",
                f"silent ({silent_after:.2f} s after), on: heard ({heard_after:.2f} s after)")

    def write_xsettings(self, theme="__custom", enabled=True):
        with open(self.xsettings_conf, "w") as f:
            f.write(f'Net/SoundThemeName "{theme}"\nNet/EnableEventSounds {int(enabled)}\n'
                    'Gtk/CursorThemeSize 24\n')

    def start_xsettings(self, name):
        """An XSETTINGS manager on self.xsettings_conf, once it owns the selection; its output
        goes to name.log, which must be new."""
        manager = self.spawn(name, "xsettingsd", "-c", self.xsettings_conf)
        wait_until("the XSETTINGS manager", lambda: "Took ownership" in open(
            os.path.join(self.work, f"{name}.log")).read(), 15)
        return manager

    def xsettings(self):
        self.choose_alert(TONE_A)
        self.write_xsettings()
        manager = self.start_xsettings("xsettingsd")

        def publish(enabled=True):
            self.write_xsettings(enabled=enabled)
            # xsettingsd writes its property again, with a new serial, at every SIGHUP.
            manager.send_signal(signal.SIGHUP)

        self.start_program()
        clicked, heard = self.first_beep("XSETTINGS")
        t, freq = self.expect("XSETTINGS theme __custom", TONE_A, heard, clicked)
        self.context.ok(f"XSETTINGS Net/SoundThemeName __custom: the user's alert ({freq} Hz), "
                        f"first beep {(t - clicked) * 1000:.0f} ms after the click")
        sample = self.desktop_sample("XSETTINGS", TONE_A)
        followed, off = self.follow("XSETTINGS", publish, lambda on: publish(enabled=on))
        self.stop_program()
        self.end(manager)
        self.table.append(("XSETTINGS", f"user's alert {freq} Hz", followed, off, sample))

    def portal(self):
        self.choose_alert(TONE_A)

        def dconf(key, value):
            run("dconf", "write", f"/org/gnome/desktop/sound/{key}", value, timeout=20)

        dconf("theme-name", "'__custom'")
        dconf("event-sounds", "true")
        env = dict(os.environ, XDG_CURRENT_DESKTOP="GNOME")
        env.pop("XDG_SESSION_TYPE", None)
        self.spawn("xdg-desktop-portal-gtk", "/usr/libexec/xdg-desktop-portal-gtk", "-r", env=env)
        self.spawn("xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal", "-r", env=env)

        def answers():
            out = subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                 "--object-path", "/org/freedesktop/portal/desktop", "--method",
                 "org.freedesktop.portal.Settings.Read", "org.gnome.desktop.sound", "theme-name"],
                capture_output=True, text=True, timeout=10)
            return "__custom" in out.stdout

        wait_until("the settings portal to answer theme-name __custom", answers, 30, 0.2)

        def publish(enabled=True):
            # As GNOME does when the user picks another alert: the settings daemon sees the
            # theme's files change and removes the server's cached samples; the settings panel
            # writes the same theme name again, which dconf passes on to no one.
            run("pactl", "remove-sample", "bell-window-system")
            dconf("event-sounds", "true" if enabled else "false")
            dconf("theme-name", "'__custom'")

        self.start_program()
        clicked, heard = self.first_beep("portal")
        t, freq = self.expect("portal theme-name __custom", TONE_A, heard, clicked)
        self.context.ok(f"portal only (no XSETTINGS manager), theme-name __custom: the user's "
                        f"alert ({freq} Hz), first beep {(t - clicked) * 1000:.0f} ms after the "
                        "click")
        sample = self.desktop_sample("portal", TONE_A)
        followed, off = self.follow(
            "portal", publish, lambda on: dconf("event-sounds", "true" if on else "false"))
        manager_row = self.manager_comes_and_goes()
        self.stop_program()
        self.table.append(("portal", f"user's alert {freq} Hz", followed, off, sample))
        self.table.append(manager_row)

    def manager_comes_and_goes(self):
        """With the portal answering and TONE_B chosen: an XSETTINGS manager that starts,
        naming the freedesktop theme, speaks for the desktop from then on; once it has ended,
        the portal's word holds again."""
        self.write_xsettings(theme="freedesktop")
        manager = self.start_xsettings("xsettingsd-late")
        started = time.monotonic()
        came = self.until_heard("an XSETTINGS manager started", BELL, started)
        ended = time.monotonic()
        self.end(manager)
        went = self.until_heard("the XSETTINGS manager ended", TONE_B, ended)
        self.context.ok(f"portal answering: an XSETTINGS manager started with the freedesktop "
                        f"theme, its bell heard {came:.2f} s later; the manager ended, the "
                        f"portal's alert ({TONE_B} Hz) heard {went:.2f} s later")
        return ("XSETTINGS manager starts, then ends (portal answering)",
                f"the manager's freedesktop bell, then the portal's {TONE_B} Hz",
                f"{came:.2f} s / {went:.2f} s", "-", "-")

    def run(self):
        for tool in ("sox", "xsettingsd", "dconf", "gdbus", "canberra-gtk-play"):
            if not shutil.which(tool):
                fail(f"missing tool: {tool} (see tools/packages-test.txt)")
        self.button = XTestButton()
        try:
            self.make_tones()
            self.no_desktop_settings()
            self.xsettings()
            self.portal()
        finally:
            for proc in list(self.daemons):
                self.end(proc)
            self.button.close()
        print(f"e2e: sound theme ({self.context.args.sound}): desktop source | theme heard | "
              "change followed in | off -> silent | desktop's sample after Tiklor rang", flush=True)
        for row in self.table:
            print("e2e:   " + " | ".join(row), flush=True)
