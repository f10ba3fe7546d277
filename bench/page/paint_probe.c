// Presses the mouse at one screen point and reports, in milliseconds, when a watched pixel
// first changes on the screen: the time from the press to the first painted frame there.
// Usage: paint_probe PRESS_X PRESS_Y WATCH_X WATCH_Y TIMEOUT_MS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static unsigned long pixel(Display* d, Window root, int x, int y) {
  XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: paint_probe PRESS_X PRESS_Y WATCH_X WATCH_Y TIMEOUT_MS\n");
    return 2;
  }
  int px = atoi(argv[1]), py = atoi(argv[2]), wx = atoi(argv[3]), wy = atoi(argv[4]);
  double timeout = atof(argv[5]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
  XSync(d, False);
  unsigned long before = pixel(d, root, wx, wy);
  double t0 = now_ms();
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  double t = -1;
  while (now_ms() - t0 < timeout) {
    if (pixel(d, root, wx, wy) != before) {
      t = now_ms() - t0;
      break;
    }
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  printf("%.2f\n", t);
  return t < 0 ? 1 : 0;
}
