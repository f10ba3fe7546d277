// Build-time renderer of the application icon's hicolor sizes from its SVG, so docks and
// software centres that take a PNG of a fixed size get a sharp one. The PNGs hold nothing but the
// pixels (no time or name), so a build makes the same bytes each time.
//
//   icon_sizes <icon.svg> <folder> <name> <size>...   writes <folder>/<size>x<size>/apps/<name>.png
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: icon_sizes <icon.svg> <folder> <name> <size>...\n");
    return 2;
  }
  for (int i = 4; i < argc; ++i) {
    int size = atoi(argv[i]);
    if (size <= 0) {
      fprintf(stderr, "icon_sizes: bad size %s\n", argv[i]);
      return 2;
    }
    GError* err = NULL;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &err);
    if (!pb) {
      fprintf(stderr, "icon_sizes: %s: %s (is the SVG loader of gdk-pixbuf, librsvg2-common, installed?)\n", argv[1],
              err ? err->message : "cannot load");
      return 1;
    }
    if (gdk_pixbuf_get_width(pb) != size || gdk_pixbuf_get_height(pb) != size) {
      fprintf(stderr, "icon_sizes: %s is not square\n", argv[1]);
      return 1;
    }
    char sub[64];
    snprintf(sub, sizeof sub, "%dx%d/apps", size, size);
    gchar* dir = g_build_filename(argv[2], sub, NULL);
    g_mkdir_with_parents(dir, 0755);
    gchar* base = g_strconcat(argv[3], ".png", NULL);
    gchar* path = g_build_filename(dir, base, NULL);
    if (!gdk_pixbuf_save(pb, path, "png", &err, "compression", "9", NULL)) {
      fprintf(stderr, "icon_sizes: %s: %s\n", path, err->message);
      return 1;
    }
    g_free(path);
    g_free(base);
    g_free(dir);
    g_object_unref(pb);
  }
  return 0;
}
