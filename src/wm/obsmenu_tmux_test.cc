// A menu file of a group, loaded and run by wmhost in a real terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "misc/byteenc.h"
#include "misc/userlookup.h"
#include "obsystem/obsmenu.h"
#include "obsystem/obsystem.h"
#include "wm/host_in_pane_testutil.h"

namespace {

// An authorization directory whose group "staff" holds this user and the
// menu file "main.mno".
class MenuGroup {
 public:
  MenuGroup() {
    char dir[] = "/tmp/obsmenu_authXXXXXX";
    dir_ = mkdtemp(dir);
    mkdir((dir_ + "/staff").c_str(), 0755);
    FILE *g = std::fopen((dir_ + "/groups").c_str(), "wb");
    stString(g, String("staff"));
    stInt(g, 1);
    stString(g, String(userName(procUserId())));
    stUnShort(g, 0xffff);
    stString(g, String());
    std::fclose(g);
    setenv("AUTHDIR", dir_.c_str(), 1);
  }
  ~MenuGroup() {
    unsetenv("AUTHDIR");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

 private:
  std::string dir_;
};

MItem *item(ObSMenu *m, int32_t type, const char *descr, const char *command, const char *args) {
  return MItem::build(m, type, String(descr), String(command), String(args), String());
}
MItem *subMenu(ObSMenu *m, const char *descr, ObSMenu *child) {
  MItem *it = item(m, MItem::MN_ITEM, descr, nullptr, nullptr);
  it->menuItem()->child(child);
  return it;
}

TEST(MenuFileInTmux, ItemsRunAndTheMenuComesBack) {
  REQUIRE_TMUX();
  startTestProcess("wm_test");
  MenuGroup group;
  ObSMenu main{String("main"), String("Main")};
  main.add(item(&main, MItem::WCMD_ITEM, "Write to terminal", "sh", "-c 'echo written by the program; read x'"));
  main.add(item(&main, MItem::PIPE_ITEM, "Piped output", "echo", "piped text"));
  ObSMenu *sub = new ObSMenu(String("sub"), String("Sub"));
  sub->add(item(sub, MItem::PIPE_ITEM, "First sub item", "true", ""));
  sub->add(item(sub, MItem::PIPE_ITEM, "Second sub item", "true", ""));
  main.add(subMenu(&main, "Another menu", sub));
  ObSMenu *one = new ObSMenu(String("one"), String("One"));
  one->add(item(one, MItem::PIPE_ITEM, "The only item", "echo", "single item ran"));
  main.add(subMenu(&main, "Only one", one));
  main.add(subMenu(&main, "Empty menu", new ObSMenu(String("empty"), String("Empty"))));
  ObSystem::storeMenu(&main, ObSystem::mnoFullName(String("main")));

  HostInPane host("mno main\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  ASSERT_TRUE(p.waitForText("Write to terminal")) << p.dump();
  // The command has the terminal; the menu's screen comes back after it.
  p.sendText("w");
  ASSERT_TRUE(p.waitForText("written by the program")) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(TmuxPane::waitFor([&] {
    const std::string d = p.dump();
    return d.find("written by") == std::string::npos && d.find("Empty menu") != std::string::npos;
  })) << p.dump();
  // A pipe item shows its output.
  p.sendText("p");
  ASSERT_TRUE(p.waitForText("Fin (status=0)")) << p.dump();
  EXPECT_NE(p.dump().find("piped text"), std::string::npos) << p.dump();
  p.sendText("x");
  // A sub-menu opens and returns.
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("piped text") == std::string::npos; })) << p.dump();
  p.sendText("a");
  ASSERT_TRUE(p.waitForText("Second sub item")) << p.dump();
  p.sendKeys({"Escape"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("Second sub item") == std::string::npos; }))
      << p.dump();
  // A menu of one item runs it at once.
  p.sendText("o");
  ASSERT_TRUE(p.waitForText("single item ran")) << p.dump();
  p.sendText("x");
  // An empty menu warns.
  p.sendText("e");
  ASSERT_TRUE(p.waitForText("The menu has no options.")) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("no options") == std::string::npos; })) << p.dump();
  p.sendKeys({"Escape"});
  ASSERT_TRUE(host.waitLog(2)) << host.logText() << p.dump();
  EXPECT_EQ(host.log()[0], "mno -1");
}

// The 55-byte menu file of a fault report, in the group's directory: its
// title is the high value (0xFFFF), two pipe items "Item" run "echo x". It
// once stopped the host with SIGSEGV; the title shows as "(high value)".
TEST(MenuFileInTmux, AHighValueTitleIsShownAsItsText) {
  REQUIRE_TMUX();
  startTestProcess("wm_test");
  MenuGroup group;
  const char hex[] =
      "00016dffff00000004000000020000000300044974656d00046563686f00017800000000000300044974656d00046563686f0001780000";
  std::string bytes;
  for (const char *h = hex; h[0] != '\0' && h[1] != '\0'; h += 2) bytes += static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16));
  ASSERT_EQ(bytes.size(), 55u);
  const String path = ObSystem::mnoFullName(String("h_descr"));
  FILE *f = std::fopen(toCharPtr(path), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  HostInPane host("mno h_descr\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  ASSERT_TRUE(p.waitForText("(high value)")) << p.dump();
  EXPECT_NE(p.dump().find("Item"), std::string::npos) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(p.waitForText("Fin (status=0)")) << p.dump();
  p.sendText("x");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("Fin (status") == std::string::npos; })) << p.dump();
  p.sendKeys({"Escape"});
  ASSERT_TRUE(host.waitLog(2)) << host.logText() << p.dump();
  EXPECT_EQ(host.log()[0], "mno -1");
}

}  // namespace
