// Asks and tells an X window what a window manager would, for tests that run without one:
//   xwin close WID   send WM_DELETE_WINDOW, as a title bar's close button does
//   xwin state WID   print "viewable", "unviewable" or "unmapped"
//   xwin hints WID   print the minimum size the window asks for ("min W H", or "min none")
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int close_window(Display *dpy, Window w) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(dpy, w, False, NoEventMask, &ev))
    return 1;
  XSync(dpy, False);
  return 0;
}

static int print_state(Display *dpy, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs))
    return 1;
  puts(attrs.map_state == IsViewable     ? "viewable"
       : attrs.map_state == IsUnviewable ? "unviewable"
                                         : "unmapped");
  return 0;
}

static int print_hints(Display *dpy, Window w) {
  XSizeHints hints;
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, w, &hints, &supplied) || !(hints.flags & PMinSize))
    puts("min none");
  else
    printf("min %d %d\n", hints.min_width, hints.min_height);
  return 0;
}

static int ignore_errors(Display *dpy, XErrorEvent *e) {
  (void)dpy, (void)e;
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s close|state|hints WINDOW_ID\n", argv[0]);
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xwin: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors); // a window that vanished mid-call is the caller's concern
  Window w = (Window)strtoul(argv[2], NULL, 0);
  int status = 2;
  if (strcmp(argv[1], "close") == 0)
    status = close_window(dpy, w);
  else if (strcmp(argv[1], "state") == 0)
    status = print_state(dpy, w);
  else if (strcmp(argv[1], "hints") == 0)
    status = print_hints(dpy, w);
  else
    fprintf(stderr, "xwin: unknown command %s\n", argv[1]);
  XCloseDisplay(dpy);
  return status;
}
