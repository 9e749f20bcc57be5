/*
 * Pins the exact text of the window's log records, the work directory failure line and the
 * start-up errors. The timestamps come from hand-filled std::tm values, so neither the clock nor
 * the time zone can change the expected strings. The error texts are compared in full, with the
 * build settings spliced in, once errors::Init() has run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "build_settings.h"
#include "config/work_dir.h"
#include "errors/errors.h"
#include "logs/ui_log.h"
#include "state/app_state.h"

namespace {

TEST(UILogRecord, ArgumentOrderAndTimestamp) {
  std::tm when{};
  // tm_mon counts from 0, so 11 prints as 12, while tm_mday counts from 1 and prints as it stands.
  when.tm_mon = 11;
  when.tm_mday = 16;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_sec = 3;
  // A filled title beside an empty message shows up a swap of the two texts.
  const logs::UILog log = logs::NewUILog(logs::UILogTypeError, "Заголовок", "", when);
  EXPECT_EQ(log.Type, "error");
  EXPECT_EQ(log.Title, "Заголовок");
  EXPECT_EQ(log.Message, "");
  EXPECT_TRUE(std::regex_match(log.Timestamp, std::regex(R"(\d\d\.\d\d \d\d:\d\d:\d\d)")))
      << log.Timestamp;
  EXPECT_EQ(log.Timestamp, "16.12 09:07:03");
  EXPECT_EQ(logs::UILogTypeInfo, "info");
}

TEST(UILogRecord, TimestampForm) {
  std::tm t{};
  // tm_year counts from 1900, so 126 gives the 2026 of the failure line below; the window's
  // timestamp leaves the year out.
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_sec = 5;
  EXPECT_EQ(logs::FormatTimestamp(t), "01.01 00:00:05");
  t.tm_mon = 9;
  t.tm_mday = 9;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 27;
  EXPECT_EQ(logs::FormatTimestamp(t), "09.10 14:03:27");
  EXPECT_EQ(config::WorkDirFailureLine(t, common::Error::New("getwd: no such file or directory")),
            "2026/10/09 14:03:27 getwd: no such file or directory\n");
}

TEST(StartupErrors, TextsNameTheBuildSettings) {
  errors::Init();
  EXPECT_EQ(errors::ErrNodeJSRequired().Text(),
            std::string("Для использования приложения необходим NodeJS версии >= 20\n"
                        "Для установки используйте инструкцию с официального сайта: ") +
                build::nodeDownloadSite);
  EXPECT_EQ(errors::ErrNpmRegistryUnavailable().Text(),
            std::string("Для использования приложения необходим доступ к npm-registry:\n") +
                build::registryURL +
                "\nУбедитесь в наличии доступа к нему и обратитесь к отделу тех.поддержки при "
                "необходимости");
  EXPECT_EQ(errors::ErrNpmRequired().Text(),
            "Для использования приложения необходим npm\nУстановите его, используя инструкцию с "
            "официального сайта.\nПосле обратитесь к отделу тех.поддержки за доступом в npm "
            "registry");
  // One value each, recognisable through a wrapper.
  EXPECT_TRUE(common::Errorf("probe: %w", errors::ErrNpmRequired()).Is(errors::ErrNpmRequired()));
  // Guards the check above: Is must tell two errors apart, not accept whatever it is given.
  EXPECT_FALSE(errors::ErrNpmRequired().Is(errors::ErrNodeJSRequired()));
  EXPECT_EQ(std::string(build::buildVersion), std::string(KV_EXPECTED_BUILD_VERSION));
  EXPECT_TRUE(std::string(build::registryURL).ends_with("/repository/npm-group"));
}

}  // namespace
