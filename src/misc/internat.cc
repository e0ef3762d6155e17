// The international configuration: built by start-up with the built-in
// defaults, then overwritten line by line from the "config" file, and kept
// for the life of the process.
#include "misc/internat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "itypes/string.h"
#include "misc/environ.h"

namespace {

struct InternatConfig {
  String dayNames[7];
  String monthNames[12];
  char decimalPoint;
  char thousandsSeparator;
  int32_t dateFormat;
};

// Never destroyed: names handed out by reference stay valid to the end, also
// for code that runs during the process's exit.
InternatConfig *instance = nullptr;

InternatConfig &config() {
  if (instance == nullptr) {
    std::fputs("startUp function must be called.\n", stderr);
    std::exit(1);
  }
  return *instance;
}

// Lines of the file are at most this long; a longer one is read in pieces,
// each counting as a line, as a fixed 1024-byte line buffer reads it.
constexpr int kLineSize = 1024;

// The line without its newline; false at the end of the file. A last line
// without a newline keeps all its characters.
bool readLine(FILE *f, std::string &line) {
  char buf[kLineSize];
  if (std::fgets(buf, sizeof buf, f) == nullptr) return false;
  size_t n = std::strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') --n;
  line.assign(buf, n);
  return true;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void readConfig(FILE *f, InternatConfig &cfg) {
  std::string line;
  // An empty line keeps the default character rather than storing a NUL.
  if (!readLine(f, line)) return;
  if (!line.empty()) cfg.decimalPoint = line[0];
  if (!readLine(f, line)) return;
  if (!line.empty()) cfg.thousandsSeparator = line[0];
  if (!readLine(f, line)) return;
  cfg.dateFormat = upper(line) == "INTER" ? 0 : 1;
  for (String &day : cfg.dayNames) {
    if (!readLine(f, line)) return;
    day = String(line.c_str());
  }
  for (String &month : cfg.monthNames) {
    if (!readLine(f, line)) return;
    month = String(line.c_str());
  }
}

}  // namespace

void _initInternalConfig() {
  if (instance != nullptr) return;
  instance = new InternatConfig{
      {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"},
      {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER", "OCTOBER",
       "NOVEMBER", "DECEMBER"},
      '.',
      ',',
      0};
}

void _loadConfig() {
  InternatConfig &cfg = config();
  const char *dataDir = readEnvVar("DATADIR");
  String language(readEnvVar("LANGUAGE"));
  FILE *f = nullptr;
  if (dataDir != nullptr && *dataDir != '\0') {
    f = openDataDirFile(String(dataDir), language, String("config"));
  } else {
    const char *root = readEnvVar("ORBALIS");
    f = openDataDirFile(String(root) + "/data", language, String("config"));
  }
  if (f == nullptr) return;
  readConfig(f, cfg);
  std::fclose(f);
}

char decPoint() { return config().decimalPoint; }

char thousandSep() { return config().thousandsSeparator; }

int32_t dateFmt() { return config().dateFormat; }

void dateFmt(int32_t flag) { config().dateFormat = flag; }

const String &dayOfWeekName(int32_t d) {
  return d >= 0 && d < 7 ? config().dayNames[d] : NULL_STRING;
}

const String &monthName(int32_t m) {
  return m >= 0 && m < 12 ? config().monthNames[m] : NULL_STRING;
}
