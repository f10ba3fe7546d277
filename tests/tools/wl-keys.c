// Real key presses for end-to-end tests under a Wayland compositor: a virtual keyboard (the
// compositor's virtual-keyboard protocol) on the compositor's seat, so the keys reach the
// focused window the way a keyboard's do, with the compositor's serials.
//
//   wl-keys        reads commands from its input, one a line:
//     type TEXT    types the printable ASCII text
//     key COMBO    presses one key with modifiers, e.g. "ctrl+s", "Return", "ctrl+shift+Tab"
//   and answers each with "ok" or "error WHY" once the compositor has the keys.
//
// Prints "ready" once the keyboard is on the seat; keeps it there until its input ends.
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;
static struct zwp_virtual_keyboard_v1* kb;
static struct wl_display* display;
static struct xkb_keymap* keymap;

static void on_global(void* data, struct wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  (void)data, (void)version;
  if (!seat && strcmp(iface, wl_seat_interface.name) == 0)
    seat = wl_registry_bind(reg, name, &wl_seat_interface, 1);
  else if (strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}
static void on_global_remove(void* data, struct wl_registry* reg, uint32_t name) { (void)data, (void)reg, (void)name; }
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static uint32_t mod_mask(const char* name) {
  xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
  return i == XKB_MOD_INVALID ? 0 : 1u << i;
}

// The evdev code and shift level that give `sym` in the first layout; -1 when none does.
static int key_for(xkb_keysym_t sym, int* shifted) {
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); ++kc) {
    for (int level = 0; level < 2; ++level) {
      const xkb_keysym_t* syms;
      int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms);
      for (int i = 0; i < n; ++i)
        if (syms[i] == sym) {
          *shifted = level;
          return (int)kc - 8;
        }
    }
  }
  return -1;
}

static void press(int code, uint32_t mods) {
  zwp_virtual_keyboard_v1_modifiers(kb, mods, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(kb, now_ms(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(kb, now_ms(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_RELEASED);
  zwp_virtual_keyboard_v1_modifiers(kb, 0, 0, 0, 0);
  wl_display_roundtrip(display);
  // One key at a time, as hands type: the client reads each press before the next.
  usleep(15000);
}

static const char* type_text(const char* text) {
  for (const char* c = text; *c; ++c) {
    xkb_keysym_t sym = xkb_utf32_to_keysym((uint32_t)(unsigned char)*c);
    int shifted = 0;
    int code = key_for(sym, &shifted);
    if (code < 0) return "no key types this character";
    press(code, shifted ? mod_mask(XKB_MOD_NAME_SHIFT) : 0);
  }
  return NULL;
}

static const char* key_combo(char* combo) {
  uint32_t mods = 0;
  char* save = NULL;
  char* last = NULL;
  for (char* part = strtok_r(combo, "+", &save); part; part = strtok_r(NULL, "+", &save)) {
    if (last) {
      if (strcmp(last, "ctrl") == 0) mods |= mod_mask(XKB_MOD_NAME_CTRL);
      else if (strcmp(last, "shift") == 0) mods |= mod_mask(XKB_MOD_NAME_SHIFT);
      else if (strcmp(last, "alt") == 0) mods |= mod_mask(XKB_MOD_NAME_ALT);
      else return "unknown modifier";
    }
    last = part;
  }
  if (!last) return "no key";
  xkb_keysym_t sym = xkb_keysym_from_name(last, XKB_KEYSYM_NO_FLAGS);
  if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(last, XKB_KEYSYM_CASE_INSENSITIVE);
  int shifted = 0;
  int code = sym == XKB_KEY_NoSymbol ? -1 : key_for(sym, &shifted);
  if (code < 0) return "no such key";
  if (shifted) mods |= mod_mask(XKB_MOD_NAME_SHIFT);
  press(code, mods);
  return NULL;
}

int main(void) {
  display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wl-keys: no Wayland display\n");
    return 1;
  }
  struct wl_registry* reg = wl_display_get_registry(display);
  wl_registry_add_listener(reg, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !manager) {
    fprintf(stderr, "wl-keys: the compositor offers no seat or no virtual keyboard\n");
    return 1;
  }
  struct xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  struct xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us"};
  keymap = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  if (!keymap) {
    fprintf(stderr, "wl-keys: no keymap\n");
    return 1;
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  size_t size = strlen(text) + 1;
  int fd = memfd_create("wl-keys-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    fprintf(stderr, "wl-keys: cannot hand over the keymap\n");
    return 1;
  }
  kb = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(kb, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  wl_display_roundtrip(display);
  close(fd);
  free(text);
  printf("ready\n");
  fflush(stdout);

  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = 0;
    const char* err;
    if (strncmp(line, "type ", 5) == 0) err = type_text(line + 5);
    else if (strncmp(line, "key ", 4) == 0) err = key_combo(line + 4);
    else err = "unknown command";
    if (wl_display_get_error(display)) err = "the compositor closed the connection";
    if (err) printf("error %s\n", err);
    else printf("ok\n");
    fflush(stdout);
  }
  zwp_virtual_keyboard_v1_destroy(kb);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
