#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/scratch.h"
#include "tests/app/config_test_support.h"

namespace velora {
namespace {

// Longer than the other three together: choosing it first and then going back must
// leave none of it behind.
constexpr char kTrans1[] =
    "TITLE$='Transferencias largas'\r\nT$=1111111111111111111111111111111111111111111111111111\r\n";
constexpr char kTrans2[] = ";Segunda\r\nT$=2\r\n";
constexpr char kProcs1[] = "PROCESS_TEXT$='P'\r\n";
constexpr char kTerms1[] = "TERMINAL_TEXT$='T'\r\n";

class ConfigAssistantTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    dir_.Write("KZCFGTRANS1.DAT", kTrans1);
    dir_.Write("KZCFGTRANS2.DAT", kTrans2);
    dir_.Write("KZCFGPROCS1.DAT", kProcs1);
    dir_.Write("KZCFGTERMS1.DAT", kTerms1);
  }
  void Choose(std::initializer_list<uint16_t> positions) {
    for (uint16_t p : positions) window_.QueueSelection(p);
  }
  // The names in the test folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir_.path().c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
      }
      ::closedir(d);
    }
    return names;
  }
  // The items of each selection list shown, one list per string, joined by '|'.
  std::vector<std::string> Shown() const {
    std::vector<std::string> all;
    for (const auto& s : window_.selections()) {
      std::string items;
      for (const auto& item : s.items) items += (items.empty() ? "" : "|") + item;
      all.push_back(items);
    }
    return all;
  }
};

TEST_F(ConfigAssistantTest, OneTemplateOfEachKindMakesTheConfiguration) {
  Choose({2, 1, 1});
  ASSERT_EQ(ConfigAssistant(), 0);
  EXPECT_EQ(dir_.Read(kConfig), std::string(kTrans2) + kProcs1 + kTerms1);
  EXPECT_FALSE(Exists("KZDorazAzev.tmp"));
  // Titles: TITLE$ of the first line, a ';' first line, else the file name.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Transferencias largas|Segunda", "KZCFGPROCS1.DAT",
                                               "KZCFGTERMS1.DAT"}));
  EXPECT_EQ(window_.selections()[0].heading, Message("0049"));
}

TEST_F(ConfigAssistantTest, NoChoiceGoesBackToTheKindBefore) {
  // Transfers 1, then nothing at the processes: back to the transfers, which now
  // take 2 (shorter), so nothing of the first choice may remain.
  Choose({1, 0, 2, 1, 1});
  ASSERT_EQ(ConfigAssistant(), 0);
  EXPECT_EQ(dir_.Read(kConfig), std::string(kTrans2) + kProcs1 + kTerms1);
  EXPECT_EQ(window_.selections().size(), 5u);
}

TEST_F(ConfigAssistantTest, BackingUpSkipsKindsWithoutTemplates) {
  ::remove((dir_.path() + "/KZCFGPROCS1.DAT").c_str());
  Choose({1, 0, 2, 1});
  ASSERT_EQ(ConfigAssistant(), 0);
  EXPECT_EQ(dir_.Read(kConfig), std::string(kTrans2) + kTerms1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Transferencias largas|Segunda", "KZCFGTERMS1.DAT",
                                               "Transferencias largas|Segunda", "KZCFGTERMS1.DAT"}));
}

TEST_F(ConfigAssistantTest, CancelAtTheFirstKindLeavesNoFile) {
  Choose({0});
  EXPECT_EQ(ConfigAssistant(), 122);
  EXPECT_FALSE(Exists(kConfig));
  EXPECT_FALSE(Exists("KZDorazAzev.tmp"));

  Choose({1, 0, 0});  // back from the processes, then nothing at the first
  EXPECT_EQ(ConfigAssistant(), 122);
  EXPECT_FALSE(Exists(kConfig));
  EXPECT_FALSE(Exists("KZDorazAzev.tmp"));
}

TEST_F(ConfigAssistantTest, FailuresKeepTheOldFileAndDropTheWorkFile) {
  const struct {
    const char* row;
    const char* folder;     // made as a folder so that it cannot be read; null: none
    int64_t disk_room;      // bytes the disk takes before it is full; -1: no limit
    const char* detail_ends;
  } cases[] = {
      {"template_unreadable", "KZCFGPROCS2.DAT", -1, "KZCFGPROCS2.DAT"},
      {"disk_full", nullptr, 20, kConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    WriteConfig("OLD$=1\r\n");
    const std::string folder = c.folder != nullptr ? dir_.path() + "/" + c.folder : "";
    if (c.folder != nullptr) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(mkdir((folder + "/inside").c_str(), 0700), 0);  // not removable
    }
    const std::set<std::string> before = Names();
    FileReplaceFaults faults;
    faults.fail_after = c.disk_room;
    FileReplaceSetFaults(&faults);
    Choose({1, 1, 1});
    ErrorDetailClear();
    EXPECT_EQ(ConfigAssistant(), 131);
    FileReplaceSetFaults(nullptr);
    EXPECT_TRUE(Str(ErrorDetailText()).ends_with(c.detail_ends)) << Str(ErrorDetailText());
    EXPECT_EQ(dir_.Read(kConfig), "OLD$=1\r\n");
    EXPECT_EQ(Names(), before) << "no work file is left";
    if (c.folder != nullptr) {
      ::rmdir((folder + "/inside").c_str());
      ::rmdir(folder.c_str());
    }
    window_.Clear();
  }
}

// The work file is the assistant's own, made beside the configuration: a file or a
// link already under the name it once had is neither written through nor removed.
TEST_F(ConfigAssistantTest, NamesBesideTheConfigurationAreLeftAlone) {
  dir_.Write("victim", "precious");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "planted link" : "real file");
    ::remove((dir_.path() + "/KZDorazAzev.tmp").c_str());
    if (link) {
      ASSERT_EQ(::symlink((dir_.path() + "/victim").c_str(), (dir_.path() + "/KZDorazAzev.tmp").c_str()), 0);
    } else {
      dir_.Write("KZDorazAzev.tmp", "mine");
    }
    const std::set<std::string> before = Names();
    Choose({2, 1, 1});
    ASSERT_EQ(ConfigAssistant(), 0);
    EXPECT_EQ(dir_.Read(kConfig), std::string(kTrans2) + kProcs1 + kTerms1);
    EXPECT_EQ(dir_.Read("victim"), "precious");
    EXPECT_EQ(dir_.Read("KZDorazAzev.tmp"), link ? "precious" : "mine");
    std::set<std::string> after = before;
    after.insert(kConfig);
    EXPECT_EQ(Names(), after);
    window_.Clear();
  }
}

TEST_F(ConfigAssistantTest, LoadOffersTheAssistantAndLoadsItsResult) {
  window_.QueueAnswer(MessageAnswer::kYes);  // "1005": create one
  Choose({1, 1, 1});
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(Value("T$"), "1111111111111111111111111111111111111111111111111111");
  EXPECT_EQ(Value("TERMINAL_TEXT$"), "T");
  ASSERT_EQ(window_.boxes().size(), 2u);  // the offer, then the assistant's result
  EXPECT_EQ(window_.boxes()[0].text, Message("1005"));
}

}  // namespace
}  // namespace velora
