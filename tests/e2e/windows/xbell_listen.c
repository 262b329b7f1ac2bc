/*
 * Prints one line per X keyboard bell on the display: the time it arrived (seconds since the
 * epoch, the clock `date +%s.%N` reads) and the bell's volume in percent. A Windows program
 * under Wine sounds MessageBeep as an X bell, so this is how a test hears it.
 *
 * Build: cc -O2 -o xbell_listen xbell_listen.c -lX11
 * Run:   DISPLAY=:N ./xbell_listen [seconds]   (ends after that many seconds, else on SIGTERM)
 *
 * "ready" is printed once the listener is subscribed, so a caller can wait for it before
 * making the first sound.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    double limit = argc > 1 ? atof(argv[1]) : 0.0;
    int eventBase = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    int reason = 0;
    Display *display = XkbOpenDisplay(NULL, &eventBase, &errorBase, &major, &minor, &reason);
    if (!display) {
        fprintf(stderr, "xbell_listen: cannot open the display with XKB (reason %d)\n", reason);
        return 2;
    }
    if (!XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
        fprintf(stderr, "xbell_listen: XKB bell notifications refused\n");
        return 2;
    }
    XSync(display, False);
    printf("ready %.3f\n", now());
    fflush(stdout);

    double start = now();
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == eventBase) {
                XkbEvent *xkb = (XkbEvent *)&event;
                if (xkb->any.xkb_type == XkbBellNotify) {
                    printf("bell %.3f %d\n", now(), xkb->bell.percent);
                    fflush(stdout);
                }
            }
        }
        int timeout = -1;
        if (limit > 0) {
            double left = start + limit - now();
            if (left <= 0) {
                break;
            }
            timeout = (int)(left * 1000) + 1;
        }
        if (poll(&fd, 1, timeout) < 0) {
            break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
