// The window's log list: a value whose copies share their entries, so that
// every reader of the observable list (and every change told to its
// subscribers) costs the entries' pointers, never their messages, which may
// hold a pass's whole output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/observable.h"
#include "logs/ui_log.h"

namespace {

using logs::UILog;
using logs::UILogList;

UILog Entry(const std::string& title, std::string message = "") {
  return {"info", std::move(message), title, "01.02 03:04:05"};
}

std::vector<std::string> Titles(const UILogList& list) {
  std::vector<std::string> out;
  for (const UILog& e : list) out.push_back(e.Title);
  return out;
}

TEST(UILogList, PrependsAndTruncatesNewestFirst) {
  UILogList list;
  EXPECT_TRUE(list.empty());
  for (const char* t : {"1", "2", "3", "4"}) list.Prepend(Entry(t));
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"4", "3", "2", "1"}));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front().Title, "4");
  EXPECT_EQ(list[3].Title, "1");
  EXPECT_EQ(list.at(1).Title, "3");
  EXPECT_THROW(list.at(4), std::out_of_range);
  list.Truncate(2);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"4", "3"}));
  list.Truncate(5);  // fewer already: kept as they are
  EXPECT_EQ(list.size(), 2u);
  list.Truncate(0);
  EXPECT_TRUE(list.empty());
}

TEST(UILogList, CopiesShareTheEntriesAndCompareByValue) {
  const std::string output(4 << 20, 'x');  // a pass's output, say
  UILogList list;
  list.Prepend(Entry("Завершение итерации синхронизации", output));
  list.Prepend(Entry("Старт итерации синхронизации"));
  UILogList copy = list;
  EXPECT_EQ(&copy[1], &list[1]);
  EXPECT_EQ(&copy[1].Message, &list[1].Message);
  // A copy changed later leaves the other as it was.
  copy.Prepend(Entry("later"));
  copy.Truncate(2);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"Старт итерации синхронизации",
                                                    "Завершение итерации синхронизации"}));
  EXPECT_EQ(&copy[1], &list[0]);
  EXPECT_FALSE(copy == list);

  UILogList same;
  same.Prepend(Entry("Завершение итерации синхронизации", output));
  same.Prepend(Entry("Старт итерации синхронизации"));
  EXPECT_TRUE(same == list);

  // Plain values for a reader that keeps them.
  const std::vector<UILog> values = list;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].Message, output);
  EXPECT_NE(&values[1], &list[1]);
}

// As the window holds it: the value a subscriber is told, the one read after
// it, and the one kept hold the same entries.
TEST(UILogList, TheObservableListCopiesNoMessage) {
  common::Observable<UILogList> logs;
  std::vector<UILogList> told;
  logs.Subscribe([&](const UILogList& list) { told.push_back(list); });
  logs.Update([](UILogList& list) {
    list.Prepend(Entry("Завершение итерации синхронизации", std::string(1 << 20, 'y')));
    return true;
  });
  logs.Update([](UILogList& list) {
    list.Prepend(Entry("next"));
    return true;
  });
  const UILogList now = logs.Get();
  ASSERT_EQ(told.size(), 2u);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(&told[0][0], &now[1]);
  EXPECT_EQ(&told[1][1], &now[1]);
  EXPECT_EQ(now.shared(1).get(), &now[1]);
}

}  // namespace
