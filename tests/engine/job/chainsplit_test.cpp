#include "engine/job/chainsplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/filters/ownfilters.h"
#include "tests/support/testmedia.h"

namespace {

class ChainSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    RegisterEqFilter();
    RegisterHueFilter();
  }
};

}  // namespace

TEST_F(ChainSplitTest, CutsAtTheEngineFiltersAndKeepsTheLibrarysText) {
  struct Case {
    const char* chain;
    // One letter per item: 'L' library, 'E' engine.
    const char* kinds;
    std::vector<std::string> args;     // of the engine items
    std::vector<std::string> library;  // the parts between them
  };
  const Case cases[] = {
      {"rotate=90", "E", {"90"}, {"", ""}},
      {"scale=320:240,nativeeq=20:-10,hflip", "LEL", {"20:-10"}, {"scale=320:240", "hflip"}},
      {"nativeeq", "E", {""}, {"", ""}},
      {"drawtext=text='a,b',nativehue=10", "LE", {"10"}, {"drawtext=text='a,b'", ""}},
      {"nativeeq@x=1", "E", {"1"}, {"", ""}},
      {"hflip,vflip", "LL", {}, {"hflip,vflip"}},
      {"nativeeq='1:2',rotate=\\3\\0", "EE", {"1:2", "30"}, {"", "", ""}},
      {" hflip , nativehue = 5 , vflip,pad=iw+2:ih", "LELL", {"5"}, {" hflip ", " vflip,pad=iw+2:ih"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    std::vector<TChainItem> items;
    ASSERT_EQ(SplitFilterChain(c.chain, items), 0);
    std::string kinds;
    std::vector<std::string> args;
    for (const TChainItem& item : items) {
      kinds += item.stage ? 'E' : 'L';
      if (item.stage) args.push_back(item.args);
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(args, c.args);
    EXPECT_EQ(LibraryParts(c.chain, items), c.library);
  }
  std::vector<TChainItem> items;
  ASSERT_EQ(SplitFilterChain("nativeeq@x=1", items), 0);
  EXPECT_EQ(items[0].name, "nativeeq");
}

TEST_F(ChainSplitTest, RefusesEngineFiltersInGraphsOfMoreThanOneLine) {
  for (const char* chain :
       {"[a]nativeeq[b]", "nativeeq;hflip", "hflip[x];[x]rotate=90", "rotate=90,", "nativeeq,,hflip"}) {
    SCOPED_TRACE(chain);
    std::vector<TChainItem> items;
    EXPECT_EQ(SplitFilterChain(chain, items), AVERROR(EINVAL));
  }
  // The library's own graphs pass untouched.
  for (const char* chain : {"[in]hflip[x];[x]vflip", "split[a][b];[a][b]hstack", "hflip,"}) {
    SCOPED_TRACE(chain);
    std::vector<TChainItem> items;
    EXPECT_EQ(SplitFilterChain(chain, items), 0);
    EXPECT_FALSE(HasEngineItems(items));
  }
}
