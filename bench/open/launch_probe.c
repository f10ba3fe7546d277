// Starts a program and reports, in milliseconds from its start, when its top-level window is
// first mapped and when dark (text) pixels first show in a region of that window: the moment the
// desktop first shows the window, and the moment the document's text is on the screen in it.
// The program is killed once both are seen or the time is up.
// Usage: launch_probe TIMEOUT_MS X Y W H MIN_DARK PROGRAM [ARGS...]
//   X Y W H: the region, relative to the window; MIN_DARK: how many dark pixels count as text.
// Prints "MAP_MS TEXT_MS" (-1 for what was not seen in time).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int has_pid(Display* d, Window w, Atom pid_atom, pid_t pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int found = 0;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data) {
    if (n == 1 && format == 32) found = (pid_t)(*(unsigned long*)data) == pid;
    XFree(data);
  }
  return found;
}

// The program's large top-level window, searched two levels down (the window manager's frame
// holds the client window).
static Window find_window(Display* d, Window parent, Atom pid_atom, pid_t pid, int depth) {
  Window root_ret, parent_ret, *kids = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, parent, &root_ret, &parent_ret, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (has_pid(d, kids[i], pid_atom, pid) && XGetWindowAttributes(d, kids[i], &a) && a.width > 100) found = kids[i];
    else if (depth > 0) found = find_window(d, kids[i], pid_atom, pid, depth - 1);
  }
  if (kids) XFree(kids);
  return found;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: launch_probe TIMEOUT_MS X Y W H MIN_DARK PROGRAM [ARGS...]\n");
    return 2;
  }
  double timeout = atof(argv[1]);
  int rx = atoi(argv[2]), ry = atoi(argv[3]), rw = atoi(argv[4]), rh = atoi(argv[5]);
  long min_dark = atol(argv[6]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore_errors);
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(d);
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  Window w = 0;
  double mapped = -1, text = -1;
  while (now_ms() - t0 < timeout && text < 0) {
    if (!w) w = find_window(d, root, pid_atom, pid, 2);
    XWindowAttributes a;
    if (w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      if (mapped < 0) mapped = now_ms() - t0;
      int x = rx + rw <= a.width ? rx : 0, y = ry + rh <= a.height ? ry : 0;
      XImage* img = XGetImage(d, w, x, y, rw <= a.width ? rw : a.width, rh <= a.height ? rh : a.height, AllPlanes, ZPixmap);
      if (img) {
        long dark = 0;
        for (int j = 0; j < img->height; j++)
          for (int i = 0; i < img->width; i++) {
            unsigned long p = XGetPixel(img, i, j);
            int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            if (r + g + b < 3 * 110) dark++;
          }
        XDestroyImage(img);
        if (dark >= min_dark) text = now_ms() - t0;
      }
    }
    usleep(2000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  XCloseDisplay(d);
  printf("%.0f %.0f\n", mapped, text);
  return 0;
}
