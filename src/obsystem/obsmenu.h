// Menus of commands: an ObSMenu holds its items (it owns them, and the
// sub-menus of its MnItems), is stored in and loaded from a menu file, and
// runs as a pop-up menu whose items run commands (WCmdItem), shell commands
// (ShellItem), piped commands (PipeItem), the form runner (VexRunItem) or
// sub-menus (MnItem).
//
// Menu file (the FILE forms of misc/byteenc.h: a String is a 2-byte
// big-endian length, 0 null and 0xFFFF the high value, then the bytes; a
// long is 4 bytes big-endian):
//
// | field  | form                                                    |
// |--------|---------------------------------------------------------|
// | name   | String                                                  |
// | descr  | String                                                  |
// | width  | long (0 to 65,535)                                      |
// | nItems | long                                                    |
// | items  | nItems records: type (long, 0-4), descr, command,       |
// |        | arguments, host (Strings); type 1 then its sub-menu in  |
// |        | this same layout (at most 32 levels deep)               |
#pragma once

#include <cstdint>
#include <cstdio>

#include "arrays/ptrarray.h"
#include "itypes/string.h"

class ObSMenu;
class MnItem;

class MItem {
 public:
  enum Type : int32_t { WCMD_ITEM = 0, MN_ITEM = 1, SHELL_ITEM = 2, PIPE_ITEM = 3, VEXRUN_ITEM = 4 };

  virtual ~MItem() = default;
  MItem(const MItem &) = delete;
  MItem &operator=(const MItem &) = delete;

  // Runs the item: 0, or -1 (with a warning) when it could not run; a
  // sub-menu gives what its menu gives.
  virtual int32_t execute() = 0;
  // Writes the item record; 0, or -1 when the file refused a byte.
  virtual int32_t store(FILE *fp);
  // Reads the item's own data after its record: 0, or -1 (refused).
  virtual int32_t load(FILE *fp);
  // The item as a sub-menu item; null for the other kinds.
  virtual MnItem *menuItem();

  // An item of the given type (a type outside 0-4 is an assertion).
  static MItem *build(ObSMenu *parent, int32_t type, const String &descr, const String &command,
                      const String &arguments, const String &host);
  // Reads an item record and the item's own data; null when the file ends
  // inside it or it is refused.
  static MItem *loadItem(FILE *fp, ObSMenu *menu);

  // The host every item runs on when set (null: each item's own).
  static void destHost(const String &host);
  static const String &destHost();

  int32_t type() const { return type_; }
  const String &descr() const { return descr_; }
  const String &command() const { return command_; }
  const String &arguments() const { return arguments_; }
  const String &host() const { return host_; }
  ObSMenu *parent() const { return parent_; }

 protected:
  MItem(int32_t type, ObSMenu *parent, const String &descr, const String &command, const String &arguments,
        const String &host);
  // command, a blank, arguments.
  String line() const;
  // Runs line through WiExecCmd, on the destination host or the item's
  // through "quellan" when one is set; a failure warns with the message
  // failKey naming the command. 0 or -1.
  int32_t runCommand(const String &line, const char *failKey) const;

  int32_t type_;
  String descr_;
  String command_;
  String arguments_;
  ObSMenu *parent_;
  String host_;
};

using MItemPtrArray = PtrArray<MItem>;

class WCmdItem : public MItem {
 public:
  WCmdItem(ObSMenu *parent, const String &descr, const String &command, const String &arguments, const String &host)
      : MItem(WCMD_ITEM, parent, descr, command, arguments, host) {}
  int32_t execute() override;
};

class ShellItem : public MItem {
 public:
  ShellItem(ObSMenu *parent, const String &descr, const String &command, const String &arguments,
            const String &host)
      : MItem(SHELL_ITEM, parent, descr, command, arguments, host) {}
  int32_t execute() override;
};

class PipeItem : public MItem {
 public:
  PipeItem(ObSMenu *parent, const String &descr, const String &command, const String &arguments, const String &host)
      : MItem(PIPE_ITEM, parent, descr, command, arguments, host) {}
  int32_t execute() override;
};

class VexRunItem : public MItem {
 public:
  VexRunItem(ObSMenu *parent, const String &descr, const String &command, const String &arguments,
             const String &host)
      : MItem(VEXRUN_ITEM, parent, descr, command, arguments, host) {}
  int32_t execute() override;
};

class MnItem : public MItem {
 public:
  MnItem(ObSMenu *parent, const String &descr, const String &command, const String &arguments, const String &host)
      : MItem(MN_ITEM, parent, descr, command, arguments, host) {}
  ~MnItem() override;
  int32_t execute() override;
  int32_t store(FILE *fp) override;
  // Reads the sub-menu into a new menu (the item has none yet).
  int32_t load(FILE *fp) override;
  MnItem *menuItem() override { return this; }

  ObSMenu *child() const { return child_; }
  // Takes ownership of menu (a previous sub-menu is deleted).
  void child(ObSMenu *menu);

 private:
  ObSMenu *child_ = nullptr;
};

class ObSMenu {
 public:
  // The deepest sub-menu a file may hold (the top menu is level 0).
  static constexpr int32_t MAX_LEVEL = 32;
  static constexpr int32_t MAX_WIDTH = 65535;

  ObSMenu(const String &name, const String &descr) : name_(name), descr_(descr) {}
  ~ObSMenu();
  ObSMenu(const ObSMenu &) = delete;
  ObSMenu &operator=(const ObSMenu &) = delete;

  // Appends item (owned from now on); width grows to its description.
  void add(MItem *item);
  int32_t nItems() const { return items_.dim(); }
  MItem *item(int32_t i) const { return items_[i]; }
  const String &name() const { return name_; }
  const String &descr() const { return descr_; }
  int32_t width() const { return width_; }

  // 0, or -1 when the file refused a byte.
  int32_t store(FILE *fp) const;
  // 0; or -1 with the menu left empty when the file is refused (a type
  // outside 0-4, the end inside a record or a String, an item count below
  // 0 or above what the rest of the file can hold, a width outside
  // 0-65,535 or of 0 beside a description that shows, sub-menus deeper than
  // MAX_LEVEL). Control bytes of the texts shown (names, titles, item
  // descriptions) are read as '?'.
  int32_t load(FILE *fp);

  // Shows the menu and runs the chosen items; -1 when it has none (warning
  // MENUNOTOPTS).
  int32_t execute();

 private:
  friend class MnItem;
  friend class ObSystem;  // a refused menu file empties the menu
  void clear();

  String name_;
  String descr_;
  int32_t width_ = 0;
  MItemPtrArray items_{0, 8};
  // How deep the menu sits under the menu a file was loaded into.
  int32_t level_ = 0;
};
