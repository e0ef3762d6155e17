// Fuzz target for the permission files: the input is a groups file and a
// units file (a 16-bit big-endian length, that many bytes of the groups
// file, the rest the units file) in an AUTHDIR of the target's own. The
// user's group is looked up (compGroupInfo), its units file is put into
// the group's directory and asked (readPermission), and a menu's name is
// built (mnoFullName). Every answer must keep within AUTHDIR, and a
// permission may only be withdrawn, never granted.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basic/cproc.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "obsystem/obsystem.h"
#include "testenv/startup.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "permission_fuzz: %s\n", what);
    abort();
  }
}

int quiet(int, const char *, const char *) { return 0; }

void writeFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write a file");
  if (size > 0) check(fwrite(data, 1, size, f) == size, "short write");
  fclose(f);
}

const std::string &authDir() {
  static const std::string dir = [] {
    startFuzzProcess("permission_fuzz");
    displayHandler(quiet);
    displayErrorHandler(quiet);
    char templ[] = "/tmp/permission_fuzzXXXXXX";
    check(mkdtemp(templ) != nullptr, "no directory");
    setenv("AUTHDIR", templ, 1);
    return std::string(templ);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &dir = authDir();
  if (size < 2) return 0;
  size_t groupsSize = static_cast<size_t>(data[0]) << 8 | data[1];
  if (groupsSize > size - 2) groupsSize = size - 2;
  const uint8_t *groups = data + 2;
  const uint8_t *units = groups + groupsSize;
  const size_t unitsSize = size - 2 - groupsSize;
  writeFile(dir + "/groups", groups, groupsSize);

  int32_t word = 0;
  const String group = ObSystem::compGroupInfo(word, false);
  std::string groupDir;
  if (!!group) {
    groupDir = toCharPtr(group);
    // The group's directory is one name inside AUTHDIR.
    check(groupDir.compare(0, dir.size() + 1, dir + "/") == 0, "the group directory is outside AUTHDIR");
    const std::string name = groupDir.substr(dir.size() + 1);
    check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
          "the group directory is no single name");
    check(mkdir(groupDir.c_str(), 0755) == 0 || errno == EEXIST, "cannot make the group directory");
    writeFile(groupDir + "/units", units, unitsSize);
  }

  SetAddPerm(true);
  SetDelPerm(true);
  SetUpdatePerm(true);
  const bool permitted = ObSystem::readPermission(String("app"));
  if (!permitted) check(procAddPerm() && procDelPerm() && procUpdatePerm(), "a refusal withdrew permissions");
  if (!group) check(permitted, "a user in no group was refused");

  const String menu = ObSystem::mnoFullName(String("main"));
  check(!group ? !menu : menu == (groupDir + "/main.mno").c_str(), "the menu name is not the group's");

  if (!groupDir.empty()) {
    unlink((groupDir + "/units").c_str());
    rmdir(groupDir.c_str());
  }
  return 0;
}
