// Application permissions over the authorization directory named by the
// environment variable AUTHDIR. Each user belongs to a group with a
// directory of its own under AUTHDIR; the group's "units" file says which
// applications the group may run and which of the add, delete and update
// permissions they lose. The same directory holds the group's menu files.
//
// The check is advisory: AUTHDIR comes from the user's own environment, so
// an unset AUTHDIR, a file that cannot be opened and a user in no group all
// permit everything. Every read is bounded by the file: its end ends the
// list it falls in, with a warning naming the file when it falls inside a
// group, an entry or a name. A file that is no regular file is warned and
// read as empty (for a units file the group's word decides).
//
// A program whose real and effective ids differ uses AUTHDIR only when the
// directory, the group's directory and their files are owned by root or the
// effective user and not writable by others; otherwise (warning
// UNTRUSTEDAUTH) it permits nothing and opens no menu.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class ObSMenu;

class ObSystem {
 public:
  ObSystem() = delete;

  // Flags of a units entry.
  static constexpr uint32_t UNIT_REFUSED = 0;
  static constexpr uint32_t UNIT_UNRESTRICTED = 0x80000000u;
  static constexpr uint32_t UNIT_NO_ADD = 0x1;
  static constexpr uint32_t UNIT_NO_DELETE = 0x2;
  static constexpr uint32_t UNIT_NO_UPDATE = 0x4;

  // The value of AUTHDIR (no default). Empty and required: the fatal error
  // ENVVARNOTSET.
  static String authDir(bool required);
  // The directory of the current user's group, or null (AUTHDIR empty, no
  // groups file, the user in no group, or a group name that is no single
  // path component). groupWord gets the word of the last group read.
  static String compGroupInfo(int32_t &groupWord, bool required);
  // May the current user run app? Withdraws the permissions that the
  // group's units entry for app takes away.
  static bool readPermission(const String &app);
  // The text of key in the "obsystem" section of "lib".
  static String msg(const char *key);
  // The group's directory (AUTHDIR required), "/", name and ".mno"; null
  // without a group directory or when name is no single path component.
  static String mnoFullName(const String &name);
  // With changed ids: whether the open file fd may be trusted (owned by
  // root or the effective user, not writable by others). Always true
  // otherwise.
  static bool trustedFile(int fd);

  // Menu files (with the window library, obsmenu.h). destHost sets the
  // host every menu item runs on. storeMenu writes a temporary file beside
  // file and renames it when complete; loadMenu reads file into menu. A file
  // that cannot be opened (CANTOPEN), written (CANTWRITE) or is refused as
  // a menu (BADMENUFILE) is a fatal error naming it.
  static void destHost(const String &host);
  static void storeMenu(ObSMenu *menu, const String &file);
  static void loadMenu(ObSMenu *menu, const String &file);

  // Name builders: null when a part is empty, or when a part that names one
  // thing (group, name) holds "/" or is "." or "..".
  static String groupsFile(const String &dir);
  static String unitsFile(const String &dir);
  static String groupDir(const String &dir, const String &group);
  static String fullCMenuName(const String &dir, const String &name);
};

// True for a text usable as one path component: not empty, no "/", not
// "." or "..".
bool isSinglePathName(const String &name);
